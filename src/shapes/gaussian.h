#pragma once
#include <cstdint>
#include <tuple>

#include "core/shape.h"
#include "shapes/drag.h"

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
    WAVEMINT_FIELDS(t0, w, amp)

    double t0, w, sigma;
};

// The DRAG pulse over a Gaussian of full width at half maximum w centred on
// t0.
class GaussianDRAG : public ShapeOf<GaussianDRAG, DragShape> {
public:
    static constexpr uint8_t kCode = kGaussianDRAG;
    GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);
    void mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const override;

    double sigma;
};

class GaussianXPower : public ShapeOf<GaussianXPower> {
public:
    static constexpr uint8_t kCode = kGaussianXPower;
    GaussianXPower(double t0, double w, float amp, int32_t m);
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    // Payload after the type code, in byte and constructor order.
    WAVEMINT_FIELDS(t0, w, amp, m)

    double t0, w, sigma;
    int32_t m;
};

}  // namespace wavemint
