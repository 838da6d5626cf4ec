#include "render/nested_sums.h"

#include <stdexcept>
#include <utility>

#include "algebra/node_visit.h"
#include "core/hashing.h"
#include "core/placement.h"

namespace wavemint {

template <class T>
NestedRendering<T> NestedSums<T>::rendering(const EnvSum& sum, double shift) {
    if (const Memo* m = reuse(sum, shift)) return m->rendering;
    NestedRendering<T> r = renderer_.render_nested(sum, shift);
    std::vector<Memo>& now = memo_[&sum];
    now.push_back(Memo{shift, r, false, ShiftInterval()});
    if (now.size() > 1) with_interval(sum, now.size() - 1);
    return r;
}

// A rendering of `sum` made at this very shift, or at one whose interval
// holds it; null when there is none. Intervals are found only once a second
// shift comes: a sum reached at one shift needs none.
template <class T>
const typename NestedSums<T>::Memo* NestedSums<T>::reuse(const EnvSum& sum, double shift) {
    const std::vector<Memo>& entries = memo_[&sum];
    for (const Memo& e : entries)
        if (bits_of(e.shift) == bits_of(shift)) return &e;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Memo& e = with_interval(sum, i);
        if (e.interval.contains(shift)) return &e;
    }
    return nullptr;
}

template <class T>
const typename NestedSums<T>::Memo& NestedSums<T>::with_interval(const EnvSum& sum, size_t i) {
    if (!memo_[&sum][i].has_interval) {
        // Finding it may render nested sums (and so add to the memo).
        const ShiftInterval iv = sum_interval(sum, memo_[&sum][i].shift);
        Memo& e = memo_[&sum][i];
        e.interval = iv;
        e.has_interval = true;
    }
    return memo_[&sum][i];
}

// The shifts around s at which `sum` renders as at s: the intersection of
// every term's.
template <class T>
ShiftInterval NestedSums<T>::sum_interval(const EnvSum& sum, double shift) {
    ShiftInterval iv;
    for (size_t i = 0; i < sum.segment_count(); ++i) {
        const TermSegment& seg = sum.segment(i);
        if (!seg.run) {
            iv.intersect(term_interval(*seg.node, shift));
            continue;
        }
        for (size_t j = 0; j < seg.run->size(); ++j)
            iv.intersect(term_interval(*seg.run->term_node(j), shift));
    }
    return iv;
}

namespace {

// A term's chain from its top: the shifts in it (outermost first), its
// MixExps whose phase follows the pulse with the number of shifts above
// each, and the node at its bottom (a leaf or a sum).
struct ChainShifts {
    std::vector<double> shifts;
    std::vector<std::pair<const MixExp*, size_t>> following;
    const AbstractEnvelope* bottom;
};

ChainShifts chain_shifts(const AbstractEnvelope& top) {
    ChainShifts c;
    c.bottom = &top;
    while (const AbstractEnvelope* next = single_operand(*c.bottom)) {
        visit_node(*c.bottom, Overloaded{
                                  [&](const EnvMix& m) {
                                      if (!m.factor().dynamical)
                                          c.following.emplace_back(&m.factor(), c.shifts.size());
                                  },
                                  [&](const EnvShift& sh) { c.shifts.push_back(sh.dt); },
                                  [](const auto&) {},
                              });
        c.bottom = next;
    }
    return c;
}

}  // namespace

// The shifts around s0 at which the term renders as at s0: its bottom on
// the same grid point (a leaf) or within its own interval (a sum), and every
// mix that follows its pulse with the same phase.
template <class T>
ShiftInterval NestedSums<T>::term_interval(const AbstractEnvelope& top, double s0) {
    pass_.work.nodes_visited += kShiftSearchSteps;
    ChainShifts chain = chain_shifts(top);
    const std::vector<double>& d = chain.shifts;
    const size_t all = d.size();
    ShiftInterval iv;
    double first_sample = 0.0;  // the bottom's first sample time at s0
    auto on_grid = [&](const AbstractEnvelope& leaf) {
        const double start = leaf.start();
        iv = equal_key_interval(s0, iv, [&](double x) {
            const WaveCache::GridPoint g = pass_.wc.grid_point(start + shift_passed_down(x, d.data(), all));
            return std::make_pair(g.index, g.phase);
        });
        first_sample = static_cast<double>(
                           pass_.wc.grid_point(start + shift_passed_down(s0, d.data(), all)).index) *
                       pass_.dt;
    };
    visit_node(*chain.bottom,
               Overloaded{
                   [&](const Shape& s) { on_grid(s); },
                   [&](const MixExp& m) {
                       on_grid(m);
                       if (!m.dynamical) chain.following.emplace_back(&m, all);
                   },
                   [&](const EnvSum& inner) {
                       const Memo& e = with_interval(inner, memo_index(inner, shift_passed_down(s0, d.data(), all)));
                       const ShiftInterval within = e.interval;
                       first_sample = e.rendering.start;
                       iv = equal_key_interval(s0, iv, [&](double x) {
                           const double y = shift_passed_down(x, d.data(), all);
                           return y < within.lo ? -1 : (y > within.hi ? 1 : 0);
                       });
                   },
                   [](const auto&) { throw std::logic_error("render: a chain ends in a composite"); },
               });
    for (const auto& f : chain.following) {
        const size_t above = f.second;
        iv.intersect(equal_key_interval(s0, iv, [&](double x) {
            return bits_of(first_sample - shift_passed_down(x, d.data(), above));
        }));
    }
    return iv;
}

// The memo entry in use for `sum` at shift s (one exists: the sum was
// rendered there).
template <class T>
size_t NestedSums<T>::memo_index(const EnvSum& sum, double shift) {
    const std::vector<Memo>& entries = memo_[&sum];
    for (size_t i = 0; i < entries.size(); ++i)
        if (bits_of(entries[i].shift) == bits_of(shift)) return i;
    for (size_t i = 0; i < memo_[&sum].size(); ++i)
        if (with_interval(sum, i).interval.contains(shift)) return i;
    throw std::logic_error("render: a nested sum was not rendered at a shift it is used at");
}

template class NestedSums<float>;
template class NestedSums<cfloat>;

}  // namespace wavemint
