#pragma once
#include <tuple>

#include "core/shape.h"

namespace wavemint {

class Rect : public ShapeOf<Rect> {
public:
    static constexpr uint8_t kCode = kRect;
    Rect(double t0, double tlen, float amp);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    WAVEMINT_FIELDS(t0, tlen, amp)

    double t0, tlen;
};

class Triangle : public ShapeOf<Triangle> {
public:
    static constexpr uint8_t kCode = kTriangle;
    Triangle(double t0, double tlen, float amp, bool fall);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    WAVEMINT_FIELDS(t0, tlen, amp, fall)

    double t0, tlen;
    bool fall;
};

}  // namespace wavemint
