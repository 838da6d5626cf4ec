#include "core/phasor.h"

#include "core/cpu_clones.h"

#include <cmath>

namespace wavemint {

cfloat libm_unit_phasor(double theta) {
    return cfloat(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
}

namespace {

// pi/2 in three parts, the first two of at most 28 significant bits, so
// that n * part is exact for |n| < 2^25: the reduction stays exact to about
// 2^-52 for angles up to 2^25 * pi/2 (times of ~1e8 samples at the
// frequencies mixes use), instead of fdlibm's 2^20 with 33-bit parts.
constexpr double kPio2a = 0x1.921fb54p+0;
constexpr double kPio2b = 0x1.10b461p-30;
constexpr double kPio2c = 0x1.a62633145c06ep-58;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kLargest = 52700000.0;  // below 2^25 * pi/2, where n * part stays exact

// fdlibm's kernels on [-pi/4, pi/4] (error below 2^-58 before rounding).
inline double kernel_sin(double x) {
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    return x + v * (S1 + z * r);
}

inline double kernel_cos(double x) {
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + z * r);
}

// The float32 that every double within kMargin of v rounds to, or NaN when
// there is none (v is that close to a float32 rounding boundary).
constexpr double kMargin = 0x1p-49;
inline bool rounds_alike(double v, float& out) {
    const float lo = static_cast<float>(v - kMargin);
    const float hi = static_cast<float>(v + kMargin);
    out = lo;
    return lo == hi;
}

}  // namespace

namespace {

// The fast path for a block of angles, branch-free so that it vectorises:
// re/im get the rounded values and ok[i] whether they are certain; an angle
// out of the fast path's range is marked uncertain.
WAVEMINT_CLONES void phasor_block(const double* __restrict theta, float* __restrict re,
                                  float* __restrict im, unsigned char* __restrict ok, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const double x = theta[i];
        const bool in_range = std::fabs(x) < kLargest;
        const double t = in_range ? x : 0.0;
        const double k = (t * kTwoOverPi + 0x1.8p52) - 0x1.8p52;
        const double r = ((t - k * kPio2a) - k * kPio2b) - k * kPio2c;
        const double sv = kernel_sin(r), cv = kernel_cos(r);
        const int q = static_cast<int>(k) & 3;  // |k| < 2^25
        const double c = (q & 1) ? sv : cv;
        const double s = (q & 1) ? cv : sv;
        const double cos_v = ((q + 1) & 2) ? -c : c;  // quadrants 1 and 2
        const double sin_v = (q & 2) ? -s : s;        // quadrants 2 and 3
        const float c_lo = static_cast<float>(cos_v - kMargin);
        const float c_hi = static_cast<float>(cos_v + kMargin);
        const float s_lo = static_cast<float>(sin_v - kMargin);
        const float s_hi = static_cast<float>(sin_v + kMargin);
        // Below 2^-27, cos rounds to 1 and sin to the angle itself, in
        // double and so in float (zero angles, as with no carrier, included).
        const bool tiny = std::fabs(x) < 0x1p-27;
        re[i] = tiny ? 1.0f : c_lo;
        im[i] = tiny ? static_cast<float>(x) : s_lo;
        ok[i] = static_cast<unsigned char>(tiny | (in_range & (c_lo == c_hi) & (s_lo == s_hi)));
    }
}

}  // namespace

void unit_phasors(const double* theta, cfloat* out, size_t n) {
    constexpr size_t kBlock = 256;
    float re[kBlock], im[kBlock];
    unsigned char ok[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = n - b < kBlock ? n - b : kBlock;
        phasor_block(theta + b, re, im, ok, m);
        for (size_t i = 0; i < m; ++i)
            out[b + i] = ok[i] ? cfloat(re[i], im[i]) : libm_unit_phasor(theta[b + i]);
    }
}

cfloat unit_phasor(double theta) {
    if (std::fabs(theta) < 0x1p-27) return cfloat(1.0f, static_cast<float>(theta));
    if (!(std::fabs(theta) < kLargest)) return libm_unit_phasor(theta);
    // The nearest integer to theta * 2/pi (adding and removing 1.5 * 2^52
    // rounds to an integer); any integer near it would do.
    const double n = (theta * kTwoOverPi + 0x1.8p52) - 0x1.8p52;
    // theta - n*kPio2a is exact (both within a factor 2 of each other); the
    // two further steps each round once: |r - reduced theta| < 2^-52.
    const double r = ((theta - n * kPio2a) - n * kPio2b) - n * kPio2c;
    const double s = kernel_sin(r), c = kernel_cos(r);
    double cos_v, sin_v;
    switch (static_cast<long long>(n) & 3) {
        case 0: cos_v = c; sin_v = s; break;
        case 1: cos_v = -s; sin_v = c; break;
        case 2: cos_v = -c; sin_v = -s; break;
        default: cos_v = s; sin_v = -c; break;
    }
    float re, im;
    if (rounds_alike(cos_v, re) && rounds_alike(sin_v, im)) return cfloat(re, im);
    return libm_unit_phasor(theta);
}

}  // namespace wavemint
