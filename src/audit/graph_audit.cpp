/*
 * Audits, fingerprints and compares envelope graphs. The Auditor walks a graph once and stops at
 * the first fault it finds: a stored number that is not finite, a width or length that is not
 * positive or is below one quantum, a carrier at or above the Nyquist frequency, a grid-sampled
 * Custom that starts off the grid, or a top-level term whose bounds do not fit in int64 quanta.
 * The Fingerprinter folds the same fields into a 128-bit hash, and the Comparer tests two graphs
 * for bit-for-bit structural equality. All three read node values through each_field, and each of
 * them treats a node with more than one owner as shared and memoises it by address. Both public
 * entry points run their work on a stack sized to the graph's depth.
 */
#include "audit/graph_audit.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "algebra/node_visit.h"
#include "core/deep_stack.h"
#include "core/quantum.h"
#include "shapes/shapes.h"

namespace wavemint {

namespace {

// ------------------------------------------------------------ node fields

// What a field holds, as far as the checks care.
enum class FieldKind : uint8_t { Real, Complex, Int, Flag };

// Detects through void_t whether a node class has a fields() member. This primary template answers
// false.
template <class C, class = void>
struct HasFields : std::false_type {};
// Chosen only when calling fields() on a const C is well-formed.
template <class C>
struct HasFields<C, std::void_t<decltype(std::declval<const C&>().fields())>> : std::true_type {};

// Each overload turns one stored field into (index, re, im, kind) as doubles, and overload
// resolution picks the overload from the field's C++ type. A float is widened, an int32_t is
// reported as Int, and a bool becomes 1.0 or 0.0.
template <class F>
void emit(F& f, int i, double v) { f(i, v, 0.0, FieldKind::Real); }
template <class F>
void emit(F& f, int i, float v) { f(i, static_cast<double>(v), 0.0, FieldKind::Real); }
template <class F>
void emit(F& f, int i, int32_t v) { f(i, static_cast<double>(v), 0.0, FieldKind::Int); }
template <class F>
void emit(F& f, int i, bool v) { f(i, v ? 1.0 : 0.0, 0.0, FieldKind::Flag); }
// A complex field is split into its two parts. Every other kind reports 0 as its imaginary part.
template <class F>
void emit(F& f, int i, const cfloat& v) {
    f(i, static_cast<double>(v.real()), static_cast<double>(v.imag()), FieldKind::Complex);
}

// The comma fold runs left to right, so the indices follow the order of the fields() tuple. For
// example, a tuple of (double, float, bool) gives indices 0, 1 and 2 with kinds Real, Real and
// Flag.
template <class X, class F>
void each_of(const X& x, F& f) {
    int i = 0;
    std::apply([&](const auto&... v) { (emit(f, i++, v), ...); }, x.fields());
}

// Calls f(index, re, im, kind) for every stored field of node n, in payload
// (and constructor) order; kinds without fields (EnvMix, EnvSum) call
// nothing. The class comes from the kind table, so a kind added there is
// covered here without more code.
template <class C, class F>
void fields_of(const AbstractEnvelope& n, F& f) {
    // With if constexpr, a kind that has no fields() member compiles to an empty body.
    if constexpr (HasFields<C>::value) each_of(static_cast<const C&>(n), f);
}
// This overload is taken when the kind table names a class template. C only selects the overload;
// the fields come from the object that with_product passes to the lambda.
template <template <class> class C, class F>
void fields_of(const AbstractEnvelope& n, F& f) {
    with_product(n, [&](const auto& p) { each_of(p, f); });
}
template <class F>
void each_field(const AbstractEnvelope& n, F&& f) {
    // Each row of the kind table expands to one case. A type_code that matches no row reports no
    // fields.
    switch (n.type_code) {
#define WAVEMINT_FIELDS_CASE(Class, code, family, payload) \
    case code: fields_of<Class>(n, f); return;
        WAVEMINT_NODE_KINDS(WAVEMINT_FIELDS_CASE)
#undef WAVEMINT_FIELDS_CASE
    }
}

// The fields the checks treat by their meaning: widths and lengths must be
// positive (a kernel width may be 0: RippleRect renders sharp edges then)
// and at least one quantum; frequencies are carriers, checked against the
// sample rate where they meet a pulse.
enum class Role : uint8_t { Width, KernelWidth, Length, Frequency };
// One row of the role table: a kind code, a field index in each_field's numbering, and what that
// field means to the checks.
struct FieldRole {
    uint8_t code;
    int field;
    Role role;
};
// A kind or field that has no row here gets only the finiteness check. Each kind listed has at
// most one Frequency field: field 4 for the DRAG shapes and field 2 for MixExp.
constexpr FieldRole kRoles[] = {
    {kGaussian, 1, Role::Width},        {kGaussianDRAG, 1, Role::Width},
    {kGaussianDRAG, 4, Role::Frequency}, {kCosineDRAG, 1, Role::Width},
    {kCosineDRAG, 4, Role::Frequency},  {kTriangle, 1, Role::Length},
    {kRect, 1, Role::Length},           {kFlattop, 1, Role::Length},
    {kFlattop, 2, Role::Width},         {kFlattop, 3, Role::Width},
    {kRippleRect, 1, Role::Length},     {kRippleRect, 3, Role::KernelWidth},
    {kPowerSineCosine, 1, Role::Length}, {kGaussianXPower, 1, Role::Width},
    {kCustom, 1, Role::Length},         {kMixExp, 2, Role::Frequency},
};

// Every shape names the roles of its fields here, so that a new shape cannot
// pass the audit unchecked: a shape without a row fails the build.
constexpr bool has_roles(uint8_t code) {
    // A linear scan that can run at compile time, so the static_assert below can call it.
    for (const FieldRole& r : kRoles)
        if (r.code == code) return true;
    return false;
}
// Expands to one static_assert per row of the kind table. Only rows in the Shape family need an
// entry in kRoles.
#define WAVEMINT_KIND_HAS_ROLES(Class, code, family, payload)                         \
    static_assert(NodeFamily::family != NodeFamily::Shape || has_roles(code),        \
                  #Class " is a shape: list the roles of its fields (widths, lengths, " \
                  "frequencies) in kRoles, so that the audit checks their values");
WAVEMINT_NODE_KINDS(WAVEMINT_KIND_HAS_ROLES)
#undef WAVEMINT_KIND_HAS_ROLES

const FieldRole* role_of(uint8_t code, int field) {
    // Returns the first matching row, or null for a field that has no role.
    for (const FieldRole& r : kRoles)
        if (r.code == code && r.field == field) return &r;
    return nullptr;
}

// The df of a node that carries one (the DRAG shapes, MixExp), else 0.
double own_frequency(const AbstractEnvelope& n) {
    // Gives 0 both when a node has no frequency field and when its frequency is 0. leaf treats the
    // two cases alike.
    double df = 0.0;
    each_field(n, [&](int i, double re, double, FieldKind) {
        const FieldRole* r = role_of(n.type_code, i);
        if (r && r->role == Role::Frequency) df = re;
    });
    return df;
}

// ------------------------------------------------------------ the audit

class Auditor {
public:
    // For example, a resolution of 0.5 gives a Nyquist limit of 1.0.
    explicit Auditor(const AuditLimits& limits)
        : limits_(limits), nyquist_(0.5 / limits.resolution) {}

