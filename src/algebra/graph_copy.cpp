#include "algebra/graph_copy.h"

#include <type_traits>
#include <unordered_map>
#include <vector>

#include "algebra/node_visit.h"
#include "core/deep_stack.h"

namespace wavemint {

namespace {

class GraphCopy {
public:
    // The copy of n: composites anew on every path, leaves once per copy.
    EnvHandle node(const AbstractEnvelope& top) {
        // Down the chain of one-operand nodes to a leaf or a sum, then the
        // copies are built bottom up: no recursion per level.
        std::vector<const AbstractEnvelope*> chain;
        const AbstractEnvelope* n = &top;
        while (const AbstractEnvelope* next = single_operand(*n)) {
            chain.push_back(n);
            n = next;
        }
        EnvHandle out = n->type_code == kEnvSum ? sum(static_cast<const EnvSum&>(*n)) : leaf(*n);
        for (size_t i = chain.size(); i-- > 0;) out = rebuilt(*chain[i], std::move(out));
        return out;
    }

private:
    EnvHandle leaf(const AbstractEnvelope& n) {
        auto it = leaves_.find(&n);
        if (it != leaves_.end()) return it->second;
        EnvHandle c = n.copy();
        leaves_.emplace(&n, c);
        return c;
    }

    // A new node like `n` over the copied operand.
    static EnvHandle rebuilt(const AbstractEnvelope& n, EnvHandle operand) {
        return visit_node(n, Overloaded{
                                 [&](const Shape&) -> EnvHandle { return operand; },
                                 [&](const MixExp&) -> EnvHandle { return operand; },
                                 [&](const EnvMix& m) -> EnvHandle {
                                     const MixExp& f = m.factor();
                                     return std::make_shared<EnvMix>(std::move(operand), f.df,
                                                                     f.phase, f.dynamical);
                                 },
                                 [&](const EnvShift& s) -> EnvHandle {
                                     return std::make_shared<EnvShift>(std::move(operand), s.dt);
                                 },
                                 [&](const RealEnvProd& p) -> EnvHandle {
                                     return std::make_shared<RealEnvProd>(std::move(operand), p.amp);
                                 },
                                 [&](const ComplexEnvProd& p) -> EnvHandle {
                                     return std::make_shared<ComplexEnvProd>(std::move(operand),
                                                                             p.amp);
                                 },
                                 [&](const EnvSum&) -> EnvHandle { return operand; },
                             });
    }

    EnvHandle sum(const EnvSum& s) {
        return map_terms(
            s, [&](const Run& r) { return run(r); },
            [&](const EnvHandle& t) { return node(*t); });
    }

    // A run's copy: new nodes on every level (the same values), over the
    // base's copy. A leaf base is copied once; a composite base is reached on
    // every term's path, so it is copied per term: its chain becomes levels of
    // one value each over its leaf. Null when that chain holds a sum.
    RunHandle run(const Run& r) {
        const size_t n = r.size();
        std::vector<LevelRef> levels;
        std::vector<const AbstractEnvelope*> chain;
        const AbstractEnvelope* b = r.base().get();
        while (const AbstractEnvelope* next = single_operand(*b)) {
            chain.push_back(b);
            b = next;
        }
        if (b->type_code == kEnvSum) return nullptr;
        for (size_t i = chain.size(); i-- > 0;) levels.push_back(uniform_level(*chain[i], n));
        for (const LevelRef& l : r.levels()) levels.push_back(renewed(l, n));
        return std::make_shared<const Run>(leaf(*b), std::move(levels), n);
    }

    static LevelRef with_level(std::shared_ptr<RunLevel> level) {
        LevelRef ref;
        ref.level = std::move(level);
        return ref;
    }

    // A level of one value standing for the node n on every term's path.
    static LevelRef uniform_level(const AbstractEnvelope& n, size_t count) {
        auto l = std::make_shared<RunLevel>();
        l->size = static_cast<uint32_t>(count);
        visit_node(n, Overloaded{
                          [](const Shape&) {},
                          [](const MixExp&) {},
                          [&](const EnvMix& m) {
                              const MixExp& f = m.factor();
                              l->kind = LevelKind::Mix;
                              l->df = f.df;
                              l->phase = f.phase;
                              l->dynamical = f.dynamical;
                          },
                          [&](const EnvShift& s) {
                              l->kind = LevelKind::Shift;
                              l->shift = Column<double>::of(s.dt);
                          },
                          [&](const RealEnvProd& p) {
                              l->kind = LevelKind::RealProduct;
                              l->real_amp = Column<float>::of(p.amp);
                          },
                          [&](const ComplexEnvProd& p) {
                              l->kind = LevelKind::ComplexProduct;
                              l->complex_amp = Column<cfloat>::of(p.amp);
                          },
                          [](const EnvSum&) {},
                      });
        return with_level(std::move(l));
    }

    // The level `ref` with new nodes of the same values, term j at identity j.
    static LevelRef renewed(const LevelRef& ref, size_t count) {
        auto l = std::make_shared<RunLevel>(*ref.level);
        l->size = static_cast<uint32_t>(count);
        auto take = [&](auto& column) {
            using T = std::decay_t<decltype(column.uniform)>;
            if (!column.values) return;
            if (!ref.index) {
                column.offset += ref.offset;
                return;
            }
            HugeVector<T> v(count);
            for (size_t j = 0; j < count; ++j) v[j] = column.at(ref.id(j));
            column = Column<T>::of(std::move(v));
        };
        take(l->shift);
        take(l->real_amp);
        take(l->complex_amp);
        return with_level(std::move(l));
    }

    std::unordered_map<const AbstractEnvelope*, EnvHandle> leaves_;
};

}  // namespace

EnvHandle deep_copy(const AbstractEnvelope& root) {
    return with_stack_for(root.depth(), [&] {
        GraphCopy copy;
        return copy.node(root);
    });
}

}  // namespace wavemint
