#pragma once
#include <cstdint>
#include <tuple>

#include "core/shape.h"
#include "shapes/drag.h"

namespace wavemint {

// The DRAG pulse over a raised cosine of length w centred on t0.
class CosineDRAG : public ShapeOf<CosineDRAG, DragShape> {
public:
    static constexpr uint8_t kCode = kCosineDRAG;
    CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);
    void mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const override;
};

class PowerSineCosine : public ShapeOf<PowerSineCosine> {
public:
    static constexpr uint8_t kCode = kPowerSineCosine;
    PowerSineCosine(double t0, double tlen, float amp, int32_t m, int32_t n, double k,
                    double phase);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    WAVEMINT_FIELDS(t0, tlen, amp, m, n, k, phase)

    double t0, tlen;
    int32_t m, n;
    double k, phase;
};

}  // namespace wavemint
