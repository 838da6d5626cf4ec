/* Writes erf(z) of a fixed set of complex arguments to stdout, as binary
   float64 quadruples (re z, im z, re erf, im erf), from libcerf's cerf or,
   built with -DWAVEMINT_FADDEEVA, from the Faddeeva package compiled into
   the wheels. tests/test_cerf.py compares the outputs bit for bit.

     cerf_check N > out.bin

   The arguments cover every branch of the algorithm: the axes, the Taylor
   regions near the origin, the underflow of exp(-z^2), the region near the
   real axis, the continued fraction of large |z|, magnitudes from 1e-300 to
   1e300 with both signs, and infinities and NaNs. */
#include <complex.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef WAVEMINT_FADDEEVA
#include "Faddeeva.h"
static double complex erf_of(double complex z) { return Faddeeva_erf(z, 0.0); }
#else
#include <cerf.h>
static double complex erf_of(double complex z) { return cerf(z); }
#endif

#ifndef CMPLX
#define CMPLX(x, y) __builtin_complex((double)(x), (double)(y))
#endif

static uint64_t state = 0x9E3779B97F4A7C15ull;
static double uniform(void) { /* xorshift64, [0, 1) */
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (double)(state >> 11) * (1.0 / 9007199254740992.0);
}
static double sign(void) { return uniform() < 0.5 ? -1.0 : 1.0; }
static double log_uniform(double lo, double hi) { return pow(10.0, lo + (hi - lo) * uniform()); }

static void emit(double x, double y) {
    const double complex r = erf_of(CMPLX(x, y));
    const double out[4] = {x, y, creal(r), cimag(r)};
    fwrite(out, sizeof out, 1, stdout);
}

int main(int argc, char** argv) {
    const long n = argc > 1 ? atol(argv[1]) : 1000000;
    const double special[] = {0.0, -0.0, 1e-300, -1e-300, 5e-3, 8e-2, 0.1, 1.0, 8.0, 26.0,
                              27.3, 1e154, -1e154, 1e300, INFINITY, -INFINITY, NAN};
    const int ns = sizeof special / sizeof special[0];
    for (int i = 0; i < ns; ++i)
        for (int j = 0; j < ns; ++j) emit(special[i], special[j]);
    for (long i = 0; i < n; ++i) {
        double x, y;
        switch (i % 6) {
            case 0: x = sign() * log_uniform(-10, 3); y = sign() * log_uniform(-10, 3); break;
            case 1: x = 16 * uniform() - 8; y = 16 * uniform() - 8; break;
            case 2: x = 60 * uniform() - 30; y = 3 * uniform(); break;  /* near the real axis */
            case 3: x = 0.2 * uniform() - 0.1; y = 0.04 * uniform() - 0.02; break;  /* Taylor */
            case 4: x = 0.01 * uniform(); y = sign() * log_uniform(-3, 1.5); break;
            default: x = sign() * log_uniform(-300, 300); y = sign() * log_uniform(-300, 300); break;
        }
        emit(x, y);
    }
    return 0;
}
