#include "core/mapping_pool.h"

#include <pthread.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace wavemint {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    void* data;
    size_t length;
    Clock::time_point freed;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Kept> kept;  // oldest first
    size_t bytes = 0;
    bool returner_running = false;
};

// Never destroyed: the returning thread may still sleep on it at exit.
Pool& pool() {
    static Pool* p = [] {
        auto* created = new Pool;
        // Across fork the child inherits the mutex in whatever state; the
        // forking thread holds it from prepare to child, so the child's copy
        // is released by the same thread. The child has no returning thread.
        pthread_atfork([] { pool().mutex.lock(); }, [] { pool().mutex.unlock(); },
                       [] {
                           Pool& q = pool();
                           q.returner_running = false;
                           q.mutex.unlock();
                       });
        return created;
    }();
    return *p;
}

const Clock::duration kIdle =
    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kPoolIdleSeconds));

void drop_front(Pool& p, std::vector<void*>& data, std::vector<size_t>& lengths) {
    data.push_back(p.kept.front().data);
    lengths.push_back(p.kept.front().length);
    p.bytes -= p.kept.front().length;
    p.kept.erase(p.kept.begin());
}

void unmap_all(const std::vector<void*>& data, const std::vector<size_t>& lengths) {
    for (size_t i = 0; i < data.size(); ++i) munmap(data[i], lengths[i]);
}

// Gives back what has been kept for the idle time, until the pool is empty.
void return_idle() {
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        std::vector<void*> data;
        std::vector<size_t> lengths;
        const Clock::time_point now = Clock::now();
        while (!p.kept.empty() && now - p.kept.front().freed >= kIdle) drop_front(p, data, lengths);
        if (!data.empty()) {
            lock.unlock();
            unmap_all(data, lengths);
            lock.lock();
            continue;
        }
        if (p.kept.empty()) {
            p.returner_running = false;
            return;
        }
        p.wake.wait_until(lock, p.kept.front().freed + kIdle);
    }
}

}  // namespace

void* take_pooled_mapping(size_t length) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    // The most recently freed first: its pages are the likeliest in cache.
    for (size_t i = p.kept.size(); i-- > 0;) {
        if (p.kept[i].length != length) continue;
        void* data = p.kept[i].data;
        p.bytes -= length;
        p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(i));
        return data;
    }
    return nullptr;
}

void pool_mapping(void* data, size_t length) {
    if (length > kPoolBytes) {
        munmap(data, length);
        return;
    }
    Pool& p = pool();
    std::vector<void*> out;
    std::vector<size_t> out_lengths;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        while (!p.kept.empty() &&
               (p.kept.size() >= kPoolMappings || p.bytes + length > kPoolBytes))
            drop_front(p, out, out_lengths);
        p.kept.push_back(Kept{data, length, Clock::now()});
        p.bytes += length;
        if (!p.returner_running) {
            // Set before the thread exists, so that only one is started.
            p.returner_running = true;
            start = true;
        }
    }
    unmap_all(out, out_lengths);
    if (start) {
        try {
            std::thread(return_idle).detach();
        } catch (...) {
            // No thread: give the memory back now rather than keep it unbounded in time.
            std::vector<void*> all;
            std::vector<size_t> all_lengths;
            {
                std::lock_guard<std::mutex> lock(p.mutex);
                while (!p.kept.empty()) drop_front(p, all, all_lengths);
                p.returner_running = false;
            }
            unmap_all(all, all_lengths);
        }
    }
}

size_t pooled_bytes(size_t* mappings) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (mappings) *mappings = p.kept.size();
    return p.bytes;
}

}  // namespace wavemint
