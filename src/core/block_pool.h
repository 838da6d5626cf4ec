#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace wavemint {

// Per-thread free lists of small fixed-size blocks. Rendering a long sum
// creates and drops one small lazy array (and its factor list) per term;
// recycling those blocks keeps that traffic away from the general heap,
// where hundreds of thousands of short-lived chunks are slow to allocate and
// make later large allocations consolidate them one by one. Free blocks are
// kept in an array rather than linked through themselves, so taking one
// never waits on a load from a block that has left the cache.
class BlockPool {
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kMaxBlock = 256;
    // Blocks kept per size class once freed; beyond that they go back to the heap.
    static constexpr size_t kMaxKept = size_t(1) << 17;

    static void* allocate(size_t bytes) {
        if (bytes == 0 || bytes > kMaxBlock) return ::operator new(bytes);
        Lists& all = lists();
        std::vector<void*>& list = all.classes[(bytes - 1) / kGranule];
        if (all.alive && !list.empty()) {
            void* p = list.back();
            list.pop_back();
            return p;
        }
        return ::operator new(((bytes - 1) / kGranule + 1) * kGranule);
    }

    static void deallocate(void* p, size_t bytes) noexcept {
        if (bytes == 0 || bytes > kMaxBlock) {
            ::operator delete(p);
            return;
        }
        Lists& all = lists();
        std::vector<void*>& list = all.classes[(bytes - 1) / kGranule];
        if (all.alive && list.size() < kMaxKept) {
            try {
                list.push_back(p);
                return;
            } catch (...) {
                // no room to remember it: give it back
            }
        }
        ::operator delete(p);
    }

private:
    struct Lists {
        std::vector<void*> classes[kMaxBlock / kGranule];
        bool alive = true;
        ~Lists() {
            alive = false;
            current() = nullptr;
            for (auto& list : classes)
                for (void* p : list) ::operator delete(p);
        }
    };
    // The pool is reached through a plain per-thread pointer: it needs no
    // initialisation guard, and with the initial-exec model (one pointer of
    // static TLS) no call into the dynamic loader on every allocation.
    static Lists& lists() {
        Lists* p = current();
        return p ? *p : first_use();
    }
    [[gnu::noinline]] static Lists& first_use() {
        thread_local Lists instance;  // destroyed at thread exit
        current() = &instance;
        return instance;
    }
    static Lists*& current() {
        [[gnu::tls_model("initial-exec")]] static thread_local Lists* pointer = nullptr;
        return pointer;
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
