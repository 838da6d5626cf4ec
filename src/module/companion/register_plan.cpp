/*
 * Binds three queries on a serialized graph: render_plan reports what a render would do,
 * same_entries_when_shifted checks whether shifted terms reuse cache entries, and leaf_keys lists
 * the leaves with their cache keys. Each call deserializes the bytes, read in place through
 * bytes_view, then converts the core's vectors to NumPy through to_array, which copies them into
 * new arrays. Integer flag arrays become bool arrays through astype.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "core/shape.h"
#include "graph/deserialize.h"
#include "module/companion/companion.h"
#include "render/plan_report.h"

namespace wavemint::companion {

namespace {

py::dict report_dict(const PlanReport& r) {
    py::dict d;
    d["complex"] = r.complex;
    d["start"] = r.start;
    d["end"] = r.end;
    d["term_start"] = to_array(r.term_start);
    d["term_end"] = to_array(r.term_end);
    // An unplaced report yields a dict with only the extent keys, so the placement keys are absent
    // rather than empty.
    if (!r.placed) return d;
    d["first_sample"] = r.first_sample;
    d["samples"] = r.samples;
    d["term_first"] = to_array(r.term_first);
    d["term_samples"] = to_array(r.term_samples);
    d["use_term"] = to_array(r.use_term);
    d["use_entry"] = to_array(r.use_entry);
    d["entry_first_term"] = to_array(r.entry_first_term);
    d["entry_samples"] = to_array(r.entry_samples);
    // astype makes a further bool copy of the integer flags.
    d["entry_is_table"] = to_array(r.entry_is_table).attr("astype")("bool");
    return d;
}

py::dict leaf_dict(const std::vector<NumberedLeaf>& leaves) {
    std::vector<uint32_t> node;
    std::vector<double> start, end;
    std::vector<uint8_t> shape;
    py::list names, keys;
    for (const NumberedLeaf& l : leaves) {
        // The static_cast needs every leaf that read_leaves gives to be an Envelope. No check is
        // made here.
        const auto& e = static_cast<const Envelope&>(*l.leaf);
        node.push_back(l.node);
        start.push_back(e.start());
        end.push_back(e.end());
        // The flag is 1 for every leaf except a MixExp.
        shape.push_back(e.type_code != kMixExp);
        names.append(e.name());
        // The quantized parameters become a tuple, so each key is hashable on the Python side.
        keys.append(py::tuple(py::cast(e.param_key.values())));
    }
    py::dict d;
    d["node"] = to_array(node);
    d["name"] = names;
    d["key"] = keys;
    d["start"] = to_array(start);
    d["end"] = to_array(end);
    d["shape"] = to_array(shape).attr("astype")("bool");
    return d;
}

}  // namespace

void register_plan(py::module_& m) {
    m.def(
        "render_plan",
        [](const py::bytes& data, std::optional<double> resolution) {
            // root keeps the deserialized graph alive while the report is built. Errors from
            // deserializing or planning propagate as exceptions.
            const EnvHandle root = deserialize_graph(bytes_view(data));
            // None gives a null pointer, so the report has no placement, and the dict carries only
            // the extent keys.
            return report_dict(report_plan(*root, resolution ? &*resolution : nullptr));
        },
        py::arg("data"), py::arg("resolution") = py::none(),
        "What rendering the serialized graph `data` with a new WaveCache of `resolution` "
        "would do, planned by the render itself without computing samples; raises what that "
        "render raises. A dict: complex, start, end (the root's), term_start and term_end "
        "(every term of a sum root in term order, else the root); with a resolution also "
        "first_sample and samples (the whole rendering), term_first and term_samples, the "
        "cache entries each term uses (use_term, use_entry: pairs in term order) and, for "
        "every entry in the order a render makes them, entry_first_term, entry_samples and "
        "entry_is_table (a phasor table, else a shape's samples at one grid phase).");
    m.def(
        "same_entries_when_shifted",
        [](const py::bytes& data, double resolution, const std::vector<uint32_t>& terms,
           const std::vector<double>& extra) {
            const EnvHandle root = deserialize_graph(bytes_view(data));
            // The core returns one flag per entry of terms. extra is passed beside it unchanged.
            return to_array(same_entries_when_shifted(*root, resolution, terms, extra))
                .attr("astype")("bool");
        },
        py::arg("data"), py::arg("resolution"), py::arg("terms"), py::arg("extra"),
        "For each term terms[i] of the graph: whether its render shifted by extra[i] more "
        "takes its samples from the very cache entries its unshifted render takes.");
    m.def(
        "leaf_keys",
        [](const py::bytes& data) { return leaf_dict(read_leaves(bytes_view(data))); },
        py::arg("data"),
        "The leaves of the serialized graph (shapes and MixExps) as the module makes them: "
        "node (their node numbers), name (the cache name: the class, a Custom's digest "
        "name), key (the quantized parameters the cache keys them by), start, end, and "
        "shape (false for a MixExp).");
}

}  // namespace wavemint::companion
