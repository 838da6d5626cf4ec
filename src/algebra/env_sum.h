#pragma once
#include <memory>
#include <vector>

#include "algebra/run.h"
#include "core/payload.h"

namespace wavemint {

// A stretch of a sum's terms: one term held as a node, or a run of terms
// held as columns (algebra/run.h).
struct TermSegment {
    EnvHandle node;  // set for a single term
    RunHandle run;   // set for a run

    size_t size() const { return run ? run->size() : 1; }
};

// The sum of its terms, rendered into one new buffer that spans them all.
// An empty sum starts and ends at 0 and renders no samples.
//
// The terms are held as segments in a list that sums may share: `a + b`
// reuses a's list and appends b's terms to it, copying the list only when
// another sum has already appended beyond a's terms (copy on write), so
// `sum(list)` and `s = s + p` loops stay linear. Each sum sees the first
// `segment_count()` segments of its list; lists only ever grow at the end.
class EnvSum : public AbstractEnvelope {
public:
    EnvSum();
    EnvSum(const EnvSum& other) = default;  // shares the term list
    ~EnvSum() override;

    double start() const override;
    double end() const override;
    bool is_complex() const override;
    std::string name() const override;
    EnvHandle copy() const override;
    EnvHandle add(const EnvHandle& other) override;
    EnvHandle iadd(const EnvHandle& other) override;
    EnvHandle mul(const std::complex<float>& a) override;
    EnvHandle mul(const float& a) override;
    EnvHandle shift(const double& dt) override;
    EnvRecord serialize_node() const override;
    // The payload is the term count; the terms are the children.
    static constexpr bool kVariablePayload = true;
    // A sum of node terms, the payload's term count of them.
    static uint64_t scan_node(PayloadReader& in);
    static EnvHandle read_node(PayloadReader& in, const EnvHandle* children, size_t count);

    size_t term_count() const { return terms_; }
    size_t segment_count() const { return segments_; }
    const TermSegment& segment(size_t i) const { return (*list_)[i]; }

    // Appends one term (a node; a sum is appended as a single term) or a run.
    void append(EnvHandle term);
    void append(RunHandle run);
    void append(const TermSegment& segment);
    // Appends the terms of e (e itself unless it is a sum): a sum's own terms
    // as many as it has when called, so a sum may be appended to itself.
    void append_terms_of(const EnvHandle& e);
    void reserve(size_t segments);

    // Term i as a node of its own: a node term itself, a run's term newly
    // built (run terms have no node). For code that works on nodes only.
    EnvHandle term_node(size_t i) const;

private:
    // Makes the list this sum's own to append to (copies it when another sum
    // appended to it beyond this sum's segments).
    void own_list(size_t extra);

    std::shared_ptr<std::vector<TermSegment>> list_;
    size_t segments_ = 0;
    size_t terms_ = 0;
};

// Calls f(segment) for each segment of the flat terms that e stands for: a
// sum's segments, as many as it has when called (f may append to that very
// sum), or e itself as one node segment.
template <class F>
void for_each_flat_segment(const EnvHandle& e, F&& f) {
    if (e && e->type_code == kEnvSum) {
        const auto& s = static_cast<const EnvSum&>(*e);
        const size_t n = s.segment_count();
        for (size_t i = 0; i < n; ++i) f(TermSegment(s.segment(i)));
    } else {
        f(TermSegment{e, nullptr});
    }
}

// A new sum of op(term) for every term of `sum`, in order: a run through
// run_op, which gives the mapped run in column form or null, and then term
// by term through node_op; a node term through node_op.
template <class RunOp, class NodeOp>
std::shared_ptr<EnvSum> map_terms(const EnvSum& sum, RunOp&& run_op, NodeOp&& node_op) {
    auto out = std::make_shared<EnvSum>();
    out->reserve(sum.segment_count());
    for (size_t s = 0; s < sum.segment_count(); ++s) {
        const TermSegment& seg = sum.segment(s);
        if (!seg.run) {
            out->append(node_op(seg.node));
        } else if (RunHandle r = run_op(*seg.run)) {
            out->append(std::move(r));
        } else {
            for (size_t j = 0; j < seg.run->size(); ++j) out->append(node_op(seg.run->term_node(j)));
        }
    }
    return out;
}

}  // namespace wavemint
