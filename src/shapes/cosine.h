#pragma once
#include <cstdint>
#include <tuple>

#include "core/shape.h"

namespace wavemint {

class CosineDRAG : public ShapeOf<CosineDRAG> {
public:
    static constexpr uint8_t kCode = kCosineDRAG;
    CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    void compute_real(float*, double, size_t, double) const override {}
    void check_real_model() const override;
    const Carrier* carrier() const override { return &carrier_; }
    void mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp, coef, df, phase); }

    double t0, w, coef, df, phase;

private:
    Carrier carrier_;
};

class PowerSineCosine : public ShapeOf<PowerSineCosine> {
public:
    static constexpr uint8_t kCode = kPowerSineCosine;
    PowerSineCosine(double t0, double tlen, float amp, int32_t m, int32_t n, double k,
                    double phase);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, tlen, amp, m, n, k, phase); }

    double t0, tlen;
    int32_t m, n;
    double k, phase;
};

}  // namespace wavemint
