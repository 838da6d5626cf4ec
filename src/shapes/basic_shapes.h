#pragma once
#include <tuple>

#include "core/payload.h"

namespace wavemint {

class Rect : public Envelope {
public:
    Rect(double t0, double tlen, float amp);
    EnvHandle copy() const override;
    SampleHandle<float> real_model(double offset, size_t count, double dt) const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, tlen, amp); }

    double t0, tlen;
};

class Triangle : public Envelope {
public:
    Triangle(double t0, double tlen, float amp, bool fall);
    EnvHandle copy() const override;
    SampleHandle<float> real_model(double offset, size_t count, double dt) const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(t0, tlen, amp, fall); }

    double t0, tlen;
    bool fall;
};

}  // namespace wavemint