    // When the root is an EnvSum, each top-level term is audited with a fresh Context. term_
    // counts the terms so that a fault names its term, and a run moves term_ on by its size. Any
    // other root is audited as a single term and is treated as shared.
    AuditFault run(const AbstractEnvelope& env) {
        if (env.type_code == kEnvSum) {
            const auto& sum = static_cast<const EnvSum&>(env);
            for (size_t s = 0; s < sum.segment_count() && !found_; ++s) {
                const TermSegment& seg = sum.segment(s);
                if (seg.run) {
                    // top=true makes run_terms check every term's bounds and lets it name the
                    // faulty term within the run.
                    run_terms(*seg.run, Context{}, true);
                    term_ += seg.run->size();
                } else {
                    // The node counts as shared only when its shared_ptr has more than one owner.
                    // Only shared nodes are memoised.
                    visit(*seg.node, seg.node.use_count() > 1, Context{});
                    if (!found_) check_range(seg.node->start(), seg.node->end(), *seg.node);
                    ++term_;
                }
            }
        } else {
            visit(env, true, Context{});
            if (!found_) check_range(env.start(), env.end(), env);
        }
        return fault_;
    }

    // True once a Shape or a MixExp has been visited.
    bool leaves_seen() const { return leaves_; }

private:
    // What the path above a node contributes: the carrier frequency of the
    // mixes above it and the shift of the shifts above it, and the nearest
    // mix (for messages).
    struct Context {
        // df is the sum of the df of every mix above the node, and shift is the sum of every shift
        // above it. mix_df holds only the nearest mix's own df.
        double df = 0.0, shift = 0.0;
        double mix_df = 0.0;
        bool mixed = false;
    };

