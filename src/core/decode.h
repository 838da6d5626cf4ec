#pragma once
#include <cstdint>
#include <memory>
#include <vector>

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

DecodedWave decode(AbstractEnvelope& env, WaveCache& wc);
DecodedWave decode(AbstractEnvelope& env, WaveCache& wc, double start, double end);

// Where the window [start, end) of a rendering of n samples starting at t0
// takes its samples: element j of the cut result is sample j + offset of the
// rendering when 0 <= j + offset < n, and zero otherwise. Throws the decode
// window errors.
struct CutPlan {
    double start;    // time of element 0
    int64_t offset;  // rendering index of element 0
    size_t length;
};
CutPlan plan_cut(double t0, size_t n, double start, double end, const WaveCache& wc);

// Cuts or zero-pads `samples` (whose first sample lies at t0) to the window
// [start, end) on the grid of wc; returns the new start time.
double cut_to_range(double t0, std::vector<float>& samples, double start, double end,
                    const WaveCache& wc);
double cut_to_range(double t0, std::vector<cfloat>& samples, double start, double end,
                    const WaveCache& wc);

}  // namespace wavemint
