#include "graph/serialize.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "algebra/node_visit.h"
#include "core/byte_io.h"

namespace wavemint {

namespace {

constexpr uint32_t kUnset = 0xffffffffu;
// Node counts from this one on do not fit the uint32 child indices.
constexpr uint64_t kMaxNodes = 4294967295ull;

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

private:
    struct Slot {
        const AbstractEnvelope* key = nullptr;
        uint32_t index = 0;
    };

    static Slot& probe(std::vector<Slot>& slots, const AbstractEnvelope* key) {
        const size_t mask = slots.size() - 1;
        size_t i = (reinterpret_cast<uintptr_t>(key) * 0x9e3779b97f4a7c15ull) >> 20 & mask;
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

class Writer {
public:
    std::string run(const AbstractEnvelope& root) {
        out_.assign(sizeof(uint64_t), '\0');  // node count, patched at the end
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
            const uint32_t index = visit(child);  // may grow `stack_`; `top` is not used after
            indices_[slot] = index;
        }
        std::memcpy(&out_[0], &count_, sizeof count_);
        const size_t at = out_.size();
        out_.resize(at + sizeof(ChildIndex) * indices_.size());
        // The format is little-endian; so is every platform this builds for.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");
        if (!indices_.empty())
            std::memcpy(&out_[at], indices_.data(), sizeof(ChildIndex) * indices_.size());
        return std::move(out_);
    }

private:
    struct LevelSlots {
        std::vector<uint32_t> node, factor;
    };

    uint32_t& number_of(const Ref& r) {
        const LevelRef& l = r.run->levels()[static_cast<size_t>(r.level)];
        const RunLevel* level = l.level.get();
        if (level != last_level_) {
            LevelSlots& slots = levels_[level];
            if (slots.node.empty()) slots.node.assign(level->size, kUnset);
            if (level->kind == LevelKind::Mix && slots.factor.empty())
                slots.factor.assign(level->size, kUnset);
            last_level_ = level;
            last_slots_ = &slots;
        }
        const uint32_t id = l.id(r.term);
        return r.factor ? last_slots_->factor[id] : last_slots_->node[id];
    }

    // The node's number; a node reached for the first time is numbered, its
    // payload written, and its children walked next.
    uint32_t visit(const Ref& r) {
        if (count_ >= kMaxNodes)
            throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
        const uint32_t fresh = static_cast<uint32_t>(count_);
        if (r.node) {
            const uint32_t known = index_.find_or_add(r.node, fresh);
            if (known != kUnset) return known;
            ++count_;
            out_ += r.node->serialize_node().payload;
            open(r, children_of(*r.node));
            return fresh;
        }
        uint32_t& number = number_of(r);
        if (number != kUnset) return number;
        number = fresh;
        ++count_;
        const RunLevel& level = *r.run->levels()[static_cast<size_t>(r.level)].level;
        const uint32_t id = r.run->levels()[static_cast<size_t>(r.level)].id(r.term);
        ByteWriter w(out_);
        if (r.factor) {
            // The MixExp of a mix spans its operand, the level below.
            w.put_byte(kMixExp)
                .put(r.run->start_at(r.level - 1, r.term))
                .put(r.run->end_at(r.level - 1, r.term))
                .put(level.df)
                .put(level.phase)
                .put_flag(level.dynamical);
            return fresh;
        }
        switch (level.kind) {
            case LevelKind::Shift: w.put_byte(kEnvShift).put(level.shift.at(id)); break;
            case LevelKind::RealProduct:
                w.put_byte(kEnvProd).put_byte(0).put(level.real_amp.at(id));
                break;
            case LevelKind::ComplexProduct: {
                const cfloat a = level.complex_amp.at(id);
                w.put_byte(kEnvProd).put_byte(1).put(a.real()).put(a.imag());
                break;
            }
            case LevelKind::Mix: w.put_byte(kEnvMix); break;
        }
        open(r, level.kind == LevelKind::Mix ? 2 : 1);
        return fresh;
    }

    void open(const Ref& r, size_t children) {
        if (!children) return;
        Frame f;
        f.ref = r;
        f.slot = indices_.size();
        f.count = static_cast<uint32_t>(children);
        indices_.resize(indices_.size() + children, 0);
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

    std::string out_;
    std::vector<ChildIndex> indices_;
    std::vector<Frame> stack_;
    IdentityIndex index_;
    std::unordered_map<const RunLevel*, LevelSlots> levels_;
    const RunLevel* last_level_ = nullptr;
    LevelSlots* last_slots_ = nullptr;
    uint64_t count_ = 0;
};

}  // namespace

std::string serialize_graph(const AbstractEnvelope& root) {
    Writer w;
    return w.run(root);
}

}  // namespace wavemint