    // Only the first fault is kept; later calls do nothing. When node is null, code and
    // complex_product are left for the caller to fill in.
    void fail(AuditProblem p, const AbstractEnvelope* node, int field, double value,
              double imag = 0.0) {
        if (found_) return;
        found_ = true;
        fault_.problem = p;
        fault_.term = term_;
        if (node) {
            fault_.code = node->type_code;
            fault_.complex_product = node->type_code == kEnvProd && is_complex_product(*node);
        }
        fault_.field = field;
        fault_.value = value;
        fault_.imag = imag;
    }

    // The node's own values: every stored number finite, widths and lengths
    // positive and of at least one quantum, a Custom's samples finite.
    void own_values(const AbstractEnvelope& n, bool shared) {
        // A node's own values do not depend on the path that reaches it, so a shared node is
        // checked once however many contexts reach it.
        if (shared && !checked_.insert(&n).second) return;
        each_field(n, [&](int i, double re, double im, FieldKind kind) {
            if (found_) return;
            // Only Real and Complex fields can fail this check, because Int and Flag values come
            // from integers and are always finite.
            if ((kind == FieldKind::Real || kind == FieldKind::Complex) &&
                !(std::isfinite(re) && std::isfinite(im)))
                return fail(AuditProblem::kNotFinite, &n, i, re, im);
            // Frequency fields skip the sign checks. For the other roles, a negative value fails,
            // a zero fails unless the role is KernelWidth, and a positive value fails when
            // quantize_key maps it to 0.
            const FieldRole* r = role_of(n.type_code, i);
            if (!r || r->role == Role::Frequency) return;
            if (re < 0.0 || (re == 0.0 && r->role != Role::KernelWidth))
                return fail(AuditProblem::kNotPositive, &n, i, re);
            if (re > 0.0 && quantize_key(re) == 0) return fail(AuditProblem::kBelowQuantum, &n, i, re);
        });
        // The samples are scanned only when every field has passed.
        if (!found_ && n.type_code == kCustom) custom_samples(static_cast<const Custom&>(n));
    }

    // Reads real_data when it is present and complex_data otherwise. The first sample that is not
    // finite is reported with field -1 and its index stored in fault_.sample.
    void custom_samples(const Custom& c) {
        const size_t n = c.sample_count();
        for (size_t k = 0; k < n; ++k) {
            double re, im = 0.0;
            if (c.real_data) {
                re = (*c.real_data)[k];
            } else {
                re = (*c.complex_data)[k].real();
                im = (*c.complex_data)[k].imag();
            }
            if (!(std::isfinite(re) && std::isfinite(im))) {
                fail(AuditProblem::kNotFinite, &c, -1, re, im);
                fault_.sample = k;
                return;
            }
        }
    }

    // Nodes reached again in the same context are not walked again; the
    // budget bounds the contexts of a graph of deeply shared sums.
    bool seen(const AbstractEnvelope& n, bool shared, const Context& c) {
        // An unshared node is walked every time its parent is walked.
        if (!shared) return false;
        // Once the budget is spent, a node counts as seen after its first walk in any context.
        // walked_ is filled from the start, so nodes that were already walked under the budget are
        // also skipped.
        if (budget_spent_) return !walked_.insert(&n).second;
        walked_.insert(&n);
        // The key uses the bit patterns of df and shift. A NaN context therefore matches itself,
        // which it would not under ==, and 0.0 and -0.0 count as different contexts.
        uint64_t df, shift;
        std::memcpy(&df, &c.df, 8);
        std::memcpy(&shift, &c.shift, 8);
        const bool fresh = contexts_.insert(Visit{&n, df, shift}).second;
        // The visit that crosses the budget still goes ahead; only later lookups change.
        if (fresh && contexts_.size() > kContextBudget) budget_spent_ = true;
        return !fresh;
    }

