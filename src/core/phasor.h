#pragma once
#include <cstddef>

#include "core/complex_math.h"

namespace wavemint {

// exp(i*theta) with its cosine and sine each rounded to float32: the phasor
// of every carrier and mixing oscillation. Its value is, by definition, the
// C library's cos(theta) and sin(theta) (double precision) each rounded to
// float32 (libm_unit_phasor).
//
// Most of the time that value is found faster, and exactly: a reduction of
// theta by pi/2 in three parts and fdlibm's polynomials give cos and sin
// within 2^-50 of the true values, and the library's own results lie within
// one unit in the last place (2^-52 at most) of them too. When the whole
// interval [v - 2^-49, v + 2^-49] around the fast value v rounds to one
// float32, the library's result, inside it, rounds to that float32 as well;
// rounding to nearest is monotone, so checking the two ends suffices.
// Otherwise (a float32 rounding boundary is that close, theta is beyond
// 2^20 * pi/2, or not finite) the library computes it. Either way the bits
// are those of libm_unit_phasor.
cfloat unit_phasor(double theta);

// The library's cos and sin of theta, each rounded to float32.
cfloat libm_unit_phasor(double theta);

// out[i] = unit_phasor(theta[i]) for i in [0, n): the same bits, several
// angles at a time (wider vectors where the CPU has them).
void unit_phasors(const double* theta, cfloat* out, size_t n);

}  // namespace wavemint
