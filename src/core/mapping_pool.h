#pragma once
#include <cstddef>

namespace wavemint {

// Large huge-page mappings (outputs, cache samples, a graph's node tables)
// kept for a short while after they are freed, so that a loop that renders,
// uses and drops its result, or reads graph after graph, reuses mapped
// memory instead of faulting in fresh pages (and paying the kernel's zeroing
// and the TLB shootdowns of unmapping) every time.
//
// The bounds: at most kPoolMappings mappings and kPoolBytes bytes are kept
// (a freed mapping that does not fit pushes out the oldest; one larger than
// kPoolBytes is unmapped at once), and a mapping kept for kPoolIdleSeconds
// without being taken again goes back to the system. The return is done by a
// thread that exists only while the pool holds memory and sleeps in between,
// so an idle module uses no CPU. A child after fork has no such thread: its
// copy of the pool is given back once the child frees a mapping of its own
// (or at its exit). The process's malloc settings are left alone.
constexpr size_t kPoolMappings = 16;
constexpr size_t kPoolBytes = size_t(256) << 20;
constexpr double kPoolIdleSeconds = 1.0;

// A mapping of exactly `length` bytes from the pool, or nullptr. Its
// contents are whatever its last user left.
void* take_pooled_mapping(size_t length);
// Keeps a mapping of `length` bytes for reuse, or unmaps it.
void pool_mapping(void* p, size_t length);
// Bytes the pool holds now, and in `mappings` how many mappings (for tests).
size_t pooled_bytes(size_t* mappings = nullptr);

}  // namespace wavemint
