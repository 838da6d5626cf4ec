#include "graph/deserialize.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <stdexcept>
#include <unordered_map>

#include "algebra/node_visit.h"
#include "core/huge_pages.h"
#include "core/payload.h"
#include "core/placement.h"
#include "graph/kind_layouts.h"
#include "shapes/shapes.h"

namespace wavemint {

namespace {

// Rendering, copying and printing visit a node once per path that reaches
// it, so a small input whose nodes share children level after level could
// stand for an astronomically large tree. Inputs whose tree is larger than
// this many nodes per input byte (plus a fixed allowance) are refused.
constexpr uint64_t kPathsPerByte = 64;
constexpr uint64_t kPathAllowance = uint64_t(1) << 20;

// The two steps of reading each kind, from the kind table: its class's
// scan_node and read_node (both products under one code: EnvProdPayload).
template <class C>
constexpr NodeScanner scanner_of() {
    return &C::scan_node;
}
template <template <class> class C>
constexpr NodeScanner scanner_of() {
    return &EnvProdPayload::scan_node;
}
template <class C>
constexpr NodeReader reader_of() {
    return &C::read_node;
}
template <template <class> class C>
constexpr NodeReader reader_of() {
    return &EnvProdPayload::read_node;
}

constexpr NodeScanner kScanners[] = {
#define WAVEMINT_KIND_SCANNER(Class, code, family, payload) scanner_of<Class>(),
    WAVEMINT_NODE_KINDS(WAVEMINT_KIND_SCANNER)
#undef WAVEMINT_KIND_SCANNER
};
constexpr NodeReader kReaders[] = {
#define WAVEMINT_KIND_READER(Class, code, family, payload) reader_of<Class>(),
    WAVEMINT_NODE_KINDS(WAVEMINT_KIND_READER)
#undef WAVEMINT_KIND_READER
};
static_assert(sizeof(kScanners) / sizeof(kScanners[0]) == kMaxTypeCode + 1, "one per type code");

// The payload length (after the code byte) of kinds whose payload is exactly
// their fields() and holds no flag, which scanning checks in one step; -1 for
// the others.
// A flag byte is checked (0 or 1) by reading the fields: a kind that holds
// one is scanned by its scan_node, not skipped by its length.
template <class C>
constexpr long skipped_payload() {
    if constexpr (holds_flag<C>()) return -1;
    else return fixed_payload<C>();
}
template <template <class> class C>
constexpr long skipped_payload() {
    return -1;
}
constexpr long kFixedPayload[] = {
#define WAVEMINT_KIND_FIXED(Class, code, family, payload) skipped_payload<Class>(),
    WAVEMINT_NODE_KINDS(WAVEMINT_KIND_FIXED)
#undef WAVEMINT_KIND_FIXED
};
static_assert(sizeof(kReaders) / sizeof(kReaders[0]) == kMaxTypeCode + 1, "one per type code");

// What the payload pass learns of every node, before anything is built.
// Offsets into the input and into the links are of type Off: 32 bits for
// inputs below 4 GiB (every graph of practical size), halving these tables.
template <class Off>
struct Layout {
    HugeVector<uint8_t> code;
    HugeVector<Off> payload;  // offset just after the type code
    HugeVector<Off> first;    // node i's children: links[first[i], first[i + 1])
    HugeVector<ChildIndex> links;
    HugeVector<uint8_t> parents;  // references to each node: 0, 1, or 2 for more
    HugeVector<uint32_t> order;    // nodes reachable from node 0, children first

