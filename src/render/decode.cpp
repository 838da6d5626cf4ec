#include "render/decode.h"

#include "core/deep_stack.h"
#include "render/render_plan.h"

namespace wavemint {

DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc) {
    return with_stack_for(env.depth(), [&] { return render_decode(env, wc, nullptr); });
}

DecodedWave decode(const AbstractEnvelope& env, WaveCache& wc, double start, double end) {
    const double window[2] = {start, end};
    return with_stack_for(env.depth(), [&] { return render_decode(env, wc, window); });
}

}  // namespace wavemint
