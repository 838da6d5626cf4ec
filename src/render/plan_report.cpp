/*
 * Answers questions about a render by running its own planner on a new WaveCache with samples off,
 * so no entry is computed and nothing is accumulated. report_plan records the root's span and each
 * term's start and end, then, given a resolution, plans the root at shift zero and numbers the
 * cache entries its terms use. same_entries_when_shifted plans each picked term bare and under an
 * extra EnvShift and compares their entry lists. Both run inside with_stack_for, given the graph's
 * depth.
 */
#include "render/plan_report.h"

#include <stdexcept>
#include <unordered_map>

#include "algebra/bounds.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "algebra/node_visit.h"
#include "core/deep_stack.h"
#include "render/render_plan.h"

namespace wavemint {

namespace {

// start() and end() of every term of root (the root alone when not a sum).
void term_spans(const AbstractEnvelope& root, PlanReport& out) {
    const EnvSum* sum = node_as<EnvSum>(root);
    // A root that is not a sum is its own one term, whose span report_plan has already set.
    if (!sum) {
        out.term_start.push_back(out.start);
        out.term_end.push_back(out.end);
        return;
    }
    BoundsMemo memo;
    std::vector<double> starts, ends;
    for (size_t s = 0; s < sum->segment_count(); ++s) {
        const TermSegment& seg = sum->segment(s);
        if (!seg.run) {
            const auto [a, b] = memo.of(*seg.node);
            out.term_start.push_back(a);
            out.term_end.push_back(b);
            continue;
        }
        // A run gives all its terms' bounds at once, so the report stays in term order.
        seg.run->term_bounds(starts, ends);
        out.term_start.insert(out.term_start.end(), starts.begin(), starts.end());
        out.term_end.insert(out.term_end.end(), ends.begin(), ends.end());
    }
}

// Numbers the entries of a plan's terms in the order the terms first use them.
template <class T>
void number_entries(const Plan<T>& plan, PlanReport& out) {
    // An entry new to the map gets the map's current size as its number, so numbers count up from
    // 0 in first-use order.
    std::unordered_map<const void*, uint32_t> number;
    EntryUses uses;
    for (size_t i = 0; i < plan.terms.size(); ++i) {
        out.term_first.push_back(plan.terms[i].start);
        out.term_samples.push_back(plan.len(plan.terms[i]));
        uses.clear();
        add_uses(plan, plan.terms[i].source, uses);
        for (const EntryUse& u : uses) {
            // An entry already numbered keeps its number, so only its first term adds an entry_*
            // row; every use still adds a term/entry pair.
            auto [it, fresh] = number.try_emplace(u.entry, static_cast<uint32_t>(number.size()));
            if (fresh) {
                out.entry_first_term.push_back(static_cast<uint32_t>(i));
                out.entry_samples.push_back(u.count);
                out.entry_is_table.push_back(u.table);
            }
            out.use_term.push_back(static_cast<uint32_t>(i));
            out.use_entry.push_back(it->second);
        }
    }
}

template <class T>
void place(const AbstractEnvelope& root, double resolution, PlanReport& out) {
    WaveCache wc(resolution);
    RenderPass pass(wc, ParallelLimits{});
    Renderer<T> planner(pass, false);
    Plan<T> plan;
    if (const EnvSum* sum = node_as<EnvSum>(root)) {
        planner.plan_sum(*sum, 0.0, plan);
        // A sum root's place is the extent of all its planned terms; any other root plans to
        // exactly one term, terms[0].
        const SumExtent extent = extent_of(plan, pass.dt);
        out.first_sample = extent.first_sample();
        out.samples = extent.length(pass.dt);
    } else {
        planner.plan_node(root, 0.0, plan);
        out.first_sample = plan.terms[0].start;
        out.samples = plan.len(plan.terms[0]);
    }
    number_entries(plan, out);
    out.placed = true;
}

template <class T>
std::vector<uint8_t> compare_shifted(const EnvSum* sum, const AbstractEnvelope& root, double resolution,
                                     const std::vector<uint32_t>& terms,
                                     const std::vector<double>& extra) {
    WaveCache wc(resolution);
    RenderPass pass(wc, ParallelLimits{});
    Renderer<T> planner(pass, false);
    std::vector<uint8_t> out(terms.size());
    EntryUses here, there;
    for (size_t i = 0; i < terms.size(); ++i) {
        // Without a sum the root is the only term, and every index has been checked to be 0.
        const EnvHandle term =
            sum ? sum->term_node(terms[i])
                : std::const_pointer_cast<AbstractEnvelope>(root.shared_from_this());
        // A fresh plan per term holds two terms: terms[0] bare and terms[1] shifted, both looked
        // up in the same cache.
        Plan<T> plan;
        planner.plan_node(*term, 0.0, plan);
        planner.plan_node(*std::make_shared<EnvShift>(term, extra[i]), 0.0, plan);
        here.clear();
        there.clear();
        add_uses(plan, plan.terms[0].source, here);
        add_uses(plan, plan.terms[1].source, there);
        // Only entry addresses are compared, in order; entry counts and table flags play no part.
        out[i] = here.size() == there.size() &&
                 std::equal(here.begin(), here.end(), there.begin(),
                            [](const EntryUse& a, const EntryUse& b) { return a.entry == b.entry; });
    }
    return out;
}

}  // namespace

PlanReport report_plan(const AbstractEnvelope& root, const double* resolution) {
    return with_stack_for(root.depth(), [&] {
        PlanReport out;
        out.complex = root.is_complex();
        out.start = root.start();
        out.end = root.end();
        term_spans(root, out);
        // No resolution: spans only, with placed left false.
        if (!resolution) return out;
        if (out.complex) place<cfloat>(root, *resolution, out);
        else place<float>(root, *resolution, out);
        return out;
    });
}

std::vector<uint8_t> same_entries_when_shifted(const AbstractEnvelope& root, double resolution,
                                               const std::vector<uint32_t>& terms,
                                               const std::vector<double>& extra) {
    // Checked before planning, so a bad index raises here and not inside the planner.
    if (terms.size() != extra.size())
        throw std::invalid_argument("terms and extra shifts must have the same length");
    const EnvSum* sum = node_as<EnvSum>(root);
    const size_t count = sum ? sum->term_count() : 1;
    for (uint32_t t : terms)
        if (t >= count) throw std::out_of_range("term index out of range");
    // One level more than the root's depth, for the EnvShift put over each term.
    return with_stack_for(root.depth() + 1, [&] {
        if (root.is_complex()) return compare_shifted<cfloat>(sum, root, resolution, terms, extra);
        return compare_shifted<float>(sum, root, resolution, terms, extra);
    });
}

}  // namespace wavemint
