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

// x * y in float32 for the scalars of the algebra (amplitudes, factors,
// lazy-array scales): a real factor multiplies each part of a complex value,
// complex values use the written-out product. Every place that merges or
// applies such scalars goes through these, so all give the same bits.
inline float mul_value(float x, float y) { return x * y; }
inline cfloat mul_value(cfloat x, float y) { return cfloat(x.real() * y, x.imag() * y); }
inline cfloat mul_value(float x, cfloat y) { return cfloat(x * y.real(), x * y.imag()); }
inline cfloat mul_value(cfloat x, cfloat y) { return cmul(x, y); }

}  // namespace wavemint
