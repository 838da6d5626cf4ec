#include "render/sample_buffer.h"

#include <cstdlib>
#include <new>

#include "core/huge_pages.h"

namespace wavemint {

namespace {
// From this size on a buffer gets a mapping of its own (NumPy advises huge
// pages from 4 MiB on as well).
constexpr size_t kMapThreshold = size_t(1) << 22;
}  // namespace

ZeroedMemory::ZeroedMemory(size_t bytes) : bytes_(bytes) {
    if (bytes >= kMapThreshold) {
        data_ = map_huge_pages(bytes, mapped_);
        return;
    }
    data_ = std::calloc(bytes ? bytes : 1, 1);
    if (!data_) throw std::bad_alloc();
}

ZeroedMemory::~ZeroedMemory() {
    if (mapped_) unmap_huge_pages(data_, mapped_);
    else std::free(data_);
}

}  // namespace wavemint
