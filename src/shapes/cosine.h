#pragma once
#include <cstdint>
#include <tuple>

#include "core/payload.h"

namespace wavemint {

class CosineDRAG : public Envelope {
public:
    CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);
    EnvHandle copy() const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, w, amp, coef, df, phase); }

    double t0, w, coef, df, phase;
};

class PowerSineCosine : public Envelope {
public:
    PowerSineCosine(double t0, double tlen, float amp, int32_t m, int32_t n, double k,
                    double phase);
    EnvHandle copy() const override;
    SampleHandle<float> real_model(double offset, size_t count, double dt) const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, tlen, amp, m, n, k, phase); }

    double t0, tlen;
    int32_t m, n;
    double k, phase;
};

}  // namespace wavemint
