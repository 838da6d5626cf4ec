#pragma once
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

inline float mul_value(float x, float y) { return x * y; }
inline cfloat mul_value(cfloat x, cfloat y) { return cmul(x, y); }

}  // namespace wavemint
