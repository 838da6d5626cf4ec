/* C99 side of the libcerf adapter: libcerf's header declares
   double _Complex cerf(double _Complex), which only C can include. */
#include <cerf.h>
#include <complex.h>

/* glibc defines CMPLX only for GCC 4.7 and later; clang identifies itself as
   an older GCC, so supply the C11 macro from the builtin both compilers have. */
#ifndef CMPLX
#define CMPLX(x, y) __builtin_complex((double)(x), (double)(y))
#endif

void wavemint_cerf(double re, double im, double* out_re, double* out_im) {
    const double _Complex r = cerf(CMPLX(re, im));
    *out_re = creal(r);
    *out_im = cimag(r);
}
