#pragma once
#include <cstdint>
#include <tuple>

#include "core/payload.h"

namespace wavemint {

// sigma of a Gaussian whose full width at half maximum is w.
double gaussian_sigma(double w);

class Gaussian : public Envelope {
public:
    Gaussian(double t0, double w, float amp);
    EnvHandle copy() const override;
    SampleHandle<float> real_model(double offset, size_t count, double dt) const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp); }

    double t0, w, sigma;
};

class GaussianDRAG : public Envelope {
public:
    GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);
    EnvHandle copy() const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp, coef, df, phase); }

    double t0, w, sigma, coef, df, phase;
};

class GaussianXPower : public Envelope {
public:
    GaussianXPower(double t0, double w, float amp, int32_t m);
    EnvHandle copy() const override;
    SampleHandle<float> real_model(double offset, size_t count, double dt) const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp, m); }

    double t0, w, sigma;
    int32_t m;
};

}  // namespace wavemint
