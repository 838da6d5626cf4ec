#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/quantum.h"

namespace wavemint {

// Where rendered terms land: the rules every renderer of a sum shares (the
// render plan, a sum's window index, the reference renderer of the tests,
// the fuzzer's cost model), so that they place every sample alike.

// The index of a term's first sample in a rendering whose sample 0 lies at
// t0, on a grid of step dt. Both times are whole steps apart up to rounding,
// which the rounding to the nearest index absorbs.
inline int64_t term_position(double first_sample, double t0, double dt) {
    return checked_llround((first_sample - t0) / dt, "Term position");
}

// The samples of one term that land in a window of a rendering: the term's
// first sample lies at rendering index `at` and it has `length` samples; the
// rendering has `size` samples and the window is its indices [lo, hi).
// Rounding must never place a sample outside the rendering: a term whose
// first sample is not inside it adds nothing, and samples beyond its end are
// dropped.
struct TermClip {
    int64_t from = 0, to = 0;  // rendering indices [from, to); empty when from == to
    size_t skip = 0;           // the term's samples before `from`

    bool empty() const { return from >= to; }
    size_t count() const { return empty() ? 0 : static_cast<size_t>(to - from); }
};

inline TermClip clip_term(int64_t at, uint64_t length, int64_t size, int64_t lo, int64_t hi) {
    TermClip c;
    if (at < 0 || at >= size || length == 0) return c;
    const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(length), size);
    c.from = std::max(at, lo);
    c.to = std::max(c.from, std::min(end, hi));
    c.skip = static_cast<size_t>(c.from - at);
    return c;
}

// Where a sum's rendering lies: from the earliest first sample of its terms
// to the latest end (first sample + length steps), the terms taken in term
// order; its length is that span in whole steps. A sum of no terms lies at 0
// with no samples.
class SumExtent {
public:
    void add(double first_sample, size_t length, double dt) {
        const double end = static_cast<double>(length) * dt + first_sample;
        if (empty_ || first_sample < t0_) t0_ = first_sample;
        if (empty_ || t1_ < end) t1_ = end;
        empty_ = false;
    }
    double first_sample() const { return t0_; }
    // Throws "Sum length is out of range." for a span no buffer can have.
    size_t length(double dt) const {
        const int64_t total = checked_llround((t1_ - t0_) / dt, "Sum length");
        return total > 0 ? static_cast<size_t>(total) : 0;
    }

private:
    bool empty_ = true;
    double t0_ = 0.0, t1_ = 0.0;
};

// The two orders in which the shifts of a chain are added. Floating-point
// addition is not associative, so the order is part of every result, and
// each direction has its reason:
// - downward, as a render passes the shift on: an EnvShift renders its
//   operand at (the shift it was given) + dt, so the shift a node is placed
//   at is the shift given at the top plus the shifts above the node, the
//   outermost first;
// - upward, as start() and end() answer: an EnvShift reports its operand's
//   start() + dt, so a node starts at its base's start plus the shifts below
//   it, the innermost first. A MixExp spans its operand, so the span that
//   keys its phasor table comes out of this order too.
// Chains are listed as a run lists its levels: level 0 is the innermost.
// These call level(k) for every level of a chain of `depth` levels in the
// order named; the caller adds the shift of level k where there is one.
// A chain walked from its top lists its shifts outermost first instead:
// shift_passed_down adds such a list downward.
template <class Level>
void levels_downward(size_t depth, Level&& level) {
    for (size_t k = depth; k-- > 0;) level(k);
}
template <class Level>
void levels_upward(size_t depth, Level&& level) {
    for (size_t k = 0; k < depth; ++k) level(k);
}

// The shift a node is placed at when `above` is given at the top and the
// `count` shifts listed outermost first lie between: added downward.
inline double shift_passed_down(double above, const double* outermost_first, size_t count) {
    for (size_t k = 0; k < count; ++k) above = above + outermost_first[k];
    return above;
}

}  // namespace wavemint
