/*
 * Binds the module-level functions: decoding an envelope into a NumPy view of the rendered
 * samples, turning graphs into bytes and back, and aligning, splitting and mixing envelopes. Array
 * arguments are converted to C-contiguous NumPy arrays, refused when complex where real values are
 * expected, and copied into vectors before the C++ call, so the C++ side keeps no pointer into
 * NumPy memory. Overloads of one name are tried in the order they are defined here.
 */
#include <memory>

#include "algebra/align.h"
#include "algebra/mix.h"
#include "render/decode.h"
#include "core/wave_cache.h"
#include "graph/split.h"
#include "module/graph_bytes.h"
#include "module/numpy_arrays.h"
#include "module/real_inputs.h"

namespace wavemint::bindings {

namespace {

// No samples are copied: the array views w.data, and its capsule holds w.owner, so the buffer
// stays alive for as long as the array or any view of it exists. w.is_complex picks whether the
// pointer is read as complex<float> or float.
py::tuple to_python(const DecodedWave& w) {
    py::array wave = w.is_complex
                         ? view_of(w.owner, static_cast<std::complex<float>*>(w.data), w.size)
                         : view_of(w.owner, static_cast<float*>(w.data), w.size);
    return py::make_tuple(w.start_time, wave);
}

// Times and real amplitudes refuse complex input: complex amplitudes go to
// the complex form of align, complex times are a TypeError.
using F64Array = RealArray<double>;
using F32Array = RealArray<float>;
using C64Array = py::array_t<std::complex<float>, py::array::forcecast>;

}  // namespace

void register_functions(py::module_& m) {
    m.def(
        "decode_envelope",
        [](AbstractEnvelope& env, WaveCache& wc) { return to_python(decode(env, wc)); },
        py::arg("env"), py::arg("wc"),
        "Decodes the envelope and returns (start_time, wave) where wave is a numpy array "
        "(zero-copy view of the internal buffer).\nStart and end are extracted from env.start() "
        "and env.end().");
    // Explicit bounds are RealNumber, so a complex start or end is a TypeError rather than a
    // silently truncated time.
    m.def(
        "decode_envelope",
        [](AbstractEnvelope& env, WaveCache& wc, RealNumber start, RealNumber end) {
            return to_python(decode(env, wc, start.value, end.value));
        },
        py::arg("env"), py::arg("wc"), py::arg("start"), py::arg("end"),
        "Decodes the envelope and returns (start_time, wave) where wave is a numpy array "
        "(zero-copy view of the internal buffer).");
    m.def(
        "serialization",
        [](const AbstractEnvelope& env) { return graph_bytes(env); }, py::arg("env"),
        "Serializes the envelope to support pickle.dumps.");
    // The result is the rebuilt root of whatever class was serialized, unlike __setstate__, which
    // insists on one class.
    m.def(
        "deserialization",
        [](const py::bytes& serialized) { return deserialize_graph(bytes_view(serialized)); },
        py::arg("serialized"), "Serializes the envelope to support pickle.loads.");
    m.def(
        "align",
        [](const EnvHandle& env, const F64Array& dt) {
            return align_envelope(env, copy_contiguous(dt.array));
        },
        py::arg("env").none(false), py::arg("dt"),
        "FAST aligning the envelope to the given time shifts.");
    // The real-amplitude form must come before the complex one: F32Array refuses complex input, so
    // a complex array fails here and reaches the next overload instead of losing its imaginary
    // part.
    m.def(
        "align",
        [](const EnvHandle& env, const F64Array& dt, const F32Array& amp) {
            auto shifts = copy_contiguous(dt.array);
            return align_envelope(env, shifts, copy_contiguous(amp.array));
        },
        py::arg("env").none(false), py::arg("dt"), py::arg("amp"),
        "FAST aligning the envelope to the given time shifts and real amplitudes.");
    m.def(
        "align",
        [](const EnvHandle& env, const F64Array& dt, const C64Array& amp) {
            auto shifts = copy_contiguous(dt.array);
            return align_envelope(env, shifts, copy_contiguous(amp));
        },
        py::arg("env").none(false), py::arg("dt"), py::arg("amp"),
        "FAST aligning the envelope to the given time shifts and complex amplitudes.");
    m.def(
        "split",
        [](const EnvHandle& env, const F64Array& starts, const F64Array& ends) {
            auto s = copy_contiguous(starts.array);
            auto e = copy_contiguous(ends.array);
            return split_blocks(env, s, e);
        },
        py::arg("env").none(false), py::arg("starts"), py::arg("ends"),
        "Split env according to starts and ends.\nThe provided starts and ends must be "
        "pre-sorted and have the same length.");
    // df and phase are RealNumber, so a NumPy complex scalar is refused instead of having its
    // imaginary part dropped.
    m.def(
        "mix",
        [](const EnvHandle& env, RealNumber df, RealNumber phase, bool dynamical) {
            return mix_envelope(env, df.value, phase.value, dynamical);
        },
        py::arg("env").none(false), py::arg("df"), py::arg("phase"), py::arg("dynamical"),
        "FAST mixing the envelope by the given df and phase.\ndynamical=True means phase keeps 0 "
        "at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False means phase "
        "keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).");
}

}  // namespace wavemint::bindings
