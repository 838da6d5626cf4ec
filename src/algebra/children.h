#pragma once
#include "algebra/node_visit.h"

namespace wavemint {

// Calls visit(child) for every child handle of n, in the order in which
// serialization lists and links them: the operand of a shift, product or mix (then the
// mix's MixExp), the terms of a sum; shapes, Custom and MixExp have none.
// Handles may be empty in a graph still being rebuilt from bytes.
template <class Visit>
void for_each_child(const AbstractEnvelope& n, Visit&& visit) {
    visit_node(n, Overloaded{
                      [](const Shape&) {},
                      [](const MixExp&) {},
                      [&](const EnvMix& m) {
                          visit(m.env);
                          visit(m.mix_exp);
                      },
                      [&](const EnvShift& s) { visit(s.env); },
                      [&](const RealEnvProd& p) { visit(p.env); },
                      [&](const ComplexEnvProd& p) { visit(p.env); },
                      [&](const EnvSum& s) {
                          for (const EnvHandle& t : s.terms) visit(t);
                      },
                  });
}

// Appends n's children to its serialization record, in that order.
inline void list_children(const AbstractEnvelope& n, EnvRecord& rec) {
    for_each_child(n, [&](const EnvHandle& c) { rec.children.push_back(c.get()); });
}

}  // namespace wavemint
