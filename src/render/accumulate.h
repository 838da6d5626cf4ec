#pragma once
#include <cstddef>

#include "core/complex_math.h"

namespace wavemint {

// out[j] = v + out[j] for j in [0, n), where v = src[j] * scale followed by
// v = f[0][j] * v, v = f[1][j] * v, ... for the `nf` factor tables: the
// element order of LazyArray::value_at, written as plain loops. Built for
// baseline x86-64 and for AVX2, chosen at load time; both give the same
// bits (no FMA, same operations in the same order per element).
void accumulate_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                       size_t n);
void accumulate_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f,
                       size_t nf, size_t n);

// The same values written instead of added: out[j] = v.
void store_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                  size_t n);
void store_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f, size_t nf,
                  size_t n);

}  // namespace wavemint
