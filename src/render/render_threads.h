#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wavemint {

// How many threads a render may use: WAVEMINT_NUM_THREADS when set to a
// positive integer (read at every render, so a process such as a Dask
// worker can change it), else the CPUs this process may run on (its
// affinity mask, capped by a cgroup CPU quota when one is set).
size_t render_thread_count();

// The threads of one render. They start when a render first has parallel
// work and are joined when it ends: no thread outlives the decode call, so
// forking after a render (multiprocessing, Dask's workers, os.fork) never
// copies a thread. Threads only compute on the render's own data; the
// calling thread keeps the interpreter lock throughout and works too.
class RenderThreads {
public:
    explicit RenderThreads(size_t threads) : threads_(threads < 1 ? 1 : threads) {}
    RenderThreads(const RenderThreads&) = delete;
    RenderThreads& operator=(const RenderThreads&) = delete;
    ~RenderThreads();

    size_t size() const { return threads_; }

    // Whether the parts now running should stop: the program was
    // interrupted (a part that notices it throws RenderInterrupted).
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Calls f(part) for part in [0, parts), spread over the threads, and
    // returns when all are done. When calls throw, the exception of the
    // lowest part is rethrown after all are done. Between the parts it takes
    // itself, the calling thread asks whether the program was interrupted
    // (render/interrupt.h); if so no further part starts, and once the
    // running ones are done the interrupt is thrown.
    void run(size_t parts, const std::function<void(size_t)>& f);

    // Splits [0, n) into contiguous ranges of at least `grain` items, at most
    // a few per thread, and calls f(begin, end) for each (as run does).
    void for_ranges(size_t n, size_t grain, const std::function<void(size_t, size_t)>& f);

private:
    void start();
    void work(size_t self);
    void take_parts(bool caller);
    bool ask_interrupt();
    void stop_parts(std::exception_ptr interrupt);

    size_t threads_;
    std::vector<std::thread> pool_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t parts_ = 0, next_ = 0, finished_ = 0;
    size_t generation_ = 0;
    bool stop_ = false;
    std::vector<std::exception_ptr> errors_;
    std::exception_ptr interrupted_;
    std::atomic<bool> stopping_{false};
};

}  // namespace wavemint
