#pragma once
#include <cstdint>

namespace wavemint {

// What renders have done, counted rather than timed so that it is the same
// on any machine and under any sanitizer: cache samples computed, samples
// accumulated into outputs (or written), and graph nodes visited while
// planning (a run's term counts once per level, a shift interval's bisection
// step once). The fuzzers hold a render's count against what its input can
// legitimately cost.
struct RenderWork {
    uint64_t samples_computed = 0;
    uint64_t samples_accumulated = 0;
    uint64_t nodes_visited = 0;

    uint64_t total() const { return samples_computed + samples_accumulated + nodes_visited; }
};

// The work of every render since the process started (all threads).
RenderWork render_work();

// Adds one render's work to the total.
void add_render_work(const RenderWork& w);

}  // namespace wavemint
