#pragma once
#include <cstdint>
#include <string>

#include "core/shape.h"

namespace wavemint {

// The DRAG pulses: an envelope a(t) with its derivative as the imaginary
// part, a(t) + i * coef * a'(t) (the pulse shaping of Derivative Removal by
// Adiabatic Gate), times the carrier exp(i(phase - 2*pi*df*t)). They are
// complex only; their samples are cached by w, coef and df (the phase
// enters the scale at the first sample). A pulse of the family gives its
// span and its envelope, mixed into the carrier's phasors
// (mix_into_carrier).
class DragShape : public Shape {
public:
    DragShape(uint8_t code, std::string label, double start, double end, double t0, double w,
              float amp, double coef, double df, double phase);

    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    void compute_real(float*, double, size_t, double) const override {}
    void check_real_model() const override;
    const Carrier* carrier() const override { return &carrier_; }
    WAVEMINT_FIELDS(t0, w, amp, coef, df, phase)

    double t0, w, coef, df, phase;

private:
    Carrier carrier_;
};

}  // namespace wavemint
