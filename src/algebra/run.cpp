/*
 * Holds many terms of one shape as a shared base envelope plus a stack of per-term value levels,
 * and rebuilds such runs column-wise instead of node by node. The constructor computes the depth
 * and complex flag that every term shares, while the accessors read term j's value at a level
 * through that level's identity mapping. `shift_run`, `scale_run_by` and `mix_run` each keep the
 * levels they can share, fold the new operation into the top shift or product where one fits, and
 * place products above shifts and mixes, building fresh product levels for the terms above the
 * change. `select_run` re-maps every level's identities without copying values, so the selected
 * terms keep the same level nodes as their source.
 */
#include "algebra/run.h"

#include <type_traits>
#include <utility>

#include "algebra/node_visit.h"
#include "core/placement.h"
#include "core/quantum.h"

namespace wavemint {

Run::Run(EnvHandle base, std::vector<LevelRef> levels, size_t count)
    : base_(std::move(base)), levels_(std::move(levels)), count_(count) {
    // The run is complex as soon as the base is complex or any level is a complex product or mix,
    // and the depth grows once per level through `composite_depth`.
    check_operand(base_);
    complex_ = base_->is_complex();
    size_t d = base_->depth();
    for (const LevelRef& l : levels_) {
        d = composite_depth(d);
        if (l.level->kind == LevelKind::ComplexProduct || l.level->kind == LevelKind::Mix)
            complex_ = true;
    }
    depth_ = d;
}

std::string Run::term_name() const {
    std::string head, tail;
    // Levels are visited from the top down, so the outermost wrapper opens first: levels [Shift,
    // Mix, RealProduct] over base B give "EnvProd(EnvMix(EnvShift(B)))".
    for (size_t k = levels_.size(); k-- > 0;) {
        switch (levels_[k].level->kind) {
            case LevelKind::Shift: head += "EnvShift("; break;
            case LevelKind::RealProduct:
            case LevelKind::ComplexProduct: head += "EnvProd("; break;
            case LevelKind::Mix: head += "EnvMix("; break;
        }
        tail += ')';
    }
    return head + base_->name() + tail;
}

double Run::shift_at(size_t k, size_t j) const {
    const LevelRef& l = levels_[k];
    return l.level->shift.at(l.id(j));
}

float Run::real_amp_at(size_t k, size_t j) const {
    const LevelRef& l = levels_[k];
    return l.level->real_amp.at(l.id(j));
}

cfloat Run::complex_amp_at(size_t k, size_t j) const {
    const LevelRef& l = levels_[k];
    return l.level->complex_amp.at(l.id(j));
}

double Run::start_at(int k, size_t j) const {
    double s = base_->start();
    // Passing k + 1 makes k = -1 a count of zero, which leaves the base's own start; only shift
    // levels move the bounds, while products and mixes keep their operand's start and end.
    levels_upward(static_cast<size_t>(k + 1), [&](size_t i) {
        if (levels_[i].level->kind == LevelKind::Shift) s = s + shift_at(i, j);
    });
    return s;
}

double Run::end_at(int k, size_t j) const {
    double e = base_->end();
    levels_upward(static_cast<size_t>(k + 1), [&](size_t i) {
        if (levels_[i].level->kind == LevelKind::Shift) e = e + shift_at(i, j);
    });
    return e;
}

void Run::term_bounds(std::vector<double>& starts, std::vector<double>& ends) const {
    starts.assign(count_, base_->start());
    ends.assign(count_, base_->end());
    // Runs level by level across all terms instead of per term, so each shift column is read in
    // one sweep.
    levels_upward(levels_.size(), [&](size_t i) {
        const LevelRef& l = levels_[i];
        if (l.level->kind != LevelKind::Shift) return;
        const Column<double>& c = l.level->shift;
        for (size_t j = 0; j < count_; ++j) {
            const double d = c.at(l.id(j));
            starts[j] = starts[j] + d;
            ends[j] = ends[j] + d;
        }
    });
}

namespace {
template <class V>
const V* column_data(const Column<V>& c) {
    // A uniform column has no array and gives null, which `LevelView::gather` reads as "every node
    // has the one value".
    return c.values ? c.values->data() + c.offset : nullptr;
}
}  // namespace

// The raw pointers in each view point into arrays owned through this run's levels, so they are
// only usable while the run is alive.
std::vector<LevelView> Run::level_views() const {
    std::vector<LevelView> out;
    out.reserve(levels_.size());
    for (const LevelRef& ref : levels_) {
        const RunLevel& l = *ref.level;
        LevelView v{};
        v.kind = l.kind;
        v.index = ref.index ? ref.index->data() : nullptr;
        v.offset = ref.offset;
        v.shift = column_data(l.shift);
        v.shift_one = l.shift.uniform;
        v.real = column_data(l.real_amp);
        v.real_one = l.real_amp.uniform;
        v.cplx = column_data(l.complex_amp);
        v.cplx_one = l.complex_amp.uniform;
        v.df = l.df;
        v.phase = l.phase;
        v.dynamical = l.dynamical;
        v.df_key = mix_df_key(l.df);
        out.push_back(v);
    }
    return out;
}

EnvHandle Run::term_node(size_t j) const {
    // Wraps from level 0 outward, so the last level becomes the outermost node, matching the chain
    // order that `term_name` prints.
    EnvHandle node = base_;
    for (size_t k = 0; k < levels_.size(); ++k) {
        const RunLevel& l = *levels_[k].level;
        const uint32_t id = levels_[k].id(j);
        switch (l.kind) {
            case LevelKind::Shift: node = std::make_shared<EnvShift>(node, l.shift.at(id)); break;
            case LevelKind::RealProduct:
                node = std::make_shared<RealEnvProd>(node, l.real_amp.at(id));
                break;
            case LevelKind::ComplexProduct:
                node = std::make_shared<ComplexEnvProd>(node, l.complex_amp.at(id));
                break;
            case LevelKind::Mix:
                node = std::make_shared<EnvMix>(node, l.df, l.phase, l.dynamical);
                break;
        }
    }
    return node;
}

namespace {

// Level values of run terms 0..n-1 (by their identity at `ref`), as a column
// of a new level whose identity j is term j: shared when the run reads the
// level in order, gathered otherwise.
template <class T>
Column<T> gather(const Column<T>& c, const LevelRef& ref, size_t n) {
    // A uniform column needs no per-term mapping and is returned unchanged.
    if (!c.values) return c;
    if (!ref.index) {
        Column<T> out = c;
        // Sharing the array works because sequential identities only need the offsets added: with
        // ref.offset 5 and column offset 2, identity j of the new level reads element 7 + j.
        out.offset = c.offset + ref.offset;
        return out;
    }
    HugeVector<T> v(n);
    for (size_t j = 0; j < n; ++j) v[j] = c.at(ref.id(j));
    return Column<T>::of(std::move(v));
}

LevelRef fresh(std::shared_ptr<RunLevel> level) {
    LevelRef r;
    r.level = std::move(level);
    return r;
}

// A new level of n nodes of `kind`, its values in the column of that kind.
template <class V>
LevelRef new_level(LevelKind kind, Column<V> RunLevel::*column, Column<V> values, size_t n) {
    // The member pointer picks which of the three columns receives the values, so one helper
    // serves shifts and both product kinds.
    auto l = std::make_shared<RunLevel>();
    l->kind = kind;
    l->size = static_cast<uint32_t>(n);
    (*l).*column = std::move(values);
    return fresh(std::move(l));
}

LevelRef new_shift(Column<double> values, size_t n) {
    return new_level(LevelKind::Shift, &RunLevel::shift, std::move(values), n);
}

LevelRef new_product(Column<float> a, size_t n) {
    return new_level(LevelKind::RealProduct, &RunLevel::real_amp, std::move(a), n);
}

LevelRef new_product(Column<cfloat> a, size_t n) {
    return new_level(LevelKind::ComplexProduct, &RunLevel::complex_amp, std::move(a), n);
}

// The product level `ref` renewed: the same kind and amplitudes, new nodes.
LevelRef renew_product(const LevelRef& ref, size_t n) {
    if (ref.level->kind == LevelKind::RealProduct)
        return new_product(gather(ref.level->real_amp, ref, n), n);
    return new_product(gather(ref.level->complex_amp, ref, n), n);
}

// f(x, c[j]) for j in 0..n-1, as a column (one value when both are one).
template <class R, class A, class B, class F>
Column<R> combine(const Column<A>& x, const LevelRef* ref, const Column<B>& c, size_t n, F f) {
    // x is read through the run's identity mapping `ref` (or by j when null), while c is always
    // indexed by term. For example, a uniform x of 2.0 with c = [1, 3] under addition gives the
    // column [3, 5].
    const bool x_one = !x.values, c_one = !c.values;
    if (x_one && c_one) return Column<R>::of(f(x.uniform, c.uniform));
    HugeVector<R> v(n);
    for (size_t j = 0; j < n; ++j) {
        const A xv = x_one ? x.uniform : x.at(ref ? ref->id(j) : static_cast<uint32_t>(j));
        v[j] = f(xv, c.at(static_cast<uint32_t>(j)));
    }
    return Column<R>::of(std::move(v));
}

// The chain of products, shifts and mixes above the leaf or sum at the
// bottom of `node`, as levels of one value each over that bottom node (for
// the column operations that reach a run's base). Only the products are
// taken apart: the operations stop at the first node of another kind.
struct BaseProducts {
    EnvHandle bottom;                  // first node that is not a product
    std::vector<const AbstractEnvelope*> products;  // top first
};

BaseProducts products_over(const EnvHandle& node) {
    BaseProducts out;
    EnvHandle n = node;
    // Stops at the first node that is not a product, which is what shift and mix need in order to
    // pass through products.
    while (n->type_code == kEnvProd) {
        out.products.push_back(n.get());
        EnvHandle child;
        with_product(*n, [&](const auto& p) { child = p.env; });
        check_operand(child);
        n = child;
    }
    out.bottom = n;
    return out;
}

// A level of one value for the product node p (amplitude as is).
LevelRef uniform_product(const AbstractEnvelope& p, size_t n) {
    if (is_complex_product(p))
        return new_product(Column<cfloat>::of(static_cast<const ComplexEnvProd&>(p).amp), n);
    return new_product(Column<float>::of(static_cast<const RealEnvProd&>(p).amp), n);
}

// The number of levels below the products on top of a run: the first level
// from the top that is not a product, and all under it.
size_t below_products(const std::vector<LevelRef>& levels) {
    // For example, levels [Shift, RealProduct, ComplexProduct] give 1: only the shift lies below
    // the products on top.
    size_t k = levels.size();
    while (k > 0 && (levels[k - 1].level->kind == LevelKind::RealProduct ||
                     levels[k - 1].level->kind == LevelKind::ComplexProduct))
        --k;
    return k;
}

RunHandle make_run(EnvHandle base, std::vector<LevelRef> levels, size_t n) {
    return std::make_shared<const Run>(std::move(base), std::move(levels), n);
}

}  // namespace

RunHandle shift_run(const Run& run, const Column<double>& d) {
    const size_t n = run.size();
    const auto& levels = run.levels();
    // Products on top pass the shift down to their operand.
    const size_t k = below_products(levels);
    // Levels below the products are shared with the input, keeping their node identities.
    std::vector<LevelRef> out(levels.begin(), levels.begin() + k);
    EnvHandle base = run.base();
    std::vector<LevelRef> lifted;  // renewed products of the base, bottom first
    if (k > 0 && levels[k - 1].level->kind == LevelKind::Shift) {
        // A shift merges: a new shift of value dt + d over the shift's operand.
        const LevelRef& top = levels[k - 1];
        // Replacing the top shift, rather than stacking a second one, keeps the chain at its
        // length: dt 1.0 shifted by d 0.5 gives one shift of 1.5.
        out.back() = new_shift(combine<double>(top.level->shift, &top, d, n,
                                               [](double dt, double more) { return dt + more; }),
                               n);
    } else if (k > 0) {
        out.push_back(new_shift(d, n));  // a mix is wrapped in a new shift
    } else {
        // Every level is a product (or there is none): the base is shifted.
        BaseProducts bp = products_over(base);
        // Products are stored top first, so this reverse loop lifts them bottom first, the order
        // in which levels are stacked.
        for (size_t i = bp.products.size(); i-- > 0;)
            lifted.push_back(uniform_product(*bp.products[i], n));
        const AbstractEnvelope& b = *bp.bottom;
        // A sum under the products cannot be expressed as levels, so null tells the caller to
        // build nodes.
        if (b.type_code == kEnvSum) return nullptr;
        if (b.type_code == kEnvShift) {
            const auto& s = static_cast<const EnvShift&>(b);
            check_operand(s.env);
            base = s.env;
            out.push_back(new_shift(combine<double>(Column<double>::of(s.dt), nullptr, d, n,
                                                    [](double dt, double more) { return dt + more; }),
                                    n));
        } else {
            base = bp.bottom;
            out.push_back(new_shift(d, n));
        }
    }
    for (LevelRef& l : lifted) out.push_back(std::move(l));
    // Products above the change get new levels, because their operands are new nodes, and
    // `renew_product` gathers their amplitudes so that identity j is term j.
    for (size_t i = k; i < levels.size(); ++i) out.push_back(renew_product(levels[i], n));
    return make_run(std::move(base), std::move(out), n);
}

namespace {

template <class A>
RunHandle scale_run_by(const Run& run, const Column<A>& a) {
    const size_t n = run.size();
    const auto& levels = run.levels();
    std::vector<LevelRef> out(levels.begin(), levels.end());
    EnvHandle base = run.base();
    // The result type follows `mul_value`, so a real amplitude times a complex factor yields a
    // complex product level.
    auto merge = [&](const auto& amps, const LevelRef* ref) {
        using F = decltype(amps.uniform);
        using R = decltype(mul_value(F(), A()));
        return new_product(
            combine<R>(amps, ref, a, n, [](F x, A y) { return mul_value(x, y); }), n);
    };
    if (!levels.empty()) {
        const LevelRef& top = levels.back();
        switch (top.level->kind) {
            // Merging replaces only the top level, so every level below stays shared: a top
            // amplitude of 0.5 scaled by a uniform 2 becomes a uniform 1.0.
            case LevelKind::RealProduct: out.back() = merge(top.level->real_amp, &top); break;
            case LevelKind::ComplexProduct: out.back() = merge(top.level->complex_amp, &top); break;
            case LevelKind::Shift:
            case LevelKind::Mix: out.push_back(new_product(a, n)); break;
        }
        return make_run(std::move(base), std::move(out), n);
    }
    const AbstractEnvelope& b = *base;
    if (b.type_code == kEnvSum) return nullptr;
    // With no levels, a product at the base is folded in as a level and its operand becomes the
    // new base, so products never stack twice.
    if (b.type_code == kEnvProd) {
        with_product(b, [&](const auto& p) {
            check_operand(p.env);
            out.push_back(merge(Column<std::decay_t<decltype(p.amp)>>::of(p.amp), nullptr));
            base = p.env;
        });
    } else {
        out.push_back(new_product(a, n));
    }
    return make_run(std::move(base), std::move(out), n);
}

}  // namespace

RunHandle scale_run(const Run& run, const Column<float>& a) { return scale_run_by(run, a); }
RunHandle scale_run(const Run& run, const Column<cfloat>& a) { return scale_run_by(run, a); }

RunHandle mix_run(const Run& run, double df, double phase, bool dynamical) {
    const size_t n = run.size();
    const auto& levels = run.levels();
    // Mixing passes through products on top too.
    const size_t k = below_products(levels);
    std::vector<LevelRef> out(levels.begin(), levels.begin() + k);
    EnvHandle base = run.base();
    std::vector<LevelRef> lifted;
    // Only when every level is a product do the base's own products have to be lifted out for the
    // mix to sit under them.
    if (k == 0) {
        // Mixing passes through products down to the first other node.
        BaseProducts bp = products_over(base);
        for (size_t i = bp.products.size(); i-- > 0;)
            lifted.push_back(uniform_product(*bp.products[i], n));
        if (bp.bottom->type_code == kEnvSum) return nullptr;
        base = bp.bottom;
    }
    // A mix level holds no columns: df, phase and the dynamical flag are stored once, and a fresh
    // reference maps term j to identity j.
    auto mix = std::make_shared<RunLevel>();
    mix->kind = LevelKind::Mix;
    mix->size = static_cast<uint32_t>(n);
    mix->df = df;
    mix->phase = phase;
    mix->dynamical = dynamical;
    out.push_back(fresh(std::move(mix)));
    for (LevelRef& l : lifted) out.push_back(std::move(l));
    // As in `shift_run`, the products go back on top as new levels over the mixed operand.
    for (size_t i = k; i < levels.size(); ++i) out.push_back(renew_product(levels[i], n));
    return make_run(std::move(base), std::move(out), n);
}

// The range must lie within the run's terms; it is not checked here.
RunHandle select_run(const Run& run, size_t first, size_t count) {
    std::vector<LevelRef> levels = run.levels();
    for (LevelRef& l : levels) {
        // Levels stay shared and only the mapping changes, so each selected term keeps the node
        // identities it had in the source run.
        if (l.index) {
            l.index = std::make_shared<const std::vector<uint32_t>>(
                l.index->begin() + static_cast<std::ptrdiff_t>(first),
                l.index->begin() + static_cast<std::ptrdiff_t>(first + count));
        } else {
            l.offset += static_cast<uint32_t>(first);
        }
    }
    return std::make_shared<const Run>(run.base(), std::move(levels), count);
}

RunHandle select_run(const Run& run, const std::vector<uint32_t>& pick) {
    if (!pick.empty()) {
        bool contiguous = true;
        // For example, pick [4, 5, 6] is contiguous and becomes `select_run(run, 4, 3)`, which
        // needs no index arrays.
        for (size_t i = 1; i < pick.size() && contiguous; ++i)
            contiguous = pick[i] == pick[0] + i;
        if (contiguous) return select_run(run, pick[0], pick.size());
    }
    std::vector<LevelRef> levels = run.levels();
    for (LevelRef& l : levels) {
        std::vector<uint32_t> ids(pick.size());
        // Each level gets an explicit identity list. A duplicate in `pick` repeats the same
        // identity, so both terms refer to the same node, and an empty pick gives a run of zero
        // terms.
        for (size_t i = 0; i < pick.size(); ++i) ids[i] = l.id(pick[i]);
        l.offset = 0;
        l.index = std::make_shared<const std::vector<uint32_t>>(std::move(ids));
    }
    return std::make_shared<const Run>(run.base(), std::move(levels), pick.size());
}

RunHandle repeat_node(const EnvHandle& env, size_t count) {
    // With no levels, every term's chain is just `env` itself.
    return std::make_shared<const Run>(env, std::vector<LevelRef>{}, count);
}

}  // namespace wavemint
