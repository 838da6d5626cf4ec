#pragma once
#include <vector>

#include "core/envelope.h"

namespace wavemint {

// One term per shift (and amplitude), all sharing env (or each term of a
// sum env), collected in one flat EnvSum in term-major order.
EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts);
EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts,
                         const std::vector<float>& amps);
EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts,
                         const std::vector<cfloat>& amps);

}  // namespace wavemint
