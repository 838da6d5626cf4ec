#pragma once
#include <cstddef>
#include <new>

namespace wavemint {

// Per-thread free lists of small fixed-size blocks. Rendering a long sum
// creates and drops one small lazy array (and its factor list) per term;
// recycling those blocks keeps that traffic away from the general heap,
// where hundreds of thousands of short-lived chunks are slow to allocate and
// make later large allocations consolidate them one by one.
class BlockPool {
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kMaxBlock = 256;
    // Blocks kept per size class once freed; beyond that they go back to the heap.
    static constexpr size_t kMaxKept = size_t(1) << 17;

    static void* allocate(size_t bytes) {
        if (bytes == 0 || bytes > kMaxBlock) return ::operator new(bytes);
        FreeList& list = lists()[(bytes - 1) / kGranule];
        if (Node* n = list.head) {
            list.head = n->next;
            --list.count;
            return n;
        }
        return ::operator new(((bytes - 1) / kGranule + 1) * kGranule);
    }

    static void deallocate(void* p, size_t bytes) noexcept {
        if (bytes == 0 || bytes > kMaxBlock) {
            ::operator delete(p);
            return;
        }
        Lists& all = lists();
        FreeList& list = all[(bytes - 1) / kGranule];
        if (all.alive && list.count < kMaxKept) {
            Node* n = static_cast<Node*>(p);
            n->next = list.head;
            list.head = n;
            ++list.count;
        } else {
            ::operator delete(p);
        }
    }

private:
    struct Node {
        Node* next;
    };
    struct FreeList {
        Node* head = nullptr;
        size_t count = 0;
    };
    struct Lists {
        FreeList classes[kMaxBlock / kGranule];
        bool alive = true;
        FreeList& operator[](size_t i) { return classes[i]; }
        ~Lists() {
            alive = false;
            for (FreeList& l : classes) {
                while (l.head) {
                    Node* n = l.head;
                    l.head = n->next;
                    ::operator delete(n);
                }
            }
        }
    };
    static Lists& lists() {
        thread_local Lists instance;
        return instance;
    }
};

// Standard allocator over BlockPool (for allocate_shared and small vectors).
template <class U>
struct PoolAllocator {
    using value_type = U;
    PoolAllocator() noexcept = default;
    template <class V>
    PoolAllocator(const PoolAllocator<V>&) noexcept {}
    U* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(U)) throw std::bad_alloc();
        return static_cast<U*>(BlockPool::allocate(n * sizeof(U)));
    }
    void deallocate(U* p, size_t n) noexcept { BlockPool::deallocate(p, n * sizeof(U)); }
    template <class V>
    bool operator==(const PoolAllocator<V>&) const noexcept { return true; }
    template <class V>
    bool operator!=(const PoolAllocator<V>&) const noexcept { return false; }
};

}  // namespace wavemint
