#include "algebra/node_text.h"

#include <vector>

#include "algebra/node_visit.h"

namespace wavemint {

namespace {

// One open composite: the text that closes it, and for a sum the terms still
// to print.
struct Frame {
    const EnvSum* sum = nullptr;
    size_t segment = 0, term = 0;  // next term of the sum
    const char* close = ")";
};

}  // namespace

std::string node_name(const AbstractEnvelope& root) {
    std::string out;
    std::vector<Frame> open;
    const AbstractEnvelope* next = &root;
    for (;;) {
        // Print `next`: down its chain of one-operand nodes to a leaf, or
        // into a sum whose terms follow.
        while (next) {
            const AbstractEnvelope* n = next;
            next = nullptr;
            visit_node(*n, Overloaded{
                               [&](const Shape& s) { out += s.name(); },
                               [&](const MixExp& m) { out += m.name(); },
                               [&](const EnvMix& m) {
                                   out += "EnvMix(";
                                   open.push_back(Frame{});
                                   next = &m.operand();
                               },
                               [&](const EnvShift& s) {
                                   out += "EnvShift(";
                                   open.push_back(Frame{});
                                   next = &s.operand();
                               },
                               [&](const RealEnvProd& p) {
                                   out += "EnvProd(";
                                   open.push_back(Frame{});
                                   next = &p.operand();
                               },
                               [&](const ComplexEnvProd& p) {
                                   out += "EnvProd(";
                                   open.push_back(Frame{});
                                   next = &p.operand();
                               },
                               [&](const EnvSum& s) {
                                   out += "EnvSum(";
                                   Frame f;
                                   f.sum = &s;
                                   open.push_back(f);
                               },
                           });
        }
        // Close what is complete; go on with the next term of the innermost sum.
        while (!open.empty()) {
            Frame& f = open.back();
            if (!f.sum) {
                out += f.close;
                open.pop_back();
                continue;
            }
            if (f.segment == f.sum->segment_count()) {
                out += ')';
                open.pop_back();
                continue;
            }
            const TermSegment& seg = f.sum->segment(f.segment);
            if (f.segment != 0 || f.term != 0) out += ", ";
            if (!seg.run) {
                ++f.segment;
                next = seg.node.get();
                break;
            }
            // A run: every term has the same text.
            const std::string text = seg.run->term_name();
            const size_t count = seg.run->size() - f.term;
            out.reserve(out.size() + count * (text.size() + 2));
            for (size_t j = 0; j < count; ++j) {
                if (j) out += ", ";
                out += text;
            }
            ++f.segment;
            f.term = 0;
        }
        if (!next) break;
    }
    return out;
}

}  // namespace wavemint
