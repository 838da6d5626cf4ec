#include "shapes/smooth_rect.h"

#include <cmath>

#include "core/math_constants.h"
#include "core/quantum.h"
#include "shapes/cerf_adapter.h"
#include "shapes/shape_model.h"

namespace wavemint {

namespace {
double edge_kappa(double w) {
    const double s = std::sqrt(std::log(2.0));
    return (s + s) / w;
}

struct FlattopFormula {
    double rise, tlen, kl, kr;  // rise = 3 w_left + offset
    double dt;
    double operator()(size_t j) const {
        const double e = static_cast<double>(j) * dt;
        return (std::erf((rise + tlen - e) * kr) - std::erf((rise - e) * kl)) * 0.5;
    }
};

struct RippleFormula {
    double tr, tf, tm, base, c, tlen, dt;
    double weights[4];
    double operator()(size_t j) const {
        const double e = static_cast<double>(j) * dt;
        const double u = (e - tr) / c;
        const double v = (e - tf) / c;
        const double d = e - tm;
        double acc = (std::erf(u) - std::erf(v)) * base;
        for (int q = 0; q < 4; ++q) {
            const double b = std::pow(2.0, static_cast<double>(q / 2));
            const double alpha = (c * (b * kPi) * 0.5) / tlen;
            const std::complex<double> p = complex_erf({v, alpha});
            const std::complex<double> qq = complex_erf({u, alpha});
            const std::complex<double> dd = qq - p;
            const std::complex<double> rho =
                std::exp(std::complex<double>(0.0, (d * (b * kPi)) / tlen));
            const double g = std::exp(-(alpha * alpha));
            const double h = (q % 2 == 0) ? dd.real() * rho.imag() + dd.imag() * rho.real()
                                          : dd.real() * rho.real() - dd.imag() * rho.imag();
            acc = acc + g * (weights[q] * 0.5) * h;
        }
        return acc;
    }
};

RippleFormula ripple_formula(const RippleRect& r, double offset, double dt) {
    RippleFormula f{};
    f.tr = 3.0 * r.w + offset;
    f.tf = f.tr + r.tlen;
    f.tm = (f.tf + f.tr) * 0.5;
    f.base = (1.0 - r.ripple1 - r.ripple3) * 0.5;
    f.c = ((r.w + 1e-10) * 0.5) / std::sqrt(std::log(2.0));
    f.tlen = r.tlen;
    f.dt = dt;
    f.weights[0] = r.ripple0;
    f.weights[1] = r.ripple1;
    f.weights[2] = r.ripple2;
    f.weights[3] = r.ripple3;
    return f;
}
}  // namespace

Flattop::Flattop(double t0_, double tlen_, double wl, double wr, float amp_)
    : ShapeOf(kFlattop, "Flattop", t0_ - 3.0 * wl, (t0_ + tlen_) + 3.0 * wr, false, amp_,
               {quantize_key(wl), quantize_key(wr), quantize_key(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      w_left(wl),
      w_right(wr),
      kappa_left(edge_kappa(wl)),
      kappa_right(edge_kappa(wr)) {}


void Flattop::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count,
                     FlattopFormula{3.0 * w_left + offset, tlen, kappa_left, kappa_right, dt});
}

void Flattop::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, FlattopFormula{3.0 * w_left + offset, tlen, kappa_left, kappa_right, dt});
}



RippleRect::RippleRect(double t0_, double tlen_, float amp_, double w_, double r0, double r1,
                       double r2, double r3)
    : ShapeOf(kRippleRect, "RippleRect", t0_ - 3.0 * w_, (t0_ + tlen_) + 3.0 * w_, false, amp_,
               {quantize_key(r0), quantize_key(r1), quantize_key(r2), quantize_key(r3),
                quantize_key(w_), quantize_key(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      w(w_),
      ripple0(r0),
      ripple1(r1),
      ripple2(r2),
      ripple3(r3) {}


void RippleRect::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, ripple_formula(*this, offset, dt));
}

void RippleRect::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, ripple_formula(*this, offset, dt));
}



}  // namespace wavemint