    void visit(const AbstractEnvelope& n, bool shared, const Context& c) {
        // Order: skip if already seen, check the node's own values, then descend by kind.
        if (found_ || seen(n, shared, c)) return;
        own_values(n, shared);
        if (found_) return;
        visit_node(n, Overloaded{
                          [&](const Shape& s) { leaf(s, c); },
                          [&](const MixExp& m) {
                              // A MixExp reached as a node renders on its own, so its own df is
                              // checked together with the mixes above it.
                              leaves_ = true;
                              carrier(m, m.df, c);
                          },
                          [&](const EnvMix& m) {
                              // The mix factor's values are checked here, but the factor is never
                              // visited as a leaf. Its df is checked at the leaves of the operand,
                              // through the context.
                              own_values(m.factor(), m.mix_exp.use_count() > 1);
                              if (found_) return;
                              Context below = c;
                              // For example, a context df of 0.1 under a factor df of 0.3 gives
                              // below.df = 0.4.
                              below.df = c.df + m.factor().df;
                              below.mix_df = m.factor().df;
                              below.mixed = true;
                              visit(m.operand(), m.env.use_count() > 1, below);
                          },
                          [&](const EnvShift& s) {
                              Context below = c;
                              below.shift = c.shift + s.dt;
                              visit(s.operand(), s.env.use_count() > 1, below);
                          },
                          [&](const RealEnvProd& p) {
                              // A product scales amplitude only, so the context passes through
                              // unchanged.
                              visit(p.operand(), p.env.use_count() > 1, c);
                          },
                          [&](const ComplexEnvProd& p) {
                              visit(p.operand(), p.env.use_count() > 1, c);
                          },
                          [&](const EnvSum& s) {
                              // A nested sum keeps the caller's context and its term number. Its
                              // runs use top=false, so their term bounds are checked only when the
                              // base is a grid-sampled Custom.
                              for (size_t i = 0; i < s.segment_count() && !found_; ++i) {
                                  const TermSegment& seg = s.segment(i);
                                  if (seg.run) run_terms(*seg.run, c, false);
                                  else visit(*seg.node, seg.node.use_count() > 1, c);
                              }
                          },
                      });
    }

    // A pulse: its carrier (its own df, if any, plus the mixes above it)
    // within the band, and a Custom sampled at the grid step on the grid.
    void leaf(const Shape& s, const Context& c) {
        // When the pulse has no carrier of its own but sits under a mix, the fault names the
        // nearest mix instead of the pulse.
        leaves_ = true;
        const double own = own_frequency(s);
        if (own != 0.0 || !c.mixed) carrier(s, own, c);
        else carrier_of_mix(c);
        // The start is taken in the frame of the term: the shifts above the pulse are added.
        if (!found_ && s.type_code == kCustom) on_grid(static_cast<const Custom&>(s), s.start() + c.shift);
    }

    void carrier(const AbstractEnvelope& holder, double own, const Context& c) {
        // The check fails when |total| >= nyquist_. For example, with a limit of 1.0, a context of
        // 0.7 and an own df of 0.4, the total is 1.1 and the check fails; -1.0 fails as well. A
        // NaN total passes, because the comparison is false.
        const double total = c.df + own;
        if (limits_.allow_aliasing || !(std::fabs(total) >= nyquist_)) return;
        // Reports the holder's Frequency field, or -1 when the holder has none.
        int field = -1;
        each_field(holder, [&](int i, double, double, FieldKind) {
            const FieldRole* r = role_of(holder.type_code, i);
            if (r && r->role == Role::Frequency) field = i;
        });
        fail(AuditProblem::kAliased, &holder, field, total);
        // own keeps the holder's own share apart from the total stored in value.
        fault_.own = own;
    }

    // A pulse without a carrier of its own under mixes: the nearest mix named.
    void carrier_of_mix(const Context& c) {
        // With no node to pass, the fault is stamped by hand as MixExp field 2, which is that
        // kind's frequency row in kRoles. own is that mix's own df.
        if (limits_.allow_aliasing || !(std::fabs(c.df) >= nyquist_)) return;
        fail(AuditProblem::kAliased, nullptr, 2, c.df);
        fault_.code = kMixExp;
        fault_.own = c.mix_df;
    }

    bool is_grid_sampled(const AbstractEnvelope& n) const {
        // Needs exact equality between the Custom's dt and the grid resolution.
        return n.type_code == kCustom && static_cast<const Custom&>(n).dt == limits_.resolution;
    }

    // A Custom whose samples lie one grid step apart renders them exactly
    // only when it starts on a grid point; between grid points the render
    // interpolates between its samples.
    void on_grid(const Custom& c, double start) {
        // For example, with resolution_units = 4, a start of 10 quanta leaves 10 % 4 = 2 and
        // fails, while 8 quanta passes. A start of -10 quanta leaves -2, which also fails.
        if (!is_grid_sampled(c) || !fits_int64(start / TIME_QUANTUM)) return;
        if (round_half_away(start / TIME_QUANTUM) % limits_.resolution_units == 0) return;
        fail(AuditProblem::kOffGrid, &c, 0, start);
    }

    // Start and end of a top-level term where the grid can place them.
    void check_range(double start, double end, const AbstractEnvelope& node) {
        // The end is checked only when the start fits. Both faults use field -1.
        if (!fits_int64(start / TIME_QUANTUM)) fail(AuditProblem::kOutOfRange, &node, -1, start);
        else if (!fits_int64(end / TIME_QUANTUM)) fail(AuditProblem::kOutOfRange, &node, -1, end);
    }

