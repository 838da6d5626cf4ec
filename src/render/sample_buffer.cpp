#include "render/sample_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/huge_pages.h"

namespace wavemint {

namespace {
// From this size on (one huge page) a buffer gets a mapping of its own, which
// the pool of freed mappings keeps for reuse.
constexpr size_t kMapThreshold = size_t(1) << 21;
}  // namespace

ZeroedMemory::ZeroedMemory(size_t bytes) : bytes_(bytes) {
    if (bytes >= kMapThreshold) {
        bool zeroed;
        data_ = reuse_huge_pages(bytes, mapped_, zeroed);
        // Reused memory is mapped already: zeroing it is one pass, against a
        // fault and the kernel's zeroing per page of fresh memory.
        if (!zeroed) std::memset(data_, 0, bytes);
        return;
    }
    data_ = std::calloc(bytes ? bytes : 1, 1);
    if (!data_) throw std::bad_alloc();
}

ZeroedMemory::~ZeroedMemory() {
    if (mapped_) release_huge_pages(data_, mapped_);
    else std::free(data_);
}

}  // namespace wavemint