    size_t size() const { return code.size(); }
    size_t children(size_t i) const { return static_cast<size_t>(first[i + 1] - first[i]); }
    ChildIndex child(size_t i, size_t k) const { return links[first[i] + k]; }
};

// The payload pass: checks every payload and every claimed child count
// against the input, and records where each node is. Nothing is built, and
// the records grow only while the children claimed so far fit in the rest of
// the input (every node takes some bytes of it), so refusing any input costs
// time and memory linear in its size.
template <class Off>
Layout<Off> scan(std::string_view bytes) {
    size_t pos = 0;
    ByteReader r(bytes, pos);
    const uint64_t n = r.get<uint64_t>("the node count");
    if (n == 0) malformed_input("the node count is 0.");
    // Every node takes at least its one code byte.
    if (n > r.remaining()) malformed_input("the node count exceeds the input.");

    Layout<Off> out;
    // Every node recorded takes at least 9 bytes of input with its children's
    // indices, so the records stay within a few times the input.
    const size_t expected = static_cast<size_t>(std::min<uint64_t>(n, bytes.size() / 9 + 1));
    out.code.reserve(expected);
    out.payload.reserve(expected);
    out.first.reserve(expected + 1);
    out.first.push_back(0);
    uint64_t claimed = 0;  // child indices the nodes so far will read
    bool overclaimed = false;
    for (uint64_t i = 0; i < n; ++i) {
        PayloadReader in(bytes, pos);
        const uint8_t code = in.get<uint8_t>("a type code");
        if (code > kMaxTypeCode) throw std::runtime_error("Unknown envelope type.");
        const uint64_t at = pos;
        uint64_t k;
        if (kFixedPayload[code] >= 0) {
            const size_t size = static_cast<size_t>(kFixedPayload[code]);
            in.need(size, payload_name(code));
            in.skip(size);
            k = fixed_children(code);
        } else {
            k = kScanners[code](in);
        }
        // All indices follow the payload section, so every node's children
        // must fit in what is left (checking each node alone would let many
        // nodes claim the same bytes).
        const uint64_t room = in.remaining() / sizeof(ChildIndex);
        if (k > room || claimed > room - k) {
            if (code == kEnvSum) malformed_input("EnvSum term count exceeds the input.");
            // Reported once the payloads are read: a payload error after
            // this node still comes first. Nothing more is recorded.
            overclaimed = true;
        }
        if (overclaimed) continue;
        claimed += k;
        out.code.push_back(code);
        out.payload.push_back(static_cast<Off>(at));
        out.first.push_back(static_cast<Off>(claimed));
    }
    ByteReader index(bytes, pos);
    if (overclaimed || index.remaining() / sizeof(ChildIndex) < claimed)
        malformed_input("the index section is truncated.");
    out.links.resize(static_cast<size_t>(claimed));
    if (claimed) index.get_raw(out.links.data(), sizeof(ChildIndex) * out.links.size(), "a child index");
    out.parents.assign(out.size(), 0);
    for (size_t i = 0; i < out.size(); ++i) {
        for (size_t c = 0; c < out.children(i); ++c) {
            const ChildIndex idx = out.child(i, c);
            if (idx >= out.size()) malformed_input("a child index is outside the node table.");
            if (out.parents[idx] < 2) ++out.parents[idx];
        }
        if (out.code[i] == kEnvMix && out.code[out.child(i, 1)] != kMixExp)
            malformed_input("an EnvMix factor is not a MixExp.");
    }
    return out;
}

// Refuses cycles, nesting deeper than the module builds, and graphs that
// unfold into too many nodes; records the nodes reachable from node 0 in an
// order where children come first. Iterative post-order walk from every
// node: depth = longest path to a leaf, paths = size of the tree the node
// unfolds into (saturating).
template <class Off>
void check_links(Layout<Off>& g, size_t input_size) {
    const size_t n = g.size();
    const uint64_t path_limit = kPathAllowance + kPathsPerByte * input_size;
    enum : uint8_t { kNew, kOpen, kDone };
    HugeVector<uint8_t> state(n, kNew);
    static_assert(kMaxGraphDepth < 65535, "depths are kept in 16 bits");
    HugeVector<uint16_t> depth(n, 1);  // at most kMaxGraphDepth
    HugeVector<uint64_t> paths(n, 1);
    std::vector<std::pair<uint32_t, uint64_t>> stack;  // (node, next link)
    for (size_t root = 0; root < n; ++root) {
        if (state[root] != kNew) continue;
        stack.emplace_back(static_cast<uint32_t>(root), g.first[root]);
        state[root] = kOpen;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next < g.first[node + 1]) {
                const uint32_t child = g.links[next++];
                if (state[child] == kOpen) malformed_input("child links form a cycle.");
                if (state[child] == kNew) {
                    state[child] = kOpen;
                    stack.emplace_back(child, g.first[child]);
                }
                continue;
            }
            uint16_t d = 0;
            uint64_t p = 1;
            for (uint64_t c = g.first[node]; c < g.first[node + 1]; ++c) {
                d = std::max(d, depth[g.links[c]]);
                p = std::min(path_limit + 1, p + paths[g.links[c]]);
            }
            if (d >= kMaxGraphDepth) malformed_input("the graph is nested too deeply.");
            if (p > path_limit) malformed_input("the graph unfolds into too many nodes.");
            depth[node] = static_cast<uint16_t>(d + 1);
            paths[node] = p;
            state[node] = kDone;
            if (root == 0) g.order.push_back(node);
            stack.pop_back();
        }
    }
}