    // The terms of a run: its base once (its faults are every term's, so the
    // first term's), then its level columns term by term, then, for the top
    // sum, each term's start and end; a base that is a Custom sampled at
    // the grid step also has each term's start checked against the grid.
    void run_terms(const Run& run, const Context& c, bool top) {
        // first is where term_ is restored afterwards, and it is the base for the index of a
        // faulty term.
        const uint64_t first = term_;
        Context base = c;
        // Every Mix level adds its df to the base's context. The last Mix level in levels() order
        // becomes the named mix.
        for (const LevelRef& ref : run.levels()) {
            if (ref.level->kind != LevelKind::Mix) continue;
            base.df += ref.level->df;
            base.mix_df = ref.level->df;
            base.mixed = true;
        }
        // The base is visited once, as a shared node. A fault found in it is charged to term_,
        // which is still first, i.e. the run's first term.
        visit(*run.base(), true, base);
        if (found_) return;
        const size_t n = run.size();
        // Each column is scanned only below bad, so across all levels the earliest faulty term
        // wins.
        size_t bad = n;           // first term with a fault
        AuditFault at;            // that fault
        auto note = [&](size_t j, AuditProblem p, uint8_t code, bool cplx, int field,
                        double re, double im) {
            // For example, if a shift column flags term 5 and a product column then flags term 2,
            // bad becomes 2 and at is replaced. A later flag on term 7 is ignored.
            if (j >= bad) return;
            bad = j;
            at = AuditFault{};
            at.problem = p;
            at.code = code;
            at.complex_product = cplx;
            at.field = field;
            at.value = re;
            at.imag = im;
        };
        for (const LevelRef& ref : run.levels()) {
            const RunLevel& l = *ref.level;
            switch (l.kind) {
                case LevelKind::Shift:
                    // ref.id(j) maps term j of the run to its entry in the level's column.
                    for (size_t j = 0; j < bad; ++j) {
                        const double d = l.shift.at(ref.id(j));
                        if (!std::isfinite(d)) note(j, AuditProblem::kNotFinite, kEnvShift, false, 0, d, 0.0);
                    }
                    break;
                case LevelKind::RealProduct:
                    for (size_t j = 0; j < bad; ++j) {
                        const float a = l.real_amp.at(ref.id(j));
                        if (!std::isfinite(a)) note(j, AuditProblem::kNotFinite, kEnvProd, false, 0, a, 0.0);
                    }
                    break;
                case LevelKind::ComplexProduct:
                    for (size_t j = 0; j < bad; ++j) {
                        const cfloat a = l.complex_amp.at(ref.id(j));
                        if (!(std::isfinite(a.real()) && std::isfinite(a.imag())))
                            note(j, AuditProblem::kNotFinite, kEnvProd, true, 0, a.real(), a.imag());
                    }
                    break;
                case LevelKind::Mix:
                    // A Mix level has a single df and phase for all terms, so its fault is charged
                    // to term 0. df is reported as field 2 and phase as field 3.
                    if (!std::isfinite(l.df)) note(0, AuditProblem::kNotFinite, kMixExp, false, 2, l.df, 0.0);
                    else if (!std::isfinite(l.phase))
                        note(0, AuditProblem::kNotFinite, kMixExp, false, 3, l.phase, 0.0);
                    break;
            }
        }
        // Non-null only when the chain under the base ends in a Custom sampled at the grid step.
        const AbstractEnvelope* grid_custom = grid_sampled_leaf(*run.base());
        if (top || grid_custom) {
            // Every term's start and end in one pass over the shift levels,
            // added in the order the nodes add them (so a Custom base's
            // start is its own start plus the shifts above it).
            run.term_bounds(starts_, ends_);
            // Every note in this loop is followed by a break, so the first faulty term ends the
            // scan.
            for (size_t j = 0; j < bad; ++j) {
                if (top) {
                    // For a top-level run the start is checked before the end, matching
                    // check_range.
                    const double s = starts_[j], e = ends_[j];
                    if (!fits_int64(s / TIME_QUANTUM)) {
                        note(j, AuditProblem::kOutOfRange, run.base()->type_code, false, -1, s, 0.0);
                        break;
                    }
                    if (!fits_int64(e / TIME_QUANTUM)) {
                        note(j, AuditProblem::kOutOfRange, run.base()->type_code, false, -1, e, 0.0);
                        break;
                    }
                }
                if (grid_custom) {
                    // The term bounds are relative to the run, so the context's shift is added to
                    // place the Custom on the grid.
                    const double s = c.shift + starts_[j];
                    if (fits_int64(s / TIME_QUANTUM) &&
                        round_half_away(s / TIME_QUANTUM) % limits_.resolution_units != 0) {
                        note(j, AuditProblem::kOffGrid, kCustom, false, 0, s, 0.0);
                        break;
                    }
                }
            }
        }
        // A top-level run names the exact faulty term. A nested run is charged to its enclosing
        // term, first. term_ is then reset so that the caller's += size stays correct.
        if (bad < n) {
            term_ = first + (top ? bad : 0);
            const AuditProblem p = at.problem;
            // Nothing had been found before this point, because of the return after the base
            // visit, so this fail records the fault. The code and the complex flag are then
            // overwritten with those of the faulty level.
            fail(p, nullptr, at.field, at.value, at.imag);
            fault_.code = at.code;
            fault_.complex_product = at.complex_product;
            term_ = first;
        }
    }

