#pragma once
#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"

namespace wavemint {

// Calls visit(child) for every child handle of n, in the order in which
// serialization lists and links them: the operand of a shift, product or mix (then the
// mix's MixExp), the terms of a sum; shapes, Custom and MixExp have none.
// Handles may be empty in a graph still being rebuilt from bytes.
template <class Visit>
void for_each_child(const AbstractEnvelope& n, Visit&& visit) {
    switch (n.type_code) {
        case kEnvShift: visit(static_cast<const EnvShift&>(n).env); break;
        case kEnvProd: with_product(n, [&](const auto& p) { visit(p.env); }); break;
        case kEnvMix:
            visit(static_cast<const EnvMix&>(n).env);
            visit(static_cast<const EnvMix&>(n).mix_exp);
            break;
        case kEnvSum:
            for (const EnvHandle& t : static_cast<const EnvSum&>(n).terms) visit(t);
            break;
        default: break;
    }
}

// Appends n's children to its serialization record, in that order.
inline void list_children(const AbstractEnvelope& n, EnvRecord& rec) {
    for_each_child(n, [&](const EnvHandle& c) { rec.children.push_back(c.get()); });
}

}  // namespace wavemint
