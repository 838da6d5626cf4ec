#include "core/deep_stack.h"

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <new>

namespace wavemint {

namespace {

// The lowest usable address of the calling thread's stack (its guard pages
// excluded), found once per thread; 0 when it cannot be known.
uintptr_t stack_floor() {
    // Static TLS (initial-exec) like every per-thread variable of the module: a
    // dlopen'd module's dynamic TLS is misread by LeakSanitizer's exit check.
    [[gnu::tls_model("initial-exec")]] static thread_local uintptr_t floor = 0;
    [[gnu::tls_model("initial-exec")]] static thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0, guard = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                pthread_attr_getguardsize(&attr, &guard);
                floor = reinterpret_cast<uintptr_t>(addr) + guard;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return floor;
}

struct Job {
    const std::function<void()>* f;
    std::exception_ptr error;
};

void* run_job(void* arg) {
    Job* job = static_cast<Job*>(arg);
    try {
        (*job->f)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

bool stack_has_room(size_t bytes) {
    const uintptr_t floor = stack_floor();
    if (floor == 0) return false;
    // The frame address, not a local's: under AddressSanitizer a local may
    // live on a fake stack in the heap.
    const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return sp > floor && sp - floor > bytes;
}

void run_with_stack(size_t bytes, const std::function<void()>& f) {
    constexpr size_t kPage = 4096;
    // Beyond `bytes`: the thread's own start frames and the guard that
    // stack_floor leaves out, so that stack_has_room(bytes) holds where f
    // starts, and a walk that checks again one level down (having used less
    // than kStackPerLevel) stays on this thread instead of starting another.
    constexpr size_t kStartSlack = size_t(64) << 10;
    bytes = (bytes + kStartSlack + kPage - 1) / kPage * kPage;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::bad_alloc();
    Job job{&f, nullptr};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                         pthread_create(&thread, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) throw std::bad_alloc();
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace wavemint
