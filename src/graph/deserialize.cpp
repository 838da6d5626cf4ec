#include "graph/deserialize.h"

#include <algorithm>
#include <stdexcept>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/byte_io.h"
#include "shapes/basic_shapes.h"
#include "shapes/cosine.h"
#include "shapes/custom.h"
#include "shapes/gaussian.h"
#include "shapes/smooth_rect.h"

namespace wavemint {

namespace {

[[noreturn]] void malformed(const std::string& what) {
    throw std::runtime_error("Malformed serialized envelope: " + what);
}

// Rendering, copying and printing visit a node once per path that reaches
// it, so a small input whose nodes share children level after level could
// stand for an astronomically large tree. Inputs whose tree is larger than
// this many nodes per input byte (plus a fixed allowance) are refused.
constexpr uint64_t kPathsPerByte = 64;
constexpr uint64_t kPathAllowance = uint64_t(1) << 20;

template <class T>
SampleHandle<T> read_samples(ByteReader& r, uint64_t count) {
    if (count > r.remaining() / sizeof(T)) malformed("Custom sample count exceeds the input.");
    auto data = std::make_shared<SampleVector<T>>(static_cast<size_t>(count));
    // An empty vector may have no buffer at all; the constructor refuses it.
    if (count != 0) r.get_raw(data->data(), sizeof(T) * data->size(), "Custom samples");
    return data;
}

// Builds one node from its payload; returns the number of child indices it
// will read in the link pass. `claimed` is the number of child indices that
// the nodes before it will read; all of them follow the payload section.
EnvHandle build_node(ByteReader& r, uint64_t claimed, uint64_t& child_count) {
    const uint8_t code = r.get<uint8_t>("a type code");
    child_count = 0;
    switch (code) {
        case kGaussian: case kRect: {
            const double a = r.get<double>("Gaussian/Rect parameters");
            const double b = r.get<double>("Gaussian/Rect parameters");
            const float amp = r.get<float>("Gaussian/Rect parameters");
            if (code == kRect) return std::make_shared<Rect>(a, b, amp);
            return std::make_shared<Gaussian>(a, b, amp);
        }
        case kGaussianDRAG: case kCosineDRAG: {
            const double t0 = r.get<double>("DRAG parameters");
            const double w = r.get<double>("DRAG parameters");
            const float amp = r.get<float>("DRAG parameters");
            const double coef = r.get<double>("DRAG parameters");
            const double df = r.get<double>("DRAG parameters");
            const double phase = r.get<double>("DRAG parameters");
            if (code == kCosineDRAG) return std::make_shared<CosineDRAG>(t0, w, amp, coef, df, phase);
            return std::make_shared<GaussianDRAG>(t0, w, amp, coef, df, phase);
        }
        case kTriangle: {
            const double t0 = r.get<double>("Triangle parameters");
            const double tlen = r.get<double>("Triangle parameters");
            const float amp = r.get<float>("Triangle parameters");
            const bool fall = r.get<uint8_t>("Triangle parameters") != 0;
            return std::make_shared<Triangle>(t0, tlen, amp, fall);
        }
        case kFlattop: {
            const double t0 = r.get<double>("Flattop parameters");
            const double tlen = r.get<double>("Flattop parameters");
            const double wl = r.get<double>("Flattop parameters");
            const double wr = r.get<double>("Flattop parameters");
            const float amp = r.get<float>("Flattop parameters");
            return std::make_shared<Flattop>(t0, tlen, wl, wr, amp);
        }
        case kRippleRect: {
            const double t0 = r.get<double>("RippleRect parameters");
            const double tlen = r.get<double>("RippleRect parameters");
            const float amp = r.get<float>("RippleRect parameters");
            double p[5];
            for (double& x : p) x = r.get<double>("RippleRect parameters");
            return std::make_shared<RippleRect>(t0, tlen, amp, p[0], p[1], p[2], p[3], p[4]);
        }
        case kPowerSineCosine: {
            const double t0 = r.get<double>("PowerSineCosine parameters");
            const double tlen = r.get<double>("PowerSineCosine parameters");
            const float amp = r.get<float>("PowerSineCosine parameters");
            const int32_t m = r.get<int32_t>("PowerSineCosine parameters");
            const int32_t n = r.get<int32_t>("PowerSineCosine parameters");
            const double k = r.get<double>("PowerSineCosine parameters");
            const double phase = r.get<double>("PowerSineCosine parameters");
            return std::make_shared<PowerSineCosine>(t0, tlen, amp, m, n, k, phase);
        }
        case kGaussianXPower: {
            const double t0 = r.get<double>("GaussianXPower parameters");
            const double w = r.get<double>("GaussianXPower parameters");
            const float amp = r.get<float>("GaussianXPower parameters");
            const int32_t m = r.get<int32_t>("GaussianXPower parameters");
            return std::make_shared<GaussianXPower>(t0, w, amp, m);
        }
        case kCustom: {
            const double start = r.get<double>("Custom parameters");
            const double dt = r.get<double>("Custom parameters");
            const bool cplx = r.get<uint8_t>("Custom parameters") != 0;
            const uint64_t count = r.get<uint64_t>("the Custom sample count");
            if (cplx) return std::make_shared<Custom>(start, dt, read_samples<cfloat>(r, count));
            return std::make_shared<Custom>(start, dt, read_samples<float>(r, count));
        }
        case kMixExp: {
            const double start = r.get<double>("MixExp parameters");
            const double end = r.get<double>("MixExp parameters");
            const double df = r.get<double>("MixExp parameters");
            const double phase = r.get<double>("MixExp parameters");
            const bool dynamical = r.get<uint8_t>("MixExp parameters") != 0;
            return std::make_shared<MixExp>(start, end, df, phase, dynamical);
        }
        case kEnvMix:
            child_count = 2;
            return std::make_shared<EnvMix>();
        case kEnvShift:
            child_count = 1;
            return std::make_shared<EnvShift>(nullptr, r.get<double>("an EnvShift shift"));
        case kEnvProd: {
            child_count = 1;
            const bool cplx = r.get<uint8_t>("the EnvProd variant") != 0;
            if (cplx) {
                const float re = r.get<float>("an EnvProd factor");
                const float im = r.get<float>("an EnvProd factor");
                return std::make_shared<EnvProd<cfloat>>(nullptr, cfloat(re, im));
            }
            return std::make_shared<EnvProd<float>>(nullptr, r.get<float>("an EnvProd factor"));
        }
        case kEnvSum: {
            const uint64_t terms = r.get<uint64_t>("the EnvSum term count");
            // The indices of this sum and of every node before it must fit in
            // the rest of the input; checking each sum alone would let many
            // small sums claim the same bytes and allocate far beyond them.
            const uint64_t room = r.remaining() / sizeof(SVIT);
            if (terms > room || claimed > room - terms)
                malformed("EnvSum term count exceeds the input.");
            child_count = terms;
            auto sum = std::make_shared<EnvSum>();
            sum->terms.resize(static_cast<size_t>(terms));
            return sum;
        }
        default:
            throw std::runtime_error("Unknown envelope type.");
    }
}

// Checks the child links before any node is linked: every index in range,
// every EnvMix factor a MixExp, no cycle, bounded depth and path count.
// Returns the depth of every node.
std::vector<size_t> check_links(const std::string& bytes, size_t pos,
                                const std::vector<EnvHandle>& nodes,
                                const std::vector<uint64_t>& child_counts) {
    const size_t n = nodes.size();
    std::vector<size_t> first(n + 1, 0);
    for (size_t i = 0; i < n; ++i) first[i + 1] = first[i] + static_cast<size_t>(child_counts[i]);
    ByteReader r(bytes, pos);
    if (r.remaining() / sizeof(SVIT) < first[n]) malformed("the index section is truncated.");
    std::vector<SVIT> children(first[n]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = first[i]; c < first[i + 1]; ++c) {
            const SVIT idx = r.get<SVIT>("a child index");
            if (idx >= n) malformed("a child index is outside the node table.");
            children[c] = idx;
        }
        if (nodes[i]->type_code == kEnvMix && nodes[children[first[i] + 1]]->type_code != kMixExp)
            malformed("an EnvMix factor is not a MixExp.");
    }

