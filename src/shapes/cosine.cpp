/*
 * A raised-cosine DRAG pulse spanning t0 ± w/2, whose envelope is multiplied into carrier phasors
 * already in the output, and PowerSineCosine, keyed on length, both powers, k and phase, which
 * evaluates cos^n * sin^m of a phase linear in time.
 */
#include "shapes/cosine.h"

#include <cmath>
#include <stdexcept>

#include "core/math_constants.h"
#include "core/quantum.h"
#include "shapes/shape_model.h"

namespace wavemint {

CosineDRAG::CosineDRAG(double t0_, double w_, float amp_, double coef_, double df_, double phase_)
    : ShapeOf(kCosineDRAG, "CosineDRAG", t0_ - 0.5 * w_, t0_ + 0.5 * w_, t0_, w_, amp_, coef_, df_,
              phase_) {}

void CosineDRAG::mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const {
    const double half = 0.5 * w;
    // The derivative of (cos(2*pi*v/w) + 1) / 2 is -(pi/w) sin(2*pi*v/w), so the b below is coef *
    // a'(v).
    const double deriv = (coef * kPi) / w;
    for (size_t j = 0; j < count; ++j) {
        const double e = static_cast<double>(j) * dt;
        // Time from the pulse centre, which lies half a width after the offset; at v = 0, a is 1
        // and b is 0, and at v = w/4, a is 0.5.
        const double v = e - (half + offset);
        const float mask = (v > -half && v < half) ? 1.0f : 0.0f;
        const double phi = (v * kTwoPi) / w;
        const float a = static_cast<float>((std::cos(phi) + 1.0) * 0.5);
        const float b = static_cast<float>(-deriv * std::sin(phi));
        const cfloat mixed = cmul(out[j], cfloat(a, b));
        // The mask zeroes every sample outside the open interval (-w/2, w/2), whatever the carrier
        // held there.
        out[j] = cfloat(mask * mixed.real(), mask * mixed.imag());
    }
}



PowerSineCosine::PowerSineCosine(double t0_, double tlen_, float amp_, int32_t m_, int32_t n_,
                                 double k_, double phase_)
    : ShapeOf(kPowerSineCosine, "PowerSineCosine", t0_, t0_ + tlen_, false, amp_,
               {quantize_key(tlen_), m_, n_, quantize_key(k_, COEF_QUANTUM),
                quantize_key(phase_, COEF_QUANTUM)}),
      t0(t0_),
      tlen(tlen_),
      m(m_),
      n(n_),
      k(k_),
      phase(phase_) {}


namespace {
struct PowerSineCosineFormula {
    double offset, dt, tlen, k, phase;
    int32_t m, n;
    // There is no window, so samples outside [0, tlen) are evaluated too; with k 1, phase 0 and m
    // = n = 1, tau = tlen/4 gives beta = pi/4 and the value 0.5.
    double operator()(size_t j) const {
        const double tau = local_time(j, dt, offset);
        const double beta = ((tau * (k * kPi)) / tlen) + phase;
        return std::pow(std::cos(beta), static_cast<double>(n)) *
               std::pow(std::sin(beta), static_cast<double>(m));
    }
};
}  // namespace

void PowerSineCosine::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, PowerSineCosineFormula{offset, dt, tlen, k, phase, m, n});
}

void PowerSineCosine::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, PowerSineCosineFormula{offset, dt, tlen, k, phase, m, n});
}



}  // namespace wavemint
