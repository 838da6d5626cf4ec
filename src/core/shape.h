#pragma once
#include <memory>
#include <tuple>
#include <utility>

#include "core/envelope.h"
#include "core/payload.h"

namespace wavemint {

// An analytic or sampled pulse. Every shape renders the same way (generic
// sampling): its start, shifted, is placed on the grid of a WaveCache; the
// samples stored under its class name, grid phase and key are taken from the
// cache, computed by its model on a miss; they carry the scale below. The time
// functions are final so that the render plan, which samples shapes itself,
// and these always agree: what a shape adds to sampling it says through the
// hooks below, which both use.
class Shape : public Envelope {
public:
    using Envelope::Envelope;

    TimedArray<float> real_time_func(WaveCache& wc, double shift) final;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) final;

    // Whether real_model gives samples. A complex-only shape asked for real
    // samples fails with its real_model's error.
    virtual bool has_real_model() const { return true; }
    // The scale of complex samples whose sample 0 lies at `first_sample`:
    // (amp, 0), or for the DRAG pulses that times the phase their carrier has
    // at that time (their models start the carrier at sample 0). Real samples
    // carry amp.
    virtual cfloat complex_scale(double first_sample) const {
        (void)first_sample;
        return cfloat(amp, 0.0f);
    }
};

// The cached samples of a shape placed to start at absolute time t (computed
// by the model and stored on a miss), and the time of their first sample.
template <class T>
struct CachedSamples {
    SampleHandle<T> samples;
    double start;
};
template <class T>
CachedSamples<T> cached_samples(const Shape& shape, WaveCache& wc, double t);

// A shape class D whose payload after its type code is D::fields(), in byte
// and constructor order: copying, serializing and reading it back all follow
// from that one description. D declares `static constexpr uint8_t kCode`.
template <class D>
class ShapeOf : public Shape {
public:
    using Shape::Shape;

    EnvHandle copy() const override {
        return std::apply([](const auto&... f) { return EnvHandle(std::make_shared<D>(f...)); },
                          derived().fields());
    }
    EnvRecord serialize_node() const override { return fields_record(derived()); }
    static EnvHandle read_node(PayloadReader& in) { return in.build<D>(payload_name(D::kCode)); }

private:
    const D& derived() const { return static_cast<const D&>(*this); }
};

}  // namespace wavemint
