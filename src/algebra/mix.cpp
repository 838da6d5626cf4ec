#include "algebra/mix.h"

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_sum.h"

namespace wavemint {

EnvHandle mix_envelope(const EnvHandle& node, double df, double phase, bool dynamical) {
    if (!node) throw_missing_operand();
    switch (node->type_code) {
        case kEnvProd: {
            if (auto* p = dynamic_cast<EnvProd<float>*>(node.get()))
                return std::make_shared<EnvProd<float>>(
                    mix_envelope(p->env, df, phase, dynamical), p->amp);
            auto& p = dynamic_cast<EnvProd<cfloat>&>(*node);
            return std::make_shared<EnvProd<cfloat>>(mix_envelope(p.env, df, phase, dynamical),
                                                     p.amp);
        }
        case kEnvSum: {
            const auto& terms = static_cast<const EnvSum&>(*node).terms;
            auto sum = std::make_shared<EnvSum>();
            sum->reserve(terms.size());
            for (const auto& t : terms) sum->append(mix_envelope(t, df, phase, dynamical));
            return sum;
        }
        default:
            return std::make_shared<EnvMix>(node, df, phase, dynamical);
    }
}

}  // namespace wavemint
