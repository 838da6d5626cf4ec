#include "graph/serialize.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "algebra/node_visit.h"
#include "core/byte_io.h"
#include "core/hashing.h"
#include "core/growing_array.h"

namespace wavemint {

namespace {

constexpr uint32_t kUnset = 0xffffffffu;
// Node counts from this one on do not fit the uint32 child indices.
constexpr uint64_t kMaxNodes = 4294967295ull;

[[noreturn]] void too_many_nodes() {
    throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
}

// Node numbers of heap nodes by object identity: open addressing over
// pointer keys, which costs far less per node than a node-based hash map on
// graphs of 10^5+ nodes.
class IdentityIndex {
public:
    IdentityIndex() : slots_(1024) {}

    // The number of `node`, or kUnset; `fresh` is stored when it had none.
    uint32_t find_or_add(const AbstractEnvelope* node, uint32_t fresh) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        Slot& s = probe(slots_, node);
        if (s.key) return s.index;
        s = Slot{node, fresh};
        ++size_;
        return kUnset;
    }

    // The number of `node`, or kUnset, without adding it.
    uint32_t peek(const AbstractEnvelope* node) {
        Slot& s = probe(slots_, node);
        return s.key ? s.index : kUnset;
    }

private:
    struct Slot {
        const AbstractEnvelope* key = nullptr;
        uint32_t index = 0;
    };

    static Slot& probe(std::vector<Slot>& slots, const AbstractEnvelope* key) {
        const size_t mask = slots.size() - 1;
        size_t i = static_cast<size_t>(hash_words(reinterpret_cast<uintptr_t>(key))) & mask;
        while (slots[i].key && slots[i].key != key) i = (i + 1) & mask;
        return slots[i];
    }

    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        for (const Slot& s : slots_)
            if (s.key) probe(bigger, s.key) = s;
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

// A node of the graph: a heap node, or the node of a run's term at one of
// its levels (or the MixExp of a mix level).
struct Ref {
    const AbstractEnvelope* node = nullptr;
    const Run* run = nullptr;
    uint32_t term = 0;
    int level = 0;
    bool factor = false;
};

// A node whose children are being walked; its child indices go to `slot`
// onwards in the index section.
struct Frame {
    Ref ref;
    size_t slot = 0;
    uint32_t next = 0;  // children done
    uint32_t count = 0;
    size_t segment = 0, in_segment = 0;  // for a sum: the next term
};

// The numbers of a level's nodes (and of a mix level's MixExps) by identity.
struct LevelNumbers {
    std::vector<uint32_t> node, factor;
};

// A run's level as the writer reads it: its values, and the numbers of its
// nodes.
struct LevelView {
    const RunLevel* level;
    const LevelRef* ref;
    uint32_t* numbers;
    uint32_t* factor_numbers;

    uint32_t id(uint32_t j) const { return ref->id(j); }
};

class Writer {
public:
    SerializedGraph write(const AbstractEnvelope& root) {
        out_.extend(sizeof(uint64_t));  // the node count, filled in at the end
        Ref r;
        r.node = &root;
        visit(r);
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.count) {
                stack_.pop_back();
                continue;
            }
            const Ref child = child_of(top);
            const size_t slot = top.slot + top.next++;
            // may grow `stack_`; `top` is not used after. A mix level's MixExp
            // is a node of its own, never the top of a term.
            const uint32_t number =
                child.run && !child.factor && straight(child) ? run_term(child) : visit(child);
            indices_[slot] = number;
        }
        if (count_ >= kMaxNodes) too_many_nodes();
        std::memcpy(&out_[0], &count_, sizeof count_);
        return SerializedGraph(std::move(out_), std::move(indices_));
    }

private:
    template <class V>
    static char* put(char* p, V v) {
        std::memcpy(p, &v, sizeof v);
        return p + sizeof v;
    }

    uint32_t number_new() {
        if (count_ >= kMaxNodes) too_many_nodes();
        return static_cast<uint32_t>(count_++);
    }

    size_t reserve_slots(size_t k) {
        const size_t at = indices_.size();
        indices_.extend(k);
        return at;
    }

    LevelNumbers& numbers_of(const RunLevel* level) {
        LevelNumbers& n = levels_[level];
        if (n.node.empty()) n.node.assign(level->size, kUnset);
        if (level->kind == LevelKind::Mix && n.factor.empty()) n.factor.assign(level->size, kUnset);
        return n;
    }

