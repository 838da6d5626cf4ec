#include "render/sample_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace wavemint {

namespace {
constexpr size_t kHugePage = size_t(1) << 21;
// From this size on a buffer gets a mapping of its own (NumPy advises huge
// pages from 4 MiB on as well).
constexpr size_t kMapThreshold = size_t(1) << 22;
}  // namespace

ZeroedMemory::ZeroedMemory(size_t bytes) : bytes_(bytes) {
    if (bytes >= kMapThreshold) {
        const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        // Map one huge page more and trim both ends to a 2 MiB boundary.
        void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
        const uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > begin) munmap(p, aligned - begin);
        const uintptr_t tail = aligned + length;
        const uintptr_t end = begin + length + kHugePage;
        if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
        data_ = reinterpret_cast<void*>(aligned);
        mapped_ = length;
#ifdef MADV_HUGEPAGE
        madvise(data_, mapped_, MADV_HUGEPAGE);  // advice only: failure is harmless
#endif
        return;
    }
    data_ = std::calloc(bytes ? bytes : 1, 1);
    if (!data_) throw std::bad_alloc();
}

ZeroedMemory::~ZeroedMemory() {
    if (mapped_) munmap(data_, mapped_);
    else std::free(data_);
}

}  // namespace wavemint
