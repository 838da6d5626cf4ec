#include "algebra/graph_copy.h"

#include <type_traits>
#include <unordered_map>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"

namespace wavemint {

namespace {

using CopyMap = std::unordered_map<const AbstractEnvelope*, EnvHandle>;

// Recursion depth is bounded by the graph depth, which every composite keeps
// below kMaxGraphDepth.
EnvHandle copy_node(const AbstractEnvelope& n, CopyMap& copies) {
    switch (n.type_code) {
        case kEnvMix: {
            const auto& m = static_cast<const EnvMix&>(n);
            const MixExp& f = m.factor();
            return std::make_shared<EnvMix>(copy_node(m.operand(), copies), f.df, f.phase,
                                            f.dynamical);
        }
        case kEnvShift: {
            const auto& s = static_cast<const EnvShift&>(n);
            return std::make_shared<EnvShift>(copy_node(s.operand(), copies), s.dt);
        }
        case kEnvProd:
            return with_product(n, [&](const auto& p) -> EnvHandle {
                using Product = std::decay_t<decltype(p)>;
                return std::make_shared<Product>(copy_node(p.operand(), copies), p.amp);
            });
        case kEnvSum: {
            const auto& s = static_cast<const EnvSum&>(n);
            auto sum = std::make_shared<EnvSum>();
            sum->reserve(s.terms.size());
            for (const auto& t : s.terms) {
                check_operand(t);
                sum->append(copy_node(*t, copies));
            }
            return sum;
        }
        default: break;
    }
    auto it = copies.find(&n);
    if (it != copies.end()) return it->second;
    EnvHandle c = n.copy();
    copies.emplace(&n, c);
    return c;
}

}  // namespace

EnvHandle deep_copy(const AbstractEnvelope& root) {
    CopyMap copies;
    return copy_node(root, copies);
}

}  // namespace wavemint