    // The views of run's levels, kept while terms of one run follow each other.
    const std::vector<LevelView>& views(const Run& run) {
        if (&run == view_run_) return views_;
        view_run_ = &run;
        views_.clear();
        for (const LevelRef& ref : run.levels()) {
            LevelNumbers& n = numbers_of(ref.level.get());
            views_.push_back(LevelView{ref.level.get(), &ref, n.node.data(),
                                       n.factor.empty() ? nullptr : n.factor.data()});
        }
        base_start_ = run.base()->start();
        base_end_ = run.base()->end();
        return views_;
    }

    uint32_t& number_of(const Ref& r) {
        const LevelView& v = views(*r.run)[static_cast<size_t>(r.level)];
        const uint32_t id = v.id(r.term);
        return r.factor ? v.factor_numbers[id] : v.numbers[id];
    }

    // The node's number; a node reached for the first time is numbered, its
    // payload written, and its children walked next.
    uint32_t visit(const Ref& r) {
        if (r.node) {
            if (count_ >= kMaxNodes) too_many_nodes();
            const uint32_t known = index_.find_or_add(r.node, static_cast<uint32_t>(count_));
            if (known != kUnset) return known;
            const uint32_t fresh = number_new();
            const std::string payload = r.node->serialize_node().payload;
            std::memcpy(out_.extend(payload.size()), payload.data(), payload.size());
            open(r, children_of(*r.node));
            return fresh;
        }
        uint32_t& number = number_of(r);
        if (number != kUnset) return number;
        number = number_new();
        const LevelView& v = views(*r.run)[static_cast<size_t>(r.level)];
        if (r.factor) {
            write_factor(*r.run, r.term, r.level);
        } else {
            write_level(v, r.term);
            open(r, v.level->kind == LevelKind::Mix ? 2 : 1);
        }
        return number;
    }

    // The payload of the node of a run level's term j.
    void write_level(const LevelView& v, uint32_t j) {
        const RunLevel& level = *v.level;
        const uint32_t id = v.id(j);
        switch (level.kind) {
            case LevelKind::Shift: {
                char* p = out_.extend(9);
                p = put<uint8_t>(p, kEnvShift);
                put(p, level.shift.at(id));
                break;
            }
            case LevelKind::RealProduct: {
                char* p = out_.extend(6);
                p = put<uint8_t>(p, kEnvProd);
                p = put<uint8_t>(p, 0);
                put(p, level.real_amp.at(id));
                break;
            }
            case LevelKind::ComplexProduct: {
                const cfloat a = level.complex_amp.at(id);
                char* p = out_.extend(10);
                p = put<uint8_t>(p, kEnvProd);
                p = put<uint8_t>(p, 1);
                p = put(p, a.real());
                put(p, a.imag());
                break;
            }
            case LevelKind::Mix: put<uint8_t>(out_.extend(1), kEnvMix); break;
        }
    }

    // The payload of the MixExp of the mix at level k of term j: it spans
    // the mix's operand, the level below.
    void write_factor(const Run& run, uint32_t j, int k) {
        const std::vector<LevelView>& v = views(run);
        double lo = base_start_, hi = base_end_;
        for (int i = 0; i < k; ++i) {
            const RunLevel& l = *v[static_cast<size_t>(i)].level;
            if (l.kind != LevelKind::Shift) continue;
            const double d = l.shift.at(v[static_cast<size_t>(i)].id(j));
            lo = lo + d;
            hi = hi + d;
        }
        const RunLevel& level = *v[static_cast<size_t>(k)].level;
        char* p = out_.extend(34);
        p = put<uint8_t>(p, kMixExp);
        p = put(p, lo);
        p = put(p, hi);
        p = put(p, level.df);
        p = put(p, level.phase);
        put<uint8_t>(p, level.dynamical ? 1 : 0);
    }

    // Whether a run's term can be written without the general walk: its
    // base is numbered already or has no children, so the term's nodes come
    // in a fixed order.
    bool straight(const Ref& r) {
        const AbstractEnvelope* base = r.run->base().get();
        return children_of(*base) == 0 || index_.peek(base) != kUnset;
    }

