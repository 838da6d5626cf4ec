#include "algebra/env_prod.h"

#include <stdexcept>

#include "algebra/graph_copy.h"
#include "core/wave_cache.h"

namespace wavemint {

template <class T>
EnvProd<T>::EnvProd(EnvHandle env_, T amp_) : AbstractEnvelope(kEnvProd), env(std::move(env_)), amp(amp_) {
    if (env) depth_ = composite_depth(env->depth());
}

template <class T>
EnvProd<T>::~EnvProd() { release_child(env); }

template <class T>
const AbstractEnvelope& EnvProd<T>::operand() const {
    if (!env) throw_missing_operand();
    return *env;
}

template <class T>
double EnvProd<T>::start() const { return operand().start(); }
template <class T>
double EnvProd<T>::end() const { return operand().end(); }

template <class T>
bool EnvProd<T>::is_complex() const {
    if constexpr (kComplexFactor) return true;
    else return operand().is_complex();
}

template <class T>
std::string EnvProd<T>::name() const { return "EnvProd(" + operand().name() + ")"; }

template <class T>
EnvHandle EnvProd<T>::copy() const { return deep_copy(*this); }

// Factor arithmetic is float32: a*r is one product, complex factors use the
// written-out product.
template <class T>
EnvHandle EnvProd<T>::mul(const float& r) {
    operand();
    if constexpr (kComplexFactor)
        return std::make_shared<EnvProd<cfloat>>(env, cfloat(amp.real() * r, amp.imag() * r));
    else
        return std::make_shared<EnvProd<float>>(env, amp * r);
}

template <class T>
EnvHandle EnvProd<T>::mul(const std::complex<float>& z) {
    operand();
    if constexpr (kComplexFactor) {
        return std::make_shared<EnvProd<cfloat>>(env, cmul(amp, z));
    } else {
        return std::make_shared<EnvProd<cfloat>>(env, cfloat(amp * z.real(), amp * z.imag()));
    }
}

template <class T>
EnvHandle EnvProd<T>::shift(const double& dt) {
    operand();
    return std::make_shared<EnvProd<T>>(env->shift(dt), amp);
}

template <class T>
TimedArray<float> EnvProd<T>::real_time_func(WaveCache& wc, double shift) {
    if constexpr (kComplexFactor) {
        (void)wc;
        (void)shift;
        throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
    } else {
        operand();
        auto r = env->real_time_func(wc, shift);
        r.array->scale = amp * r.array->scale;
        return r;
    }
}

template <class T>
TimedArray<cfloat> EnvProd<T>::complex_time_func(WaveCache& wc, double shift) {
    operand();
    auto r = env->complex_time_func(wc, shift);
    const cfloat f = r.array->scale;
    if constexpr (kComplexFactor)
        r.array->scale = cmul(f, amp);
    else
        r.array->scale = cfloat(f.real() * amp, f.imag() * amp);
    return r;
}

template <class T>
EnvRecord EnvProd<T>::serialize_node() const {
    EnvRecord rec;
    ByteWriter w(rec.payload);
    w.put_byte(type_code).put_byte(kComplexFactor ? 1 : 0);
    put_fields(w, fields());
    rec.children.push_back(env.get());
    return rec;
}

EnvHandle read_env_prod(PayloadReader& in) {
    in.expect_children(1);
    if (in.get<uint8_t>("the EnvProd variant") != 0)
        return in.build<EnvProd<cfloat>>("an EnvProd factor", nullptr);
    return in.build<EnvProd<float>>("an EnvProd factor", nullptr);
}

template <class T>
void EnvProd<T>::link_children(const std::string& bytes, size_t& pos,
                               const std::vector<EnvHandle>& nodes) {
    env = read_child(bytes, pos, nodes);
}

template class EnvProd<float>;
template class EnvProd<cfloat>;

}  // namespace wavemint
