#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/complex_math.h"

namespace wavemint {

class WaveCache;

// Where the window [start, end) of a rendering of n samples starting at t0
// takes its samples: element j of the cut result is sample j + offset of the
// rendering when 0 <= j + offset < n, and zero otherwise. The window's start
// is rounded to the quantum (not moved onto the grid of t0), and the counts of
// samples inserted or removed at either edge to whole steps. Throws the
// decode window errors.
struct CutPlan {
    double start;    // time of element 0
    int64_t offset;  // rendering index of element 0
    size_t length;
};
CutPlan plan_cut(double t0, size_t n, double start, double end, const WaveCache& wc);

}  // namespace wavemint
