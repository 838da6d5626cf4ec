#pragma once
#include <memory>
#include <vector>

#include "core/envelope.h"

namespace wavemint {

// Final samples of one decoding call. The vector belongs to this result alone
// (never to a WaveCache), so it may be cut in place and handed out writable.
struct DecodedWave {
    bool is_complex = false;
    SampleHandle<float> real_samples;     // set when !is_complex
    SampleHandle<cfloat> complex_samples;  // set when is_complex
    double start_time = 0.0;
};

DecodedWave decode(AbstractEnvelope& env, WaveCache& wc);
DecodedWave decode(AbstractEnvelope& env, WaveCache& wc, double start, double end);

// Cuts or zero-pads `samples` (whose first sample lies at t0) to the window
// [start, end) on the grid of wc; returns the new start time.
double cut_to_range(double t0, std::vector<float>& samples, double start, double end,
                    const WaveCache& wc);
double cut_to_range(double t0, std::vector<cfloat>& samples, double start, double end,
                    const WaveCache& wc);

}  // namespace wavemint
