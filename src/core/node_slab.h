#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace wavemint {

// Memory for the nodes that align and mix build in bulk. Consecutive
// allocations are carved from one 64 KiB slab, so the nodes of a pulse
// train lie in memory in term order: building takes no trip to the general
// heap per node, and rendering walks the terms as a near-sequential stream
// instead of chasing pointers across the heap. Each node is still owned and
// released on its own; a slab returns to the heap when its last node goes
// (a slab in use for new nodes holds one count of its own).
class NodeSlabs {
public:
    static constexpr size_t kSlabBytes = size_t(1) << 16;
    static constexpr size_t kAlign = 16;
    static constexpr size_t kMaxNode = 512;

    static void* allocate(size_t bytes);
    static void deallocate(void* p) noexcept;

private:
    struct alignas(kAlign) Header {
        std::atomic<uint32_t> live;  // nodes in the slab, plus one while it is current
    };
};

template <class U>
struct SlabAllocator {
    using value_type = U;
    static_assert(sizeof(U) <= NodeSlabs::kMaxNode, "node too large for a slab");
    static_assert(alignof(U) <= NodeSlabs::kAlign, "node alignment too large for a slab");
    SlabAllocator() noexcept = default;
    template <class V>
    SlabAllocator(const SlabAllocator<V>&) noexcept {}
    U* allocate(size_t n) {
        if (n != 1) throw std::bad_alloc();
        return static_cast<U*>(NodeSlabs::allocate(sizeof(U)));
    }
    void deallocate(U* p, size_t) noexcept { NodeSlabs::deallocate(p); }
    template <class V>
    bool operator==(const SlabAllocator<V>&) const noexcept { return true; }
    template <class V>
    bool operator!=(const SlabAllocator<V>&) const noexcept { return false; }
};

}  // namespace wavemint
