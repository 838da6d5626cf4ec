#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace wavemint {

// Per-thread free lists of small fixed-size blocks. Rendering through the
// time functions creates and drops one small lazy array (and its factor
// list) per term; recycling those blocks keeps that traffic away from the
// general heap, where hundreds of thousands of short-lived chunks are slow
// to allocate and make later large allocations consolidate them one by one.
// Free blocks are kept in an array rather than linked through themselves, so
// taking one never waits on a load from a block that has left the cache.
//
// Why per thread: no list is ever shared, so the pool needs no lock and does
// not even lean on the interpreter lock (which the module holds throughout).
// A block may be freed on another thread than the one that took it, for a
// lazy array or envelope handed between Python threads; it then joins that
// thread's list, which is fine because every block of a size class is plain
// heap memory of the class's rounded size, interchangeable with any other.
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
    // At thread exit the thread's objects are destroyed in turn, and one
    // destroyed after the pool can still free blocks into it (a thread-local
    // holding an envelope or lazy array). So the destructor first marks the
    // pool dead, then unhooks it and frees what it kept; allocate and
    // deallocate test `alive` before they touch a list, so from then on they
    // go straight to the heap and never use a destroyed vector. (Reaching the
    // object again through first_use() finds it dead as well: its storage
    // lasts as long as the thread.)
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
    bool operator==(const PoolAllocator<V>&) const noexcept {
        return true;
    }
    template <class V>
    bool operator!=(const PoolAllocator<V>&) const noexcept {
        return false;
    }
};

}  // namespace wavemint
