/*
 * Delays its operand by dt: start and end add dt to the operand's bounds, and the kind passes
 * through. Shifting again folds into one node with the summed delay instead of nesting.
 * Serialization stores only dt, and the operand travels as the single child.
 */
#include "algebra/env_shift.h"

#include "algebra/graph_copy.h"
#include "algebra/node_text.h"
#include "core/deep_stack.h"
#include "core/wave_cache.h"

namespace wavemint {

EnvShift::EnvShift(EnvHandle env_, double dt_)
    : AbstractEnvelope(kEnvShift), env(std::move(env_)), dt(dt_) {
    check_operand(env);
    // depth_ sizes the stack guard used by start, end and is_complex.
    depth_ = composite_depth(env->depth());
}

EnvShift::~EnvShift() { release_child(env); }

// Bounds and kind come from the operand, one call per level of the chain
// below: deep chains are walked within the stack guard.
double EnvShift::start() const {
    return with_stack_for(depth_, [&] { return operand().start() + dt; });
}
double EnvShift::end() const {
    return with_stack_for(depth_, [&] { return operand().end() + dt; });
}
bool EnvShift::is_complex() const {
    return with_stack_for(depth_, [&] { return operand().is_complex(); });
}
std::string EnvShift::name() const { return node_name(*this); }
EnvHandle EnvShift::copy() const { return deep_copy(*this); }

// Delay 2 shifted by 3 gives one EnvShift of 5 over the same operand.
EnvHandle EnvShift::shift(const double& more) { return std::make_shared<EnvShift>(env, dt + more); }

EnvRecord EnvShift::serialize_node() const { return fields_record(*this); }

uint64_t EnvShift::scan_node(PayloadReader& in) {
    (void)in.fields_of<EnvShift>(payload_name(kEnvShift));
    // One child: the operand.
    return 1;
}

EnvHandle EnvShift::read_node(PayloadReader& in, const EnvHandle* children, size_t) {
    return in.build<EnvShift>(payload_name(kEnvShift), children[0]);
}

}  // namespace wavemint
