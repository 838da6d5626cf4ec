#include "graph/serialize.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/byte_io.h"

namespace wavemint {

namespace {

// Node numbers by object identity: open addressing over pointer keys, which
// costs far less per node than a node-based hash map on graphs of 10^5+ nodes.
class IdentityIndex {
public:
    IdentityIndex() : slots_(1024) {}

    // Inserts node with number `index` unless present; returns true if inserted.
    bool insert(const AbstractEnvelope* node, size_t index) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        Slot& s = probe(slots_, node);
        if (s.key) return false;
        s = Slot{node, index};
        ++size_;
        return true;
    }

    size_t at(const AbstractEnvelope* node) { return probe(slots_, node).index; }

private:
    struct Slot {
        const AbstractEnvelope* key = nullptr;
        size_t index = 0;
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

}  // namespace

std::string serialize_graph(const AbstractEnvelope& root) {
    IdentityIndex index;
    size_t count = 0;
    std::string out(sizeof(uint64_t), '\0');  // node count, patched at the end
    // Children of every numbered node, in node order: this is the index
    // section, still as object references.
    std::vector<const AbstractEnvelope*> refs;
    struct Frame {
        size_t next, end;  // the node's children are refs[next, end)
    };
    std::vector<Frame> stack;  // explicit stack: graphs of any depth serialize

    // Pre-order walk: a node is numbered and its payload written when it is
    // first reached; a node reached again is neither numbered nor written.
    auto visit = [&](const AbstractEnvelope* node) {
        if (!node) throw_missing_operand();
        if (!index.insert(node, count)) return;
        ++count;
        EnvRecord rec = node->serialize_node();
        out.append(rec.payload);
        const size_t first = refs.size();
        refs.insert(refs.end(), rec.children.begin(), rec.children.end());
        stack.push_back(Frame{first, refs.size()});
    };

    visit(&root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        const AbstractEnvelope* child = refs[top.next++];
        visit(child);  // may grow `stack` and `refs`; `top` is not used after
    }

    if (count >= 4294967295ull)
        throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");

    const uint64_t n = count;
    std::memcpy(&out[0], &n, sizeof n);
    out.reserve(out.size() + sizeof(SVIT) * refs.size());
    ByteWriter w(out);
    for (const AbstractEnvelope* c : refs) w.put<SVIT>(static_cast<SVIT>(index.at(c)));
    return out;
}

}  // namespace wavemint
