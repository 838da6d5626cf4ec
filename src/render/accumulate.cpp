#include "render/accumulate.h"

#include "core/cpu_clones.h"

#if WAVEMINT_X86_CLONES
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/complex_math.h"
#include "core/placement.h"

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

// Samples go through two factor tables or more in blocks of this many, kept
// on the stack (1 or 2 KiB, within the first-level cache), each factor applied
// to the whole block in turn so that the inner loops stay simple enough to
// vectorise while every element sees its operations in order.
constexpr size_t kBlock = 256;

// Samples times the scale, then times each factor table, added to out (or,
// with Store, written): any number of factor tables, block by block.
template <bool Store, class T>
void through_blocks(T* out, const T* src, T scale, const T* const* f, size_t nf, size_t n) {
    T tmp[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = (n - b < kBlock) ? n - b : kBlock;
        for (size_t j = 0; j < m; ++j) tmp[j] = mul_value(src[b + j], scale);
        for (size_t k = 0; k < nf; ++k)
            for (size_t j = 0; j < m; ++j) tmp[j] = mul_value(f[k][b + j], tmp[j]);
        for (size_t j = 0; j < m; ++j) out[b + j] = Store ? tmp[j] : tmp[j] + out[b + j];
    }
}

void accumulate_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                       size_t n) {
    if (nf == 0) return add_real(out, src, scale, n);
    if (nf == 1) return add_real_factor(out, src, f[0], scale, n);
    through_blocks<false>(out, src, scale, f, nf, n);
}

void accumulate_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f,
                       size_t nf, size_t n) {
    float* o = reinterpret_cast<float*>(out);
    const float* s = reinterpret_cast<const float*>(src);
    if (nf == 0) return add_complex(o, s, scale.real(), scale.imag(), n);
    if (nf == 1)
        return add_complex_factor(o, s, reinterpret_cast<const float*>(f[0]), scale.real(),
                                  scale.imag(), n);
    through_blocks<false>(out, src, scale, f, nf, n);
}

// The single envelope's common cases written in one pass: its samples times
// the scale, and times one factor table (the same products as through_blocks').
WAVEMINT_CLONES void store_complex(cfloat* __restrict out, const cfloat* __restrict src,
                                   cfloat scale, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = cmul(src[j], scale);
}
WAVEMINT_CLONES void store_complex_factor(cfloat* __restrict out, const cfloat* __restrict src,
                                          const cfloat* __restrict f, cfloat scale, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = cmul(f[j], cmul(src[j], scale));
}

void store_scaled(float* out, const float* src, float scale, const float* const* f, size_t nf,
                  size_t n) {
    through_blocks<true>(out, src, scale, f, nf, n);
}

void store_scaled(cfloat* out, const cfloat* src, cfloat scale, const cfloat* const* f, size_t nf,
                  size_t n) {
    if (nf == 0) return store_complex(out, src, scale, n);
    if (nf == 1) return store_complex_factor(out, src, f[0], scale, n);
    through_blocks<true>(out, src, scale, f, nf, n);
}

// The factor tables of one term: up to this many without a heap buffer (a
// term of a graph built by the operators has at most a mix or two).
constexpr uint32_t kInlineFactors = 4;

// Adds (or, with `store`, writes) samples [skip, skip + count) of term t at
// out; false when the term is not finished.
template <class T>
inline __attribute__((always_inline)) bool add_term(const Plan<T>& plan, const Placed<T>& t,
                                                    size_t skip, size_t count, T* out,
                                                    std::vector<const T*>& more,
                                                    bool store = false) {
    const T* data = plan.source_data[t.source];
    if (!data) return false;
    const Source<T>& src = plan.sources[t.source];
    const T* few[kInlineFactors] = {};
    const T** factors = few;
    if (src.nf > kInlineFactors) {
        if (more.size() < src.nf) more.resize(src.nf);
        factors = more.data();
    }
    if constexpr (kComplex<T>) {
        for (uint32_t i = 0; i < src.nf; ++i) {
            const cfloat* f = plan.factor_data[src.factor_at + i];
            if (!f) return false;
            factors[i] = f + skip;
        }
    }
    if (store) store_scaled(out, data + skip, t.scale, factors, src.nf, count);
    else accumulate_scaled(out, data + skip, t.scale, factors, src.nf, count);
    return true;
}

int64_t end_of(const OutputWindow& w) { return w.offset + static_cast<int64_t>(w.length); }

// The zeros of an unwritten output range [base, end) (rendering indices,
// element 0 at `out`), written just ahead of the terms: [base, mark) holds
// its samples so far, and before a term adds up to `to`, [mark, to) is zeroed.
// Terms come in term order, not by place, so a term may start before the
// mark; its part below the mark then adds to what is there, as it would in
// a zeroed output.
template <class T>
struct ZerosAhead {
    T* out;
    int64_t base, mark, end;
    bool active;