    // The leaf at the end of a chain of shifts, products and mixes, if it is
    // a Custom sampled at the grid step.
    const AbstractEnvelope* grid_sampled_leaf(const AbstractEnvelope& n) const {
        // Follows single_operand until it returns null.
        const AbstractEnvelope* p = &n;
        while (const AbstractEnvelope* next = single_operand(*p)) p = next;
        return is_grid_sampled(*p) ? p : nullptr;
    }

    // Key for a (node, context) pair. df and shift are stored as bit patterns; mix_df and mixed
    // are not part of the key.
    struct Visit {
        const void* node;
        uint64_t df, shift;
        bool operator==(const Visit& o) const {
            return node == o.node && df == o.df && shift == o.shift;
        }
    };
    struct VisitHash {
        size_t operator()(const Visit& v) const {
            // Multiplies the pointer by a constant, then folds in df and shift in the style of
            // hash_combine.
            uint64_t h = reinterpret_cast<uintptr_t>(v.node) * 0x9E3779B97F4A7C15ull;
            h ^= v.df + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h ^= v.shift + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            return static_cast<size_t>(h);
        }
    };
    // Contexts of shared nodes walked; beyond this many, shared nodes are
    // walked once each whatever their context.
    static constexpr size_t kContextBudget = size_t(1) << 20;

    // A reference to the limits: the AuditLimits must outlive the Auditor, as it does in
    // audit_graph.
    const AuditLimits& limits_;
    const double nyquist_;
    AuditFault fault_;
    bool found_ = false, leaves_ = false, budget_spent_ = false;
    uint64_t term_ = 0;
    // checked_ holds the shared nodes whose own values have been checked. walked_ holds every
    // shared node walked, which is what dedups once the budget is spent.
    std::unordered_set<const void*> checked_, walked_;
    std::unordered_set<Visit, VisitHash> contexts_;
    std::vector<double> starts_, ends_;  // a run's term bounds
};

// ------------------------------------------------------------ fingerprints

// Two independent 64-bit streams over the words of a graph.
struct Hash128 {
    // The two streams start from different constants.
    uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;

