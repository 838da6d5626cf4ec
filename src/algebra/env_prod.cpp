#include "algebra/env_prod.h"

#include <stdexcept>

#include "algebra/graph_copy.h"
#include "algebra/node_text.h"
#include "core/deep_stack.h"
#include "core/wave_cache.h"

namespace wavemint {

template <class T>
EnvProd<T>::EnvProd(EnvHandle env_, T amp_)
    : AbstractEnvelope(kEnvProd), env(std::move(env_)), amp(amp_) {
    check_operand(env);
    depth_ = composite_depth(env->depth());
}

template <class T>
EnvProd<T>::~EnvProd() {
    release_child(env);
}

// Bounds and kind come from the operand, one call per level of the chain
// below: deep chains are walked within the stack guard.
template <class T>
double EnvProd<T>::start() const {
    return with_stack_for(depth_, [&] { return operand().start(); });
}
template <class T>
double EnvProd<T>::end() const {
    return with_stack_for(depth_, [&] { return operand().end(); });
}

template <class T>
bool EnvProd<T>::is_complex() const {
    if constexpr (kComplexFactor) return true;
    else return with_stack_for(depth_, [&] { return operand().is_complex(); });
}

template <class T>
std::string EnvProd<T>::name() const {
    return node_name(*this);
}

template <class T>
EnvHandle EnvProd<T>::copy() const {
    return deep_copy(*this);
}

// Factor arithmetic is float32 (mul_value); the product is complex when
// either factor is.
template <class T>
template <class A>
EnvHandle EnvProd<T>::merged(const A& a) {
    auto merged_amp = mul_value(amp, a);
    return std::make_shared<EnvProd<decltype(merged_amp)>>(env, merged_amp);
}

template <class T>
EnvHandle EnvProd<T>::mul(const float& r) {
    return merged(r);
}

template <class T>
EnvHandle EnvProd<T>::mul(const std::complex<float>& z) {
    return merged(z);
}

// The operand is shifted in turn (through products over products, as read
// graphs may hold, and sums): within the stack guard.
template <class T>
EnvHandle EnvProd<T>::shift(const double& dt) {
    return with_stack_for(depth_,
                          [&] { return EnvHandle(std::make_shared<EnvProd<T>>(env->shift(dt), amp)); });
}

template <class T>
EnvRecord EnvProd<T>::serialize_node() const {
    EnvRecord rec;
    ByteWriter w(rec.payload);
    w.put_byte(type_code).put_byte(kComplexFactor ? 1 : 0);
    put_fields(w, fields());
    return rec;
}

uint64_t EnvProdPayload::scan_node(PayloadReader& in) {
    if (get_flag(in, "the EnvProd variant"))
        (void)in.fields_of<EnvProd<cfloat>>(payload_name(kEnvProd));
    else
        (void)in.fields_of<EnvProd<float>>(payload_name(kEnvProd));
    return 1;
}

EnvHandle EnvProdPayload::read_node(PayloadReader& in, const EnvHandle* children, size_t) {
    if (get_flag(in, "the EnvProd variant"))
        return in.build<EnvProd<cfloat>>(payload_name(kEnvProd), children[0]);
    return in.build<EnvProd<float>>(payload_name(kEnvProd), children[0]);
}

template class EnvProd<float>;
template class EnvProd<cfloat>;

}  // namespace wavemint
