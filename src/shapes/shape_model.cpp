/*
 * Rotates a complex scale by the carrier's phase at the start time: sc times exp(i(phase -
 * 2*pi*df*start)).
 */
#include "shapes/shape_model.h"

#include "core/math_constants.h"

namespace wavemint {

cfloat carrier_scale(cfloat sc, double start, double df, double phase) {
    return cmul(unit_phasor(phase - (df * kTwoPi) * start), sc);
}

}  // namespace wavemint
