// wavemint_reference: a test-only extension module, built from the same core
// sources as wavemint and never installed or shipped in a wheel.
//
// It reads serialized graphs (bytes written by wavemint.serialization or by
// wavemint_inspect's writer) with its own copy of the deserializer and
// renders them two ways:
//
// - `decode` / `Cache.decode`: through the reference renderer
//   (reference_render.h), the nodes' time functions as the design states
//   them node by node. A sum root gives its time function's summed vector as
//   it is (no scale applied, so signed zeros stay as the sum left them); any
//   other root gives its lazy array evaluated. Windows are cut from the whole
//   rendering. This is the reference the module's render plan is compared
//   against, bit for bit.
// - `plan_decode` / `Cache.plan_decode`: through the production render plan
//   (wavemint::decode), returning the render work that this one call did, as
//   counted by render/render_work.h in this module's copy of the core.
//
// Results are (start, samples) with samples a new float32 or complex64 array,
// as wavemint.decode_envelope returns them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/mapping_pool.h"
#include "core/shape.h"
#include "core/node_kind.h"
#include "core/wave_cache.h"
#include "graph/deserialize.h"
#include "algebra/node_visit.h"
#include "reference_render.h"
#include "render/cut.h"
#include "render/decode.h"
#include "render/render_work.h"
#include "shapes/smooth_rect.h"

namespace py = pybind11;
using namespace wavemint;

namespace {

template <class T>
py::array to_array(const T* data, size_t n) {
    using Py = std::conditional_t<std::is_same_v<T, float>, float, std::complex<float>>;
    py::array_t<Py> out(static_cast<py::ssize_t>(n));
    if (n) std::memcpy(out.mutable_data(), data, n * sizeof(T));
    return out;
}

// `samples` (whose first sample lies at t0) cut or zero-padded to the window
// [start, end) on the grid of wc; returns the new start time.
template <class T>
double cut_to_range(double t0, std::vector<T>& samples, double start, double end,
                    const WaveCache& wc) {
    const CutPlan plan = plan_cut(t0, samples.size(), start, end, wc);
    std::vector<T> out(plan.length, T(0));
    const int64_t n = static_cast<int64_t>(samples.size());
    const int64_t lo = std::max<int64_t>(0, -plan.offset);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(plan.length), n - plan.offset);
    for (int64_t j = lo; j < hi; ++j) out[j] = samples[j + plan.offset];
    samples.swap(out);
    return plan.start;
}

// The whole rendering of root through its time functions, cut to the window
// when one is given.
template <class T>
py::tuple reference_render(AbstractEnvelope& root, WaveCache& wc,
                           std::optional<std::pair<double, double>> window) {
    std::vector<T> samples;
    double t0;
    {
        py::gil_scoped_release release;
        TimedArray<T> r = reference_time_func<T>(root, wc, 0.0);
        t0 = r.start;
        if (node_as<EnvSum>(root)) {
            // The sum's own buffer: its terms added in order.
            samples.assign(r.array->data->begin(), r.array->data->end());
        } else {
            const SampleHandle<T> all = r.array->evaluate();
            samples.assign(all->begin(), all->end());
        }
        if (window) t0 = cut_to_range(t0, samples, window->first, window->second, wc);
    }
    return py::make_tuple(t0, to_array(samples.data(), samples.size()));
}

py::tuple reference_decode(const py::bytes& data, WaveCache& wc,
                           std::optional<std::pair<double, double>> window) {
    EnvHandle root = deserialize_graph(std::string(data));
    if (root->is_complex()) return reference_render<cfloat>(*root, wc, window);
    return reference_render<float>(*root, wc, window);
}

py::dict work_dict(const RenderWork& w) {
    py::dict d;
    d["samples_computed"] = w.samples_computed;
    d["samples_accumulated"] = w.samples_accumulated;
    d["nodes_visited"] = w.nodes_visited;
    return d;
}

EnvHandle read(const py::bytes& data) { return deserialize_graph(std::string(data)); }

RenderWork difference(const RenderWork& after, const RenderWork& before) {
    RenderWork w;
    w.samples_computed = after.samples_computed - before.samples_computed;
    w.samples_accumulated = after.samples_accumulated - before.samples_accumulated;
    w.nodes_visited = after.nodes_visited - before.nodes_visited;
    return w;
}

// When this module's renders use threads: the production defaults until a
// test lowers them.
ParallelLimits limits;