// Runs rebuilt from nodes. A sum's term is the chain of shifts, products and
// mixes below it down to its base: the first node of another kind, or one
// that other nodes share. Terms in a row whose chains have the same kinds
// (the same product variants, the same mix parameters) over the same base
// are one run, its levels read from the chain nodes' payloads. Only nodes
// that nothing else refers to become levels, so node identity, which the
// bytes show, is kept exactly. A mix level's MixExp must span its operand
// as a mix builds it (start and end equal, bit for bit, to the operand's);
// a term where it does not stays a node.
// The nodes built so far, by node number. Few of a train's nodes become
// objects (the levels of its runs do not), so the handles are kept apart
// from the per-node index.
class BuiltNodes {
public:
    explicit BuiltNodes(size_t n) : slot_(n, 0) {}
    bool has(uint32_t i) const { return slot_[i] != 0; }
    const EnvHandle& operator[](uint32_t i) const { return handles_[slot_[i] - 1]; }
    void set(uint32_t i, EnvHandle h) {
        if (slot_[i]) {
            handles_[slot_[i] - 1] = std::move(h);
            return;
        }
        handles_.push_back(std::move(h));
        slot_[i] = static_cast<uint32_t>(handles_.size());
    }

private:
    HugeVector<uint32_t> slot_;  // 0: not built; else 1 + its place in handles_
    std::vector<EnvHandle> handles_;
};

template <class Off>
class Builder {
public:
    Builder(std::string_view bytes, const Layout<Off>& g)
        : bytes_(bytes), g_(g), nodes_(g.size()), absorbed_(g.size(), 0) {}

    EnvHandle build() {
        for (uint32_t i : g_.order)
            if (g_.code[i] == kEnvSum) plan_runs(i);
        for (uint32_t i : g_.order) {
            if (absorbed_[i]) continue;
            nodes_.set(i, g_.code[i] == kEnvSum ? sum(i) : node(i));
        }
        return nodes_[0];
    }

private:
    // What a chain node contributes to a run's shape: its kind, and for a
    // product its variant, for a mix its MixExp's df, phase and flag.
    struct Level {
        uint8_t code;
        uint8_t variant;
        double df, phase;
        bool dynamical;
        bool operator==(const Level& o) const {
            return code == o.code && variant == o.variant &&
                   (code != kEnvMix || (same_bits(df, o.df) && same_bits(phase, o.phase) &&
                                        dynamical == o.dynamical));
        }
    };

    static bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    template <class T>
    T read_at(uint64_t offset) const {
        T v;
        std::memcpy(&v, bytes_.data() + offset, sizeof v);
        return v;
    }

    // A shift, product or mix that nothing but its one parent refers to (a
    // mix's MixExp likewise): such nodes may become a level of a run.
    bool chain_node(uint32_t i) const {
        const uint8_t c = g_.code[i];
        if (c != kEnvShift && c != kEnvProd && c != kEnvMix) return false;
        if (g_.parents[i] != 1) return false;
        return c != kEnvMix || g_.parents[g_.child(i, 1)] == 1;
    }

    Level level_of(uint32_t c) const {
        Level l{g_.code[c], 0, 0.0, 0.0, false};
        if (l.code == kEnvProd) l.variant = bytes_[g_.payload[c]] != 0;
        if (l.code == kEnvMix) {
            const uint64_t f = g_.payload[g_.child(c, 1)];
            l.df = read_at<double>(f + 16);
            l.phase = read_at<double>(f + 24);
            l.dynamical = bytes_[f + 32] != 0;
        }
        return l;
    }

    // The chain below `top` (top first) into `shape`; returns its base.
    uint32_t chain_of(uint32_t top, std::vector<Level>& shape) const {
        shape.clear();
        uint32_t n = top;
        while (chain_node(n)) {
            shape.push_back(level_of(n));
            n = g_.child(n, 0);
        }
        return n;
    }

    // Whether the chain below `top` has the levels `shape` over `base`.
    bool same_chain(uint32_t top, const std::vector<Level>& shape, uint32_t base) const {
        uint32_t n = top;
        for (const Level& l : shape) {
            if (!chain_node(n) || !(level_of(n) == l)) return false;
            n = g_.child(n, 0);
        }
        return n == base && !chain_node(n);
    }

    void absorb(uint32_t top, size_t depth) {
        uint32_t n = top;
        for (size_t d = 0; d < depth; ++d) {
            absorbed_[n] = 1;
            if (g_.code[n] == kEnvMix) absorbed_[g_.child(n, 1)] = 1;
            n = g_.child(n, 0);
        }
    }

