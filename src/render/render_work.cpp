/*
 * Keeps process-wide totals of render work in three atomic counters: add_render_work adds one
 * render's counts and render_work reads them back.
 */
#include "render/render_work.h"

#include <atomic>

namespace wavemint {

namespace {
std::atomic<uint64_t> computed{0}, accumulated{0}, visited{0};
}  // namespace

RenderWork render_work() {
    RenderWork w;
    // Each counter is read on its own with relaxed order, so a read during another thread's add
    // may include only part of that render.
    w.samples_computed = computed.load(std::memory_order_relaxed);
    w.samples_accumulated = accumulated.load(std::memory_order_relaxed);
    w.nodes_visited = visited.load(std::memory_order_relaxed);
    return w;
}

void add_render_work(const RenderWork& w) {
    computed.fetch_add(w.samples_computed, std::memory_order_relaxed);
    accumulated.fetch_add(w.samples_accumulated, std::memory_order_relaxed);
    visited.fetch_add(w.nodes_visited, std::memory_order_relaxed);
}

}  // namespace wavemint
