/*
 * Builds the byte format's description of every node kind by expanding the kind table once per
 * class, so each entry's payload length and fields come from that class's own fields().
 */
#include "graph/kind_catalogue.h"

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "shapes/shapes.h"

namespace wavemint {

std::vector<KindLayout> kind_catalogue() {
    // One entry per kind table row, in table order.
    return {
#define WAVEMINT_KIND_LAYOUT(Class, code, family, payload)                                     \
    KindLayout{code, #Class, NodeFamily::family, payload, fixed_payload<Class>(), kind_children(code), \
               field_layouts<Class>()},
        WAVEMINT_NODE_KINDS(WAVEMINT_KIND_LAYOUT)
#undef WAVEMINT_KIND_LAYOUT
    };
}

}  // namespace wavemint
