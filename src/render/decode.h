#pragma once
#include <cstdint>
#include <memory>

#include "core/envelope.h"

namespace wavemint {

// Final samples of one decoding call: `size` samples at `data` (float32 when
// !is_complex, complex64 otherwise), kept alive by `owner`. They belong to
// this result alone (never to a WaveCache), so they may be handed out
// writable.
struct DecodedWave {
    bool is_complex = false;
    std::shared_ptr<void> owner;
    void* data = nullptr;
    size_t size = 0;
    double start_time = 0.0;
};

// The samples of env on the grid of wc (complex when env.is_complex()),
// the whole rendering or the window [start, end).
DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc);
DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc, double start, double end);

}  // namespace wavemint
