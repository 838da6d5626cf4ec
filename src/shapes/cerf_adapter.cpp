#include "shapes/cerf_adapter.h"

// Implemented in cerf_bridge.c, which can include libcerf's C99 header.
extern "C" void wavemint_cerf(double re, double im, double* out_re, double* out_im);

namespace wavemint {

std::complex<double> complex_erf(std::complex<double> z) {
    double re = 0.0, im = 0.0;
    wavemint_cerf(z.real(), z.imag(), &re, &im);
    return {re, im};
}

}  // namespace wavemint
