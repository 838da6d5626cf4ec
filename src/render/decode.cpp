/*
 * The two short decode forms pass default thread limits and either a null or a two-element window
 * to the full form, which runs render_decode on a stack sized for the envelope's depth.
 */
#include "render/decode.h"

#include "core/deep_stack.h"
#include "render/render_plan.h"

namespace wavemint {

DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc, const double* window,
                   const ParallelLimits& limits) {
    return with_stack_for(env.depth(), [&] { return render_decode(env, wc, window, limits); });
}

DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc) {
    return decode(env, wc, nullptr, ParallelLimits{});
}

DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc, double start, double end) {
    const double window[2] = {start, end};
    return decode(env, wc, window, ParallelLimits{});
}

}  // namespace wavemint
