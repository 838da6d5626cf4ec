#include "export/dac_codes.h"

#include <cmath>

namespace wavemint {

namespace {

// Adding and subtracting 1.5 * 2^52 rounds a double to an integer, halves to
// even (the default rounding of IEEE addition), for |y| < 2^51: the sum has
// no bits below 1, and subtracting the constant again is exact. The values
// rounded here are clamped to [low, high] first, within 2^31. This is rint
// done by two additions, so it vectorises on any x86-64 (SSE2 has no
// rounding instruction) and gives the same bits on every path.
constexpr double kRint = 6755399441055744.0;

// The loop of every conversion, inlined into each multi-versioned kernel
// below with the strides as constants (0: the runtime stride), so that the
// compiler vectorises the common layouts. `put(at, k, c)` stores code c of
// sample k at out index `at`. Returns the number of samples that were
// clipped or NaN (the caller tells them apart, only when there are any).
// The counter is as wide as a double lane, so that counting needs no
// narrowing shuffles; the dispatchers pass at most kChunk samples per call.
constexpr size_t kChunk = size_t(1) << 30;

template <size_t IS, size_t OS, class In, class Put>
__attribute__((always_inline)) inline uint64_t convert(const In* __restrict x, size_t in_stride,
                                                       size_t n, const CodeFormat& f,
                                                       size_t out_stride, Put put) {
    const size_t is = IS ? IS : in_stride, os = OS ? OS : out_stride;
    const double scale = f.scale, low = f.low, high = f.high;
    // rint(y) lies in [low, high] exactly when low - 1/2 <= y < high + 1/2:
    // high is odd, so high + 1/2 rounds to the even high + 1, and low is even,
    // so low - 1/2 rounds to low. A NaN fails both comparisons.
    const double lowest = low - 0.5, beyond = high + 0.5;
    uint64_t faults = 0;
    for (size_t k = 0; k < n; ++k) {
        const double y = static_cast<double>(x[k * is]) * scale;
        faults += !((y >= lowest) & (y < beyond));
        // Clamped first (a NaN becomes low; the caller reports it), then
        // rounded: clamping to the integers low and high commutes with
        // rounding to the nearest integer.
        double c = y > low ? y : low;
        c = c < high ? c : high;
        put(k * os, k, static_cast<int32_t>((c + kRint) - kRint));
    }
    return faults;
}

// The same for float samples whose codes fit 16 bits, with the range test
// and the clamp done on the float itself, eight lanes at a time: x -> the
// double product x * scale is monotone (a correctly rounded product never
// decreases as x grows), so the floats whose product lies in
// [low - 1/2, high + 1/2) are exactly those in [lo, hi), two float
// thresholds found once per call (FloatRange below). Clamping x to
// [lo, below_hi] (below_hi the float before hi) instead of the product gives
// the same code: those two floats are checked to have the codes low and
// high. Only the product and the rounding need doubles.
struct FloatRange {
    float lo, hi, below_hi;
    bool usable;
};

template <size_t IS, size_t OS, class Put>
__attribute__((always_inline)) inline uint64_t convert_float(const float* __restrict x,
                                                             size_t in_stride, size_t n,
                                                             double scale, FloatRange r,
                                                             size_t out_stride, Put put) {
    const size_t is = IS ? IS : in_stride, os = OS ? OS : out_stride;
    const float lo = r.lo, hi = r.hi, top = r.below_hi;
    uint32_t faults = 0;
    for (size_t k = 0; k < n; ++k) {
        const float v = x[k * is];
        faults += !((v >= lo) & (v < hi));
        float c = v > lo ? v : lo;  // a NaN becomes lo
        c = c < top ? c : top;
        const double y = static_cast<double>(c) * scale;
        put(k * os, k, static_cast<int32_t>((y + kRint) - kRint));
    }
    return faults;
}

#define WAVEMINT_CLONES __attribute__((target_clones("avx2", "default")))

// Plain codes: in strides 1 and 2 (complex samples' parts), out strides 1
// and 2 (interleaved I/Q), anything else through the runtime stride.
#define WAVEMINT_PLAIN_KERNEL(NAME, IS, OS, In, Out)                                          \
    WAVEMINT_CLONES uint64_t NAME(const In* __restrict x, size_t is, size_t n,                \
                                  const CodeFormat& f, Out* __restrict out, size_t os) {     \
        return convert<IS, OS>(x, is, n, f, os, [out](size_t at, size_t, int32_t c) {         \
            out[at] = static_cast<Out>(c);                                                    \
        });                                                                                   \
    }
#define WAVEMINT_PLAIN_KERNELS(In, Out, tag)             \
    WAVEMINT_PLAIN_KERNEL(plain_11_##tag, 1, 1, In, Out) \
    WAVEMINT_PLAIN_KERNEL(plain_21_##tag, 2, 1, In, Out) \
    WAVEMINT_PLAIN_KERNEL(plain_12_##tag, 1, 2, In, Out) \
    WAVEMINT_PLAIN_KERNEL(plain_22_##tag, 2, 2, In, Out) \
    WAVEMINT_PLAIN_KERNEL(plain_any_##tag, 0, 0, In, Out)

WAVEMINT_PLAIN_KERNELS(float, int8_t, f8)
WAVEMINT_PLAIN_KERNELS(float, int16_t, f16)

// Floats to codes of at most 16 bits through FloatRange.
#define WAVEMINT_FAST_KERNEL(NAME, IS, OS, Out)                                               \
    WAVEMINT_CLONES uint64_t NAME(const float* __restrict x, size_t is, size_t n,             \
                                  double scale, FloatRange r, Out* __restrict out, size_t os) { \
        return convert_float<IS, OS>(x, is, n, scale, r, os, [out](size_t at, size_t, int32_t c) { \
            out[at] = static_cast<Out>(c);                                                    \
        });                                                                                   \
    }
WAVEMINT_FAST_KERNEL(fast_11_f8, 1, 1, int8_t)
WAVEMINT_FAST_KERNEL(fast_21_f8, 2, 1, int8_t)
WAVEMINT_FAST_KERNEL(fast_12_f8, 1, 2, int8_t)
WAVEMINT_FAST_KERNEL(fast_22_f8, 2, 2, int8_t)
WAVEMINT_FAST_KERNEL(fast_11_f16, 1, 1, int16_t)
WAVEMINT_FAST_KERNEL(fast_21_f16, 2, 1, int16_t)
WAVEMINT_FAST_KERNEL(fast_12_f16, 1, 2, int16_t)
WAVEMINT_FAST_KERNEL(fast_22_f16, 2, 2, int16_t)
#undef WAVEMINT_FAST_KERNEL
WAVEMINT_PLAIN_KERNELS(float, int32_t, f32)
WAVEMINT_PLAIN_KERNELS(double, int8_t, d8)
WAVEMINT_PLAIN_KERNELS(double, int16_t, d16)
WAVEMINT_PLAIN_KERNELS(double, int32_t, d32)

// 16-bit words: (code - offset) shifted left, markers below. The shift is
// done on the unsigned value, so a negative code keeps its two's-complement
// bits.
#define WAVEMINT_WORD_KERNEL(NAME, IS, OS, In)                                                \
    WAVEMINT_CLONES uint64_t NAME(const In* __restrict x, size_t is, size_t n,                \
                                  const CodeFormat& f, uint32_t offset, unsigned shift,       \
                                  const uint8_t* __restrict marks, uint16_t* __restrict out,  \
                                  size_t os) {                                                \
        if (!marks)                                                                           \
            return convert<IS, OS>(x, is, n, f, os, [=](size_t at, size_t, int32_t c) {       \
                out[at] = static_cast<uint16_t>((static_cast<uint32_t>(c) - offset) << shift); \
            });                                                                               \
        return convert<IS, OS>(x, is, n, f, os, [=](size_t at, size_t k, int32_t c) {         \
            out[at] = static_cast<uint16_t>(((static_cast<uint32_t>(c) - offset) << shift) |  \
                                            marks[k]);                                        \
        });                                                                                   \
    }
#define WAVEMINT_WORD_KERNELS(In, tag)             \
    WAVEMINT_WORD_KERNEL(words_11_##tag, 1, 1, In) \
    WAVEMINT_WORD_KERNEL(words_22_##tag, 2, 2, In) \
    WAVEMINT_WORD_KERNEL(words_any_##tag, 0, 0, In)

WAVEMINT_WORD_KERNELS(float, f)
WAVEMINT_WORD_KERNELS(double, d)

#undef WAVEMINT_WORD_KERNELS
#undef WAVEMINT_WORD_KERNEL
#undef WAVEMINT_PLAIN_KERNELS
#undef WAVEMINT_PLAIN_KERNEL
#undef WAVEMINT_CLONES

// Clipped and NaN samples counted apart, and the first of each: the scalar
// pass that runs only when a conversion met any.
template <class In>
void classify(const In* x, size_t is, size_t n, const CodeFormat& f, CodeCounts* counts,
              CodeFaults* first) {
    const double lowest = f.low - 0.5, beyond = f.high + 0.5;
    for (size_t k = 0; k < n; ++k) {
        const double y = static_cast<double>(x[k * is]) * f.scale;
        if (y != y) {
            if (counts) ++counts->nan;
            if (first && first->first_nan == n) first->first_nan = k;
        } else if (!(y >= lowest && y < beyond)) {
            if (counts) ++counts->clipped;
            if (first && first->first_clipped == n) first->first_clipped = k;
        }
        if (!counts && first->first_nan < n && first->first_clipped < n) return;
    }
}

// Runs kernel(x, n, out, first sample index) over chunks of at most kChunk
// samples; if any sample was clipped or NaN, counts them apart.
template <class In, class Out, class Kernel>
CodeCounts chunked(const In* x, size_t is, size_t n, const CodeFormat& f, Out* out, size_t os,
                   Kernel kernel) {
    uint64_t faults = 0;
    for (size_t b = 0; b < n; b += kChunk) {
        const size_t m = (n - b < kChunk) ? n - b : kChunk;
        faults += kernel(x + b * is, m, out + b * os, b);
    }
    CodeCounts counts;
    if (faults) classify(x, is, n, f, &counts, nullptr);
    return counts;
}

}  // namespace

namespace {

// FloatRange for a format: the smallest floats whose products reach
// low - 1/2 and high + 1/2, found from the quotient by stepping a few floats
// (the quotient is within an ulp or two of the threshold), and checked.
// Unusable (the double kernel runs) for codes beyond 16 bits, where one
// float step can span more than a code, and wherever a check fails.
FloatRange float_range(const CodeFormat& f) {
    FloatRange r{0.0f, 0.0f, 0.0f, false};
    if (f.high > 32767 || !(f.scale > 0.0) || !std::isfinite(f.scale)) return r;
    auto reaches = [&](float v, double bound) { return static_cast<double>(v) * f.scale >= bound; };
    bool ok = true;
    auto first_reaching = [&](double bound) {
        float v = static_cast<float>(bound / f.scale);
        if (!std::isfinite(v)) {
            ok = false;
            return v;
        }
        for (int i = 0; i < 64 && reaches(v, bound); ++i) v = std::nextafter(v, -INFINITY);
        for (int i = 0; i < 128 && !reaches(v, bound); ++i) v = std::nextafter(v, INFINITY);
        ok = ok && std::isfinite(v) && reaches(v, bound) &&
             !reaches(std::nextafter(v, -INFINITY), bound);
        return v;
    };
    r.lo = first_reaching(f.low - 0.5);
    r.hi = first_reaching(f.high + 0.5);
    r.below_hi = std::nextafter(r.hi, -INFINITY);
    r.usable = ok && r.lo < r.hi && code_of(r.lo, f) == f.low && code_of(r.below_hi, f) == f.high;
    return r;
}

}  // namespace

#define WAVEMINT_DISPATCH(In, Out, tag)                                                        \
    CodeCounts to_codes(const In* x, size_t is, size_t n, const CodeFormat& f, Out* out,       \
                        size_t os) {                                                           \
        return chunked(x, is, n, f, out, os, [&](const In* xc, size_t m, Out* oc, size_t) {    \
            if (is == 1 && os == 1) return plain_11_##tag(xc, is, m, f, oc, os);               \
            if (is == 2 && os == 1) return plain_21_##tag(xc, is, m, f, oc, os);               \
            if (is == 1 && os == 2) return plain_12_##tag(xc, is, m, f, oc, os);               \
            if (is == 2 && os == 2) return plain_22_##tag(xc, is, m, f, oc, os);               \
            return plain_any_##tag(xc, is, m, f, oc, os);                                      \
        });                                                                                    \
    }
WAVEMINT_DISPATCH(float, int32_t, f32)
WAVEMINT_DISPATCH(double, int8_t, d8)
WAVEMINT_DISPATCH(double, int16_t, d16)
WAVEMINT_DISPATCH(double, int32_t, d32)
#undef WAVEMINT_DISPATCH

// Floats to 8- and 16-bit codes: through FloatRange where it is usable.
#define WAVEMINT_FLOAT_DISPATCH(Out, tag, FAST_11, FAST_21, FAST_12, FAST_22)                  \
    CodeCounts to_codes(const float* x, size_t is, size_t n, const CodeFormat& f, Out* out,    \
                        size_t os) {                                                           \
        const FloatRange r = float_range(f);                                                   \
        return chunked(x, is, n, f, out, os, [&](const float* xc, size_t m, Out* oc, size_t) { \
            if (r.usable) {                                                                    \
                if (is == 1 && os == 1) return FAST_11(xc, is, m, f.scale, r, oc, os);         \
                if (is == 2 && os == 1) return FAST_21(xc, is, m, f.scale, r, oc, os);         \
                if (is == 1 && os == 2) return FAST_12(xc, is, m, f.scale, r, oc, os);         \
                if (is == 2 && os == 2) return FAST_22(xc, is, m, f.scale, r, oc, os);         \
            }                                                                                  \
            if (is == 1 && os == 1) return plain_11_##tag(xc, is, m, f, oc, os);               \
            if (is == 2 && os == 1) return plain_21_##tag(xc, is, m, f, oc, os);               \
            if (is == 1 && os == 2) return plain_12_##tag(xc, is, m, f, oc, os);               \
            if (is == 2 && os == 2) return plain_22_##tag(xc, is, m, f, oc, os);               \
            return plain_any_##tag(xc, is, m, f, oc, os);                                      \
        });                                                                                    \
    }
WAVEMINT_FLOAT_DISPATCH(int8_t, f8, fast_11_f8, fast_21_f8, fast_12_f8, fast_22_f8)
WAVEMINT_FLOAT_DISPATCH(int16_t, f16, fast_11_f16, fast_21_f16, fast_12_f16, fast_22_f16)
#undef WAVEMINT_FLOAT_DISPATCH

#define WAVEMINT_WORDS(In, tag)                                                                \
    CodeCounts to_words(const In* x, size_t is, size_t n, const CodeFormat& f,                 \
                        const WordLayout& layout, uint16_t* out, size_t os) {                  \
        const uint32_t offset = layout.offset_binary ? static_cast<uint32_t>(f.low) : 0u;      \
        return chunked(x, is, n, f, out, os,                                                   \
                       [&](const In* xc, size_t m, uint16_t* oc, size_t b) {                   \
                           const uint8_t* marks = layout.markers ? layout.markers + b : nullptr; \
                           if (is == 1 && os == 1)                                             \
                               return words_11_##tag(xc, is, m, f, offset, layout.shift,       \
                                                     marks, oc, os);                           \
                           if (is == 2 && os == 2)                                             \
                               return words_22_##tag(xc, is, m, f, offset, layout.shift,       \
                                                     marks, oc, os);                           \
                           return words_any_##tag(xc, is, m, f, offset, layout.shift, marks,   \
                                                  oc, os);                                     \
                       });                                                                     \
    }
WAVEMINT_WORDS(float, f)
WAVEMINT_WORDS(double, d)
#undef WAVEMINT_WORDS

CodeFaults find_code_faults(const float* x, size_t is, size_t n, const CodeFormat& f) {
    CodeFaults first{n, n};
    classify(x, is, n, f, nullptr, &first);
    return first;
}
CodeFaults find_code_faults(const double* x, size_t is, size_t n, const CodeFormat& f) {
    CodeFaults first{n, n};
    classify(x, is, n, f, nullptr, &first);
    return first;
}

int32_t code_of(double x, const CodeFormat& f) {
    const double y = x * f.scale;
    if (std::isnan(y)) return f.low;
    const double r = std::nearbyint(y);
    if (r < f.low) return f.low;
    if (r > f.high) return f.high;
    return static_cast<int32_t>(r);
}

}  // namespace wavemint
