/*
 * Implements MixExp, a leaf oscillation node keyed by its quantized df and span length, and
 * EnvMix, which pairs an operand with a MixExp spanning that operand. shared_key lets consecutive
 * mixes reuse one caller-held key when both values match. EnvMix forwards its bounds to the
 * operand inside the stack guard. It serializes as a bare type code with two children, the operand
 * and then the MixExp, which read_node passes back through the constructor that checks the
 * factor's type.
 */
#include "algebra/env_mix.h"

#include <cmath>
#include <stdexcept>

#include "algebra/graph_copy.h"
#include "algebra/node_text.h"
#include "core/deep_stack.h"
#include "core/math_constants.h"
#include "core/phasor.h"
#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

int64_t mix_df_key(double df) { return quantize_key(df); }

// Only end - start enters the key, so mixes over [0,1] and [5,6] with the same df get equal keys.
int64_t mix_length_key(double start, double end) { return quantize_key(end - start, COEF_QUANTUM); }

EnvFeature mix_key(double start, double end, double df) {
    return EnvFeature({mix_df_key(df), mix_length_key(start, end)});
}

namespace {
EnvFeature shared_key(EnvFeature& previous, double start, double end, double df) {
    const int64_t df_key = mix_df_key(df);
    const int64_t length_key = mix_length_key(start, end);
    // The key is rebuilt when `previous` is empty, holds other than two values, or differs in
    // either value. Otherwise it is returned as is, so the new MixExp takes the same key.
    if (!previous.params || previous.values().size() != 2 || previous.values()[0] != df_key ||
        previous.values()[1] != length_key)
        previous = EnvFeature({df_key, length_key});
    return previous;
}
}  // namespace

MixExp::MixExp(double start, double end, double df_, double phase_, bool dynamical_)
    : Envelope(kMixExp, "MixExp", start, end, true, 1.0f, mix_key(start, end, df_)),
      df(df_),
      phase(phase_),
      dynamical(dynamical_) {}

MixExp::MixExp(double start, double end, double df_, double phase_, bool dynamical_,
               EnvFeature& previous)
    : Envelope(kMixExp, "MixExp", start, end, true, 1.0f, shared_key(previous, start, end, df_)),
      df(df_),
      phase(phase_),
      dynamical(dynamical_) {}

EnvHandle MixExp::copy() const {
    // The five-argument constructor builds a new key, so a copy does not share the original's key.
    return std::make_shared<MixExp>(start_time, end_time, df, phase, dynamical);
}

EnvFeature with_count(const EnvFeature& key, size_t count) {
    std::vector<int64_t> longer = key.values();
    // The count becomes the last value, turning {df key, length key} into {df key, length key,
    // count}.
    longer.push_back(static_cast<int64_t>(count));
    return EnvFeature(std::move(longer));
}

cfloat MixExp::first_phase(double shift, double t0) const {
    return mix_phase(df, phase, dynamical, shift, t0);
}

// With df 1, phase 0, shift 2 and t0 2.5, a non-dynamical mix measures time from the shift, giving
// angle -0.5*2π = -π. A dynamical one uses t0 itself, giving -5π.
cfloat mix_phase(double df, double phase, bool dynamical, double shift, double t0) {
    return unit_phasor(mix_angle(df, phase, dynamical, shift, t0));
}

EnvRecord MixExp::serialize_node() const { return fields_record(*this); }

// The fields are read only to check and consume them. A MixExp has no children, hence 0.
uint64_t MixExp::scan_node(PayloadReader& in) {
    (void)in.fields_of<MixExp>(payload_name(kMixExp));
    return 0;
}

EnvHandle MixExp::read_node(PayloadReader& in, const EnvHandle*, size_t) {
    return in.build<MixExp>(payload_name(kMixExp));
}

EnvMix::EnvMix(EnvHandle env_, double df, double phase, bool dynamical)
    : AbstractEnvelope(kEnvMix), env(std::move(env_)) {
    check_operand(env);
    // The MixExp's span is the operand's start() and end() at construction.
    mix_exp = std::make_shared<MixExp>(env->start(), env->end(), df, phase, dynamical);
    depth_ = composite_depth(env->depth());
}

EnvMix::EnvMix(EnvHandle env_, double df, double phase, bool dynamical, EnvFeature& previous_key)
    : AbstractEnvelope(kEnvMix), env(std::move(env_)) {
    check_operand(env);
    mix_exp =
        std::make_shared<MixExp>(env->start(), env->end(), df, phase, dynamical, previous_key);
    depth_ = composite_depth(env->depth());
}

EnvMix::EnvMix(EnvHandle env_, EnvHandle mix_exp_)
    : AbstractEnvelope(kEnvMix), env(std::move(env_)), mix_exp(std::move(mix_exp_)) {
    check_operand(env);
    // This check is what makes the static_cast in factor() valid.
    if (!mix_exp || mix_exp->type_code != kMixExp)
        throw std::runtime_error("EnvMix factor is not a MixExp.");
    depth_ = composite_depth(env->depth());
}

EnvMix::~EnvMix() {
    release_child(env);
    release_child(mix_exp);
}

// The operand's bounds, one call per level of the chain below: deep chains
// are walked within the stack guard.
double EnvMix::start() const {
    return with_stack_for(depth_, [&] { return operand().start(); });
}
double EnvMix::end() const {
    return with_stack_for(depth_, [&] { return operand().end(); });
}
std::string EnvMix::name() const { return node_name(*this); }
EnvHandle EnvMix::copy() const { return deep_copy(*this); }

EnvRecord EnvMix::serialize_node() const {
    EnvRecord rec;
    ByteWriter(rec.payload).put_byte(type_code);
    return rec;
}

// Two children, matching children[0] (operand) and children[1] (MixExp) in read_node.
uint64_t EnvMix::scan_node(PayloadReader&) { return 2; }

EnvHandle EnvMix::read_node(PayloadReader&, const EnvHandle* children, size_t) {
    return std::make_shared<EnvMix>(children[0], children[1]);
}

}  // namespace wavemint
