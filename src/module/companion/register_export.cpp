/*
 * Binds the export helpers: wave-to-DAC-code and 16-bit-word conversion, array allocation through
 * new_array and new_arrays, placing a wave in a zero-padded window, and filling 2-D row outputs
 * from pieces. Each binding checks dtype, dimensions, alignment and writability on the Python
 * objects, then passes raw pointers and element strides to the core routines. with_samples and
 * with_codes dispatch on dtype by calling a generic lambda with the matching Strided view, so one
 * lambda body is built for each pair of sample and code types. format_of turns bits into the
 * signed code range that every code-producing call shares.
 */
#include <complex>
#include <string>
#include <vector>

#include "export/dac_codes.h"
#include "export/sample_rows.h"
#include "module/companion/companion.h"

namespace wavemint::companion {

namespace {

// Gives the two's-complement range of `bits` bits. For bits 12, top is (1 << 11) - 1 = 2047 and
// the range is -2048 to 2047. For bits 32, the shift is done in int64, and both -2147483648 and
// 2147483647 still fit in int32.
CodeFormat format_of(double scale, int bits) {
    // The bounds keep the shift below 63 and the range inside int32.
    if (bits < 2 || bits > 32) throw py::value_error("bits must be from 2 to 32.");
    const int64_t top = (int64_t(1) << (bits - 1)) - 1;
    return {scale, static_cast<int32_t>(-top - 1), static_cast<int32_t>(top)};
}

// Calls f with the samples of `x` (float32 or float64).
template <class F>
auto with_samples(const py::array& x, F&& f) {
    // Every return of a function with a deduced return type must have the same type, so f must
    // return one type for both float32 and float64 views.
    if (holds<float>(x)) return f(strided<float>(x, false, "wave"));
    if (holds<double>(x)) return f(strided<double>(x, false, "wave"));
    throw py::type_error("wave must be float32 or float64.");
}

// Calls f with the codes array `out` (int8, int16 or int32).
template <class F>
auto with_codes(const py::array& out, F&& f) {
    if (holds<int8_t>(out)) return f(strided<int8_t>(out, true, "out"));
    if (holds<int16_t>(out)) return f(strided<int16_t>(out, true, "out"));
    if (holds<int32_t>(out)) return f(strided<int32_t>(out, true, "out"));
    throw py::type_error("out must be int8, int16 or int32.");
}

// The order is clipped count, then NaN count, which codes and words both return.
py::tuple counts_tuple(const CodeCounts& c) { return py::make_tuple(c.clipped, c.nan); }

// Rows of a 2-D C-contiguous output array of T: (rows, samples per row).
template <class T>
std::pair<size_t, size_t> rows_of(const py::array& out) {
    if (!holds<T>(out)) throw py::type_error("out has the wrong dtype.");
    // C-contiguity lets the core write rows times samples elements in order from data(), with no
    // strides passed.
    if (out.ndim() != 2 || !(out.flags() & py::array::c_style) || !out.writeable())
        throw py::value_error("out must be a writable, C-contiguous 2-D array.");
    if (reinterpret_cast<uintptr_t>(out.data()) % alignof(T) != 0)
        throw py::value_error("out must be aligned.");
    return {static_cast<size_t>(out.shape(0)), static_cast<size_t>(out.shape(1))};
}

// The pieces of a sweep output: (samples, offset, rows) tuples. `complex`
// says whether the samples are complex64 (else float32). The returned row
// lists back the pointers in the pieces.
struct Pieces {
    std::vector<RowPiece> pieces;
    std::vector<std::vector<size_t>> rows;
    bool complex = false;
};
// The samples are given as float pointers. For complex64 samples, the length is the count of
// complex elements.
Pieces read_pieces(const py::list& items) {
    Pieces out;
    // Reserving keeps the outer vector from reallocating while the pieces hold rows.data()
    // pointers into its elements.
    out.rows.reserve(items.size());
    bool first = true;
    for (const py::handle item : items) {
        const auto t = item.cast<py::tuple>();
        if (t.size() != 3) throw py::value_error("A piece is (samples, offset, rows).");
        const auto samples = t[0].cast<py::array>();
        const bool is_complex = holds<std::complex<float>>(samples);
        if (!is_complex && !holds<float>(samples))
            throw py::type_error("Piece samples must be float32 or complex64.");
        // The first piece sets out.complex. An empty list leaves it false.
        if (!first && is_complex != out.complex)
            throw py::type_error("Pieces of one output must all be real or all complex.");
        out.complex = is_complex;
        first = false;
        if (samples.ndim() != 1 || !(samples.flags() & py::array::c_style) ||
            reinterpret_cast<uintptr_t>(samples.data()) % alignof(float) != 0)
            throw py::value_error("Piece samples must be aligned, C-contiguous and 1-D.");
        // The rows are copied into out.rows, so each RowPiece points to storage that lives as long
        // as the returned Pieces.
        out.rows.push_back(t[2].cast<std::vector<size_t>>());
        const auto& rows = out.rows.back();
        out.pieces.push_back(RowPiece{static_cast<const float*>(samples.data()),
                                      static_cast<size_t>(samples.shape(0)),
                                      t[1].cast<size_t>(), rows.data(), rows.size()});
    }
    return out;
}

// Maps the Python integer to PiecePart. In fill_rows and fill_code_rows it is evaluated as an
// argument, so an invalid part is reported only after out has passed its checks.
PiecePart part_of(int part) {
    switch (part) {
        case 0: return PiecePart::Whole;
        case 1: return PiecePart::Real;
        case 2: return PiecePart::Imag;
        default: throw py::value_error("part is 0 (whole), 1 (real) or 2 (imaginary).");
    }
}

}  // namespace

void register_export(py::module_& m) {
    m.def(
        "codes",
        [](const py::array& wave, double scale, int bits, py::object out) {
            const CodeFormat f = format_of(scale, bits);
            if (out.is_none()) {
                // Picks the smallest signed type that holds `bits` bits: 8 gives int8, 12 gives
                // int16, 24 gives int32. The length is wave.size(), the total count of elements.
                const char* type = bits <= 8 ? "int8" : bits <= 16 ? "int16" : "int32";
                out = new_array(py::dtype(type), {static_cast<size_t>(wave.size())});
            }
            // A caller's out may be any of the three code types, wider than bits needs included.
            // with_codes checks which one it is.
            const auto o_array = out.cast<py::array>();
            // The sample type is dispatched outside and the code type inside, giving six
            // instantiations. Strides go in elements, so non-contiguous views of wave and out
            // work.
            const py::tuple counts = with_samples(wave, [&](auto x) {
                return with_codes(o_array, [&](auto o) {
                    if (o.size != x.size) throw py::value_error("out and wave differ in length.");
                    return counts_tuple(to_codes(x.data, x.stride, x.size, f, o.data, o.stride));
                });
            });
            // The out object itself is returned, which is the caller's array when one was given.
            return py::make_tuple(out, counts[0], counts[1]);
        },
        py::arg("wave"), py::arg("scale"), py::arg("bits"), py::arg("out") = py::none(),
        "Writes the DAC codes rint(wave * scale), clamped to the bits' two's-complement "
        "range, into out (a new array of the smallest signed type when None); returns "
        "(out, clipped, nan).");
    m.def(
        "new_array",
        [](const py::dtype& dtype, const std::vector<size_t>& shape) {
            return new_array(dtype, shape);
        },
        py::arg("dtype"), py::arg("shape"),
        "A new C-contiguous array (contents undefined); large ones are huge-page mappings.");
    m.def(
        "new_arrays",
        [](const py::list& specs) {
            std::vector<ArraySpec> s;
            for (const py::handle item : specs) {
                const auto t = item.cast<py::tuple>();
                // Only the first two items of each spec are read: a dtype accepted by numpy's
                // dtype constructor, then a sequence of non-negative sizes.
                s.push_back(ArraySpec{py::dtype::from_args(t[0]), t[1].cast<std::vector<size_t>>()});
            }
            return new_arrays(s);
        },
        py::arg("specs"),
        "New C-contiguous arrays of the (dtype, shape) specs, sharing one huge-page mapping "
        "when they are large together.");
    m.def(
        "code_faults",
        [](const py::array& wave, double scale, int bits) {
            const CodeFormat f = format_of(scale, bits);
            return with_samples(wave, [&](auto x) {
                // Both indices come from the core. Per the docstring, each equals the wave's
                // length when there is no such sample.
                const CodeFaults c = find_code_faults(x.data, x.stride, x.size, f);
                return py::make_tuple(c.first_clipped, c.first_nan);
            });
        },
        py::arg("wave"), py::arg("scale"), py::arg("bits"),
        "(first clipped, first NaN) sample index; the length where there is none.");
    m.def(
        "words",
        [](const py::array& wave, double scale, int bits, unsigned shift, bool offset_binary,
           const py::object& markers, const py::array& out) {
            const CodeFormat f = format_of(scale, bits);
            // A shifted code must fit in a 16-bit word. For example, 14-bit codes with shift 2
            // fill all 16 bits, and shift 3 is refused.
            if (shift + static_cast<unsigned>(bits) > 16)
                throw py::value_error("A word holds at most 16 bits.");
            WordLayout layout;
            layout.shift = shift;
            layout.offset_binary = offset_binary;
            // out must be a writable uint16 view. Its stride in elements goes to to_words.
            const auto o = strided<uint16_t>(out, true, "out");
            if (!markers.is_none()) {
                const auto mk = strided<uint8_t>(markers.cast<py::array>(), false, "markers");
                // Only the markers' data pointer reaches the layout, so they must be contiguous
                // and as long as out. A view of one element or none always reports stride 1.
                if (mk.size != o.size || mk.stride != 1)
                    throw py::value_error("markers must be contiguous, one per sample.");
                layout.markers = mk.data;
            }
            return with_samples(wave, [&](auto x) {
                // The length check sits inside the dispatch because the wave's view exists only
                // here.
                if (o.size != x.size) throw py::value_error("out and wave differ in length.");
                return counts_tuple(to_words(x.data, x.stride, x.size, f, layout, o.data, o.stride));
            });
        },
        py::arg("wave"), py::arg("scale"), py::arg("bits"), py::arg("shift"),
        py::arg("offset_binary"), py::arg("markers"), py::arg("out"),
        "Writes 16-bit words: the codes of wave, less the lowest code for offset binary, "
        "shifted left by shift bits, with markers below; returns (clipped, nan) counts.");
    m.def(
        "place",
        [](const py::array& wave, int64_t offset, size_t n, bool split) -> py::object {
            // Only float32 and complex64 are accepted here, unlike codes, which also takes
            // float64.
            const bool cplx = holds<std::complex<float>>(wave);
            if (!cplx && !holds<float>(wave)) throw py::type_error("wave must be float32 or complex64.");
            if (wave.ndim() != 1 || !(wave.flags() & py::array::c_style) ||
                reinterpret_cast<uintptr_t>(wave.data()) % alignof(float) != 0)
                throw py::value_error("wave must be aligned, C-contiguous and 1-D.");
            // Complex data goes in as a float pointer with the cplx flag, and length counts
            // elements.
            const auto* src = static_cast<const float*>(wave.data());
            const size_t length = static_cast<size_t>(wave.shape(0));
            if (split) {
                const py::dtype f32 = py::dtype::of<float>();
                // Both float32 halves come from one new_arrays call. Together they are 8n bytes,
                // so from n = 4096 (32 KiB) they share an arena, and from n = 131072 (1 MiB) they
                // share a mapping of their own.
                std::vector<py::array> parts = new_arrays({{f32, {n}}, {f32, {n}}});
                place_window(src, length, cplx, offset, n,
                             static_cast<float*>(parts[0].mutable_data()),
                             static_cast<float*>(parts[1].mutable_data()));
                return py::make_tuple(parts[0], parts[1]);
            }
            // Without split, the window keeps the wave's dtype, and the second destination is
            // null.
            py::array out = cplx ? py::array(new_array<std::complex<float>>(n))
                                 : py::array(new_array<float>(n));
            place_window(src, length, cplx, offset, n, static_cast<float*>(out.mutable_data()),
                         nullptr);
            return out;
        },
        py::arg("wave"), py::arg("offset"), py::arg("n"), py::arg("split"),
        "A window of n samples holding wave from index offset (zeros elsewhere): a new "
        "array of wave's dtype, or with split (real part, imaginary part) as float32.");
    m.def(
        "fill_rows",
        [](py::array out, const py::list& items, int part) {
            // The pieces are read and checked before out, so a bad piece is reported first.
            const Pieces p = read_pieces(items);
            // Without pieces the rows are zeros of out's own kind.
            const bool whole_complex =
                part == 0 && (items.empty() ? holds<std::complex<float>>(out) : p.complex);
            // out is checked as complex64 rows only when whole complex samples are written. Parts
            // 1 and 2 always go to float32 rows. For example, complex pieces with part 2 need a
            // float32 out.
            const auto [rows, n] = whole_complex ? rows_of<std::complex<float>>(out)
                                                 : rows_of<float>(out);
            // whole_complex makes a complex out with no pieces still be written as complex zeros.
            // n counts elements per row, not floats.
            fill_rows(static_cast<float*>(out.mutable_data()), rows, n, p.pieces,
                      p.complex || whole_complex, part_of(part));
        },
        py::arg("out"), py::arg("pieces"), py::arg("part"),
        "Fills every row of out with zeros and the (samples, offset, rows) pieces: part 0 "
        "takes samples whole, 1 their real part, 2 their imaginary part.");
    m.def(
        "fill_code_rows",
        [](py::array out, const py::list& items, int part, double scale,
           int bits) -> py::tuple {
            const Pieces p = read_pieces(items);
            const CodeFormat f = format_of(scale, bits);
            // A generic lambda shared by the three code types. rows_n is the (rows, samples per
            // row) pair that rows_of returns.
            auto run = [&](auto* data, auto rows_n) -> py::tuple {
                const RowCodeCounts c = fill_code_rows(data, rows_n.first, rows_n.second,
                                                       p.pieces, p.complex, part_of(part), f);
                return py::make_tuple(c.clipped, c.nan,
                                      py::make_tuple(c.first_clipped.row, c.first_clipped.column),
                                      py::make_tuple(c.first_nan.row, c.first_nan.column));
            };
            // holds picks the instantiation, and rows_of then checks dtype, shape, contiguity,
            // writability and alignment again.
            if (holds<int8_t>(out))
                return run(static_cast<int8_t*>(out.mutable_data()), rows_of<int8_t>(out));
            if (holds<int16_t>(out))
                return run(static_cast<int16_t*>(out.mutable_data()), rows_of<int16_t>(out));
            if (holds<int32_t>(out))
                return run(static_cast<int32_t*>(out.mutable_data()), rows_of<int32_t>(out));
            throw py::type_error("out must be int8, int16 or int32.");
        },
        py::arg("out"), py::arg("pieces"), py::arg("part"), py::arg("scale"), py::arg("bits"),
        "fill_rows as DAC codes; returns (clipped, nan, (row, column) of the first clipped, "
        "(row, column) of the first NaN), rows for none.");
}

}  // namespace wavemint::companion
