#include "render/accumulate.h"

#include "core/complex_math.h"
#include "core/cpu_clones.h"

#if WAVEMINT_X86_CLONES
#include <immintrin.h>
#endif

namespace wavemint {

namespace {

// Multi-versioned: the dynamic loader picks the AVX2 clone where the CPU has
// it. Neither clone may contract products into FMA (-ffp-contract=off).

WAVEMINT_CLONES void add_real(float* __restrict out, const float* __restrict src, float s,
                              size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = src[j] * s + out[j];
}

WAVEMINT_CLONES void add_real_factor(float* __restrict out, const float* __restrict src,
                                     const float* __restrict f, float s, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = f[j] * (src[j] * s) + out[j];
}

// Complex samples as interleaved (re, im) floats; products written out.
// Each has a baseline version and an AVX2 one (function multi-versioning:
// the loader picks by CPU); the AVX2 one forms the same products and sums in
// the same order, four samples at a time (a*d + b*c is b*c + a*d: addition
// is commutative in IEEE arithmetic, so the bits are the same).
WAVEMINT_BASELINE void add_complex(float* __restrict out, const float* __restrict src, float c,
                                   float d, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        const float a = src[2 * j], b = src[2 * j + 1];
        const float re = a * c - b * d;
        const float im = a * d + b * c;
        out[2 * j] = re + out[2 * j];
        out[2 * j + 1] = im + out[2 * j + 1];
    }
}

WAVEMINT_BASELINE void add_complex_factor(float* __restrict out, const float* __restrict src,
                                          const float* __restrict f, float c, float d, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        const float a = src[2 * j], b = src[2 * j + 1];
        const float vr = a * c - b * d;
        const float vi = a * d + b * c;
        const float p = f[2 * j], q = f[2 * j + 1];
        const float re = p * vr - q * vi;
        const float im = p * vi + q * vr;
        out[2 * j] = re + out[2 * j];
        out[2 * j + 1] = im + out[2 * j + 1];
    }
}

#if WAVEMINT_X86_CLONES
// x * (c + id) for four interleaved complex samples: (ac - bd, bc + ad).
__attribute__((target("avx2"))) inline __m256 times(__m256 x, __m256 c, __m256 d) {
    const __m256 swapped = _mm256_permute_ps(x, 0xB1);
    return _mm256_addsub_ps(_mm256_mul_ps(x, c), _mm256_mul_ps(swapped, d));
}

__attribute__((target("avx2"))) void add_complex(float* __restrict out,
                                                 const float* __restrict src, float c, float d,
                                                 size_t n) {
    const __m256 cc = _mm256_set1_ps(c), dd = _mm256_set1_ps(d);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256 v = times(_mm256_loadu_ps(src + 2 * j), cc, dd);
        _mm256_storeu_ps(out + 2 * j, _mm256_add_ps(v, _mm256_loadu_ps(out + 2 * j)));
    }
    for (; j < n; ++j) {
        const float a = src[2 * j], b = src[2 * j + 1];
        out[2 * j] = (a * c - b * d) + out[2 * j];
        out[2 * j + 1] = (a * d + b * c) + out[2 * j + 1];
    }
}

__attribute__((target("avx2"))) void add_complex_factor(float* __restrict out,
                                                        const float* __restrict src,
                                                        const float* __restrict f, float c,
                                                        float d, size_t n) {
    const __m256 cc = _mm256_set1_ps(c), dd = _mm256_set1_ps(d);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        // v = src * scale; w = f * v, i.e. (p vr - q vi, p vi + q vr).
        const __m256 v = times(_mm256_loadu_ps(src + 2 * j), cc, dd);
        const __m256 w = times(_mm256_loadu_ps(f + 2 * j), _mm256_moveldup_ps(v),
                               _mm256_movehdup_ps(v));
        _mm256_storeu_ps(out + 2 * j, _mm256_add_ps(w, _mm256_loadu_ps(out + 2 * j)));
    }
    for (; j < n; ++j) {
        const float a = src[2 * j], b = src[2 * j + 1];
        const float vr = a * c - b * d;
        const float vi = a * d + b * c;
        const float p = f[2 * j], q = f[2 * j + 1];
        out[2 * j] = (p * vr - q * vi) + out[2 * j];
        out[2 * j + 1] = (p * vi + q * vr) + out[2 * j + 1];
    }
}
#endif  // WAVEMINT_X86_CLONES

}  // namespace

void accumulate_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                       size_t n) {
    if (nf == 0) return add_real(out, src, scale, n);
    if (nf == 1) return add_real_factor(out, src, f[0], scale, n);
    constexpr size_t kBlock = 256;
    float tmp[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = (n - b < kBlock) ? n - b : kBlock;
        for (size_t j = 0; j < m; ++j) tmp[j] = src[b + j] * scale;
        for (size_t k = 0; k < nf; ++k)
            for (size_t j = 0; j < m; ++j) tmp[j] = f[k][b + j] * tmp[j];
        for (size_t j = 0; j < m; ++j) out[b + j] = tmp[j] + out[b + j];
    }
}

void accumulate_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f,
                       size_t nf, size_t n) {
    float* o = reinterpret_cast<float*>(out);
    const float* s = reinterpret_cast<const float*>(src);
    if (nf == 0) return add_complex(o, s, scale.real(), scale.imag(), n);
    if (nf == 1)
        return add_complex_factor(o, s, reinterpret_cast<const float*>(f[0]), scale.real(),
                                  scale.imag(), n);
    constexpr size_t kBlock = 256;
    cfloat tmp[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = (n - b < kBlock) ? n - b : kBlock;
        for (size_t j = 0; j < m; ++j) tmp[j] = cmul(src[b + j], scale);
        for (size_t k = 0; k < nf; ++k)
            for (size_t j = 0; j < m; ++j) tmp[j] = cmul(f[k][b + j], tmp[j]);
        for (size_t j = 0; j < m; ++j) out[b + j] = tmp[j] + out[b + j];
    }
}

namespace {
template <class T>
void store(T* out, const T* src, T scale, const T* const* f, size_t nf, size_t n) {
    constexpr size_t kBlock = 256;
    T tmp[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = (n - b < kBlock) ? n - b : kBlock;
        for (size_t j = 0; j < m; ++j) tmp[j] = mul_value(src[b + j], scale);
        for (size_t k = 0; k < nf; ++k)
            for (size_t j = 0; j < m; ++j) tmp[j] = mul_value(f[k][b + j], tmp[j]);
        for (size_t j = 0; j < m; ++j) out[b + j] = tmp[j];
    }
}

// The single envelope's common cases written in one pass: its samples times
// the scale, and times one factor table (the same products as store's).
WAVEMINT_CLONES void store_complex(cfloat* __restrict out, const cfloat* __restrict src,
                                   cfloat scale, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = cmul(src[j], scale);
}
WAVEMINT_CLONES void store_complex_factor(cfloat* __restrict out, const cfloat* __restrict src,
                                          const cfloat* __restrict f, cfloat scale, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = cmul(f[j], cmul(src[j], scale));
}
}  // namespace

void store_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                  size_t n) {
    store(out, src, scale, f, nf, n);
}

void store_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f, size_t nf,
                  size_t n) {
    if (nf == 0) return store_complex(out, src, scale, n);
    if (nf == 1) return store_complex_factor(out, src, f[0], scale, n);
    store(out, src, scale, f, nf, n);
}

}  // namespace wavemint
