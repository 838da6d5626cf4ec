/*
 * Builds the rows of a sample matrix from pieces: each piece's samples land at a column offset in
 * one or more rows, and the rest of each row, as well as every row with no piece, is zeroed.
 * `fill_rows` copies floats, either whole complex pairs or one part of them. `fill_code_rows`
 * turns one part into DAC codes through `to_codes` and collects the clipped and NaN counts
 * together with the earliest faulty position. `assemble` validates all pieces with `covered_rows`
 * before it writes anything, converts each piece into its first row only, then copies that row to
 * the piece's other rows. `place_window` puts one source at a signed offset in an n-sample window,
 * optionally splitting complex pairs into separate real and imaginary outputs.
 */
#include "export/sample_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/cpu_clones.h"

namespace wavemint {

namespace {

// De-interleaves n complex pairs; the restrict pointers require that pairs, re and im do not
// overlap.
WAVEMINT_CLONES void split_pairs(const float* __restrict pairs, size_t n, float* __restrict re,
                                 float* __restrict im) {
    for (size_t k = 0; k < n; ++k) {
        re[k] = pairs[2 * k];
        im[k] = pairs[2 * k + 1];
    }
}
// Takes every second float; callers pass pairs + 1 to get the imaginary parts.
WAVEMINT_CLONES void take_part(const float* __restrict pairs, size_t n, float* __restrict out) {
    for (size_t k = 0; k < n; ++k) out[k] = pairs[2 * k];
}

// Checks the pieces against the rows and marks the rows they cover; each
// row takes at most one piece.
std::vector<bool> covered_rows(size_t rows, size_t n, const std::vector<RowPiece>& pieces) {
    std::vector<bool> covered(rows, false);
    for (const RowPiece& p : pieces) {
        // Written as length > n - offset so that offset + length cannot overflow; testing offset >
        // n first keeps n - offset from wrapping.
        if (p.offset > n || p.length > n - p.offset)
            throw std::invalid_argument("A piece does not fit its row.");
        for (size_t i = 0; i < p.row_count; ++i) {
            const size_t r = p.rows[i];
            // Requiring each row to be above the previous one rejects duplicates within a piece
            // (rows {2, 2} fail at i = 1), and covered[r] rejects a row already taken by an
            // earlier piece.
            if (r >= rows || covered[r] || (i && r <= p.rows[i - 1]))
                throw std::invalid_argument("Piece rows must be ascending, in range, one piece each.");
            covered[r] = true;
        }
    }
    return covered;
}

// Zeros of the row outside the piece, the piece's samples by `convert`, then
// copies of the whole row into the piece's other rows; rows without a piece
// are zeroed.
template <class Out, class Convert>
void assemble(Out* out, size_t rows, size_t n, const std::vector<RowPiece>& pieces,
              size_t per_sample, Convert convert) {
    const std::vector<bool> covered = covered_rows(rows, n, pieces);
    const size_t row_elems = n * per_sample;
    for (const RowPiece& p : pieces) {
        // A piece with no rows writes nothing, though its bounds were still checked.
        if (!p.row_count) continue;
        Out* first = out + p.rows[0] * row_elems;
        // Example: n = 10, offset 3, length 4 zeros columns 0-2, converts 3-6, and zeros 7-9 (tail
        // = 7, n - tail = 3).
        std::memset(first, 0, p.offset * per_sample * sizeof(Out));
        convert(p, first + p.offset * per_sample);
        const size_t tail = p.offset + p.length;
        std::memset(first + tail * per_sample, 0, (n - tail) * per_sample * sizeof(Out));
        // The other rows are byte copies of the first, so conversion runs once per piece whatever
        // its row_count.
        for (size_t i = 1; i < p.row_count; ++i)
            std::memcpy(out + p.rows[i] * row_elems, first, row_elems * sizeof(Out));
    }
    // Rows of no piece are zeroed, so every element of out is written.
    for (size_t r = 0; r < rows; ++r)
        if (!covered[r]) std::memset(out + r * row_elems, 0, row_elems * sizeof(Out));
}

template <class Out>
RowCodeCounts code_rows(Out* out, size_t rows, size_t n, const std::vector<RowPiece>& pieces,
                        bool complex_pieces, PiecePart part, const CodeFormat& format) {
    // A code is one value per sample, so a complex piece must name Real or Imag.
    if (complex_pieces && part == PiecePart::Whole)
        throw std::invalid_argument("Codes are taken from one part of complex samples.");
    const size_t stride = complex_pieces ? 2 : 1;
    // Stride 2 with skip 1 reads the imaginary floats of the pairs.
    const size_t skip = (complex_pieces && part == PiecePart::Imag) ? 1 : 0;
    RowCodeCounts counts;
    bool clipped_seen = false, nan_seen = false;
    assemble(out, rows, n, pieces, 1, [&](const RowPiece& p, Out* dst) {
        const CodeCounts c = to_codes(p.samples + skip, stride, p.length, format, dst, 1);
        // Scaled by row_count because the converted row is copied into each of the piece's rows.
        counts.clipped += c.clipped * p.row_count;
        counts.nan += c.nan * p.row_count;
        if (!c.clipped && !c.nan) return;
        // The scalar search for first positions runs only for pieces that had a fault.
        const CodeFaults f = find_code_faults(p.samples + skip, stride, p.length, format);
        // Reported in the piece's first row, its lowest since rows ascend; the column is the
        // piece's offset plus the index within the piece.
        const RowFault where_clipped{p.rows[0], p.offset + f.first_clipped};
        const RowFault where_nan{p.rows[0], p.offset + f.first_nan};
        auto earlier = [](const RowFault& a, const RowFault& b) {
            return a.row < b.row || (a.row == b.row && a.column < b.column);
        };
        // Pieces may come in any order, so the earliest position by row, then column, is kept
        // across all of them.
        if (c.clipped && (!clipped_seen || earlier(where_clipped, counts.first_clipped))) {
            counts.first_clipped = where_clipped;
            clipped_seen = true;
        }
        if (c.nan && (!nan_seen || earlier(where_nan, counts.first_nan))) {
            counts.first_nan = where_nan;
            nan_seen = true;
        }
    });
    // {rows, 0}, one past the last row, means there is none.
    if (!clipped_seen) counts.first_clipped = {rows, 0};
    if (!nan_seen) counts.first_nan = {rows, 0};
    return counts;
}

}  // namespace

void fill_rows(float* out, size_t rows, size_t n, const std::vector<RowPiece>& pieces,
               bool complex_pieces, PiecePart part) {
    if (!complex_pieces || part == PiecePart::Whole) {
        // per = 2 copies both floats of each complex pair, so the rows hold interleaved pairs.
        const size_t per = (complex_pieces ? 2 : 1);
        assemble(out, rows, n, pieces, per, [per](const RowPiece& p, float* dst) {
            std::memcpy(dst, p.samples, p.length * per * sizeof(float));
        });
        return;
    }
    const size_t skip = part == PiecePart::Imag ? 1 : 0;
    assemble(out, rows, n, pieces, 1, [skip](const RowPiece& p, float* dst) {
        take_part(p.samples + skip, p.length, dst);
    });
}

RowCodeCounts fill_code_rows(int8_t* out, size_t rows, size_t n,
                             const std::vector<RowPiece>& pieces, bool complex_pieces,
                             PiecePart part, const CodeFormat& format) {
    return code_rows(out, rows, n, pieces, complex_pieces, part, format);
}
RowCodeCounts fill_code_rows(int16_t* out, size_t rows, size_t n,
                             const std::vector<RowPiece>& pieces, bool complex_pieces,
                             PiecePart part, const CodeFormat& format) {
    return code_rows(out, rows, n, pieces, complex_pieces, part, format);
}
RowCodeCounts fill_code_rows(int32_t* out, size_t rows, size_t n,
                             const std::vector<RowPiece>& pieces, bool complex_pieces,
                             PiecePart part, const CodeFormat& format) {
    return code_rows(out, rows, n, pieces, complex_pieces, part, format);
}

void split_complex(const float* pairs, size_t n, float* re, float* im) {
    split_pairs(pairs, n, re, im);
}

void place_window(const float* src, size_t length, bool complex_src, int64_t offset, size_t n,
                  float* out, float* im) {
    // The part of src inside the window: src[skip, skip + count) lands at
    // out[at, at + count).
    const int64_t first = offset < 0 ? 0 : offset;
    // Example: offset -3, length 10, n 5 gives first 0, last 5, at 0, count 5, skip 3; offset 8,
    // length 4, n 5 gives at 5, count 0, and the whole window is zeroed.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(n), offset + static_cast<int64_t>(length));
    const size_t at = static_cast<size_t>(std::min<int64_t>(first, static_cast<int64_t>(n)));
    const size_t count = last > first ? static_cast<size_t>(last - first) : 0;
    const size_t skip = static_cast<size_t>(first - offset);
    // Without an im buffer a complex source stays interleaved in out; with one, out holds the real
    // parts only.
    const size_t per = (complex_src && !im) ? 2 : 1;
    auto zero = [&](size_t from, size_t to) {
        if (to <= from) return;
        std::memset(out + from * per, 0, (to - from) * per * sizeof(float));
        if (im) std::memset(im + from, 0, (to - from) * sizeof(float));
    };
    zero(0, at);
    if (count) {
        if (im && complex_src) split_pairs(src + 2 * skip, count, out + at, im + at);
        else if (im) {
            std::memcpy(out + at, src + skip, count * sizeof(float));
            // A real source given an im buffer gets a zero imaginary part.
            std::memset(im + at, 0, count * sizeof(float));
        } else {
            std::memcpy(out + at * per, src + skip * per, count * per * sizeof(float));
        }
    }
    zero(at + count, n);
}

}  // namespace wavemint