    // Iterative post-order walk from every node: depth = longest path to a
    // leaf, paths = size of the tree the node unfolds into (saturating).
    const uint64_t path_limit = kPathAllowance + kPathsPerByte * bytes.size();
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(n, kNew);
    std::vector<size_t> depth(n, 1);
    std::vector<uint64_t> paths(n, 1);
    std::vector<std::pair<size_t, size_t>> stack;  // (node, next child slot)
    for (size_t root = 0; root < n; ++root) {
        if (state[root] != kNew) continue;
        stack.emplace_back(root, first[root]);
        state[root] = kOpen;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next < first[node + 1]) {
                const size_t child = children[next++];
                if (state[child] == kOpen) malformed("child links form a cycle.");
                if (state[child] == kNew) {
                    state[child] = kOpen;
                    stack.emplace_back(child, first[child]);
                }
                continue;
            }
            size_t d = 0;
            uint64_t p = 1;
            for (size_t c = first[node]; c < first[node + 1]; ++c) {
                d = std::max(d, depth[children[c]]);
                p = std::min(path_limit + 1, p + paths[children[c]]);
            }
            if (d >= kMaxGraphDepth) malformed("the graph is nested too deeply.");
            if (p > path_limit) malformed("the graph unfolds into too many nodes.");
            depth[node] = d + 1;
            paths[node] = p;
            state[node] = kDone;
            stack.pop_back();
        }
    }
    return depth;
}

}  // namespace

EnvHandle deserialize_graph(const std::string& bytes) {
    size_t pos = 0;
    ByteReader r(bytes, pos);
    const uint64_t n = r.get<uint64_t>("the node count");
    if (n == 0) malformed("the node count is 0.");
    // Every node takes at least its one code byte.
    if (n > r.remaining()) malformed("the node count exceeds the input.");

    std::vector<EnvHandle> nodes(static_cast<size_t>(n));
    std::vector<uint64_t> child_counts(nodes.size(), 0);
    uint64_t claimed = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i] = build_node(r, claimed, child_counts[i]);
        claimed += child_counts[i];
    }

    const std::vector<size_t> depth = check_links(bytes, pos, nodes, child_counts);
    for (auto& node : nodes) node->link_children(bytes, pos, nodes);
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->set_depth(depth[i]);
    return nodes[0];
}

}  // namespace wavemint
