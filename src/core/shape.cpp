/*
 * Holds Shape's out-of-line parts: the default carrier-mixing hook, which only throws, and the
 * complex scale, which is amp times the carrier's phasor at the first sample.
 */
#include "core/shape.h"

#include "core/wave_cache.h"

#include <type_traits>

#include "core/math_constants.h"
#include "core/phasor.h"

namespace wavemint {

void Shape::mix_into_carrier(cfloat*, double, size_t, double) const {
    throw std::logic_error("mix_into_carrier: the shape has no carrier");
}

cfloat Shape::complex_scale(double first_sample) const {
    const Carrier* c = carrier();
    if (!c) return cfloat(amp, 0.0f);
    return cmul(unit_phasor(carrier_angle(*c, first_sample)), cfloat(amp, 0.0f));
}

}  // namespace wavemint
