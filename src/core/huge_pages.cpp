/*
 * Hands out 2 MiB-aligned anonymous mappings whose lengths are whole multiples of 2 MiB, advised
 * for transparent huge pages. reuse_huge_pages first asks the mapping pool for a mapping of
 * exactly the rounded length and maps fresh only when none is kept, while release_huge_pages gives
 * mappings back to that pool rather than unmapping them. Every length a caller keeps must be the
 * one these functions set, since the pool matches and unmaps by it.
 */
#include "core/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "core/mapping_pool.h"

namespace wavemint {

namespace {
constexpr size_t kHugePage = size_t(1) << 21;
}

// Rounds up to a multiple of 2 MiB, e.g. 3 MiB gives 4 MiB; near SIZE_MAX the sum wraps to a
// smaller value, which callers detect as length < bytes.
size_t huge_length(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

void* map_huge_pages(size_t bytes, size_t& length) {
    length = huge_length(bytes);
    if (length < bytes) throw std::bad_alloc();
    // Map one huge page more and trim both ends to a 2 MiB boundary.
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    // The extra huge page guarantees a 2 MiB boundary inside the mapping; the head before it and
    // the tail after length bytes are unmapped.
    const uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > begin) munmap(p, aligned - begin);
    const uintptr_t tail = aligned + length;
    const uintptr_t end = begin + length + kHugePage;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* data = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(data, length, MADV_HUGEPAGE);  // advice only: failure is harmless
#endif
    return data;
}

void unmap_huge_pages(void* p, size_t length) { munmap(p, length); }

void* reuse_huge_pages(size_t bytes, size_t& length, bool& zeroed) {
    length = huge_length(bytes);
    // A wrapped length skips the pool, so map_huge_pages throws bad_alloc.
    if (length >= bytes) {
        if (void* p = take_pooled_mapping(length)) {
            zeroed = false;
            return p;
        }
    }
    zeroed = true;
    return map_huge_pages(bytes, length);
}

void release_huge_pages(void* p, size_t length) { pool_mapping(p, length); }

void* remap_huge_pages(void* p, size_t& length, size_t bytes) {
    const size_t want = huge_length(bytes);
    // The mapping may move, so only q stays valid; length changes only on success.
    void* q = mremap(p, length, want, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    length = want;
#ifdef MADV_HUGEPAGE
    madvise(q, length, MADV_HUGEPAGE);
#endif
    return q;
}

void advise_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    // First rounds up and last rounds down, so only whole huge pages are advised.
    const uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace wavemint
