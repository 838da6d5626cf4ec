#pragma once
#include "core/envelope.h"

namespace wavemint {

// Mixes every term of env with exp(i(-2*pi*df*t + phase)), pushing the mix
// below sums and products so each EnvMix sits on a leaf, shift or mix.
EnvHandle mix_envelope(const EnvHandle& env, double df, double phase, bool dynamical);

}  // namespace wavemint
