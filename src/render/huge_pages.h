#pragma once
#include <cstddef>

namespace wavemint {

// A fresh anonymous mapping of at least `bytes`, aligned to 2 MiB and
// advised for transparent huge pages: the kernel hands it out zeroed, and
// filling it faults once per 2 MiB instead of once per 4 KiB page. Returns
// the mapping and sets `length` to what unmap_huge_pages must be given.
// Throws std::bad_alloc when the mapping fails.
void* map_huge_pages(size_t bytes, size_t& length);
void unmap_huge_pages(void* p, size_t length);

}  // namespace wavemint
