#include "graph/split.h"

#include <stdexcept>

#include "algebra/env_sum.h"
#include "shapes/basic_shapes.h"

namespace wavemint {

std::vector<EnvHandle> split_blocks(const EnvHandle& env, const std::vector<double>& starts,
                                    const std::vector<double>& ends) {
    check_operand(env);
    const size_t n = starts.size();
    if (ends.size() != n) throw std::runtime_error("starts and ends must have the same size.");
    if (n == 1) {
        if (starts[0] > env->start() || env->end() > ends[0])
            throw std::runtime_error("Block can not cover the envelope!");
        return {env};
    }

    std::vector<std::shared_ptr<EnvSum>> blocks(n);
    for (auto& b : blocks) b = std::make_shared<EnvSum>();

    auto place = [&](const EnvHandle& x) {
        check_operand(x);
        if (n == 0) throw std::runtime_error("There is env not in any block!");
        bool placed = false;
        for (size_t i = 0; i < n; ++i) {
            const double xs = x->start(), xe = x->end();
            if (xs >= starts[i] && ends[i] >= xe) {
                blocks[i]->iadd(x);  // appends in place
                placed = true;
            } else if ((starts[i] > xs && xe > starts[i]) || (ends[i] > xs && xe > ends[i])) {
                throw std::runtime_error(
                    "Block can not cover the envelope! Block edge falls in env duration.");
            }
        }
        if (!placed) throw std::runtime_error("There is env not in any block!");
    };

    for_each_flat_term(env, place);

    const bool complex_env = env->is_complex();
    std::vector<EnvHandle> out;
    out.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        if (blocks[j]->terms.empty())
            blocks[j]->append(std::make_shared<Rect>(starts[j], 0.0, 0.0f));
        EnvHandle entry = blocks[j];
        if (complex_env && !entry->is_complex()) entry = entry->mul(cfloat(1.0f, 0.0f));
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace wavemint
