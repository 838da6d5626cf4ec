#pragma once
#include <cstddef>
#include <memory>
#include <thread>

#include "core/wave_cache.h"
#include "render/interrupt.h"
#include "render/render_threads.h"
#include "render/render_work.h"

namespace wavemint {

// When a render uses threads: sums of at least `parallel_terms` terms, and
// any render that has at least `parallel_computed` cache samples to compute
// (a cold sweep of distinct pulses costs tens of nanoseconds per computed
// sample, so it pays for threads long before its term count does); split
// into pieces of at least `term_grain` terms for planning and
// `sample_grain` output samples for accumulation. Below these sizes
// splitting costs more than it saves (measured: bench/bench_threads.py).
// The results are the same bits whatever they are; the test-only module
// lowers them so that small graphs take the parallel paths too.
struct ParallelLimits {
    size_t parallel_terms = 40000;
    size_t term_grain = 2048;
    size_t sample_grain = size_t(1) << 16;
    size_t parallel_computed = size_t(1) << 15;
};

// One render's shared state: the cache it renders with and its grid step,
// the work it counts, its threads and its checks for an interrupt.
class RenderPass {
public:
    RenderPass(WaveCache& cache, const ParallelLimits& parallel);
    ~RenderPass();  // adds the counted work to the process's total
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    WaveCache& wc;
    const double dt;
    const ParallelLimits limits;
    RenderWork work;

    // A sum of this many terms renders on every thread the process may use
    // when it is large enough for them to pay, else on the calling thread.
    void size_threads_for(size_t terms);
    // A render about to compute this many cache samples takes every thread
    // when they are enough to pay (its later steps then use them too).
    void size_threads_for_computing(size_t samples);
    size_t thread_count() const { return thread_count_; }

    // f(begin, end) over contiguous ranges of at least `grain` items covering
    // [0, n): spread over the render's threads, or ranges of `grain` items
    // in turn on the calling thread, which asks for an interrupt between them.
    template <class F>
    void for_ranges(size_t n, size_t grain, F&& f) {
        if (thread_count_ == 1) return for_ranges_here(n, grain, f);
        threads().for_ranges(n, grain, f);
    }

    // The render's threads, started on first use.
    RenderThreads& threads();

    // Between pieces of `work` units (samples added, terms placed) on any of
    // the render's threads: the calling thread asks whether the program was
    // interrupted every so often (render/interrupt.h), and once it was, every
    // thread stops at its next check with RenderInterrupted.
    void check_interrupt(uint64_t work) {
        if (std::this_thread::get_id() == caller_) interrupt_.tick(work);
        else if (pool_ && pool_->stopping()) throw RenderInterrupted();
    }

private:
    template <class F>
    void for_ranges_here(size_t n, size_t grain, F& f) {
        if (grain == 0) grain = 1;
        for (size_t lo = 0; lo < n; lo += grain) {
            if (lo) poll_interrupt();
            f(lo, n - lo < grain ? n : lo + grain);
        }
    }

    const std::thread::id caller_ = std::this_thread::get_id();
    InterruptPoll interrupt_;
    size_t thread_count_ = 1;
    std::unique_ptr<RenderThreads> pool_;
};

}  // namespace wavemint
