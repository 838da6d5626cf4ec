#include "algebra/mix.h"

#include <type_traits>
#include <unordered_map>
#include <vector>

#include "algebra/node_visit.h"
#include "core/deep_stack.h"

namespace wavemint {

namespace {

class Mixer {
public:
    Mixer(double df, double phase, bool dynamical) : df_(df), phase_(phase), dynamical_(dynamical) {}

    // Mixing passes through products (new ones, same amplitudes) and sums
    // (term by term) and wraps the first node of any other kind in an EnvMix.
    EnvHandle node(const EnvHandle& top) {
        std::vector<const AbstractEnvelope*> products;
        EnvHandle n = top;
        while (n->type_code == kEnvProd) {
            products.push_back(n.get());
            with_product(*n, [&](const auto& p) { n = p.env; });
        }
        EnvHandle out = n->type_code == kEnvSum
                            ? shared_sum(static_cast<const EnvSum&>(*n))
                            : EnvHandle(std::make_shared<EnvMix>(n, df_, phase_, dynamical_, key_));
        for (size_t i = products.size(); i-- > 0;) {
            with_product(*products[i], [&](const auto& p) {
                using Product = std::decay_t<decltype(p)>;
                out = std::make_shared<Product>(std::move(out), p.amp);
            });
        }
        return out;
    }

    // A sum reached again (a term or operand several nodes share, as read
    // graphs may hold) gives the mix it gave the first time, so the result
    // shares what the operand shares instead of unfolding it into a tree.
    EnvHandle shared_sum(const EnvSum& s) {
        auto it = sums_.find(&s);
        if (it != sums_.end()) return it->second;
        EnvHandle out = sum(s);
        sums_.emplace(&s, out);
        return out;
    }

    EnvHandle sum(const EnvSum& s) {
        return map_terms(
            s, [&](const Run& r) { return mix_run(r, df_, phase_, dynamical_); },
            [&](const EnvHandle& t) { return node(t); });
    }

private:
    double df_, phase_;
    bool dynamical_;
    EnvFeature key_;  // shared by the MixExps of equal key values
    std::unordered_map<const EnvSum*, EnvHandle> sums_;
};

}  // namespace

EnvHandle mix_envelope(const EnvHandle& node, double df, double phase, bool dynamical) {
    check_operand(node);
    // Mixing recurses into sums that are terms of sums (read graphs may nest them).
    return with_stack_for(node->depth(), [&] {
        Mixer mixer(df, phase, dynamical);
        return mixer.node(node);
    });
}

}  // namespace wavemint
