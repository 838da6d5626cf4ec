#include "graph/serialize.h"

#include <stdexcept>
#include <unordered_map>

#include "core/byte_io.h"

namespace wavemint {

std::string serialize_graph(const AbstractEnvelope& root) {
    std::unordered_map<const AbstractEnvelope*, size_t> index;
    std::vector<EnvRecord> records;
    struct Frame {
        size_t record;
        size_t next_child;
    };
    std::vector<Frame> stack;  // explicit stack: graphs of any depth serialize

    auto visit = [&](const AbstractEnvelope* node) {
        if (!node) throw_missing_operand();
        if (!index.emplace(node, records.size()).second) return;
        records.push_back(node->serialize_node());
        stack.push_back(Frame{records.size() - 1, 0});
    };

    visit(&root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto& children = records[top.record].children;
        if (top.next_child == children.size()) {
            stack.pop_back();
            continue;
        }
        const AbstractEnvelope* child = children[top.next_child++];
        visit(child);  // may grow `stack` and `records`; `top` is not used after
    }

    if (records.size() >= 4294967295ull)
        throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");

    size_t total = 8;
    for (const auto& r : records) total += r.payload.size() + 4 * r.children.size();
    std::string out;
    out.reserve(total);
    ByteWriter w(out);
    w.put<uint64_t>(records.size());
    for (const auto& r : records) out.append(r.payload);
    for (const auto& r : records)
        for (const AbstractEnvelope* c : r.children) w.put<SVIT>(static_cast<SVIT>(index.at(c)));
    return out;
}

}  // namespace wavemint