    // Marks the chain nodes of the sum's terms that will be levels of runs
    // (rows of at least two terms), so they are not built as nodes.
    void plan_runs(uint32_t s) {
        const size_t count = g_.children(s);
        size_t k = 0;
        while (k < count) {
            const uint32_t base = chain_of(g_.child(s, k), shape_);
            size_t end = k + 1;
            if (!shape_.empty())
                while (end < count && same_chain(g_.child(s, end), shape_, base)) ++end;
            if (end - k >= 2) {
                rows_[s].emplace_back(k, end);
                for (size_t j = k; j < end; ++j) absorb(g_.child(s, j), shape_.size());
            }
            k = end;
        }
    }

    EnvHandle node(uint32_t i) {
        std::vector<EnvHandle> children(g_.children(i));
        for (size_t c = 0; c < children.size(); ++c) children[c] = built(g_.child(i, c));
        size_t pos = static_cast<size_t>(g_.payload[i]);
        PayloadReader in(bytes_, pos);
        return kReaders[g_.code[i]](in, children.data(), children.size());
    }

    // A node needed as a node: built now if it was planned as a level.
    EnvHandle built(uint32_t i) {
        if (!nodes_.has(i)) {
            // Only a planned level is missing here; its own chain comes first.
            std::vector<uint32_t> down;
            for (uint32_t n = i; !nodes_.has(n); n = g_.child(n, 0)) down.push_back(n);
            for (size_t k = down.size(); k-- > 0;) {
                const uint32_t n = down[k];
                if (g_.code[n] == kEnvMix && !nodes_.has(g_.child(n, 1)))
                    nodes_.set(g_.child(n, 1), node(g_.child(n, 1)));
                nodes_.set(n, node(n));
            }
        }
        return nodes_[i];
    }

    EnvHandle sum(uint32_t s) {
        auto out = std::make_shared<EnvSum>();
        const size_t count = g_.children(s);
        const auto rows = rows_.find(s);
        size_t k = 0;
        size_t row = 0;
        while (k < count) {
            if (rows != rows_.end() && row < rows->second.size() && rows->second[row].first == k) {
                add_run(*out, s, rows->second[row].first, rows->second[row].second);
                k = rows->second[row++].second;
                continue;
            }
            out->append(built(g_.child(s, k++)));
        }
        return out;
    }

    // The columns of a run being read: level d's values, row by row (level
    // d of the run is chain position depth - 1 - d: chains are read top
    // first).
    struct RunColumns {
        std::vector<HugeVector<double>> shifts;
        std::vector<HugeVector<float>> real;
        std::vector<HugeVector<cfloat>> cplx;
        size_t rows = 0;
    };

    // Terms [k, end) of sum s, whose chains were planned as levels: one run,
    // or several where a mix's MixExp does not span its operand (such a term
    // is built as nodes).
    void add_run(EnvSum& out, uint32_t s, size_t k, size_t end) {
        const EnvHandle base = built(chain_of(g_.child(s, k), shape_));
        const size_t depth = shape_.size();
        RunColumns columns;
        columns.shifts.resize(depth);
        columns.real.resize(depth);
        columns.cplx.resize(depth);
        std::vector<uint32_t>& chain = chain_nodes_;
        for (size_t j = k; j < end; ++j) {
            const uint32_t top = g_.child(s, j);
            chain.resize(depth);
            uint32_t n = top;
            for (size_t c = 0; c < depth; ++c) {
                chain[depth - 1 - c] = n;
                n = g_.child(n, 0);
            }
            if (!mixes_span_operands(chain, *base)) {
                flush_run(out, base, columns);
                out.append(built(top));
                continue;
            }
            add_row(chain, columns);
        }
        flush_run(out, base, columns);
    }

    // Whether every MixExp of the chain (bottom first) spans its operand as
    // a mix makes it: start and end bit for bit those of the operand, whose
    // shifts add upward.
    bool mixes_span_operands(const std::vector<uint32_t>& chain, const AbstractEnvelope& base) const {
        double lo = base.start(), hi = base.end();
        bool spans = true;
        levels_upward(chain.size(), [&](size_t d) {
            const uint32_t c = chain[d];
            if (g_.code[c] == kEnvShift) {
                const double dt = read_at<double>(g_.payload[c]);
                lo = lo + dt;
                hi = hi + dt;
            } else if (g_.code[c] == kEnvMix) {
                const uint64_t f = g_.payload[g_.child(c, 1)];
                spans = spans && same_bits(read_at<double>(f), lo) && same_bits(read_at<double>(f + 8), hi);
            }
        });
        return spans;
    }

