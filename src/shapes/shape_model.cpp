#include "shapes/shape_model.h"

#include <cmath>

#include "core/byte_io.h"

namespace wavemint {

void apply_carrier_phase(TimedArray<cfloat>& r, double df, double phase) {
    r.array->scale = carrier_scale(r.array->scale, r.start, df, phase);
}

cfloat carrier_scale(cfloat sc, double start, double df, double phase) {
    const double theta = phase - (df * 6.283185307179586) * start;
    const float c = static_cast<float>(std::cos(theta));
    const float s = static_cast<float>(std::sin(theta));
    const float p = sc.real(), q = sc.imag();
    return cfloat(p * c - q * s, q * c + p * s);
}

EnvRecord drag_record(uint8_t code, double t0, double w, float amp, double coef, double df,
                      double phase) {
    EnvRecord rec;
    ByteWriter(rec.payload).put_byte(code).put(t0).put(w).put(amp).put(coef).put(df).put(phase);
    return rec;
}

}  // namespace wavemint
