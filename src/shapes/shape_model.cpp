#include "shapes/shape_model.h"

#include <cmath>

namespace wavemint {

void apply_carrier_phase(TimedArray<cfloat>& r, double df, double phase) {
    const double theta = phase - (df * 6.283185307179586) * r.start;
    const float c = static_cast<float>(std::cos(theta));
    const float s = static_cast<float>(std::sin(theta));
    const cfloat sc = r.array->scale;
    const float p = sc.real(), q = sc.imag();
    r.array->scale = cfloat(p * c - q * s, q * c + p * s);
}

}  // namespace wavemint
