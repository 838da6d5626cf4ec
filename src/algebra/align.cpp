#include "algebra/align.h"

#include <stdexcept>

#include "algebra/node_visit.h"
#include "core/deep_stack.h"

namespace wavemint {

namespace {

// Per-term factors of align: the shifts, and the amplitudes when given.
template <class A>
struct Placement {
    const std::vector<double>& shifts;
    const std::vector<A>* amps;
};

// `node` shifted by every shift (and scaled by every amplitude) in order:
// node->shift(d)->mul(a) for each, as one run where the result is one.
template <class A>
void place_node(EnvSum& out, const EnvHandle& node, const Placement<A>& p) {
    const size_t n = p.shifts.size();
    RunHandle run = shift_run(*repeat_node(node, n), Column<double>::of(p.shifts));
    if (run && p.amps) run = scale_run(*run, Column<A>::of(*p.amps));
    if (run) {
        out.append(std::move(run));
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        EnvHandle t = node->shift(p.shifts[i]);
        if (p.amps) t = t->mul((*p.amps)[i]);
        out.append_terms_of(t);
    }
}

// The same for every term of a run, term-major: term 0 at every shift,
// then term 1, ...
template <class A>
void place_run(EnvSum& out, const Run& run, const Placement<A>& p) {
    const size_t n = p.shifts.size(), m = run.size();
    std::vector<uint32_t> pick(m * n);
    HugeVector<double> shifts(m * n);
    HugeVector<A> amps(p.amps ? m * n : 0);
    for (size_t j = 0; j < m; ++j)
        for (size_t i = 0; i < n; ++i) {
            pick[j * n + i] = static_cast<uint32_t>(j);
            shifts[j * n + i] = p.shifts[i];
            if (p.amps) amps[j * n + i] = (*p.amps)[i];
        }
    RunHandle repeated = select_run(run, pick);
    RunHandle placed = shift_run(*repeated, Column<double>::of(std::move(shifts)));
    if (placed && p.amps) placed = scale_run(*placed, Column<A>::of(std::move(amps)));
    if (placed) {
        out.append(std::move(placed));
        return;
    }
    for (size_t j = 0; j < m; ++j) place_node(out, run.term_node(j), p);
}

// A sum is aligned term by term (a term that is itself a sum, as read graphs
// may hold, likewise), so the result stays flat and term-major.
template <class A>
void place(EnvSum& out, const EnvHandle& env, const Placement<A>& p) {
    if (env->type_code != kEnvSum) return place_node(out, env, p);
    const auto& sum = static_cast<const EnvSum&>(*env);
    for (size_t i = 0; i < sum.segment_count(); ++i) {
        const TermSegment& seg = sum.segment(i);
        if (seg.run) place_run(out, *seg.run, p);
        else place(out, seg.node, p);
    }
}

template <class A>
EnvHandle align_with(const EnvHandle& env, const Placement<A>& p) {
    check_operand(env);
    // Placing recurses into sums that are terms of sums (read graphs may nest them).
    return with_stack_for(env->depth(), [&] {
        auto out = std::make_shared<EnvSum>();
        place(*out, env, p);
        return EnvHandle(std::move(out));
    });
}

template <class A>
EnvHandle align_scaled(const EnvHandle& env, const std::vector<double>& shifts,
                       const std::vector<A>& amps) {
    if (shifts.size() != amps.size())
        throw std::runtime_error("dt and amp must have the same size.");
    return align_with(env, Placement<A>{shifts, &amps});
}

}  // namespace

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts) {
    return align_with(env, Placement<float>{shifts, nullptr});
}

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts,
                         const std::vector<float>& amps) {
    return align_scaled(env, shifts, amps);
}

EnvHandle align_envelope(const EnvHandle& env, const std::vector<double>& shifts,
                         const std::vector<cfloat>& amps) {
    return align_scaled(env, shifts, amps);
}

}  // namespace wavemint
