#pragma once
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/complex_math.h"
#include "core/huge_pages.h"

namespace wavemint {

// The allocator of sample vectors: HugePageAllocator's blocks, and vector(n)
// leaves its elements unwritten, since every producer of samples writes all
// of them (give a value, vector(n, T(0)), where zeros are needed).
template <class T>
struct SampleAllocator : HugePageAllocator<T> {
    template <class U>
    struct rebind {
        using other = SampleAllocator<U>;
    };

    SampleAllocator() = default;
    template <class U>
    SampleAllocator(const SampleAllocator<U>&) noexcept {}

    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Samples as the cache stores them and renders return them: float32 or
// complex64, in a vector shared by handle. A vector stored in a WaveCache is
// never written once stored.
template <class T>
using SampleVector = std::vector<T, SampleAllocator<T>>;
template <class T>
using SampleHandle = std::shared_ptr<SampleVector<T>>;

}  // namespace wavemint
