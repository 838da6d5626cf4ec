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

ZeroedMemory::ZeroedMemory(size_t bytes, bool zero_reused) : bytes_(bytes) {
    if (bytes >= kMapThreshold) {
        data_ = reuse_huge_pages(bytes, mapped_, zeroed_);
        // Reused memory is mapped already: zeroing it is one pass, against a
        // fault and the kernel's zeroing per page of fresh memory.
        if (!zeroed_ && zero_reused) {
            std::memset(data_, 0, bytes);
            zeroed_ = true;
        }
        return;
    }
    zeroed_ = zero_reused;
    data_ = zero_reused ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!data_) throw std::bad_alloc();
}

ZeroedMemory::~ZeroedMemory() {
    if (mapped_) release_huge_pages(data_, mapped_);
    else std::free(data_);
}

}  // namespace wavemint
