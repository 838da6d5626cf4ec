#pragma once
#include <cstdint>
#include <cstring>
#include <limits>

namespace wavemint {

// Shifts that render a graph alike.
//
// A node reached on several paths is rendered at the shift each path
// accumulates. What a shift decides is few things: the quantum each leaf
// start falls on (and so its grid index and phase) and, for a mix whose phase
// follows the pulse (dynamical false), the exact difference between its
// first sample's time and the shift. Each is a non-decreasing (or
// non-increasing) function of the shift, since every step is one IEEE
// operation, so the shifts that give a value equal to the one at s0 form an
// interval around s0, found by bisection over the ordered doubles. Renderings
// at two shifts inside all of a subgraph's intervals are bit for bit the
// same; shifts that only look alike (differing in their last bits) are
// recognised however many paths produced them.

// Finding where a key changes takes a bisection over the ordered doubles:
// at most this many steps on either side, one per bit of a double. The
// render counts it as work per term (render/render_work.h); the fuzzers'
// cost models predict it.
constexpr uint64_t kShiftSearchSteps = 64;

struct ShiftInterval {
    double lo = -std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::max();

    bool contains(double s) const { return lo <= s && s <= hi; }
    void intersect(const ShiftInterval& o) {
        if (o.lo > lo) lo = o.lo;
        if (o.hi < hi) hi = o.hi;
    }
};

// The doubles in order as integers: a < b exactly when ordinal(a) < ordinal(b)
// (the two zeros share 0).
inline int64_t ordinal(double x) {
    int64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b < 0 ? std::numeric_limits<int64_t>::min() - b : b;
}

inline double from_ordinal(int64_t o) {
    const int64_t b = o < 0 ? std::numeric_limits<int64_t>::min() - o : o;
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The largest interval within `within` (which holds s0) on which key(s)
// equals key(s0), for a key monotone in s. A key that throws differs.
template <class Key>
ShiftInterval equal_key_interval(double s0, const ShiftInterval& within, Key key) {
    const auto k0 = key(s0);
    auto same = [&](int64_t o) {
        try {
            return key(from_ordinal(o)) == k0;
        } catch (...) {
            return false;
        }
    };
    int64_t a = ordinal(within.lo), b = ordinal(s0);
    while (a < b) {
        const int64_t mid = a + static_cast<int64_t>((static_cast<uint64_t>(b) -
                                                       static_cast<uint64_t>(a)) / 2);
        if (same(mid)) b = mid;
        else a = mid + 1;
    }
    ShiftInterval out;
    out.lo = from_ordinal(a);
    a = ordinal(s0);
    b = ordinal(within.hi);
    while (a < b) {
        const int64_t mid = a + static_cast<int64_t>((static_cast<uint64_t>(b) -
                                                       static_cast<uint64_t>(a) + 1) / 2);
        if (same(mid)) a = mid;
        else b = mid - 1;
    }
    out.hi = from_ordinal(a);
    return out;
}

}  // namespace wavemint
