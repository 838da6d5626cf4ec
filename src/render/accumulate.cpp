#include "render/accumulate.h"

#include "core/complex_math.h"

namespace wavemint {

namespace {

// Multi-versioned: the dynamic loader picks the AVX2 clone where the CPU has
// it. Neither clone may contract products into FMA (-ffp-contract=off).
#define WAVEMINT_CLONES __attribute__((target_clones("avx2", "default")))

WAVEMINT_CLONES void add_real(float* __restrict out, const float* __restrict src, float s,
                              size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = src[j] * s + out[j];
}

WAVEMINT_CLONES void add_real_factor(float* __restrict out, const float* __restrict src,
                                     const float* __restrict f, float s, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = f[j] * (src[j] * s) + out[j];
}

// Complex samples as interleaved (re, im) floats; products written out.
WAVEMINT_CLONES void add_complex(float* __restrict out, const float* __restrict src, float c,
                                 float d, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        const float a = src[2 * j], b = src[2 * j + 1];
        const float re = a * c - b * d;
        const float im = a * d + b * c;
        out[2 * j] = re + out[2 * j];
        out[2 * j + 1] = im + out[2 * j + 1];
    }
}

WAVEMINT_CLONES void add_complex_factor(float* __restrict out, const float* __restrict src,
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

#undef WAVEMINT_CLONES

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
}  // namespace

void store_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                  size_t n) {
    store(out, src, scale, f, nf, n);
}

void store_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f, size_t nf,
                  size_t n) {
    store(out, src, scale, f, nf, n);
}

}  // namespace wavemint
