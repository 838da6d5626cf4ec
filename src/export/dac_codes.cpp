#include "export/dac_codes.h"

#include <cmath>

#include "core/cpu_clones.h"

#if WAVEMINT_X86_CLONES
#include <immintrin.h>
#endif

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
WAVEMINT_FAST_KERNEL(fast_21_f16, 2, 1, int16_t)
WAVEMINT_FAST_KERNEL(fast_12_f16, 1, 2, int16_t)
WAVEMINT_FAST_KERNEL(fast_22_f16, 2, 2, int16_t)
#undef WAVEMINT_FAST_KERNEL

// Contiguous floats to contiguous int16 codes, the common export, written
// out with intrinsics (function multi-versioning: the loader picks the AVX2
// version where the CPU has it). The operations are convert_float's, in
// packed form: the float compare and clamp, the exact float-to-double
// conversion, one double product, and a conversion to int32 that rounds to
// nearest with halves to even (cvtpd2dq in the default rounding mode, the
// same rounding as the two additions of kRint). Both versions and the
// scalar tail give the same bits.
__attribute__((always_inline)) inline int16_t fast_one(float v, double scale, FloatRange r) {
    float c = v > r.lo ? v : r.lo;
    c = c < r.below_hi ? c : r.below_hi;
    const double y = static_cast<double>(c) * scale;
    return static_cast<int16_t>(static_cast<int32_t>((y + kRint) - kRint));
}

#if WAVEMINT_X86_CLONES
WAVEMINT_BASELINE uint64_t fast16_contiguous(const float* x, size_t n,
                                                              double scale, FloatRange r,
                                                              int16_t* out) {
    const __m128 lo = _mm_set1_ps(r.lo), hi = _mm_set1_ps(r.hi), top = _mm_set1_ps(r.below_hi);
    const __m128d s = _mm_set1_pd(scale);
    __m128i ok = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128 v0 = _mm_loadu_ps(x + k), v1 = _mm_loadu_ps(x + k + 4);
        ok = _mm_sub_epi32(ok, _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(v0, lo), _mm_cmplt_ps(v0, hi))));
        ok = _mm_sub_epi32(ok, _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(v1, lo), _mm_cmplt_ps(v1, hi))));
        // max(v, lo) takes lo for a NaN v; min(c, top) takes top only above it.
        const __m128 c0 = _mm_min_ps(_mm_max_ps(v0, lo), top);
        const __m128 c1 = _mm_min_ps(_mm_max_ps(v1, lo), top);
        const __m128i a = _mm_unpacklo_epi64(
            _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(c0), s)),
            _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c0, c0)), s)));
        const __m128i b = _mm_unpacklo_epi64(
            _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(c1), s)),
            _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c1, c1)), s)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), ok);
    uint64_t faults = k - (uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3]);
    for (; k < n; ++k) {
        faults += !((x[k] >= r.lo) & (x[k] < r.hi));
        out[k] = fast_one(x[k], scale, r);
    }
    return faults;
}

__attribute__((target("avx2"))) uint64_t fast16_contiguous(const float* x, size_t n,
                                                           double scale, FloatRange r,
                                                           int16_t* out) {
    const __m256 lo = _mm256_set1_ps(r.lo), hi = _mm256_set1_ps(r.hi),
                 top = _mm256_set1_ps(r.below_hi);
    const __m256d s = _mm256_set1_pd(scale);
    __m256i ok = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256 v0 = _mm256_loadu_ps(x + k), v1 = _mm256_loadu_ps(x + k + 8);
        ok = _mm256_sub_epi32(ok, _mm256_castps_si256(_mm256_and_ps(
                                      _mm256_cmp_ps(v0, lo, _CMP_GE_OQ), _mm256_cmp_ps(v0, hi, _CMP_LT_OQ))));
        ok = _mm256_sub_epi32(ok, _mm256_castps_si256(_mm256_and_ps(
                                      _mm256_cmp_ps(v1, lo, _CMP_GE_OQ), _mm256_cmp_ps(v1, hi, _CMP_LT_OQ))));
        const __m256 c0 = _mm256_min_ps(_mm256_max_ps(v0, lo), top);
        const __m256 c1 = _mm256_min_ps(_mm256_max_ps(v1, lo), top);
        const __m128i a0 = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(c0)), s));
        const __m128i a1 = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(c0, 1)), s));
        const __m128i b0 = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(c1)), s));
        const __m128i b1 = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(c1, 1)), s));
        // packs works within 128-bit lanes: from a = [a0 | b0] and
        // b = [a1 | b1] it makes [a0 a1 | b0 b1], samples 0-15 in order.
        const __m256i a = _mm256_set_m128i(b0, a0), b = _mm256_set_m128i(b1, a1);
        const __m256i packed = _mm256_packs_epi32(a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
    }
    uint32_t lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), ok);
    uint64_t faults = k;
    for (uint32_t v : lanes) faults -= v;
    for (; k < n; ++k) {
        faults += !((x[k] >= r.lo) & (x[k] < r.hi));
        out[k] = fast_one(x[k], scale, r);
    }
    return faults;
}
#else
// Elsewhere the portable loop, which the compiler vectorises for the
// target's baseline vector unit.
uint64_t fast16_contiguous(const float* x, size_t n, double scale, FloatRange r, int16_t* out) {
    uint64_t faults = 0;
    for (size_t k = 0; k < n; ++k) {
        faults += !((x[k] >= r.lo) & (x[k] < r.hi));
        out[k] = fast_one(x[k], scale, r);
    }
    return faults;
}
#endif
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
// The contiguous int16 case through the intrinsic kernel.
uint64_t fast_11_i16(const float* x, size_t, size_t n, double scale, FloatRange r, int16_t* out,
                     size_t) {
    return fast16_contiguous(x, n, scale, r, out);
}
WAVEMINT_FLOAT_DISPATCH(int16_t, f16, fast_11_i16, fast_21_f16, fast_12_f16, fast_22_f16)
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
