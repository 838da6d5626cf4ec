/*
 * Allocates nodes by bumping an offset through a per-thread 64 KiB slab aligned to its own size.
 * The slab's first 16 bytes hold an atomic count of its live nodes plus one while it is current;
 * the slab is freed when that count reaches zero. Deallocation finds the slab by masking the
 * address, so it can run on any thread.
 */
#include "core/node_slab.h"

#include <cstdlib>

namespace wavemint {

namespace {

struct Current {
    char* slab = nullptr;
    size_t used = 0;
    ~Current();
};

[[gnu::tls_model("initial-exec")]] thread_local Current* current_pointer = nullptr;

std::atomic<uint32_t>& live_count(char* slab) {
    return *reinterpret_cast<std::atomic<uint32_t>*>(slab);
}

void release_slab(char* slab) noexcept {
    if (live_count(slab).fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(slab);
}

Current::~Current() {
    if (slab) release_slab(slab);
    slab = nullptr;
    current_pointer = nullptr;
}

Current& current() {
    if (current_pointer) return *current_pointer;
    thread_local Current instance;
    current_pointer = &instance;
    return instance;
}

}  // namespace

void* NodeSlabs::allocate(size_t bytes) {
    // Rounds to 16 bytes, e.g. 40 becomes 48.
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    Current& c = current();
    if (!c.slab || c.used + bytes > kSlabBytes) {
        char* slab = static_cast<char*>(std::aligned_alloc(kSlabBytes, kSlabBytes));
        if (!slab) throw std::bad_alloc();
        new (slab) std::atomic<uint32_t>(1);  // the count of being current
        // The old slab loses its current count, so it is freed once its last node goes.
        if (c.slab) release_slab(c.slab);
        c.slab = slab;
        c.used = sizeof(Header);
    }
    void* p = c.slab + c.used;
    c.used += bytes;
    live_count(c.slab).fetch_add(1, std::memory_order_relaxed);
    return p;
}

void NodeSlabs::deallocate(void* p) noexcept {
    char* slab = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~(kSlabBytes - 1));
    release_slab(slab);
}

}  // namespace wavemint
