/* C99 side of the complex error function: libcerf's header declares
   double _Complex cerf(double _Complex), which only C can include. Builds
   with WAVEMINT_FADDEEVA (the wheels) take the same function from the
   Faddeeva package compiled into the module (third_party/faddeeva), with
   relerr 0: machine precision, as libcerf. */
#ifdef WAVEMINT_FADDEEVA
#include "Faddeeva.h"
#define WAVEMINT_ERF(z) Faddeeva_erf((z), 0.0)
#else
#include <cerf.h>
#define WAVEMINT_ERF(z) cerf(z)
#endif
#include <complex.h>

/* glibc defines CMPLX only for GCC 4.7 and later; clang identifies itself as
   an older GCC, so supply the C11 macro from the builtin both compilers have. */
#ifndef CMPLX
#define CMPLX(x, y) __builtin_complex((double)(x), (double)(y))
#endif

void wavemint_cerf(double re, double im, double* out_re, double* out_im) {
    const double _Complex r = WAVEMINT_ERF(CMPLX(re, im));
    *out_re = creal(r);
    *out_im = cimag(r);
}
