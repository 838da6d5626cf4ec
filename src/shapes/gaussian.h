#pragma once
#include <cstdint>
#include <tuple>

#include "core/shape.h"

namespace wavemint {

// sigma of a Gaussian whose full width at half maximum is w.
double gaussian_sigma(double w);

class Gaussian : public ShapeOf<Gaussian> {
public:
    static constexpr uint8_t kCode = kGaussian;
    Gaussian(double t0, double w, float amp);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp); }

    double t0, w, sigma;
};

class GaussianDRAG : public ShapeOf<GaussianDRAG> {
public:
    static constexpr uint8_t kCode = kGaussianDRAG;
    GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    void compute_real(float*, double, size_t, double) const override {}
    void check_real_model() const override;
    const Carrier* carrier() const override { return &carrier_; }
    void mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp, coef, df, phase); }

    double t0, w, sigma, coef, df, phase;

private:
    Carrier carrier_;
};

class GaussianXPower : public ShapeOf<GaussianXPower> {
public:
    static constexpr uint8_t kCode = kGaussianXPower;
    GaussianXPower(double t0, double w, float amp, int32_t m);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp, m); }

    double t0, w, sigma;
    int32_t m;
};

}  // namespace wavemint
