#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/dac_codes.h"

namespace wavemint {

// Rows of equal length assembled from rendered pieces: the output of a sweep,
// one row per point, zeros wherever no piece lies.
//
// A piece is the rendering of one distinct envelope over part of the row
// window; every row listed in `rows` takes it at `offset`. It is converted
// once, into its first row, and the other rows copy that row.

// What a row takes from its piece: a real piece as it is; a complex piece
// whole (complex rows), or its real or imaginary part.
enum class PiecePart : uint8_t { Whole, Real, Imag };

struct RowPiece {
    const float* samples;  // `length` floats, or interleaved (re, im) pairs
    size_t length;         // samples
    size_t offset;         // row index of sample 0; offset + length <= row length
    const size_t* rows;    // rows that take the piece, ascending
    size_t row_count;
};

// The first clipped or NaN code of a code output, by (row, column); rows
// for none.
struct RowFault {
    size_t row, column;
};

// Real rows (or complex rows as interleaved pairs when the pieces are
// complex and `part` is Whole): `rows` rows of `n` samples, zero outside the
// pieces. Rows that no piece lists are all zeros.
void fill_rows(float* out, size_t rows, size_t n, const std::vector<RowPiece>& pieces,
               bool complex_pieces, PiecePart part);

// The same as DAC codes (or 16-bit words with `layout`), converted from the
// pieces as to_codes does; zeros become code 0. The counts are per sample of
// the output (a piece copied to k rows counts k times); `first_clipped` and
// `first_nan` give the first such sample in row order.
struct RowCodeCounts {
    size_t clipped = 0, nan = 0;
    RowFault first_clipped{0, 0}, first_nan{0, 0};
};
RowCodeCounts fill_code_rows(int8_t* out, size_t rows, size_t n,
                             const std::vector<RowPiece>& pieces, bool complex_pieces,
                             PiecePart part, const CodeFormat& format);
RowCodeCounts fill_code_rows(int16_t* out, size_t rows, size_t n,
                             const std::vector<RowPiece>& pieces, bool complex_pieces,
                             PiecePart part, const CodeFormat& format);
RowCodeCounts fill_code_rows(int32_t* out, size_t rows, size_t n,
                             const std::vector<RowPiece>& pieces, bool complex_pieces,
                             PiecePart part, const CodeFormat& format);

// Complex samples (interleaved pairs) split into their real and imaginary
// parts, one pass.
void split_complex(const float* pairs, size_t n, float* re, float* im);

// A window of n samples of which samples offset .. offset + length - 1 are
// `src` (offset may be negative, and the window may cut src at either end)
// and the rest zeros; one pass. `out` takes samples whole (complex as
// pairs when `complex_src`); with `im` given, a complex src is split into
// out (real parts) and im (imaginary parts).
void place_window(const float* src, size_t length, bool complex_src, int64_t offset, size_t n,
                  float* out, float* im);

}  // namespace wavemint
