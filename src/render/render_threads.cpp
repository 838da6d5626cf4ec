#include "render/render_threads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "render/interrupt.h"

namespace wavemint {

namespace {

// A setting beyond any machine's CPUs is taken as this many: every thread
// costs a stack, and threads beyond the parts of work only wait.
constexpr size_t kMaxThreads = 1024;

// Ranges per thread in for_ranges: a few, so that threads done early take
// the rest of work whose ranges cost unevenly.
constexpr size_t kRangesPerThread = 4;

// The CPU quota of this process's cgroup (v2 cpu.max, else v1 cfs quota), in
// whole CPUs rounded up; 0 when none is set.
size_t cgroup_cpus() {
    long long quota = -1, period = 0;
    {
        std::ifstream f("/sys/fs/cgroup/cpu.max");
        std::string q;
        if (f >> q >> period && q != "max") quota = std::atoll(q.c_str());
    }
    if (quota < 0) {
        std::ifstream q("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
        std::ifstream p("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
        if (!(q >> quota && p >> period)) quota = -1;
    }
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<size_t>((quota + period - 1) / period);
}

size_t available_cpus() {
    size_t cpus = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<size_t>(CPU_COUNT(&set));
    // The quota is read once: cgroup limits of a running process rarely change.
    static const size_t quota = cgroup_cpus();
    if (quota) cpus = std::min(cpus, quota);
    return std::max<size_t>(cpus, 1);
}

}  // namespace

size_t render_thread_count() {
    if (const char* v = std::getenv("WAVEMINT_NUM_THREADS")) {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v, &end, 10);
        // Anything but a positive whole number leaves the default.
        if (errno == 0 && end != v && *end == '\0' && n > 0)
            return std::min<size_t>(static_cast<size_t>(n), kMaxThreads);
    }
    return available_cpus();
}

RenderThreads::~RenderThreads() {
    if (pool_.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : pool_) t.join();
}

void RenderThreads::start() {
    pool_.reserve(threads_ - 1);
    for (size_t i = 1; i < threads_; ++i) pool_.emplace_back([this, i] { work(i); });
}

void RenderThreads::take_parts(bool caller) {
    for (;;) {
        size_t part;
        if (caller && !ask_interrupt()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!job_ || next_ >= parts_) return;
            part = next_++;
        }
        try {
            (*job_)(part);
        } catch (const RenderInterrupted&) {
            stop_parts(std::current_exception());
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_[part] = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (++finished_ == parts_) done_.notify_all();
    }
}

void RenderThreads::work(size_t) {
    size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
        }
        take_parts(false);
    }
}

bool RenderThreads::ask_interrupt() {
    try {
        poll_interrupt();
        return true;
    } catch (...) {
        stop_parts(std::current_exception());
        return false;
    }
}

void RenderThreads::stop_parts(std::exception_ptr interrupt) {
    // No part is handed out any more; those running stop at their next check.
    stopping_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!interrupted_) interrupted_ = std::move(interrupt);
    finished_ += parts_ - std::min(next_, parts_);
    next_ = parts_;
    if (finished_ == parts_) done_.notify_all();
}

void RenderThreads::run(size_t parts, const std::function<void(size_t)>& f) {
    if (parts == 0) return;
    errors_.assign(parts, nullptr);
    interrupted_ = nullptr;
    stopping_.store(false, std::memory_order_relaxed);
    if (threads_ == 1 || parts == 1) {
        for (size_t p = 0; p < parts; ++p) {
            if (p) poll_interrupt();
            try {
                f(p);
            } catch (...) {
                errors_[p] = std::current_exception();
            }
        }
    } else {
        if (pool_.empty()) start();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &f;
            parts_ = parts;
            next_ = 0;
            finished_ = 0;
            ++generation_;
        }
        wake_.notify_all();
        take_parts(true);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_ == parts_; });
        job_ = nullptr;
        if (interrupted_) std::rethrow_exception(interrupted_);
    }
    for (const std::exception_ptr& e : errors_)
        if (e) std::rethrow_exception(e);
}

void RenderThreads::for_ranges(size_t n, size_t grain, const std::function<void(size_t, size_t)>& f) {
    if (n == 0) return;
    grain = std::max<size_t>(grain, 1);
    size_t parts = std::min((n + grain - 1) / grain, kRangesPerThread * threads_);
    if (threads_ == 1) parts = 1;
    const size_t step = (n + parts - 1) / parts;
    parts = (n + step - 1) / step;
    run(parts, [&](size_t p) { f(p * step, std::min(n, (p + 1) * step)); });
}

}  // namespace wavemint
