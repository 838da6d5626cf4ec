#pragma once
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace wavemint {

// Every time, width and resolution is quantized in steps of this unit.
constexpr double TIME_QUANTUM = 1e-5;
// Dimensionless coefficients and phases use a finer step.
constexpr double COEF_QUANTUM = 1e-8;

// True when llround(x) is defined (x finite and within the int64 range).
inline bool fits_int64(double x) {
    return std::isfinite(x) && x > -9.2233720368547758e18 && x < 9.2233720368547758e18;
}

// llround(x) for x within the int64 range, inline (the library call is a
// measurable part of placing each rendered term): the truncated value, moved
// one step away from zero when the exact remainder x - trunc(x) reaches 1/2.
inline int64_t round_half_away(double x) {
    int64_t i = static_cast<int64_t>(x);
    const double rest = x - static_cast<double>(i);
    if (rest >= 0.5) ++i;
    else if (rest <= -0.5) --i;
    return i;
}

// llround(p / q) for cache keys. Values whose quotient does not fit an
// int64 (NaN, infinities, absurd magnitudes) all map to INT64_MIN, which is
// what the hardware conversion gives on x86 but is undefined in C++.
inline int64_t quantize_key(double p, double q = TIME_QUANTUM) {
    const double x = p / q;
    return fits_int64(x) ? round_half_away(x) : INT64_MIN;
}

// llround(x) where x must be meaningful; `what` names the quantity.
inline int64_t checked_llround(double x, const char* what) {
    if (!fits_int64(x)) throw std::runtime_error(std::string(what) + " is out of range.");
    return round_half_away(x);
}

}  // namespace wavemint