// A graph read once and rendered many times, as one envelope object is
// (what a cache keeps for a sum, its window index, lives as long as the sum).
struct Graph {
    EnvHandle root;
};

// (start, samples, work of this render) through the production render plan.
py::tuple plan_decode(const EnvHandle& root, WaveCache& wc,
                      std::optional<std::pair<double, double>> window) {
    DecodedWave w;
    RenderWork before, after;
    {
        py::gil_scoped_release release;
        before = render_work();
        const double bounds[2] = {window ? window->first : 0.0, window ? window->second : 0.0};
        w = decode(*root, wc, window ? bounds : nullptr, limits);
        after = render_work();
    }
    py::array samples = w.is_complex ? to_array(static_cast<const cfloat*>(w.data), w.size)
                                     : to_array(static_cast<const float*>(w.data), w.size);
    return py::make_tuple(w.start_time, samples, work_dict(difference(after, before)));
}

}  // namespace

PYBIND11_MODULE(wavemint_reference, m) {
    m.doc() =
        "Test-only: serialized graphs rendered through the nodes' time functions (the "
        "reference renderer) and through the render plan with its counted work.";

    py::class_<Graph>(m, "Graph", "A serialized graph read once.", py::module_local())
        .def(py::init([](const py::bytes& data) { return Graph{read(data)}; }), py::arg("data"));

    // Local to this module: wavemint registers WaveCache under its own name.
    py::class_<WaveCache, std::unique_ptr<WaveCache>>(
        m, "Cache",
        "A WaveCache of this module's own, kept across calls so that a sequence of "
        "renders can be replayed.",
        py::module_local())
        .def(py::init<double>(), py::arg("resolution"))
        .def("resolution", &WaveCache::resolution)
        .def("__repr__", &WaveCache::repr)
        .def(
            "decode",
            [](WaveCache& wc, const py::bytes& data) { return reference_decode(data, wc, {}); },
            py::arg("data"), "(start, samples) of the whole graph through its time functions.")
        .def(
            "decode",
            [](WaveCache& wc, const py::bytes& data, double start, double end) {
                return reference_decode(data, wc, std::make_pair(start, end));
            },
            py::arg("data"), py::arg("start"), py::arg("end"),
            "(start, samples) of the window [start, end) cut from the reference rendering.")
        .def(
            "plan_decode",
            [](WaveCache& wc, const Graph& g) { return plan_decode(g.root, wc, {}); },
            py::arg("graph"), "(start, samples, work) of a graph read once, through the render plan.")
        .def(
            "plan_decode",
            [](WaveCache& wc, const Graph& g, double start, double end) {
                return plan_decode(g.root, wc, std::make_pair(start, end));
            },
            py::arg("graph"), py::arg("start"), py::arg("end"),
            "(start, samples, work) of a window of a graph read once, through the render plan.")
        .def(
            "plan_decode",
            [](WaveCache& wc, const py::bytes& data) { return plan_decode(read(data), wc, {}); },
            py::arg("data"), "(start, samples, work) through the render plan.")
        .def(
            "plan_decode",
            [](WaveCache& wc, const py::bytes& data, double start, double end) {
                return plan_decode(read(data), wc, std::make_pair(start, end));
            },
            py::arg("data"), py::arg("start"), py::arg("end"),
            "(start, samples, work) of a window through the render plan.");

    m.def(
        "decode",
        [](const py::bytes& data, double resolution) {
            WaveCache wc(resolution);
            return reference_decode(data, wc, {});
        },
        py::arg("data"), py::arg("resolution"),
        "(start, samples) of the graph through its time functions, on a fresh cache.");
    m.def(
        "decode",
        [](const py::bytes& data, double resolution, double start, double end) {
            WaveCache wc(resolution);
            return reference_decode(data, wc, std::make_pair(start, end));
        },
        py::arg("data"), py::arg("resolution"), py::arg("start"), py::arg("end"),
        "(start, samples) of a window of the reference rendering, on a fresh cache.");
    m.def(
        "plan_decode",
        [](const py::bytes& data, double resolution) {
            WaveCache wc(resolution);
            return plan_decode(read(data), wc, {});
        },
        py::arg("data"), py::arg("resolution"),
        "(start, samples, work) through the render plan, on a fresh cache.");
    m.def(
        "plan_decode",
        [](const py::bytes& data, double resolution, double start, double end) {
            WaveCache wc(resolution);
            return plan_decode(read(data), wc, std::make_pair(start, end));
        },
        py::arg("data"), py::arg("resolution"), py::arg("start"), py::arg("end"),
        "(start, samples, work) of a window through the render plan, on a fresh cache.");
    m.def(
        "model_seconds",
        [](const py::bytes& data, double resolution, size_t repeats) {
            // For benchmarks: what computing a shape's samples costs alone.
            EnvHandle root = deserialize_graph(std::string(data));
            const auto* shape = dynamic_cast<const Shape*>(root.get());
            if (!shape) throw py::value_error("model_seconds: the graph is not a single shape");
            const size_t count = sample_count(shape->duration(), resolution);
            std::vector<cfloat> complex_out(count);
            std::vector<float> real_out(count);
            const bool complex = shape->is_complex();
            py::gil_scoped_release release;
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t r = 0; r < repeats; ++r) {
                if (complex) shape->compute_complex(complex_out.data(), 0.0, count, resolution);
                else shape->compute_real(real_out.data(), 0.0, count, resolution);
            }
            const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
            return t.count() / static_cast<double>(repeats ? repeats : 1);
        },
        py::arg("data"), py::arg("resolution"), py::arg("repeats"),
        "Seconds per call of a shape's model computing all its samples (with its carrier), "
        "for benchmarks.");
    m.def(
        "model_samples",
        [](const py::bytes& data, double offset, size_t count, double resolution, bool is_complex,
           bool evaluated) {
            // A shape's samples as its model gives them to the cache, or (evaluated) with the
            // formula evaluated at every sample, for the shapes whose models fill a stretch
            // where the formula is constant.
            EnvHandle root = deserialize_graph(std::string(data));
            const auto* flattop = dynamic_cast<const Flattop*>(root.get());
            if (!flattop) throw py::value_error("model_samples: the graph is not a Flattop");
            if (is_complex) {
                std::vector<cfloat> out(count);
                if (evaluated) flattop->evaluate_complex(out.data(), offset, count, resolution);
                else flattop->compute_complex(out.data(), offset, count, resolution);
                return to_array(out.data(), count);
            }
            std::vector<float> out(count);
            if (evaluated) flattop->evaluate_real(out.data(), offset, count, resolution);
            else flattop->compute_real(out.data(), offset, count, resolution);
            return to_array(out.data(), count);
        },
        py::arg("data"), py::arg("offset"), py::arg("count"), py::arg("resolution"),
        py::arg("is_complex"), py::arg("evaluated"),
        "A Flattop's samples from its model (offset: local time of sample 0 is -offset), "
        "or evaluated at every sample.");
    m.def(
        "pool_state",
        [] {
            size_t mappings = 0;
            const size_t bytes = pooled_bytes(&mappings);
            return py::make_tuple(mappings, bytes);
        },
        "(mappings, bytes) this module's copy of the core keeps in its pool of freed "
        "mappings.");
    m.def(
        "pool_limits",
        [] { return py::make_tuple(kPoolMappings, kPoolBytes, kPoolIdleSeconds); },
        "(mappings, bytes, idle seconds): the bounds of the pool of freed mappings.");
    m.def(
        "set_parallel_limits",
        [](size_t parallel_terms, size_t term_grain, size_t sample_grain,
           size_t parallel_computed) {
            limits = ParallelLimits{parallel_terms, std::max<size_t>(term_grain, 1),
                                    std::max<size_t>(sample_grain, 1),
                                    parallel_computed ? parallel_computed : parallel_terms};
        },
        py::arg("parallel_terms"), py::arg("term_grain"), py::arg("sample_grain"),
        py::arg("parallel_computed") = 0,
        "Sets when this module's renders use threads (sums of at least parallel_terms "
        "terms; renders with at least parallel_computed cache samples to compute, by "
        "default as many as parallel_terms) and how finely they split the work; tests "
        "lower them so that small graphs take the parallel paths.");
    m.def(
        "parallel_limits",
        [] {
            return py::make_tuple(limits.parallel_terms, limits.term_grain, limits.sample_grain,
                                  limits.parallel_computed);
        },
        "(parallel_terms, term_grain, sample_grain, parallel_computed) of this module's "
        "renders.");
    m.def(
        "render_work", [] { return work_dict(render_work()); },
        "The render work counted by this module's copy of the core since it was loaded.");
}
