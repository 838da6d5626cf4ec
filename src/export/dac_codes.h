#pragma once
#include <cstddef>
#include <cstdint>

namespace wavemint {

// Real samples as the integer codes of a DAC.
//
// Code k of sample x is rint(double(x) * scale) (nearest, halves to even),
// clamped to [low, high]: the same double product and the same rounding as
// NumPy's np.rint(x.astype(np.float64) * scale), so the codes equal that
// reference code for code. The product is formed in float64 in registers;
// nothing is stored in between.
//
// Why not float32: rounding x * scale to float32 can land exactly on a .5
// tie that the exact product does not reach, and rint of the tie goes to the
// even neighbour, one code away from the reference. For x = 0.86857206f and
// scale 32767 the product is 28460.50057 (reference code 28461); in float32
// it is 28460.5, whose rint is 28460. About 7 in 10^4 uniform samples hit
// such a case. The float64 product of a float32 and a double has no such
// problem: it is the reference's own product.
struct CodeFormat {
    double scale;   // codes per unit of sample value: (2^(bits-1) - 1) / full_scale
    int32_t low;    // the lowest code, -2^(bits-1)
    int32_t high;   // the highest code, 2^(bits-1) - 1
};

// Counts of one conversion. A NaN sample gives the lowest code and is
// counted in `nan`, never in `clipped` (callers refuse NaN samples).
struct CodeCounts {
    size_t clipped = 0;  // samples whose rounded code lay outside [low, high]
    size_t nan = 0;
};

// Where the first clipped and the first NaN sample are (n where there is
// none); a second, scalar pass that only error messages need.
struct CodeFaults {
    size_t first_clipped;
    size_t first_nan;
};

// How the codes are laid out in the output words.
//
//  - plain: the code itself, in an int8, int16 or int32 word;
//  - shifted left by `shift` bits (an n-bit code in the top bits of a 16-bit
//    word), with `markers[k]` (when given) in the bits below it;
//  - offset binary: code - low instead of the code (0 for the lowest code),
//    an unsigned word.
// Shift and markers apply to 16-bit words.
struct WordLayout {
    unsigned shift = 0;
    bool offset_binary = false;
    const uint8_t* markers = nullptr;  // one value per sample, below 2^shift
};

// n samples x[k * in_stride] (k = 0 .. n-1) as codes out[k * out_stride].
CodeCounts to_codes(const float* x, size_t in_stride, size_t n, const CodeFormat& f, int8_t* out,
                    size_t out_stride);
CodeCounts to_codes(const float* x, size_t in_stride, size_t n, const CodeFormat& f, int16_t* out,
                    size_t out_stride);
CodeCounts to_codes(const float* x, size_t in_stride, size_t n, const CodeFormat& f, int32_t* out,
                    size_t out_stride);
CodeCounts to_codes(const double* x, size_t in_stride, size_t n, const CodeFormat& f, int8_t* out,
                    size_t out_stride);
CodeCounts to_codes(const double* x, size_t in_stride, size_t n, const CodeFormat& f,
                    int16_t* out, size_t out_stride);
CodeCounts to_codes(const double* x, size_t in_stride, size_t n, const CodeFormat& f,
                    int32_t* out, size_t out_stride);

// The same as 16-bit words in a layout (the word's bits; offset binary words
// are unsigned).
CodeCounts to_words(const float* x, size_t in_stride, size_t n, const CodeFormat& f,
                    const WordLayout& layout, uint16_t* out, size_t out_stride);
CodeCounts to_words(const double* x, size_t in_stride, size_t n, const CodeFormat& f,
                    const WordLayout& layout, uint16_t* out, size_t out_stride);

CodeFaults find_code_faults(const float* x, size_t in_stride, size_t n, const CodeFormat& f);
CodeFaults find_code_faults(const double* x, size_t in_stride, size_t n, const CodeFormat& f);

// The code of one value, by the definition above (the reference of the
// kernels' tests). NaN gives the lowest code.
int32_t code_of(double x, const CodeFormat& f);

}  // namespace wavemint
