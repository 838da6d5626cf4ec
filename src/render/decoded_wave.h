#pragma once
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/complex_math.h"
#include "render/sample_buffer.h"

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

// An output buffer, filled, as the result of a decode whose first sample
// lies at `start`.
template <class T>
DecodedWave decoded_wave(SampleBuffer<T> buffer, double start) {
    DecodedWave out;
    out.is_complex = std::is_same<T, cfloat>::value;
    out.data = buffer.data;
    out.size = buffer.size;
    out.owner = std::move(buffer.memory);
    out.start_time = start;
    return out;
}

}  // namespace wavemint
