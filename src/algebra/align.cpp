#include "algebra/align.h"

#include <stdexcept>
#include <type_traits>

#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/node_slab.h"

namespace wavemint {

namespace {

template <class N, class... Args>
EnvHandle bulk_node(Args&&... args) {
    return std::allocate_shared<N>(SlabAllocator<N>(), std::forward<Args>(args)...);
}

// node->shift(d), built directly for the classes whose shift is known here
// (the same nodes and the same arithmetic as their shift operations).
EnvHandle shifted(const EnvHandle& node, double d) {
    switch (node->type_code) {
        case kEnvShift: {
            auto& s = static_cast<const EnvShift&>(*node);
            check_operand(s.env);
            return bulk_node<EnvShift>(s.env, s.dt + d);
        }
        case kEnvProd:
            return with_product(*node, [&](const auto& p) {
                using Product = std::decay_t<decltype(p)>;
                check_operand(p.env);
                return bulk_node<Product>(shifted(p.env, d), p.amp);
            });
        case kEnvSum: return node->shift(d);
        default: return bulk_node<EnvShift>(node, d);
    }
}

template <class A>
EnvHandle product(EnvHandle operand, A amp) {
    return bulk_node<EnvProd<A>>(std::move(operand), amp);
}

// node->shift(d)->mul(a), built directly: a product merges the factor into
// its amplitude over its shifted operand, anything else is wrapped.
template <class A>
EnvHandle scaled(const EnvHandle& node, double d, A a) {
    if (node->type_code == kEnvProd) {
        return with_product(*node, [&](const auto& p) {
            check_operand(p.env);
            return product(shifted(p.env, d), mul_value(p.amp, a));
        });
    }
    EnvHandle s = shifted(node, d);
    if (s->type_code != kEnvShift) return s->mul(a);
    return product(std::move(s), a);
}

template <class Place>
EnvHandle align_terms(const EnvHandle& node, size_t count, Place place) {
    check_operand(node);
    auto sum = std::make_shared<EnvSum>();
    if (node->type_code == kEnvSum) {
        for (const auto& t : static_cast<const EnvSum&>(*node).terms)
            sum->append_terms_of(align_terms(t, count, place));
    } else {
        sum->reserve(count);
        for (size_t i = 0; i < count; ++i) sum->append(place(node, i));
    }
    return sum;
}

template <class A>
EnvHandle align_scaled(const EnvHandle& env, const std::vector<double>& shifts,
                       const std::vector<A>& amps) {
    if (shifts.size() != amps.size())
        throw std::runtime_error("dt and amp must have the same size.");
    return align_terms(env, shifts.size(),
                       [&](const EnvHandle& n, size_t i) { return scaled(n, shifts[i], amps[i]); });
}

}  // namespace

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts) {
    return align_terms(env, shifts.size(),
                       [&](const EnvHandle& n, size_t i) { return shifted(n, shifts[i]); });
}

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts,
                         const std::vector<float>& amps) {
    return align_scaled(env, shifts, amps);
}

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts,
                         const std::vector<cfloat>& amps) {
    return align_scaled(env, shifts, amps);
}

}  // namespace wavemint