    // One term of a run, written as the walk would write it: its nodes from
    // the top down to the first one already written (or the base), then the
    // MixExps of the new mixes, deepest first, since each comes after its
    // mix's operand. Returns the number of the term's top node.
    uint32_t run_term(const Ref& top) {
        const Run& run = *top.run;
        const std::vector<LevelView>& v = views(run);
        const uint32_t j = top.term;
        size_t parent_slot = SIZE_MAX;
        uint32_t top_number = kUnset;
        auto link = [&](uint32_t number) {
            if (parent_slot == SIZE_MAX) top_number = number;
            else indices_[parent_slot] = number;
        };
        mixes_.clear();
        int k = top.level;
        for (; k >= 0; --k) {
            const LevelView& l = v[static_cast<size_t>(k)];
            uint32_t& number = l.numbers[l.id(j)];
            if (number != kUnset) {
                link(number);
                break;
            }
            number = number_new();
            link(number);
            write_level(l, j);
            const bool mix = l.level->kind == LevelKind::Mix;
            const size_t slots = reserve_slots(mix ? 2 : 1);
            if (mix) mixes_.emplace_back(k, slots + 1);
            parent_slot = slots;
        }
        if (k < 0) {
            Ref base;
            base.node = run.base().get();
            link(visit(base));  // numbered already, or a leaf: no children to walk
        }
        for (size_t i = mixes_.size(); i-- > 0;) {
            const LevelView& l = v[static_cast<size_t>(mixes_[i].first)];
            uint32_t& number = l.factor_numbers[l.id(j)];
            if (number == kUnset) {
                number = number_new();
                write_factor(run, j, mixes_[i].first);
            }
            indices_[mixes_[i].second] = number;
        }
        return top_number;
    }

    void open(const Ref& r, size_t children) {
        if (!children) return;
        Frame f;
        f.ref = r;
        f.slot = reserve_slots(children);
        f.count = static_cast<uint32_t>(children);
        stack_.push_back(f);
    }

    static size_t children_of(const AbstractEnvelope& n) {
        return visit_node(n, Overloaded{
                                 [](const Shape&) -> size_t { return 0; },
                                 [](const MixExp&) -> size_t { return 0; },
                                 [](const EnvMix&) -> size_t { return 2; },
                                 [](const EnvShift&) -> size_t { return 1; },
                                 [](const RealEnvProd&) -> size_t { return 1; },
                                 [](const ComplexEnvProd&) -> size_t { return 1; },
                                 [](const EnvSum& s) -> size_t { return s.term_count(); },
                             });
    }

    // The next child of the node of frame f.
    static Ref child_of(Frame& f) {
        Ref c;
        if (f.ref.run) {
            // A run's node: its operand (the level below, or the base), then
            // for a mix its MixExp.
            if (f.next == 1) {
                c = f.ref;
                c.factor = true;
                return c;
            }
            if (f.ref.level == 0) {
                c.node = f.ref.run->base().get();
                return c;
            }
            c = f.ref;
            c.level = f.ref.level - 1;
            return c;
        }
        visit_node(*f.ref.node,
                   Overloaded{
                       [](const Shape&) {},
                       [](const MixExp&) {},
                       [&](const EnvMix& m) {
                           c.node = f.next == 0 ? m.env.get() : m.mix_exp.get();
                       },
                       [&](const EnvShift& s) { c.node = s.env.get(); },
                       [&](const RealEnvProd& p) { c.node = p.env.get(); },
                       [&](const ComplexEnvProd& p) { c.node = p.env.get(); },
                       [&](const EnvSum& s) {
                           const TermSegment& seg = s.segment(f.segment);
                           if (!seg.run || seg.run->levels().empty()) {
                               c.node = seg.run ? seg.run->base().get() : seg.node.get();
                           } else {
                               c.run = seg.run.get();
                               c.term = static_cast<uint32_t>(f.in_segment);
                               c.level = static_cast<int>(seg.run->levels().size()) - 1;
                           }
                           if (++f.in_segment == seg.size()) {
                               ++f.segment;
                               f.in_segment = 0;
                           }
                       },
                   });
        return c;
    }

    GrowingArray<char> out_;
    GrowingArray<ChildIndex> indices_;
    std::vector<Frame> stack_;
    IdentityIndex index_;
    std::unordered_map<const RunLevel*, LevelNumbers> levels_;
    const Run* view_run_ = nullptr;
    std::vector<LevelView> views_;
    double base_start_ = 0.0, base_end_ = 0.0;
    std::vector<std::pair<int, size_t>> mixes_;  // (level, factor slot) of a term's new mixes
    uint64_t count_ = 0;
};

}  // namespace

size_t SerializedGraph::size() const {
    return nodes_.size() + sizeof(ChildIndex) * indices_.size();
}

void SerializedGraph::copy_to(char* out) const {
    // The format is little-endian; so is every platform this builds for.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");
    if (nodes_.size()) std::memcpy(out, nodes_.data(), nodes_.size());
    if (indices_.size())
        std::memcpy(out + nodes_.size(), indices_.data(), sizeof(ChildIndex) * indices_.size());
}

SerializedGraph serialize_parts(const AbstractEnvelope& root) {
    Writer w;
    return w.write(root);
}

std::string serialize_graph(const AbstractEnvelope& root) {
    const SerializedGraph parts = serialize_parts(root);
    std::string bytes(parts.size(), '\0');
    parts.copy_to(&bytes[0]);
    return bytes;
}

}  // namespace wavemint