    void cover(int64_t to) {
        if (!active || to <= mark) return;
        std::memset(static_cast<void*>(out + (mark - base)), 0,
                    static_cast<size_t>(to - mark) * sizeof(T));
        mark = to;
    }
    void finish() { cover(end); }
};

// Term t's samples within the window, as rendering indices.
template <class T>
TermClip clip_to_window(const Plan<T>& plan, const Placed<T>& t, const OutputWindow& w, double dt) {
    return clip_term(term_position(t.start, w.t0, dt), plan.len(t), static_cast<int64_t>(w.size),
                     w.offset, end_of(w));
}

template <class T>
void accumulate_here(RenderPass& pass, const Plan<T>& plan, const OutputWindow& w, T* out,
                     bool out_zeroed) {
    std::vector<const T*> factors;
    uint64_t added = 0;
    ZerosAhead<T> zeros{out, w.offset, w.offset, end_of(w), !out_zeroed};
    for (const Placed<T>& t : plan.terms) {
        const TermClip c = clip_to_window(plan, t, w, pass.dt);
        pass.check_interrupt(1 + c.count());  // the term placed, its samples added
        if (c.empty()) continue;
        zeros.cover(c.to);
        if (add_term(plan, t, c.skip, c.count(), out + (c.from - w.offset), factors))
            added += c.count();
    }
    zeros.finish();
    pass.work.samples_accumulated += added;
}

// Every range scans all the terms' clips (computed in parallel first): a
// few compares per term and range, where sorting the terms into ranges would
// be a pass on one thread. Each thread is the first to touch its range of
// the output, so the kernel zeroes those pages on that thread.
template <class T>
void accumulate_in_ranges(RenderPass& pass, const Plan<T>& plan, const OutputWindow& w, T* out,
                          size_t ranges, bool out_zeroed) {
    const size_t terms = plan.terms.size();
    std::vector<TermClip> clip(terms);
    pass.threads().for_ranges(terms, pass.limits.term_grain, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) clip[i] = clip_to_window(plan, plan.terms[i], w, pass.dt);
    });
    auto edge = [&](size_t r) { return w.offset + static_cast<int64_t>(r * w.length / ranges); };
    std::vector<uint64_t> added(ranges, 0);
    pass.threads().run(ranges, [&](size_t r) {
        const int64_t range_lo = edge(r), range_hi = edge(r + 1);
        std::vector<const T*> factors;
        ZerosAhead<T> zeros{out + (range_lo - w.offset), range_lo, range_lo, range_hi,
                            !out_zeroed};
        for (size_t i = 0; i < terms; ++i) {
            const TermClip& c = clip[i];
            const int64_t lo = std::max(c.from, range_lo), hi = std::min(c.to, range_hi);
            pass.check_interrupt(1 + static_cast<uint64_t>(std::max<int64_t>(hi - lo, 0)));
            if (lo >= hi) continue;
            zeros.cover(hi);
            const size_t skip = c.skip + static_cast<size_t>(lo - c.from);
            const size_t count = static_cast<size_t>(hi - lo);
            if (add_term(plan, plan.terms[i], skip, count, out + (lo - w.offset), factors))
                added[r] += count;
        }
        zeros.finish();
    });
    for (uint64_t a : added) pass.work.samples_accumulated += a;
}

// Ranges of the output per thread: two, so that a thread done early takes
// another.
constexpr size_t kOutputRangesPerThread = 2;

}  // namespace

template <class T>
void accumulate_plan(RenderPass& pass, const Plan<T>& plan, const OutputWindow& window, T* out,
                     bool out_zeroed) {
    const size_t ranges = std::min(kOutputRangesPerThread * pass.thread_count(),
                                   window.length / pass.limits.sample_grain);
    if (pass.thread_count() == 1 || ranges < 2)
        return accumulate_here(pass, plan, window, out, out_zeroed);
    accumulate_in_ranges(pass, plan, window, out, ranges, out_zeroed);
}

template <class T>
void write_single_term(RenderPass& pass, const Plan<T>& plan, const OutputWindow& window, T* out) {
    const Placed<T>& t = plan.terms[0];
    const TermClip c = clip_to_window(plan, t, window, pass.dt);
    std::vector<const T*> factors;
    if (!c.empty() && add_term(plan, t, c.skip, c.count(), out + (c.from - window.offset), factors, true))
        pass.work.samples_accumulated += c.count();
}

template void accumulate_plan(RenderPass&, const Plan<float>&, const OutputWindow&, float*, bool);
template void accumulate_plan(RenderPass&, const Plan<cfloat>&, const OutputWindow&, cfloat*,
                              bool);
template void write_single_term(RenderPass&, const Plan<float>&, const OutputWindow&, float*);
template void write_single_term(RenderPass&, const Plan<cfloat>&, const OutputWindow&, cfloat*);

}  // namespace wavemint
