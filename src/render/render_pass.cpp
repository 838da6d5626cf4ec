/*
 * Sets up a render's shared state, raises its thread count once the parallel limits are reached,
 * and starts its pool only on first use.
 */
#include "render/render_pass.h"

namespace wavemint {

RenderPass::RenderPass(WaveCache& cache, const ParallelLimits& parallel)
    : wc(cache), dt(cache.resolution()), limits(parallel) {}

// Unwinding from a throw runs this too, so work counted before RenderInterrupted is still added.
RenderPass::~RenderPass() { add_render_work(work); }

void RenderPass::size_threads_for(size_t terms) {
    if (terms >= limits.parallel_terms) thread_count_ = render_thread_count();
}

void RenderPass::size_threads_for_computing(size_t samples) {
    // Once the render's threads exist their number stays.
    if (!pool_ && thread_count_ == 1 && samples >= limits.parallel_computed)
        thread_count_ = render_thread_count();
}

RenderThreads& RenderPass::threads() {
    if (!pool_) pool_ = std::make_unique<RenderThreads>(thread_count_);
    return *pool_;
}

}  // namespace wavemint
