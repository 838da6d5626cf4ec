#pragma once
#include <tuple>

#include "core/payload.h"

namespace wavemint {

// The unit oscillation exp(i(-2*pi*df*t + phase)) spanning [start, end].
// Its phasor table depends only on df, the grid step and the length, and is
// shared through the WaveCache by every MixExp with the same key.
class MixExp : public Envelope {
public:
    MixExp(double start, double end, double df, double phase, bool dynamical);
    // Shares `previous` as its key when the values are equal (then unchanged),
    // else makes a new key and leaves it in `previous`: mixing a train gives
    // its pulses of one duration one key vector instead of one each.
    MixExp(double start, double end, double df, double phase, bool dynamical, EnvFeature& previous);

    EnvHandle copy() const override;
    TimedArray<float> real_time_func(WaveCache& wc, double shift) override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(start_time, end_time, df, phase, dynamical); }

    // Phasors for `count` samples whose first sample lies at absolute time
    // first_sample; `shift` is the translation accumulated above the mix.
    // The samples are the cached table times the returned scale.
    struct Phasors {
        SampleHandle<cfloat> table;
        cfloat scale;
    };
    Phasors phasors(WaveCache& wc, double shift, double first_sample, size_t count) const;
    // The two halves of phasors(): the cached table of `count` phasors and the
    // phase of the first sample as a complex scale.
    SampleHandle<cfloat> phasor_table(WaveCache& wc, size_t count) const;
    cfloat first_phase(double shift, double first_sample) const;

    double df;
    double phase;
    bool dynamical;
};

// An envelope times its MixExp.
class EnvMix : public AbstractEnvelope {
public:
    EnvMix(EnvHandle env, double df, double phase, bool dynamical);
    // The same, sharing the MixExp key with earlier mixes (see MixExp).
    EnvMix(EnvHandle env, double df, double phase, bool dynamical, EnvFeature& previous_key);
    EnvMix();  // both children empty until link_children
    EnvMix(const EnvMix& other) = default;
    ~EnvMix() override;

    double start() const override;
    double end() const override;
    bool is_complex() const override { return true; }
    std::string name() const override;
    EnvHandle copy() const override;
    TimedArray<float> real_time_func(WaveCache& wc, double shift) override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    void link_children(const std::string& bytes, size_t& pos,
                       const std::vector<EnvHandle>& nodes) override;

    const AbstractEnvelope& operand() const;
    const MixExp& factor() const;

    EnvHandle env;
    EnvHandle mix_exp;
};

}  // namespace wavemint
