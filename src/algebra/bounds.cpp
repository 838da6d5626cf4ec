/*
 * Computes the (start, end) bounds of envelope graphs with the recursion limited to nested sums.
 * of() walks a chain of single-operand nodes down to its bottom, collecting shift offsets on the
 * way, then takes the bottom's bounds, or the sum's bounds from of_sum. of_sum scans a sum's
 * segments and caches each result by the sum's address in sums_, so one memo scans each sum once.
 * bounds_of uses a fresh memo inside a stack guard sized by the sum's depth.
 */
#include "algebra/bounds.h"

#include <vector>

#include "algebra/node_visit.h"
#include "core/deep_stack.h"

namespace wavemint {

std::pair<double, double> BoundsMemo::of(const AbstractEnvelope& top) {
    // Down the chain of shifts, products and mixes to its bottom node; the
    // shifts then add bottom up, as the nested start() calls would.
    std::vector<double> shifts;
    const AbstractEnvelope* n = &top;
    while (const AbstractEnvelope* next = single_operand(*n)) {
        if (n->type_code == kEnvShift) shifts.push_back(static_cast<const EnvShift&>(*n).dt);
        n = next;
    }
    std::pair<double, double> b = n->type_code == kEnvSum
                                      ? of_sum(static_cast<const EnvSum&>(*n))
                                      : std::make_pair(n->start(), n->end());
    // The `i-- > 0` form runs i from size-1 down to 0 and skips the loop when no shift was met.
    for (size_t i = shifts.size(); i-- > 0;) {
        b.first = b.first + shifts[i];
        b.second = b.second + shifts[i];
    }
    return b;
}

std::pair<double, double> BoundsMemo::of_sum(const EnvSum& sum) {
    auto it = sums_.find(&sum);
    if (it != sums_.end()) return it->second;
    double lo = 0.0, hi = 0.0;
    bool first = true;
    // The first term sets both bounds. Later terms replace lo only when strictly smaller, so ties
    // keep the earlier term. For example, terms (1,3), (0,2), (0,5) give lo 0 from the second term
    // and hi 5.
    auto take = [&](double s, double e) {
        if (first || s < lo) lo = s;
        if (first || hi < e) hi = e;
        first = false;
    };
    for (size_t i = 0; i < sum.segment_count(); ++i) {
        const TermSegment& seg = sum.segment(i);
        if (!seg.run) {
            const auto b = of(*seg.node);
            take(b.first, b.second);
            continue;
        }
        const Run& run = *seg.run;
        const auto base = of(*run.base());
        std::vector<const LevelRef*> shifts;
        for (const LevelRef& l : run.levels())
            if (l.level->kind == LevelKind::Shift) shifts.push_back(&l);
        // Each run term is the base bounds plus that term's value from every shift level, added in
        // level order.
        for (size_t j = 0; j < run.size(); ++j) {
            double s = base.first, e = base.second;
            for (const LevelRef* l : shifts) {
                const double d = l->level->shift.at(l->id(j));
                s = s + d;
                e = e + d;
            }
            take(s, e);
        }
    }
    const std::pair<double, double> b(lo, hi);
    sums_.emplace(&sum, b);
    return b;
}

std::pair<double, double> bounds_of(const EnvSum& sum) {
    return with_stack_for(sum.depth(), [&] {
        BoundsMemo memo;
        return memo.of_sum(sum);
    });
}

}  // namespace wavemint
