/*
 * Gaussian-based envelopes sharing one convention: the span is t0 ± 3w, sample times are measured
 * from the centre 3w after the offset, and sigma is derived from the full width at half maximum w.
 * Gaussian and GaussianXPower fill real formulas, while GaussianDRAG multiplies its envelope and
 * derivative into carrier phasors.
 */
#include "shapes/gaussian.h"

#include <cmath>
#include <stdexcept>

#include "core/math_constants.h"
#include "core/quantum.h"
#include "shapes/shape_model.h"

namespace wavemint {

// sqrt(8 ln 2) is about 2.3548, so w = 2.3548 gives a sigma close to 1.
double gaussian_sigma(double w) { return w / std::sqrt(8.0 * std::log(2.0)); }

namespace {
// Time of sample j from the centre, which lies 3w after the start.
inline double from_centre(size_t j, double dt, double w, double offset) {
    return static_cast<double>(j) * dt - (3.0 * w + offset);
}

struct GaussianFormula {
    double offset, dt, w, sigma;
    double operator()(size_t j) const {
        const double u = from_centre(j, dt, w, offset);
        // exp(-u^2 / (2 sigma^2)); at u = w/2 the exponent is -ln 2, giving the half maximum 0.5.
        return std::exp(-(u * u) / ((sigma + sigma) * sigma));
    }
};

struct GaussianXPowerFormula {
    double offset, dt, w, sigma;
    int32_t m;
    double operator()(size_t j) const {
        const double u = from_centre(j, dt, w, offset);
        // The Gaussian times u^m, with u signed, so an odd m gives an odd function about the
        // centre.
        return std::exp(-(u * u) / ((sigma + sigma) * sigma)) * std::pow(u, static_cast<double>(m));
    }
};
}  // namespace

// Only w enters the key: sigma follows from it, and t0 and amp are left out.
Gaussian::Gaussian(double t0_, double w_, float amp_)
    : ShapeOf(kGaussian, "Gaussian", t0_ - 3.0 * w_, t0_ + 3.0 * w_, false, amp_,
               {quantize_key(w_)}),
      t0(t0_),
      w(w_),
      sigma(gaussian_sigma(w_)) {}


void Gaussian::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, GaussianFormula{offset, dt, w, sigma});
}

void Gaussian::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, GaussianFormula{offset, dt, w, sigma});
}



GaussianDRAG::GaussianDRAG(double t0_, double w_, float amp_, double coef_, double df_,
                           double phase_)
    : ShapeOf(kGaussianDRAG, "GaussianDRAG", t0_ - 3.0 * w_, t0_ + 3.0 * w_, t0_, w_, amp_, coef_,
              df_, phase_),
      sigma(gaussian_sigma(w_)) {}

void GaussianDRAG::mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const {
    const double sigma2 = std::pow(sigma, 2);
    for (size_t j = 0; j < count; ++j) {
        const double u = from_centre(j, dt, w, offset);
        const double g = std::exp((-(u * u) * 0.5) / sigma2);
        const float a = static_cast<float>(g);
        // b is coef times the derivative of g, which is -u/sigma^2 * g; unlike the cosine pulse,
        // no mask is applied, so every sample up to count is mixed.
        const float b = static_cast<float>(-(coef * u / sigma2) * g);
        out[j] = cmul(out[j], cfloat(a, b));
    }
}



GaussianXPower::GaussianXPower(double t0_, double w_, float amp_, int32_t m_)
    : ShapeOf(kGaussianXPower, "GaussianXPower", t0_ - 3.0 * w_, t0_ + 3.0 * w_, false, amp_,
               {quantize_key(w_), m_}),
      t0(t0_),
      w(w_),
      sigma(gaussian_sigma(w_)),
      m(m_) {}


void GaussianXPower::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, GaussianXPowerFormula{offset, dt, w, sigma, m});
}

void GaussianXPower::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, GaussianXPowerFormula{offset, dt, w, sigma, m});
}



}  // namespace wavemint
