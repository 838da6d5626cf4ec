#include "algebra/align.h"

#include <stdexcept>
#include <typeinfo>

#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/node_slab.h"

namespace wavemint {

namespace {

bool same_type(const std::type_info& a, const std::type_info& b) { return &a == &b || a == b; }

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
            s.operand();
            return bulk_node<EnvShift>(s.env, s.dt + d);
        }
        case kEnvProd: {
            const std::type_info& type = typeid(*node);
            if (same_type(type, typeid(EnvProd<float>))) {
                auto& p = static_cast<const EnvProd<float>&>(*node);
                p.operand();
                return bulk_node<EnvProd<float>>(shifted(p.env, d), p.amp);
            }
            if (same_type(type, typeid(EnvProd<cfloat>))) {
                auto& p = static_cast<const EnvProd<cfloat>&>(*node);
                p.operand();
                return bulk_node<EnvProd<cfloat>>(shifted(p.env, d), p.amp);
            }
            return node->shift(d);
        }
        case kEnvSum: return node->shift(d);
        default: return bulk_node<EnvShift>(node, d);
    }
}

// The amplitude of a product with factor `a` multiplied by r or z, as the
// products' mul operations compute it.
float merged(float a, float r) { return a * r; }
cfloat merged(float a, cfloat z) { return cfloat(a * z.real(), a * z.imag()); }
cfloat merged(cfloat w, float r) { return cfloat(w.real() * r, w.imag() * r); }
cfloat merged(cfloat w, cfloat z) {
    return cfloat(z.real() * w.real() - z.imag() * w.imag(), z.imag() * w.real() + z.real() * w.imag());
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
        const std::type_info& type = typeid(*node);
        if (same_type(type, typeid(EnvProd<float>))) {
            auto& p = static_cast<const EnvProd<float>&>(*node);
            p.operand();
            return product(shifted(p.env, d), merged(p.amp, a));
        }
        if (same_type(type, typeid(EnvProd<cfloat>))) {
            auto& p = static_cast<const EnvProd<cfloat>&>(*node);
            p.operand();
            return product(shifted(p.env, d), merged(p.amp, a));
        }
        return node->shift(d)->mul(a);
    }
    EnvHandle s = shifted(node, d);
    if (s->type_code != kEnvShift) return s->mul(a);
    return product(std::move(s), a);
}

template <class Place>
EnvHandle align_terms(const EnvHandle& node, size_t count, Place place) {
    if (!node) throw_missing_operand();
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
    return align_terms(env, shifts.size(), [&](const EnvHandle& n, size_t i) {
        return scaled(n, shifts[i], amps[i]);
    });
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
