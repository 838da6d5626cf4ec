#pragma once
#include <cstdint>
#include <memory>

#include "core/envelope.h"
#include "render/decoded_wave.h"
#include "render/render_pass.h"

namespace wavemint {

// The samples of env on the grid of wc (complex when env.is_complex()),
// the whole rendering or the window [start, end).
DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc);
DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc, double start, double end);
// The same with the given thread limits (the test-only module lowers them),
// the window [window[0], window[1]) or, with window null, the whole.
DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc, const double* window,
                   const ParallelLimits& limits);

}  // namespace wavemint
