#include "algebra/mix.h"

#include <type_traits>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_sum.h"
#include "core/node_slab.h"

namespace wavemint {

namespace {
EnvHandle mix_node(const EnvHandle& node, double df, double phase, bool dynamical, EnvFeature& key);
}  // namespace

EnvHandle mix_envelope(const EnvHandle& node, double df, double phase, bool dynamical) {
    EnvFeature key;  // shared by the MixExps of equal key values
    return mix_node(node, df, phase, dynamical, key);
}

namespace {
EnvHandle mix_node(const EnvHandle& node, double df, double phase, bool dynamical, EnvFeature& key) {
    check_operand(node);
    switch (node->type_code) {
        case kEnvProd:
            // The nodes of a mixed train come from slabs, in term order.
            return with_product(*node, [&](const auto& p) -> EnvHandle {
                using Product = std::decay_t<decltype(p)>;
                return std::allocate_shared<Product>(
                    SlabAllocator<Product>(), mix_node(p.env, df, phase, dynamical, key), p.amp);
            });
        case kEnvSum: {
            const auto& terms = static_cast<const EnvSum&>(*node).terms;
            auto sum = std::make_shared<EnvSum>();
            sum->reserve(terms.size());
            for (const auto& t : terms) sum->append(mix_node(t, df, phase, dynamical, key));
            return sum;
        }
        default:
            return std::allocate_shared<EnvMix>(SlabAllocator<EnvMix>(), node, df, phase, dynamical,
                                                key);
    }
}
}  // namespace

}  // namespace wavemint