    static uint64_t mix(uint64_t x) {  // splitmix64's finaliser
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    // Stream a xors in the word and mixes. Stream b adds a tweaked copy of the word, mixes, and
    // xors in b rotated left by 17 bits. The result depends on the order of the words.
    void add(uint64_t w) {
        a = mix(a ^ w);
        b = mix(b + (w ^ 0xA4093822299F31D0ull)) ^ (b << 17 | b >> 47);
    }
    // A double is hashed by its bit pattern, so 0.0 and -0.0 differ and a NaN hashes by its
    // payload.
    void add(double d) {
        uint64_t w;
        std::memcpy(&w, &d, 8);
        add(w);
    }
    // Folds a child's hash in as two words.
    void add(const Hash128& h) {
        add(h.a);
        add(h.b);
    }
};

class Fingerprinter {
public:
    // Shared nodes are memoised by address. The hash ignores the path above a node, so one entry
    // per node is enough.
    Hash128 of(const AbstractEnvelope& n, bool shared) {
        if (shared) {
            auto it = memo_.find(&n);
            if (it != memo_.end()) return it->second;
        }
        Hash128 h;
        // type_code is a uint8_t, so bit 8 is free to mark a complex product.
        h.add(uint64_t(n.type_code) |
              (n.type_code == kEnvProd && is_complex_product(n) ? uint64_t(1) << 8 : 0));
        each_field(n, [&](int, double re, double im, FieldKind) {
            h.add(re);
            h.add(im);
        });
        // A Custom's samples enter only through its 32-byte digest, taken as four words.
        if (n.type_code == kCustom) {
            const auto& c = static_cast<const Custom&>(n);
            uint64_t w[4];
            std::memcpy(w, c.digest.data(), 32);
            for (uint64_t x : w) h.add(x);
        }
        // Each child is hashed to its own 128-bit value and then folded in. EnvMix adds its
        // operand before its mix factor.
        visit_node(n, Overloaded{
                          [&](const Shape&) {},
                          [&](const MixExp&) {},
                          [&](const EnvMix& m) {
                              h.add(of(m.operand(), m.env.use_count() > 1));
                              h.add(of(*m.mix_exp, m.mix_exp.use_count() > 1));
                          },
                          [&](const EnvShift& s) { h.add(of(s.operand(), s.env.use_count() > 1)); },
                          [&](const RealEnvProd& p) { h.add(of(p.operand(), p.env.use_count() > 1)); },
                          [&](const ComplexEnvProd& p) {
                              h.add(of(p.operand(), p.env.use_count() > 1));
                          },
                          [&](const EnvSum& s) {
                              // The segment count goes in first, before the segments.
                              h.add(uint64_t(s.segment_count()));
                              for (size_t i = 0; i < s.segment_count(); ++i) {
                                  const TermSegment& seg = s.segment(i);
                                  if (seg.run) h.add(run(*seg.run));
                                  else h.add(of(*seg.node, seg.node.use_count() > 1));
                              }
                          },
                      });
        if (shared) memo_.emplace(&n, h);
        return h;
    }

private:
    // The tag word keeps a run's hash apart from a node's, so a run and the same terms written out
    // as separate nodes hash differently. Shift and product columns add one value per term in term
    // order. A Mix level adds its df, phase and dynamical flag once.
    Hash128 run(const Run& r) {
        Hash128 h;
        h.add(uint64_t(0x52554E));  // a run, not a node
        h.add(uint64_t(r.size()));
        // The base is always memoised, since a run uses it for every term.
        h.add(of(*r.base(), true));
        for (const LevelRef& ref : r.levels()) {
            const RunLevel& l = *ref.level;
            h.add(uint64_t(l.kind));
            switch (l.kind) {
                case LevelKind::Shift:
                    for (size_t j = 0; j < r.size(); ++j) h.add(l.shift.at(ref.id(j)));
                    break;
                case LevelKind::RealProduct:
                    for (size_t j = 0; j < r.size(); ++j)
                        h.add(static_cast<double>(l.real_amp.at(ref.id(j))));
                    break;
                case LevelKind::ComplexProduct:
                    for (size_t j = 0; j < r.size(); ++j) {
                        const cfloat a = l.complex_amp.at(ref.id(j));
                        h.add(static_cast<double>(a.real()));
                        h.add(static_cast<double>(a.imag()));
                    }
                    break;
                case LevelKind::Mix:
                    h.add(l.df);
                    h.add(l.phase);
                    h.add(uint64_t(l.dynamical));
                    break;
            }
        }
        return h;
    }

    // Keyed by node address and valid only for the lifetime of this Fingerprinter, i.e. one
    // audit_graph call.
    std::unordered_map<const void*, Hash128> memo_;
};

// ------------------------------------------------------------ equality

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

class Comparer {
public:
    // Compares structure and stored bits, not rendered output. Both arguments must outlive the
    // comparison, because proven_ holds their addresses.
    bool equal(const AbstractEnvelope& a, const AbstractEnvelope& b) {
        if (&a == &b) return true;
        if (a.type_code != b.type_code) return false;
        if (a.type_code == kEnvProd && is_complex_product(a) != is_complex_product(b)) return false;
        // The pair is recorded before its children are compared. Any false ends the whole
        // comparison, so a pair met again can only be equal or still under comparison, and
        // answering true is sound in both cases.
        if (!proven_.insert({&a, &b}).second) return true;  // being compared, or equal
        if (!same_fields(a, b)) return false;
        if (a.type_code == kCustom &&
            static_cast<const Custom&>(a).digest != static_cast<const Custom&>(b).digest)
            return false;
        // The type codes, and for products the complex flag, already match, so b is cast to the
        // same kind as a.
        return visit_node(a, Overloaded{
                                 [&](const Shape&) { return true; },
                                 [&](const MixExp&) { return true; },
                                 [&](const EnvMix& m) {
                                     const auto& o = static_cast<const EnvMix&>(b);
                                     return equal(m.operand(), o.operand()) &&
                                            equal(*m.mix_exp, *o.mix_exp);
                                 },
                                 [&](const EnvShift& s) {
                                     return equal(s.operand(), static_cast<const EnvShift&>(b).operand());
                                 },
                                 [&](const RealEnvProd& p) {
                                     return equal(p.operand(), static_cast<const RealEnvProd&>(b).operand());
                                 },
                                 [&](const ComplexEnvProd& p) {
                                     return equal(p.operand(),
                                                  static_cast<const ComplexEnvProd&>(b).operand());
                                 },
                                 [&](const EnvSum& s) {
                                     return same_terms(s, static_cast<const EnvSum&>(b));
                                 },
                             });
    }

private:
    // Collects every field of both nodes as (re, im) pairs and compares them bit for bit.
    // Identical NaNs are therefore equal, and 0.0 differs from -0.0.
    static bool same_fields(const AbstractEnvelope& a, const AbstractEnvelope& b) {
        std::vector<double> x, y;
        each_field(a, [&](int, double re, double im, FieldKind) {
            x.push_back(re);
            x.push_back(im);
        });
        each_field(b, [&](int, double re, double im, FieldKind) {
            y.push_back(re);
            y.push_back(im);
        });
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!same_bits(x[i], y[i])) return false;
        return true;
    }

