#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/complex_math.h"
#include "core/envelope.h"
#include "core/huge_pages.h"

namespace wavemint {

// Pulse trains held as columns.
//
// align, mix, split and the operators build terms in bulk: thousands to
// millions of copies of one pulse, each a short chain of shifts, products and
// mixes over it. A run holds such terms without a heap node per chain node:
// one shared base envelope, and a stack of levels, each a column of per-term
// values. Term j of a run stands for the chain
//
//     levels[top](j) ( ... levels[0](j) ( base ) ... )
//
// where a shift level is an EnvShift by its value, a product level an EnvProd
// by its amplitude, and a mix level an EnvMix with its own MixExp, whose start
// and end are those of its operand and whose df, phase and dynamical flag the
// level holds once.
//
// Each chain node keeps an identity, as a heap node would: the level it
// belongs to and its index there. Levels are shared between the runs and sums
// built from one another (mix reuses the shift nodes of its input, split and
// `+` select terms of a run), so serialization, which writes a node reached
// twice only once, sees the same sharing as it would with heap nodes. Levels
// and runs never change once built.

enum class LevelKind : uint8_t { Shift, RealProduct, ComplexProduct, Mix };

// Values of a level by identity index: a shared array (read from `offset`
// on), or one value for every index.
template <class T>
struct Column {
    std::shared_ptr<const HugeVector<T>> values;
    uint32_t offset = 0;
    T uniform{};

    T at(uint32_t k) const { return values ? (*values)[offset + k] : uniform; }
    static Column of(T v) {
        Column c;
        c.uniform = v;
        return c;
    }
    static Column of(HugeVector<T> v) {
        Column c;
        c.values = std::make_shared<const HugeVector<T>>(std::move(v));
        return c;
    }
    static Column of(const std::vector<T>& v) { return of(HugeVector<T>(v.begin(), v.end())); }
};

// One level of a run: `size` node identities of one kind. The value column
// that matters is the one of `kind`.
struct RunLevel {
    LevelKind kind = LevelKind::Shift;
    uint32_t size = 0;
    Column<double> shift;
    Column<float> real_amp;
    Column<cfloat> complex_amp;
    double df = 0.0, phase = 0.0;  // mix levels
    bool dynamical = false;
};

// A run's view of a level: term j is the node of identity index
// `index[j]` when `index` is set, else `offset + j`.
struct LevelRef {
    std::shared_ptr<const RunLevel> level;
    uint32_t offset = 0;
    std::shared_ptr<const std::vector<uint32_t>> index;

    uint32_t id(size_t j) const {
        return index ? (*index)[j] : offset + static_cast<uint32_t>(j);
    }
};

// A run's view of one level through plain pointers: what loops over many of
// its terms read (the render's planning). Term j's node at this level has
// identity index[j] (index null: offset + j); its value is taken from the
// level's column of its kind, or is that column's one value for every node.
struct LevelView {
    LevelKind kind;
    const uint32_t* index;
    uint32_t offset;
    const double* shift;
    double shift_one;
    const float* real;
    float real_one;
    const cfloat* cplx;
    cfloat cplx_one;
    double df, phase;  // mix levels
    bool dynamical;
    int64_t df_key;    // df quantized as a MixExp keys it

    uint32_t id(size_t j) const { return index ? index[j] : offset + static_cast<uint32_t>(j); }

    // out[i] = the value of term terms[i] (terms null: term first + i), for
    // i in [0, m), from the column `col` (null: every node has `one`).
    template <class V>
    void gather(const V* col, V one, const uint32_t* terms, size_t first, size_t m,
                V* out) const {
        if (!col) {
            for (size_t i = 0; i < m; ++i) out[i] = one;
        } else if (!index && !terms) {
            const V* from = col + offset + first;
            for (size_t i = 0; i < m; ++i) out[i] = from[i];
        } else {
            for (size_t i = 0; i < m; ++i) out[i] = col[id(terms ? terms[i] : first + i)];
        }
    }
    void gather_shifts(const uint32_t* terms, size_t first, size_t m, double* out) const {
        gather(shift, shift_one, terms, first, m, out);
    }
    void gather_real(const uint32_t* terms, size_t first, size_t m, float* out) const {
        gather(real, real_one, terms, first, m, out);
    }
    void gather_complex(const uint32_t* terms, size_t first, size_t m, cfloat* out) const {
        gather(cplx, cplx_one, terms, first, m, out);
    }
};

class Run {
public:
    // Built by the column operations below and by the deserializer; checks
    // the depth of the chains and computes the properties every term shares.
    Run(EnvHandle base, std::vector<LevelRef> levels, size_t count);

    const EnvHandle& base() const { return base_; }
    const std::vector<LevelRef>& levels() const { return levels_; }
    size_t size() const { return count_; }
    bool is_complex() const { return complex_; }
    size_t depth() const { return depth_; }
    // The repr of every term, e.g. "EnvProd(EnvMix(EnvShift(GaussianDRAG)))".
    std::string term_name() const;

    // The value of term j at level k.
    double shift_at(size_t k, size_t j) const;
    float real_amp_at(size_t k, size_t j) const;
    cfloat complex_amp_at(size_t k, size_t j) const;

    // start() and end() of the node at level k of term j (k = -1: the base),
    // as the nodes compute them: each shift below adds its value.
    double start_at(int k, size_t j) const;
    double end_at(int k, size_t j) const;
    double term_start(size_t j) const { return start_at(static_cast<int>(levels_.size()) - 1, j); }
    double term_end(size_t j) const { return end_at(static_cast<int>(levels_.size()) - 1, j); }
    // start() and end() of every term, in term order, computed in one pass.
    void term_bounds(std::vector<double>& starts, std::vector<double>& ends) const;

    // Every level's view, bottom first.
    std::vector<LevelView> level_views() const;

    // Term j as newly built heap nodes (not shared with anything). For code
    // that works on nodes only, such as the nodes' own time functions.
    EnvHandle term_node(size_t j) const;

private:
    EnvHandle base_;
    std::vector<LevelRef> levels_;
    size_t count_;
    bool complex_;
    size_t depth_;
};

using RunHandle = std::shared_ptr<const Run>;

// Column operations: each gives the run of the terms that the node operation
// gives term by term, or null where the result is not a run (a base whose
// chain holds a sum); callers then build nodes instead.

// Term j shifted by d[j] (AbstractEnvelope::shift and its overrides).
RunHandle shift_run(const Run& run, const Column<double>& d);
// Term j times a[j] (mul, real or complex factor).
RunHandle scale_run(const Run& run, const Column<float>& a);
RunHandle scale_run(const Run& run, const Column<cfloat>& a);
// Every term mixed (the module function mix, term by term).
RunHandle mix_run(const Run& run, double df, double phase, bool dynamical);
// The terms selected by `pick` (indices into the run, in the order given).
RunHandle select_run(const Run& run, const std::vector<uint32_t>& pick);
RunHandle select_run(const Run& run, size_t first, size_t count);
// `count` terms, all the bare envelope `env`: the run that align shifts.
RunHandle repeat_node(const EnvHandle& env, size_t count);

}  // namespace wavemint
