/* C99 side of the libcerf adapter: libcerf's header declares
   double _Complex cerf(double _Complex), which only C can include. */
#include <cerf.h>
#include <complex.h>

void wavemint_cerf(double re, double im, double* out_re, double* out_im) {
    const double _Complex r = cerf(CMPLX(re, im));
    *out_re = creal(r);
    *out_im = cimag(r);
}
