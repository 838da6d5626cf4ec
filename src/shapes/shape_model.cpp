#include "shapes/shape_model.h"

#include "core/math_constants.h"

namespace wavemint {

cfloat carrier_scale(cfloat sc, double start, double df, double phase) {
    return cmul(unit_phasor(phase - (df * kTwoPi) * start), sc);
}

TimedArray<cfloat> carrier_time_func(Envelope& pulse, WaveCache& wc, double shift, double df,
                                     double phase) {
    auto r = pulse.Envelope::complex_time_func(wc, shift);
    r.array->scale = carrier_scale(r.array->scale, r.start, df, phase);
    return r;
}

}  // namespace wavemint