    // The segmentation must match: a run on one side facing separate nodes on the other is
    // unequal, even when both would render alike.
    bool same_terms(const EnvSum& a, const EnvSum& b) {
        if (a.segment_count() != b.segment_count()) return false;
        for (size_t i = 0; i < a.segment_count(); ++i) {
            const TermSegment &x = a.segment(i), &y = b.segment(i);
            if (bool(x.run) != bool(y.run)) return false;
            if (x.run ? !same_run(*x.run, *y.run) : !equal(*x.node, *y.node)) return false;
        }
        return true;
    }

    // Both runs are compared level by level and term by term, each through its own id map. A Mix
    // level's shared df, phase and dynamical flag are compared once, after the per-term loop.
    bool same_run(const Run& a, const Run& b) {
        if (&a == &b) return true;
        if (a.size() != b.size() || a.levels().size() != b.levels().size()) return false;
        if (!equal(*a.base(), *b.base())) return false;
        for (size_t k = 0; k < a.levels().size(); ++k) {
            const LevelRef &ra = a.levels()[k], &rb = b.levels()[k];
            const RunLevel &x = *ra.level, &y = *rb.level;
            if (x.kind != y.kind) return false;
            for (size_t j = 0; j < a.size(); ++j) {
                const uint32_t i = ra.id(j), o = rb.id(j);
                switch (x.kind) {
                    case LevelKind::Shift:
                        if (!same_bits(x.shift.at(i), y.shift.at(o))) return false;
                        break;
                    case LevelKind::RealProduct:
                        if (!same_bits(x.real_amp.at(i), y.real_amp.at(o))) return false;
                        break;
                    case LevelKind::ComplexProduct: {
                        const cfloat p = x.complex_amp.at(i), q = y.complex_amp.at(o);
                        if (!same_bits(p.real(), q.real()) || !same_bits(p.imag(), q.imag()))
                            return false;
                        break;
                    }
                    case LevelKind::Mix: break;
                }
            }
            if (x.kind == LevelKind::Mix &&
                (!same_bits(x.df, y.df) || !same_bits(x.phase, y.phase) || x.dynamical != y.dynamical))
                return false;
        }
        return true;
    }

    // h(first) * 31 + h(second), so the pair (a, b) differs from (b, a).
    struct PairHash {
        size_t operator()(const std::pair<const void*, const void*>& p) const {
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };
    // Pairs already proven equal, or still being compared, within one same_graph call.
    std::unordered_set<std::pair<const void*, const void*>, PairHash> proven_;
};

}  // namespace

// Runs on a stack sized to env.depth(). The start, end and complexity are read from the root
// whatever the audit found.
AuditReport audit_graph(const AbstractEnvelope& env, const AuditLimits& limits) {
    return with_stack_for(env.depth(), [&] {
        AuditReport report;
        Auditor auditor(limits);
        report.fault = auditor.run(env);
        report.start = env.start();
        report.end = env.end();
        report.is_complex = env.is_complex();
        // A fault stops the walk, possibly before any leaf is reached, so a fault also counts as
        // rendering.
        report.renders = auditor.leaves_seen() || report.fault.problem != AuditProblem::kNone;
        if (limits.fingerprint) {
            // The root is hashed as shared, which memoises it like any other shared node. A fresh
            // Fingerprinter is used for each call.
            const Hash128 h = Fingerprinter().of(env, true);
            report.fingerprint[0] = h.a;
            report.fingerprint[1] = h.b;
        }
        return report;
    });
}

// The stack is sized for the deeper of the two graphs. A fresh Comparer is used, so proven_ starts
// empty.
bool same_graph(const AbstractEnvelope& a, const AbstractEnvelope& b) {
    return with_stack_for(std::max(a.depth(), b.depth()), [&] { return Comparer().equal(a, b); });
}

}  // namespace wavemint
