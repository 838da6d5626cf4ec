#include "shapes/shape_model.h"

#include "core/math_constants.h"

namespace wavemint {

TimedArray<cfloat> carrier_time_func(Envelope& pulse, WaveCache& wc, double shift, double df,
                                     double phase) {
    auto r = pulse.Envelope::complex_time_func(wc, shift);
    r.array->scale = cmul(unit_phasor(phase - (df * kTwoPi) * r.start), r.array->scale);
    return r;
}

}  // namespace wavemint
