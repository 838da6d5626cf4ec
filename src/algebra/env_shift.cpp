#include "algebra/env_shift.h"

#include "core/wave_cache.h"
#include "algebra/graph_copy.h"

namespace wavemint {

EnvShift::EnvShift(EnvHandle env_, double dt_) : AbstractEnvelope(kEnvShift), env(std::move(env_)), dt(dt_) {
    if (env) depth_ = composite_depth(env->depth());
}

EnvShift::~EnvShift() { release_child(env); }

const AbstractEnvelope& EnvShift::operand() const {
    if (!env) throw_missing_operand();
    return *env;
}

double EnvShift::start() const { return operand().start() + dt; }
double EnvShift::end() const { return operand().end() + dt; }
bool EnvShift::is_complex() const { return operand().is_complex(); }
std::string EnvShift::name() const { return "EnvShift(" + operand().name() + ")"; }
EnvHandle EnvShift::copy() const { return deep_copy(*this); }

EnvHandle EnvShift::shift(const double& more) {
    operand();
    return std::make_shared<EnvShift>(env, dt + more);
}

TimedArray<float> EnvShift::real_time_func(WaveCache& wc, double shift) {
    operand();
    return env->real_time_func(wc, shift + dt);
}

TimedArray<cfloat> EnvShift::complex_time_func(WaveCache& wc, double shift) {
    operand();
    return env->complex_time_func(wc, shift + dt);
}

EnvRecord EnvShift::serialize_node() const {
    EnvRecord rec = fields_record(*this);
    rec.children.push_back(env.get());
    return rec;
}

EnvHandle EnvShift::read_node(PayloadReader& in) {
    in.expect_children(1);
    return in.build<EnvShift>("an EnvShift shift", nullptr);
}

void EnvShift::link_children(const std::string& bytes, size_t& pos,
                             const std::vector<EnvHandle>& nodes) {
    env = read_child(bytes, pos, nodes);
}

}  // namespace wavemint
