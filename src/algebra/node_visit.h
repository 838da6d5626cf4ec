#pragma once
#include <type_traits>
#include <utility>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/node_kind.h"
#include "core/shape.h"

namespace wavemint {

// A set of lambdas as one overloaded callable.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

namespace visit_detail {
template <class N, class C>
using Like = std::conditional_t<std::is_const<N>::value, const C, C>;
}  // namespace visit_detail

// Calls f with n as the class its kind renders as: a Shape (every shape
// class), MixExp, EnvMix, EnvShift, RealEnvProd, ComplexEnvProd or EnvSum.
// The switch names every family and has no default, so a family added to the
// kind table without a case here does not compile (-Werror=switch), and a
// class that f has no overload for does not compile either.
template <class N, class F>
decltype(auto) visit_node(N& n, F&& f) {
    using visit_detail::Like;
    switch (family_of(n.type_code)) {
        case NodeFamily::Shape: return f(static_cast<Like<N, Shape>&>(n));
        case NodeFamily::Phasor: return f(static_cast<Like<N, MixExp>&>(n));
        case NodeFamily::Mix: return f(static_cast<Like<N, EnvMix>&>(n));
        case NodeFamily::Shift: return f(static_cast<Like<N, EnvShift>&>(n));
        case NodeFamily::Product:
            if (is_complex_product(n)) return f(static_cast<Like<N, ComplexEnvProd>&>(n));
            return f(static_cast<Like<N, RealEnvProd>&>(n));
        case NodeFamily::Sum: return f(static_cast<Like<N, EnvSum>&>(n));
    }
    __builtin_unreachable();  // every node stores a code of the table
}

// n as the class C its kind renders as (see visit_node), or null when it is
// of another: `node_as<Shape>(n)` is n's shape, if it is one.
template <class C>
const C* node_as(const AbstractEnvelope& n) {
    return visit_node(n, [](const auto& x) -> const C* {
        if constexpr (std::is_same<std::decay_t<decltype(x)>, C>::value) return &x;
        else return nullptr;
    });
}

// The operand of a node with one (a mix, shift or product), null for a leaf
// or a sum: one step down a chain of such nodes.
inline const AbstractEnvelope* single_operand(const AbstractEnvelope& n) {
    using Next = const AbstractEnvelope*;
    return visit_node(n, Overloaded{
                             [](const Shape&) -> Next { return nullptr; },
                             [](const MixExp&) -> Next { return nullptr; },
                             [](const EnvMix& m) -> Next { return &m.operand(); },
                             [](const EnvShift& s) -> Next { return &s.operand(); },
                             [](const RealEnvProd& p) -> Next { return &p.operand(); },
                             [](const ComplexEnvProd& p) -> Next { return &p.operand(); },
                             [](const EnvSum&) -> Next { return nullptr; },
                         });
}

}  // namespace wavemint
