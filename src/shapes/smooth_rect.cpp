#include "shapes/smooth_rect.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
    // The arguments of the falling and of the rising erf at sample j; the
    // flat stretch below is found with these same expressions, so its test
    // sees the very bits the formula would.
    double falling_arg(size_t j) const {
        return (rise + tlen - static_cast<double>(j) * dt) * kr;
    }
    double rising_arg(size_t j) const { return (rise - static_cast<double>(j) * dt) * kl; }
    double operator()(size_t j) const {
        return (std::erf(falling_arg(j)) - std::erf(rising_arg(j))) * 0.5;
    }
};

// Where the top of a Flattop is exactly 1 in float64, and why.
//
// erf saturates: the erf of every double x >= 6 is exactly 1.0 (and of every
// x <= -6 exactly -1.0). The libm erf the module links (glibc's, like musl's,
// both from fdlibm) returns `1 - tiny` (tiny = 1e-300) for 6 <= x, which rounds
// to 1.0, and +-1 for +-inf; a correctly rounded erf gives 1.0 as well, since
// erfc(6) = 2.2e-17 lies below half the spacing of doubles under 1 (2^-54 =
// 5.6e-17) and erfc falls further beyond. Where the falling argument is >= 6
// and the rising one <= -6, the sample is (1.0 - -1.0) * 0.5 = 1.0 exactly,
// which rounds to 1.0f.
//
// Both arguments fall monotonically with j when dt > 0 and both kappas are
// positive (or +inf): j * dt grows with j, and IEEE rounding keeps the order
// of a difference with a fixed first operand and of a product by a positive
// factor. So the samples whose falling argument is >= 6 are a prefix of the
// samples, those whose rising argument is <= -6 a suffix, and the flat
// samples are exactly their intersection, found by two binary searches over
// the same expressions the formula evaluates. A NaN argument compares false
// (the sample is evaluated), and a NaN or non-positive kappa or dt leaves
// every sample to the formula. The check at load time keeps the filling off
// should the libm's erf not saturate at 6.
constexpr double kErfSaturated = 6.0;

bool erf_saturates() {
    static const bool saturates = std::erf(kErfSaturated) == 1.0 &&
                                  std::erf(-kErfSaturated) == -1.0 &&
                                  std::erf(std::nextafter(kErfSaturated, 7.0)) == 1.0;
    return saturates;
}

// [first, last) of the samples in [0, count) whose value is exactly 1.0.
std::pair<size_t, size_t> flat_stretch(const FlattopFormula& f, size_t count) {
    if (!(f.dt > 0.0 && f.kl > 0.0 && f.kr > 0.0) || !erf_saturates()) return {0, 0};
    // First j whose rising argument is <= -6 (the predicate is false, then true).
    size_t lo = 0, hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (f.rising_arg(mid) <= -kErfSaturated) hi = mid;
        else lo = mid + 1;
    }
    const size_t first = lo;
    // First j whose falling argument is no longer >= 6 (true, then false).
    lo = first;
    hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (f.falling_arg(mid) >= kErfSaturated) lo = mid + 1;
        else hi = mid;
    }
    return {first, lo};
}

// The formula's samples, with the flat stretch filled instead of evaluated.
template <class T>
void fill_flattop(T* out, size_t count, const FlattopFormula& f) {
    const std::pair<size_t, size_t> stretch = flat_stretch(f, count);
    const size_t first = stretch.first, last = stretch.second;
    if (first >= last) {
        fill_real(out, count, f);
        return;
    }
    fill_real(out, first, f);
    std::fill(out + first, out + last, T(1.0f));
    fill_real(out + last, count - last, [&f, last](size_t j) { return f(j + last); });
}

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


namespace {
FlattopFormula flattop_formula(const Flattop& f, double offset, double dt) {
    return FlattopFormula{3.0 * f.w_left + offset, f.tlen, f.kappa_left, f.kappa_right, dt};
}
}  // namespace

void Flattop::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_flattop(out, count, flattop_formula(*this, offset, dt));
}

void Flattop::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_flattop(out, count, flattop_formula(*this, offset, dt));
}

void Flattop::evaluate_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, flattop_formula(*this, offset, dt));
}

void Flattop::evaluate_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, flattop_formula(*this, offset, dt));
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
