#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/wave_cache.h"

namespace wavemint {

class EnvSum;

// Where the terms of a sum fall in its rendering with one cache: kept by a
// windowed decode so that later windows of the same sum find the terms that
// reach them without planning every term again.
//
// Valid for as long as the sum has the same terms (terms never change; a
// sum only grows, which the term count tells) and the cache the same
// entries (stored entries never change), so it is kept by the cache, one per
// (sum, real or complex rendering). A cache keeps at most
// WaveCache::kAttachments of them, the least recently used dropped first;
// they go with the cache, and one whose sum is gone is never found again.
struct WindowIndex : CacheAttachment {
    std::weak_ptr<const AbstractEnvelope> sum;
    size_t term_count = 0;
    bool complex = false;
    double t0 = 0.0;  // the whole rendering: its first sample and length
    size_t n = 0;
    uint32_t longest = 0;
    std::vector<int64_t> pos;    // every term's first sample in the rendering
    std::vector<uint32_t> len;   // and its sample count
    std::vector<uint32_t> by_pos;  // term indices in order of position

    // The terms (in term order) with samples in [lo, hi) of the rendering.
    std::vector<uint32_t> terms_reaching(int64_t lo, int64_t hi) const;
};

// The index of `sum` for this cache and kind of rendering, if one is kept
// (it becomes the most recently used).
const WindowIndex* find_window_index(WaveCache& wc, const EnvSum& sum, bool complex);

// Keeps the index of `sum` built from a whole plan: every term's position
// and length in a rendering of n samples from t0.
void keep_window_index(WaveCache& wc, const EnvSum& sum, bool complex, double t0, size_t n,
                       std::vector<int64_t> pos, std::vector<uint32_t> len);

}  // namespace wavemint
