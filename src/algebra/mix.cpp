#include "algebra/mix.h"

#include <typeinfo>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_sum.h"
#include "core/node_slab.h"

namespace wavemint {

namespace {
bool same_type(const std::type_info& a, const std::type_info& b) { return &a == &b || a == b; }

EnvHandle mix_node(const EnvHandle& node, double df, double phase, bool dynamical, ParamKey& key);
}  // namespace

EnvHandle mix_envelope(const EnvHandle& node, double df, double phase, bool dynamical) {
    ParamKey key;  // shared by the MixExps of equal key values
    return mix_node(node, df, phase, dynamical, key);
}

namespace {
EnvHandle mix_node(const EnvHandle& node, double df, double phase, bool dynamical, ParamKey& key) {
    if (!node) throw_missing_operand();
    switch (node->type_code) {
        case kEnvProd: {
            // The nodes of a mixed train come from slabs, in term order.
            if (same_type(typeid(*node), typeid(EnvProd<float>))) {
                auto& p = static_cast<const EnvProd<float>&>(*node);
                return std::allocate_shared<EnvProd<float>>(
                    SlabAllocator<EnvProd<float>>(), mix_node(p.env, df, phase, dynamical, key),
                    p.amp);
            }
            auto& p = same_type(typeid(*node), typeid(EnvProd<cfloat>))
                          ? static_cast<const EnvProd<cfloat>&>(*node)
                          : dynamic_cast<const EnvProd<cfloat>&>(*node);
            return std::allocate_shared<EnvProd<cfloat>>(
                SlabAllocator<EnvProd<cfloat>>(), mix_node(p.env, df, phase, dynamical, key), p.amp);
        }
        case kEnvSum: {
            const auto& terms = static_cast<const EnvSum&>(*node).terms;
            auto sum = std::make_shared<EnvSum>();
            sum->reserve(terms.size());
            for (const auto& t : terms) sum->append(mix_node(t, df, phase, dynamical, key));
            return sum;
        }
        default:
            return std::allocate_shared<EnvMix>(SlabAllocator<EnvMix>(), node, df, phase,
                                                dynamical, key);
    }
}
}  // namespace

}  // namespace wavemint
