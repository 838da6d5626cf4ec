#pragma once
#include <tuple>

#include "core/math_constants.h"
#include "core/payload.h"

namespace wavemint {

// The unit oscillation exp(i(-2*pi*df*t + phase)) spanning [start, end].
// Its phasor table depends only on df, the grid step and the length, and is
// shared through the WaveCache by every MixExp with the same key.
class MixExp : public Envelope {
public:
    MixExp(double start, double end, double df, double phase, bool dynamical);
    // Shares `previous` as its key when the values are equal (then unchanged),
    // else makes a new key and leaves it in `previous`: mixing a train of node
    // terms gives its pulses of one duration one key vector instead of one each.
    MixExp(double start, double end, double df, double phase, bool dynamical, EnvFeature& previous);

    EnvHandle copy() const override;
    EnvRecord serialize_node() const override;
    // Payload after the type code, in byte and constructor order.
    auto fields() const { return std::tie(start_time, end_time, df, phase, dynamical); }
    static constexpr std::array<std::string_view, 5> field_names() {
        return {"start", "end", "df", "phase", "dynamical"};
    }
    static uint64_t scan_node(PayloadReader& in);
    static EnvHandle read_node(PayloadReader& in, const EnvHandle* children, size_t count);

    // The phase of the first sample, at absolute time `first_sample`, as a
    // complex scale; `shift` is the translation accumulated above the mix.
    cfloat first_phase(double shift, double first_sample) const;

    double df;
    double phase;
    bool dynamical;
};

// An envelope times its MixExp.
class EnvMix : public AbstractEnvelope {
public:
    // With a new MixExp spanning env (the mix function, copy).
    EnvMix(EnvHandle env, double df, double phase, bool dynamical);
    // The same, sharing the MixExp key with earlier mixes (see MixExp).
    EnvMix(EnvHandle env, double df, double phase, bool dynamical, EnvFeature& previous_key);
    // With a given MixExp (deserialization; `mix_exp` must be a MixExp).
    EnvMix(EnvHandle env, EnvHandle mix_exp);
    EnvMix(const EnvMix& other) = default;
    ~EnvMix() override;

    double start() const override;
    double end() const override;
    bool is_complex() const override { return true; }
    std::string name() const override;
    EnvHandle copy() const override;
    // The payload is the type code alone (no fields); the children are the
    // operand, then the MixExp.
    EnvRecord serialize_node() const override;
    WAVEMINT_FIELDS()
    static uint64_t scan_node(PayloadReader& in);
    static EnvHandle read_node(PayloadReader& in, const EnvHandle* children, size_t count);

    const AbstractEnvelope& operand() const { return *env; }
    const MixExp& factor() const { return static_cast<const MixExp&>(*mix_exp); }

    EnvHandle env;
    EnvHandle mix_exp;
};

// The phasor arithmetic of a MixExp, for renderers that place mixes without
// their nodes.
//
// A MixExp's key: df in 1e-5 steps, then the length of its span in 1e-8
// steps (the span is its operand's, so the length is what the table's
// sample count follows from).
int64_t mix_df_key(double df);
int64_t mix_length_key(double start, double end);
EnvFeature mix_key(double start, double end, double df);
// The table key of a MixExp whose table has another length than `count`
// samples: its key with the count appended.
EnvFeature with_count(const EnvFeature& key, size_t count);
// The phase factor of a mix's first sample at grid time t0 (see first_phase),
// and its angle.
cfloat mix_phase(double df, double phase, bool dynamical, double shift, double t0);
inline double mix_angle(double df, double phase, bool dynamical, double shift, double t0) {
    const double two_pi_df = df * kTwoPi;
    return dynamical ? phase - two_pi_df * t0 : phase - (t0 - shift) * two_pi_df;
}

}  // namespace wavemint
