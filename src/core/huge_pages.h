#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace wavemint {

// A fresh anonymous mapping of at least `bytes`, aligned to 2 MiB and
// advised for transparent huge pages: the kernel hands it out zeroed, and
// filling it faults once per 2 MiB instead of once per 4 KiB page. Returns
// the mapping and sets `length` to what unmap_huge_pages must be given.
// Throws std::bad_alloc when the mapping fails.
void* map_huge_pages(size_t bytes, size_t& length);
void unmap_huge_pages(void* p, size_t length);
// The same mapping, taken from the pool of recently freed ones
// (core/mapping_pool.h) when it keeps one of that length: then its contents
// are stale, and `zeroed` is false.
void* reuse_huge_pages(size_t bytes, size_t& length, bool& zeroed);
// Frees such a mapping into the pool (which may unmap it).
void release_huge_pages(void* p, size_t length);
// The length map_huge_pages maps for `bytes`.
size_t huge_length(size_t bytes);
// Grows (or moves) such a mapping of `length` bytes to hold `bytes`, keeping
// its contents; sets `length` to the new length. Throws std::bad_alloc.
void* remap_huge_pages(void* p, size_t& length, size_t bytes);
// Advises the 2 MiB pages inside [p, p + bytes) of memory not yet touched
// for transparent huge pages (for large buffers allocated elsewhere).
void advise_huge_pages(void* p, size_t bytes);

// The allocator of large arrays (a graph's node tables while it is read or
// written, its value columns, cache samples): from kHugeBlock bytes (one
// huge page) on, a block is a huge-page mapping of its own, so that filling
// it faults once per 2 MiB rather than once per 4 KiB page, and goes to the
// pool of freed mappings when freed (core/mapping_pool.h), so that the next
// graph or render of that size reuses mapped memory; smaller blocks come
// from operator new.
constexpr size_t kHugeBlock = size_t(1) << 21;

template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugeBlock) return static_cast<T*>(::operator new(bytes));
        size_t length;
        bool zeroed;
        return static_cast<T*>(reuse_huge_pages(bytes, length, zeroed));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugeBlock) return ::operator delete(p);
        release_huge_pages(p, huge_length(bytes));
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const HugePageAllocator<U>&) const noexcept { return false; }
};

// A vector whose large blocks are huge-page mappings.
template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;


}  // namespace wavemint
