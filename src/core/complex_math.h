#pragma once
#include <cmath>
#include <complex>

namespace wavemint {

using cfloat = std::complex<float>;

// Complex float product written out as re = ac - bd, im = ad + bc. The library
// operator* of std::complex takes a slower path with different results for
// infinities and NaNs; rendered samples must follow the plain formula.
inline cfloat cmul(cfloat x, cfloat y) {
    const float a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return cfloat(a * c - b * d, a * d + b * c);
}

// exp(i*theta) with its cosine and sine each rounded to float32: the phasor
// of every carrier and mixing oscillation.
inline cfloat unit_phasor(double theta) {
    return cfloat(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
}

inline float mul_value(float x, float y) { return x * y; }
inline cfloat mul_value(cfloat x, cfloat y) { return cmul(x, y); }

}  // namespace wavemint
