#pragma once
#include <memory>
#include <tuple>
#include <utility>

#include "core/envelope.h"
#include "core/math_constants.h"
#include "core/payload.h"

namespace wavemint {

// An analytic or sampled pulse. Every shape renders the same way (generic
// sampling): its start, shifted, is placed on the grid of a WaveCache; the
// samples stored under its class name, grid phase and key are taken from the
// cache, computed by its model on a miss; they carry the scale below. What a
// shape adds to sampling it says through the hooks below.
class Shape : public Envelope {
public:
    using Envelope::Envelope;

    // The model: `count` samples of the formula with amplitude 1, sample k at
    // local time k * dt - offset (local time 0 being the start), written to
    // `out`.
    virtual void compute_real(float* out, double offset, size_t count, double dt) const = 0;
    virtual void compute_complex(cfloat* out, double offset, size_t count, double dt) const = 0;
    // Throws the shape's error when it has no real samples (complex-only
    // shapes); checked before anything is computed or stored for it.
    virtual void check_real_model() const {}
    // The DRAG pulses carry a carrier exp(i(phase - 2*pi*df*t)); their models
    // start it at sample 0, so rendered samples are scaled by the carrier's
    // phase at their first sample. Those shapes give df and phase here.
    struct Carrier {
        double df, phase;
    };
    virtual const Carrier* carrier() const { return nullptr; }
    // For a shape with a carrier: its model's samples from the carrier's
    // phasors, which `out` holds (carrier_phasors): each is multiplied by
    // the unmixed value. Its compute_complex is carrier_phasors, then this.
    virtual void mix_into_carrier(cfloat* out, double offset, size_t count, double dt) const;

    // The scale of complex samples whose sample 0 lies at `first_sample`:
    // (amp, 0), times the carrier's phasor at that time for a shape with a
    // carrier. Real samples carry amp.
    cfloat complex_scale(double first_sample) const;
    // The carrier's phase angle at `first_sample` (see carrier()), of which
    // complex_scale takes the phasor.
    static double carrier_angle(const Carrier& c, double first_sample) {
        return c.phase - (c.df * kTwoPi) * first_sample;
    }
};

// A shape class D whose payload after its type code is D::fields(), in byte
// and constructor order: copying, serializing and reading it back all follow
// from that one description. D declares `static constexpr uint8_t kCode`.
// Base is Shape, or a shape family D belongs to (the DRAG pulses).
template <class D, class Base = Shape>
class ShapeOf : public Base {
public:
    using Base::Base;

    EnvHandle copy() const override {
        return std::apply([](const auto&... f) { return EnvHandle(std::make_shared<D>(f...)); },
                          derived().fields());
    }
    EnvRecord serialize_node() const override { return fields_record(derived()); }
    static uint64_t scan_node(PayloadReader& in) {
        (void)in.fields_of<D>(payload_name(D::kCode));
        return 0;
    }
    static EnvHandle read_node(PayloadReader& in, const EnvHandle*, size_t) {
        return in.build<D>(payload_name(D::kCode));
    }

private:
    const D& derived() const { return static_cast<const D&>(*this); }
};

}  // namespace wavemint
