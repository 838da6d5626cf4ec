#pragma once
#include <complex>

namespace wavemint {

// The complex error function erf(z) of libcerf, behind a C++ signature: the
// library's header is C99 (double _Complex), which C++ cannot include as is.
std::complex<double> complex_erf(std::complex<double> z);

}  // namespace wavemint
