#include "render/render_pass.h"

namespace wavemint {

RenderPass::RenderPass(WaveCache& cache, const ParallelLimits& parallel)
    : wc(cache), dt(cache.resolution()), limits(parallel) {}

RenderPass::~RenderPass() { add_render_work(work); }

void RenderPass::size_threads_for(size_t terms) {
    if (terms >= limits.parallel_terms) thread_count_ = render_thread_count();
}

RenderThreads& RenderPass::threads() {
    if (!pool_) pool_ = std::make_unique<RenderThreads>(thread_count_);
    return *pool_;
}

}  // namespace wavemint
