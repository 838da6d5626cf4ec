#include "algebra/align.h"

#include <stdexcept>

#include "algebra/env_sum.h"

namespace wavemint {

namespace {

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
        return n->shift(shifts[i])->mul(amps[i]);
    });
}

}  // namespace

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts) {
    return align_terms(env, shifts.size(),
                       [&](const EnvHandle& n, size_t i) { return n->shift(shifts[i]); });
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