    // One term's values, the chain's nodes bottom first, into the columns.
    void add_row(const std::vector<uint32_t>& chain, RunColumns& columns) const {
        for (size_t d = 0; d < chain.size(); ++d) {
            const uint32_t c = chain[d];
            const uint64_t p = g_.payload[c];
            if (g_.code[c] == kEnvShift) {
                columns.shifts[d].push_back(read_at<double>(p));
            } else if (g_.code[c] == kEnvProd) {
                if (bytes_[p] != 0)
                    columns.cplx[d].push_back(cfloat(read_at<float>(p + 1), read_at<float>(p + 5)));
                else
                    columns.real[d].push_back(read_at<float>(p + 1));
            }
        }
        ++columns.rows;
    }

    // The rows read so far as one run over `base`; the columns start again.
    void flush_run(EnvSum& out, const EnvHandle& base, RunColumns& columns) const {
        if (columns.rows == 0) return;
        const size_t depth = shape_.size();
        std::vector<LevelRef> levels(depth);
        for (size_t d = 0; d < depth; ++d) {
            levels[d].level = run_level(shape_[depth - 1 - d], d, columns);
            columns.shifts[d].clear();
            columns.real[d].clear();
            columns.cplx[d].clear();
        }
        out.append(std::make_shared<const Run>(base, std::move(levels), columns.rows));
        columns.rows = 0;
    }

    std::shared_ptr<RunLevel> run_level(const Level& kind, size_t d, RunColumns& columns) const {
        auto l = std::make_shared<RunLevel>();
        l->size = static_cast<uint32_t>(columns.rows);
        switch (family_of(kind.code)) {
            case NodeFamily::Shift:
                l->kind = LevelKind::Shift;
                l->shift = Column<double>::of(std::move(columns.shifts[d]));
                break;
            case NodeFamily::Product:
                if (kind.variant) {
                    l->kind = LevelKind::ComplexProduct;
                    l->complex_amp = Column<cfloat>::of(std::move(columns.cplx[d]));
                } else {
                    l->kind = LevelKind::RealProduct;
                    l->real_amp = Column<float>::of(std::move(columns.real[d]));
                }
                break;
            case NodeFamily::Mix:
                l->kind = LevelKind::Mix;
                l->df = kind.df;
                l->phase = kind.phase;
                l->dynamical = kind.dynamical;
                break;
            case NodeFamily::Shape:
            case NodeFamily::Phasor:
            case NodeFamily::Sum:
                throw std::logic_error("deserialize: a run level of a kind that has no operand");
        }
        return l;
    }

    std::string_view bytes_;
    const Layout<Off>& g_;
    BuiltNodes nodes_;
    HugeVector<uint8_t> absorbed_;
    std::unordered_map<uint32_t, std::vector<std::pair<size_t, size_t>>> rows_;
    std::vector<Level> shape_;           // scratch: a chain's levels, top first
    std::vector<uint32_t> chain_nodes_;  // scratch: a chain's nodes, bottom first
};

template <class Off>
EnvHandle read_graph(std::string_view bytes) {
    Layout<Off> layout = scan<Off>(bytes);
    check_links(layout, bytes.size());
    Builder<Off> b(bytes, layout);
    return b.build();
}

template <class Off>
std::vector<NumberedLeaf> leaves_of(std::string_view bytes) {
    Layout<Off> g = scan<Off>(bytes);
    check_links(g, bytes.size());
    std::vector<NumberedLeaf> out;
    for (size_t i = 0; i < g.size(); ++i) {
        const NodeFamily f = family_of(g.code[i]);
        if (f != NodeFamily::Shape && f != NodeFamily::Phasor) continue;
        size_t pos = static_cast<size_t>(g.payload[i]);
        PayloadReader in(bytes, pos);
        out.push_back(NumberedLeaf{static_cast<uint32_t>(i), kReaders[g.code[i]](in, nullptr, 0)});
    }
    return out;
}

}  // namespace

EnvHandle deserialize_graph(std::string_view bytes) {
    if (bytes.size() <= UINT32_MAX) return read_graph<uint32_t>(bytes);
    return read_graph<uint64_t>(bytes);
}

std::vector<NumberedLeaf> read_leaves(std::string_view bytes) {
    if (bytes.size() <= UINT32_MAX) return leaves_of<uint32_t>(bytes);
    return leaves_of<uint64_t>(bytes);
}

}  // namespace wavemint
