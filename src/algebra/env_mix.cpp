#include "algebra/env_mix.h"

#include <cmath>
#include <stdexcept>

#include "algebra/children.h"
#include "algebra/graph_copy.h"
#include "core/math_constants.h"
#include "core/node_slab.h"
#include "core/payload.h"
#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

MixExp::MixExp(double start, double end, double df_, double phase_, bool dynamical_)
    : Envelope(kMixExp, "MixExp", start, end, true, 1.0f,
               EnvFeature({quantize_key(df_), quantize_key(end - start, COEF_QUANTUM)})),
      df(df_),
      phase(phase_),
      dynamical(dynamical_) {}

namespace {
EnvFeature shared_key(EnvFeature& previous, int64_t df_key, int64_t length_key) {
    if (!previous.params || previous.values().size() != 2 || previous.values()[0] != df_key ||
        previous.values()[1] != length_key)
        previous = EnvFeature(std::vector<int64_t>{df_key, length_key});
    return previous;
}
}  // namespace

MixExp::MixExp(double start, double end, double df_, double phase_, bool dynamical_,
               EnvFeature& previous)
    : Envelope(kMixExp, "MixExp", start, end, true, 1.0f,
               shared_key(previous, quantize_key(df_), quantize_key(end - start, COEF_QUANTUM))),
      df(df_),
      phase(phase_),
      dynamical(dynamical_) {}

EnvHandle MixExp::copy() const {
    return std::make_shared<MixExp>(start_time, end_time, df, phase, dynamical);
}

TimedArray<float> MixExp::real_time_func(WaveCache&, double) {
    throw std::runtime_error("COMPLEX " + name() + " should not call real_time_func!");
}

TimedArray<cfloat> MixExp::complex_time_func(WaveCache& wc, double shift) {
    const double dt = wc.resolution();
    const double t0 = static_cast<double>(wc.grid_index(start() + shift)) * dt;
    Phasors p = phasors(wc, shift, t0, sample_count(duration(), dt));
    return TimedArray<cfloat>{LazyArray<cfloat>::create(p.scale, std::move(p.table)), t0};
}

MixExp::Phasors MixExp::phasors(WaveCache& wc, double shift, double t0, size_t count) const {
    SampleHandle<cfloat> values = phasor_table(wc, count);
    return Phasors{std::move(values), first_phase(shift, t0)};
}

SampleHandle<cfloat> MixExp::phasor_table(WaveCache& wc, size_t count) const {
    const double dt = wc.resolution();
    auto table = wc.lookup_complex_at_zero(name());
    EnvFeature longer_key;  // set only when the length needs a table of its own
    SampleHandle<cfloat> values = wc.find(table, param_key);
    if (values && values->size() != count) {
        // The operand's length can differ from this table's by a step when its
        // duration sits on a half step and rounds the other way (shifted end
        // points, or shapes sharing a quantized key). Such lengths get a table
        // of their own, keyed by the count as well, so mixing never fails.
        std::vector<int64_t> longer = param_key.values();
        longer.push_back(static_cast<int64_t>(count));
        longer_key = EnvFeature(std::move(longer));
        values = wc.find(table, longer_key);
    }
    if (!values) {
        values = std::make_shared<SampleVector<cfloat>>(count);
        const double w = df * (-kTwoPi);
        for (size_t i = 0; i < count; ++i)
            (*values)[i] = unit_phasor((static_cast<double>(i) * dt) * w);
        table->emplace(longer_key.params ? longer_key : param_key, values);
    }
    return values;
}

cfloat MixExp::first_phase(double shift, double t0) const {
    const double two_pi_df = df * kTwoPi;
    const double theta0 = dynamical ? phase - two_pi_df * t0 : phase - (t0 - shift) * two_pi_df;
    return unit_phasor(theta0);
}

EnvRecord MixExp::serialize_node() const { return fields_record(*this); }

EnvHandle MixExp::read_node(PayloadReader& in) { return in.build<MixExp>("MixExp parameters"); }

EnvMix::EnvMix(EnvHandle env_, double df, double phase, bool dynamical)
    : AbstractEnvelope(kEnvMix), env(std::move(env_)) {
    check_operand(env);
    // Next to its EnvMix when that came from a slab (mix builds them in bulk).
    mix_exp = std::allocate_shared<MixExp>(SlabAllocator<MixExp>(), env->start(), env->end(), df,
                                           phase, dynamical);
    depth_ = composite_depth(env->depth());
}

EnvMix::EnvMix(EnvHandle env_, double df, double phase, bool dynamical, EnvFeature& previous_key)
    : AbstractEnvelope(kEnvMix), env(std::move(env_)) {
    check_operand(env);
    mix_exp = std::allocate_shared<MixExp>(SlabAllocator<MixExp>(), env->start(), env->end(), df,
                                           phase, dynamical, previous_key);
    depth_ = composite_depth(env->depth());
}

EnvMix::EnvMix() : AbstractEnvelope(kEnvMix) {}

EnvMix::~EnvMix() {
    release_child(env);
    release_child(mix_exp);
}

const AbstractEnvelope& EnvMix::operand() const {
    check_operand(env);
    return *env;
}

const MixExp& EnvMix::factor() const {
    // Only MixExp carries its type code, so the code identifies the class.
    if (!mix_exp || mix_exp->type_code != kMixExp)
        throw std::runtime_error("EnvMix factor is not a MixExp.");
    return static_cast<const MixExp&>(*mix_exp);
}

double EnvMix::start() const { return operand().start(); }
double EnvMix::end() const { return operand().end(); }
std::string EnvMix::name() const { return "EnvMix(" + operand().name() + ")"; }
EnvHandle EnvMix::copy() const { return deep_copy(*this); }

TimedArray<float> EnvMix::real_time_func(WaveCache&, double) {
    throw std::runtime_error("COMPLEX " + name() + " should not call real_time_func!");
}

TimedArray<cfloat> EnvMix::complex_time_func(WaveCache& wc, double shift) {
    const MixExp& m = factor();
    check_operand(env);
    auto a = env->complex_time_func(wc, shift);
    // The phasors are taken at the operand's own first sample and length, so
    // both arrays always line up sample for sample.
    // Multiplying by the phasors' lazy array (table, scale, no factors),
    // without allocating one per term.
    MixExp::Phasors b = m.phasors(wc, shift, a.start, a.array->size());
    a.array->multiply(b.scale, std::move(b.table));
    return a;
}

// The payload is the type code alone; the children are the operand, then
// the MixExp.
EnvRecord EnvMix::serialize_node() const {
    EnvRecord rec;
    ByteWriter(rec.payload).put_byte(type_code);
    list_children(*this, rec);
    return rec;
}

EnvHandle EnvMix::read_node(PayloadReader& in) {
    in.expect_children(2);
    return std::make_shared<EnvMix>();
}

void EnvMix::link_children(const std::string& bytes, size_t& pos,
                           const std::vector<EnvHandle>& nodes) {
    env = read_child(bytes, pos, nodes);
    mix_exp = read_child(bytes, pos, nodes);
    if (mix_exp->type_code != kMixExp)
        throw std::runtime_error("Serialized EnvMix factor is not a MixExp.");
}

}  // namespace wavemint
