// Checks the DAC code kernels (src/export) against their definition, code
// for code: rint of the double product, halves to even, clamped; counts of
// clipped and NaN samples; word layouts; rows and window placement. Covers
// every stride and output type the kernels specialise, every bit width, the
// values whose products are exactly halfway between two codes and the floats
// next to them, the float thresholds of the fast path, and random samples.
// Prints the number of samples checked; exits non-zero on a difference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "export/dac_codes.h"
#include "export/sample_rows.h"

using namespace wavemint;

namespace {

long checked = 0, bad = 0;

void report(const char* what, double x, const CodeFormat& f, long got, long want) {
    if (++bad <= 20)
        std::printf("DIFFERENT (%s) x=%.17g scale=%.17g bits=[%d,%d]: got %ld, want %ld\n", what,
                    x, f.scale, f.low, f.high, got, want);
}

CodeFormat format(int bits, double full_scale) {
    const int64_t top = (int64_t(1) << (bits - 1)) - 1;
    return {static_cast<double>(top) / full_scale, static_cast<int32_t>(-top - 1),
            static_cast<int32_t>(top)};
}

// The reference counts of a block of samples.
CodeCounts reference_counts(const std::vector<double>& x, const CodeFormat& f) {
    CodeCounts c;
    for (double v : x) {
        const double y = v * f.scale;
        if (std::isnan(y)) ++c.nan;
        else {
            const double r = std::nearbyint(y);
            if (r < f.low || r > f.high) ++c.clipped;
        }
    }
    return c;
}

template <class In, class Out>
void check_codes(const std::vector<In>& samples, const CodeFormat& f, size_t is, size_t os,
                 const char* what) {
    const size_t n = samples.size() / is;
    std::vector<Out> out(n * os + 1, Out(99));
    const CodeCounts c = to_codes(samples.data(), is, n, f, out.data(), os);
    std::vector<double> taken;
    for (size_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(samples[k * is]);
        taken.push_back(x);
        ++checked;
        if (std::isnan(x)) continue;  // its code is unspecified; it is counted
        const long want = code_of(x, f), got = out[k * os];
        if (got != want) report(what, x, f, got, want);
        if (os == 2 && out[k * os + 1] != Out(99)) report("gap written", x, f, out[k * os + 1], 99);
    }
    const CodeCounts r = reference_counts(taken, f);
    if (c.clipped != r.clipped || c.nan != r.nan) {
        ++bad;
        std::printf("COUNTS (%s) bits=[%d,%d]: clipped %zu nan %zu, want %zu %zu\n", what, f.low,
                    f.high, c.clipped, c.nan, r.clipped, r.nan);
    }
    const CodeFaults first = find_code_faults(samples.data(), is, n, f);
    size_t want_clip = n, want_nan = n;
    for (size_t k = 0; k < n; ++k) {
        const double y = taken[k] * f.scale;
        if (std::isnan(y)) {
            if (want_nan == n) want_nan = k;
        } else if (std::nearbyint(y) < f.low || std::nearbyint(y) > f.high) {
            if (want_clip == n) want_clip = k;
        }
    }
    if (first.first_clipped != want_clip || first.first_nan != want_nan) {
        ++bad;
        std::printf("FIRST FAULTS (%s): %zu %zu, want %zu %zu\n", what, first.first_clipped,
                    first.first_nan, want_clip, want_nan);
    }
}

// Samples of a format: its ties (products exactly halfway between codes)
// and the floats next to them, values at and beyond full scale, zeros, NaN
// and infinities, and uniform values over 1.3 times full scale.
std::vector<float> hard_floats(const CodeFormat& f, std::mt19937_64& rng, size_t random) {
    std::vector<float> v;
    const long low = f.low, high = f.high;
    for (long k = low - 2; k <= high + 2; k += (high > 300 ? (high / 97) | 1 : 1)) {
        const double tie = (k + 0.5) / f.scale;
        float x = static_cast<float>(tie);
        for (int i = 0; i < 3; ++i) x = std::nextafter(x, -INFINITY);
        for (int i = 0; i < 7; ++i, x = std::nextafter(x, INFINITY)) v.push_back(x);
    }
    for (double edge : {double(f.low) - 0.5, double(f.high) + 0.5, double(f.low), double(f.high)}) {
        float x = static_cast<float>(edge / f.scale);
        for (int i = 0; i < 4; ++i) x = std::nextafter(x, -INFINITY);
        for (int i = 0; i < 9; ++i, x = std::nextafter(x, INFINITY)) v.push_back(x);
    }
    for (float x : {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()})
        v.push_back(x);
    std::uniform_real_distribution<double> u(-1.3, 1.3);
    const double fs = f.high / f.scale;
    for (size_t i = 0; i < random; ++i) v.push_back(static_cast<float>(u(rng) * fs));
    // About 7 in 10^4 uniform floats have a float32 product on a tie that
    // their double product misses (x = 0.86857206f at 32767 codes): keep it.
    v.push_back(0.8685720562934875f * static_cast<float>(fs));
    return v;
}

template <class Out>
void check_format(const CodeFormat& f, std::mt19937_64& rng, size_t random, bool with_nan) {
    std::vector<float> v = hard_floats(f, rng, random);
    if (with_nan) v.insert(v.begin() + static_cast<long>(v.size() / 2), std::nanf(""));
    std::vector<double> d(v.begin(), v.end());
    // Every layout of the input and output: strides 1 and 2, and 3 (the
    // generic loop), in floats and in doubles.
    for (size_t is : {1, 2, 3}) {
        std::vector<float> strided(v.size() * is, 7.0f);
        std::vector<double> strided_d(v.size() * is, 7.0);
        for (size_t k = 0; k < v.size(); ++k) {
            strided[k * is] = v[k];
            strided_d[k * is] = d[k];
        }
        for (size_t os : {1, 2, 3}) {
            check_codes<float, Out>(strided, f, is, os, "float");
            check_codes<double, Out>(strided_d, f, is, os, "double");
        }
    }
    // Lengths around the vector widths, for the loops' tails.
    for (size_t n = 0; n < 40; ++n) {
        std::vector<float> head(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
        check_codes<float, Out>(head, f, 1, 1, "short");
    }
}

void check_words(std::mt19937_64& rng) {
    for (int bits : {8, 12, 14, 16}) {
        for (bool offset : {false, true}) {
            const CodeFormat f = format(bits, 0.9);
            std::vector<float> v = hard_floats(f, rng, 2000);
            std::vector<uint8_t> marks(v.size());
            const unsigned shift = 16u - static_cast<unsigned>(bits);
            for (size_t k = 0; k < v.size(); ++k)
                marks[k] = shift ? static_cast<uint8_t>(rng() % (1u << shift)) : 0;
            std::vector<uint16_t> out(v.size());
            WordLayout layout;
            layout.shift = shift;
            layout.offset_binary = offset;
            layout.markers = shift ? marks.data() : nullptr;
            to_words(v.data(), 1, v.size(), f, layout, out.data(), 1);
            for (size_t k = 0; k < v.size(); ++k) {
                ++checked;
                if (std::isnan(v[k])) continue;
                const long code = code_of(v[k], f);
                const long value = offset ? code - f.low : code;
                const uint16_t want = static_cast<uint16_t>(
                    (static_cast<uint32_t>(value) << shift) | (shift ? marks[k] : 0));
                if (out[k] != want) report(offset ? "offset word" : "word", v[k], f, out[k], want);
            }
        }
    }
}

void check_rows() {
    // Two complex pieces, one copied into two rows, codes of their parts.
    const size_t n = 37;
    std::vector<float> a(2 * 10), b(2 * 5);
    for (size_t k = 0; k < a.size(); ++k) a[k] = 0.1f * static_cast<float>(k) - 0.7f;
    for (size_t k = 0; k < b.size(); ++k) b[k] = -0.05f * static_cast<float>(k);
    const size_t rows_a[] = {0, 2}, rows_b[] = {3};
    const std::vector<RowPiece> pieces = {{a.data(), 10, 4, rows_a, 2}, {b.data(), 5, 32, rows_b, 1}};
    const CodeFormat f = format(16, 1.0);
    for (PiecePart part : {PiecePart::Real, PiecePart::Imag}) {
        std::vector<int16_t> out(4 * n, 99);
        fill_code_rows(out.data(), 4, n, pieces, true, part, f);
        std::vector<float> wave(4 * n, 99.0f);
        fill_rows(wave.data(), 4, n, pieces, true, part);
        const size_t at = part == PiecePart::Imag ? 1 : 0;
        for (size_t r = 0; r < 4; ++r)
            for (size_t j = 0; j < n; ++j) {
                float want = 0.0f;
                if ((r == 0 || r == 2) && j >= 4 && j < 14) want = a[2 * (j - 4) + at];
                if (r == 3 && j >= 32) want = b[2 * (j - 32) + at];
                ++checked;
                if (wave[r * n + j] != want || out[r * n + j] != code_of(want, f))
                    report("rows", want, f, out[r * n + j], code_of(want, f));
            }
    }
    // A window: the middle of a complex source, its edges cut, split.
    std::vector<float> re(8), im(8);
    place_window(a.data(), 10, true, -3, 8, re.data(), im.data());
    for (size_t j = 0; j < 8; ++j) {
        ++checked;
        const float wr = j + 3 < 10 ? a[2 * (j + 3)] : 0.0f;
        const float wi = j + 3 < 10 ? a[2 * (j + 3) + 1] : 0.0f;
        if (re[j] != wr || im[j] != wi) report("window", re[j], f, 0, 0);
    }
    place_window(a.data(), 10, true, 5, 8, re.data(), im.data());
    for (size_t j = 0; j < 8; ++j) {
        ++checked;
        const float wr = j >= 5 ? a[2 * (j - 5)] : 0.0f, wi = j >= 5 ? a[2 * (j - 5) + 1] : 0.0f;
        if (re[j] != wr || im[j] != wi) report("window pad", re[j], f, 0, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t random = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 20000;
    std::mt19937_64 rng(20260026);
    for (int bits = 2; bits <= 32; ++bits)
        for (double fs : {1.0, 0.8, 3.0, 1e-6, 1e30}) {
            const CodeFormat f = format(bits, fs);
            const bool nan = bits % 3 == 0;
            if (bits <= 8) check_format<int8_t>(f, rng, random / 8, nan);
            else if (bits <= 16) check_format<int16_t>(f, rng, random, nan);
            else check_format<int32_t>(f, rng, random / 8, nan);
        }
    check_words(rng);
    check_rows();
    std::printf("%ld samples checked, %ld different\n", checked, bad);
    return bad ? 1 : 0;
}
