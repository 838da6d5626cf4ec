/*
 * Registers the analytic shape classes and Custom with Python. For each analytic shape,
 * shape_class derives the constructor from the class itself: the types in X::fields() fix the
 * parameter types, X::field_names() the keyword names, and each float or double parameter is taken
 * as a RealNumber, so complex scalars are refused. Every shape gets pickling. Custom has its own
 * constructor, which takes a NumPy array of any numeric dtype and copies it into float32 or
 * complex64 samples.
 */
#include <cmath>
#include <deque>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "module/numpy_arrays.h"
#include "module/pickling.h"
#include "module/real_inputs.h"
#include "shapes/shapes.h"

namespace wavemint::bindings {

namespace {

// Every shape's Python base is Envelope, held by shared_ptr like the rest of the graph.
template <class X>
using ShapeClass = py::class_<X, Envelope, std::shared_ptr<X>>;

// A constructor whose float parameters refuse complex values: NumPy would
// otherwise drop the imaginary part of a complex scalar with a warning. The
// float32 amplitude is rounded from float64 exactly as a plain float argument.
template <class T>
struct RealParam {
    using type = T;
    static T get(T v) { return v; }
};
template <>
struct RealParam<double> {
    using type = RealNumber;
    static double get(RealNumber v) { return v.value; }
};
template <>
struct RealParam<float> {
    using type = RealNumber;
    static float get(RealNumber v) { return static_cast<float>(v.value); }
};

// The pointer argument only carries the tuple type so that Field... can be deduced; def_init
// passes nullptr, and it is never read. For fields() of type tuple<double, double, float>, the
// lambda takes three RealNumber and builds X(double, double, float).
template <class X, class... Field>
auto real_init(std::tuple<Field...>*) {
    return py::init([](typename RealParam<std::decay_t<Field>>::type... args) {
        return std::make_shared<X>(RealParam<std::decay_t<Field>>::get(args)...);
    });
}

// The argument names, kept for the life of the module.
inline const char* kept_name(std::string_view name) {
    // A deque keeps its existing elements in place on emplace_back, so each c_str handed to
    // py::arg stays valid as more names are added. The static lives until the program exits.
    static std::deque<std::string> names;
    return names.emplace_back(name).c_str();
}

template <class X, size_t... I>
void def_init(ShapeClass<X>& cls, const char* doc, std::index_sequence<I...>) {
    using Fields = decltype(std::declval<const X&>().fields());
    // The I-th name labels the I-th parameter, so field_names() must list one name per fields()
    // element, in the same order.
    constexpr auto names = X::field_names();
    cls.def(real_init<X>(static_cast<Fields*>(nullptr)), py::arg(kept_name(names[I]))..., doc);
}

// A shape class whose constructor takes its fields(), in their order and
// named by field_names(): the payload's one description.
template <class X>
ShapeClass<X> shape_class(py::module_& m, const char* name, const char* doc,
                          const char* init_doc) {
    ShapeClass<X> cls(m, name, doc);
    // The Python class name doubles as the expected name in the unpickling error.
    add_pickling<X>(cls, name);
    constexpr size_t fields = X::field_names().size();
    def_init(cls, init_doc, std::make_index_sequence<fields>());
    return cls;
}

// '=' means native order and '|' means order does not apply (one-byte items). '<' or '>' counts as
// native only when it matches this machine, so a big-endian float64 on a little-endian host is not
// native.
bool native_order(const py::dtype& dt) {
    const char order = dt.byteorder();
    return order == '=' || order == '|' ||
           order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>');
}

// Samples of a Custom, rounded to float32 from whatever NumPy gives. The
// buffer may sit at any address (np.frombuffer with an odd offset gives a
// misaligned array), so each element is copied out byte-wise before use.
template <class Src, class Dst>
SampleHandle<Dst> convert_samples(const py::array& a) {
    // Elements are read at i * sizeof(Src) from the start of the buffer, which is only right for a
    // C-contiguous array; a strided view would read the wrong bytes.
    if (!(a.flags() & py::array::c_style)) throw std::runtime_error(kNotContiguous);
    const char* p = static_cast<const char*>(a.data());
    auto out = std::make_shared<SampleVector<Dst>>(static_cast<size_t>(a.size()));
    for (size_t i = 0; i < out->size(); ++i) {
        Src v;
        std::memcpy(&v, p + i * sizeof(Src), sizeof(Src));
        // Real sources are narrowed to float32. Complex ones have each part narrowed separately,
        // so complex<double>(1e-50, 2) becomes (0, 2) in complex64.
        if constexpr (std::is_same<Dst, float>::value) (*out)[i] = static_cast<float>(v);
        else (*out)[i] = cfloat(static_cast<float>(v.real()), static_cast<float>(v.imag()));
    }
    return out;
}

std::shared_ptr<Custom> custom_from_array(RealNumber start_arg, RealNumber dt_arg,
                                          const py::array& data) {
    const double start = start_arg.value, dt = dt_arg.value;
    // With only 1-D arrays accepted, size() is the sample count; check_custom_input judges that
    // count together with dt before anything is copied.
    if (data.ndim() != 1) throw std::runtime_error("Custom envelope data must be a 1-D array.");
    check_custom_input(static_cast<size_t>(data.size()), dt);
    const py::dtype type = data.dtype();
    const char kind = type.kind();
    const bool native = native_order(type);
    // astype returns a new array in the named dtype with native byte order, for the inputs that
    // cannot be read directly.
    auto as = [&](const char* name) { return py::array(data.attr("astype")(name)); };
    switch (kind) {
        case 'f':
            // Native float32 is copied as it is and native float64 is narrowed. Any other float,
            // such as half precision, long double or foreign byte order, is first cast to float64
            // by NumPy.
            if (native && type.itemsize() == 4)
                return std::make_shared<Custom>(start, dt, convert_samples<float, float>(data));
            if (native && type.itemsize() == 8)
                return std::make_shared<Custom>(start, dt, convert_samples<double, float>(data));
            return std::make_shared<Custom>(start, dt,
                                            convert_samples<double, float>(as("float64")));
        case 'c':
            if (native && type.itemsize() == 8)
                return std::make_shared<Custom>(start, dt, convert_samples<cfloat, cfloat>(data));
            if (native && type.itemsize() == 16)
                return std::make_shared<Custom>(
                    start, dt, convert_samples<std::complex<double>, cfloat>(data));
            return std::make_shared<Custom>(
                start, dt, convert_samples<std::complex<double>, cfloat>(as("complex128")));
        // Boolean, signed and unsigned integer arrays go through float64, so True becomes 1.0 and
        // a large int64 is rounded twice, first to float64 and then to float32.
        case 'b':
        case 'i':
        case 'u':
            return std::make_shared<Custom>(start, dt,
                                            convert_samples<double, float>(as("float64")));
        default: throw std::runtime_error("Custom envelope data must be a numeric 1-D array.");
    }
}

}  // namespace

void register_shapes(py::module_& m) {
    shape_class<Gaussian>(m, "Gaussian", "Gaussian envelope.",
                          "Parameters:\nt0 is the center of Gaussian, w is the width at half "
                          "maximum, and amp is the amplitude.");

    shape_class<GaussianDRAG>(
        m, "GaussianDRAG", "Gaussian envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp "
        "is the amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * "
        "GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))");

    shape_class<CosineDRAG>(
        m, "CosineDRAG", "Cosine envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is the "
        "amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, "
        "w, amp)] * exp(i * (-2* pi * df * t + phase))");

    shape_class<Triangle>(m, "Triangle", "Triangle envelope.",
                          "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp "
                          "is the amplitude and fall indicates whether the Triangle is falling "
                          "or rising.");

    shape_class<Rect>(m, "Rect", "Rectangle envelope.",
                      "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp "
                      "is the amplitude.");

    shape_class<Flattop>(m, "Flattop", "Rectangular envelope convolved with Gaussian kernel.",
                         "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is "
                         "the amplitude.\nw_left(w_right) is the width of Gaussian kernel to "
                         "convolve the left(right) edge of Rect.");

    shape_class<RippleRect>(m, "RippleRect",
                            "Rectangular envelope with ripples convolved with Gaussian kernel.",
                            "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp "
                            "is the amplitude.\nripple0, ripple1, ripple2, ripple3 describe the "
                            "ripples of the Rect.\nw is the width of Gaussian kernel to convolve "
                            "the Rect.");

    shape_class<PowerSineCosine>(m, "PowerSineCosine", "Envelope with sin and cos power functions.",
                                 "Parameters:\nt0 is the start, tlen is the duration, amp is the "
                                 "amplitude.\nMathmatical formula: "
                                 "(sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)");

    shape_class<GaussianXPower>(m, "GaussianXPower", "Gaussian envelope multiplied by x^m.",
                                "Parameters:\nt0 is the center, w is the width at half maximum, "
                                "amp is the amplitude.\nMathmatical formula: Gaussian(t0, w) * "
                                "x^m");

    // Custom bypasses shape_class, because its constructor, custom_from_array, takes an array
    // rather than the values of fields().
    ShapeClass<Custom> custom(m, "Custom", "Custom envelope from arbitrary waveform data.");
    add_pickling<Custom>(custom, "Custom");
    custom.def(py::init(&custom_from_array), py::arg("start"), py::arg("dt"), py::arg("data"),
             "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt "
             "is the sample interval of the input data, and data is a 1-D numeric array "
             "(float32/float64/complex64/complex128 and other integer or boolean dtypes are "
             "accepted via promotion).");
}

}  // namespace wavemint::bindings
