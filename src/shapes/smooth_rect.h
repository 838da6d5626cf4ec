#pragma once
#include <tuple>

#include "core/shape.h"

namespace wavemint {

// A rectangle whose edges are smoothed by Gaussian kernels (erf edges).
class Flattop : public ShapeOf<Flattop> {
public:
    static constexpr uint8_t kCode = kFlattop;
    Flattop(double t0, double tlen, double w_left, double w_right, float amp);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // The same samples with the formula evaluated at every one of them (the
    // compute_ functions fill the flat top instead): what those are checked
    // against.
    void evaluate_real(float* out, double offset, size_t count, double dt) const;
    void evaluate_complex(cfloat* out, double offset, size_t count, double dt) const;
    // Payload after the type code, in byte and constructor order.
    WAVEMINT_FIELDS(t0, tlen, w_left, w_right, amp)

    double t0, tlen, w_left, w_right, kappa_left, kappa_right;
};

// A rectangle carrying sine/cosine ripples, smoothed by one Gaussian kernel,
// evaluated in closed form with the complex error function.
class RippleRect : public ShapeOf<RippleRect> {
public:
    static constexpr uint8_t kCode = kRippleRect;
    RippleRect(double t0, double tlen, float amp, double w, double ripple0, double ripple1,
               double ripple2, double ripple3);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    WAVEMINT_FIELDS(t0, tlen, amp, w, ripple0, ripple1, ripple2, ripple3)

    double t0, tlen, w, ripple0, ripple1, ripple2, ripple3;
};

}  // namespace wavemint
