#pragma once
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/complex_math.h"
#include "core/huge_pages.h"

namespace wavemint {

// From this size on (one huge page) sample memory is a huge-page mapping of
// its own, reused through the pool of freed mappings (core/mapping_pool.h).
constexpr size_t kSampleMapBytes = size_t(1) << 21;

// The allocator of sample vectors: blocks of kSampleMapBytes and more are
// huge-page mappings that go to the pool when freed, and vector(n) leaves its
// elements unwritten, since every producer of samples writes all of them
// (give a value, vector(n, T(0)), where zeros are needed).
template <class T>
struct SampleAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = SampleAllocator<U>;
    };

    SampleAllocator() = default;
    template <class U>
    SampleAllocator(const SampleAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes < kSampleMapBytes) return static_cast<T*>(::operator new(bytes));
        size_t length;
        bool zeroed;
        return static_cast<T*>(reuse_huge_pages(bytes, length, zeroed));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kSampleMapBytes) return ::operator delete(p);
        release_huge_pages(p, huge_length(bytes));
    }

    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const SampleAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const SampleAllocator<U>&) const noexcept { return false; }
};

// Samples as the cache stores them and renders return them: float32 or
// complex64, in a vector shared by handle. A vector stored in a WaveCache is
// never written once stored.
template <class T>
using SampleVector = std::vector<T, SampleAllocator<T>>;
template <class T>
using SampleHandle = std::shared_ptr<SampleVector<T>>;

}  // namespace wavemint
