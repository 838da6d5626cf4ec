#include "graph/deserialize.h"

#include <algorithm>
#include <stdexcept>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/payload.h"
#include "shapes/shapes.h"

namespace wavemint {

namespace {

// Rendering, copying and printing visit a node once per path that reaches
// it, so a small input whose nodes share children level after level could
// stand for an astronomically large tree. Inputs whose tree is larger than
// this many nodes per input byte (plus a fixed allowance) are refused.
constexpr uint64_t kPathsPerByte = 64;
constexpr uint64_t kPathAllowance = uint64_t(1) << 20;

// The reader of a class, and of both products (one code, the variant byte
// picks the class).
template <class C>
constexpr NodeReader reader_of() {
    return &C::read_node;
}
template <template <class> class C>
constexpr NodeReader reader_of() {
    return &read_env_prod;
}

// Readers of the node payloads, indexed by type code. Each class reads its
// own payload, beside the serialize_node that writes it.
constexpr NodeReader kNodeReaders[] = {
#define WAVEMINT_KIND_READER(Class, code, family, payload) reader_of<Class>(),
    WAVEMINT_NODE_KINDS(WAVEMINT_KIND_READER)
#undef WAVEMINT_KIND_READER
};
static_assert(sizeof(kNodeReaders) / sizeof(kNodeReaders[0]) == kMaxTypeCode + 1,
              "one reader per type code");

// Builds one node from its payload; `child_count` is set to the number of
// child indices it will read in the link pass. `claimed` is the number of
// child indices that the nodes before it will read; all of them follow the
// payload section.
EnvHandle build_node(const std::string& bytes, size_t& pos, uint64_t claimed,
                     uint64_t& child_count) {
    PayloadReader in(bytes, pos, claimed);
    const uint8_t code = in.get<uint8_t>("a type code");
    if (code > kMaxTypeCode) throw std::runtime_error("Unknown envelope type.");
    EnvHandle node = kNodeReaders[code](in);
    child_count = in.children();
    return node;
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
    if (r.remaining() / sizeof(SVIT) < first[n]) malformed_input("the index section is truncated.");
    std::vector<SVIT> children(first[n]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = first[i]; c < first[i + 1]; ++c) {
            const SVIT idx = r.get<SVIT>("a child index");
            if (idx >= n) malformed_input("a child index is outside the node table.");
            children[c] = idx;
        }
        if (nodes[i]->type_code == kEnvMix && nodes[children[first[i] + 1]]->type_code != kMixExp)
            malformed_input("an EnvMix factor is not a MixExp.");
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
                if (state[child] == kOpen) malformed_input("child links form a cycle.");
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
            if (d >= kMaxGraphDepth) malformed_input("the graph is nested too deeply.");
            if (p > path_limit) malformed_input("the graph unfolds into too many nodes.");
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
    if (n == 0) malformed_input("the node count is 0.");
    // Every node takes at least its one code byte.
    if (n > r.remaining()) malformed_input("the node count exceeds the input.");

    std::vector<EnvHandle> nodes(static_cast<size_t>(n));
    std::vector<uint64_t> child_counts(nodes.size(), 0);
    uint64_t claimed = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i] = build_node(bytes, pos, claimed, child_counts[i]);
        claimed += child_counts[i];
    }

    const std::vector<size_t> depth = check_links(bytes, pos, nodes, child_counts);
    for (auto& node : nodes) node->link_children(bytes, pos, nodes);
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->set_depth(depth[i]);
    return nodes[0];
}

}  // namespace wavemint
