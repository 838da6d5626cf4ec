#include "core/mapping_pool.h"

#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <chrono>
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

// Mappings taken out of the pool under its lock, unmapped after it is
// released. A fixed array: freeing memory must not allocate.
struct Dropped {
    std::array<Kept, kPoolMappings> items;
    size_t count = 0;

    void unmap() {
        for (size_t i = 0; i < count; ++i) munmap(items[i].data, items[i].length);
        count = 0;
    }
};

struct Pool {
    std::mutex mutex;
    std::vector<Kept> kept;  // oldest first; capacity kPoolMappings, never grown
    size_t bytes = 0;
    bool returner_running = false;

    void drop_front(Dropped& out) {
        out.items[out.count++] = kept.front();
        bytes -= kept.front().length;
        kept.erase(kept.begin());
    }
};

// Never destroyed: the returning thread may still sleep at exit.
Pool& pool() {
    static Pool* p = [] {
        auto* created = new Pool;
        created->kept.reserve(kPoolMappings);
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

// Gives back what has been kept for the idle time, until the pool is empty.
// It sleeps until the oldest mapping's time is up, never longer.
void return_idle() {
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        Dropped dropped;
        const Clock::time_point now = Clock::now();
        while (!p.kept.empty() && now - p.kept.front().freed >= kIdle) p.drop_front(dropped);
        if (dropped.count) {
            lock.unlock();
            dropped.unmap();
            lock.lock();
            continue;
        }
        if (p.kept.empty()) {
            p.returner_running = false;
            return;
        }
        const Clock::time_point until = p.kept.front().freed + kIdle;
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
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
    Dropped dropped;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        while (!p.kept.empty() &&
               (p.kept.size() >= kPoolMappings || p.bytes + length > kPoolBytes))
            p.drop_front(dropped);
        p.kept.push_back(Kept{data, length, Clock::now()});
        p.bytes += length;
        if (!p.returner_running) {
            // Set before the thread exists, so that only one is started.
            p.returner_running = true;
            start = true;
        }
    }
    dropped.unmap();
    if (!start) return;
    try {
        std::thread(return_idle).detach();
    } catch (...) {
        // No thread: give the memory back now rather than keep it with no
        // limit in time.
        std::lock_guard<std::mutex> lock(p.mutex);
        while (!p.kept.empty()) p.drop_front(dropped);
        p.returner_running = false;
        dropped.unmap();
    }
}

size_t pooled_bytes(size_t* mappings) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (mappings) *mappings = p.kept.size();
    return p.bytes;
}

}  // namespace wavemint
