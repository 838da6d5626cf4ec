#include "graph/split.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algebra/bounds.h"
#include "algebra/env_sum.h"
#include "core/deep_stack.h"
#include "shapes/basic_shapes.h"

namespace wavemint {

namespace {

[[noreturn]] void edge_inside() {
    throw std::runtime_error("Block can not cover the envelope! Block edge falls in env duration.");
}
[[noreturn]] void in_no_block() { throw std::runtime_error("There is env not in any block!"); }

// The blocks [starts[i], ends[i]], asked which of them contain an item and
// whether any block edge falls strictly inside it. An item is checked
// against every block in block order (an edge inside it is an error, a block
// containing it gets it), and no block both contains an item and has an
// edge inside it, so the outcome is: the edge error if any edge lies inside,
// else every containing block in order, else the error that none contains it.
class Blocks {
public:
    Blocks(const std::vector<double>& starts, const std::vector<double>& ends)
        : starts_(starts), ends_(ends) {
        for (double e : starts)
            if (!std::isnan(e)) edges_.push_back(e);
        for (double e : ends)
            if (!std::isnan(e)) edges_.push_back(e);
        std::sort(edges_.begin(), edges_.end());
        // Blocks in order of both start and end (e.g. disjoint blocks in time
        // order) are searched; any others are scanned.
        sorted_ = true;
        for (size_t i = 0; i < starts.size(); ++i) {
            if (std::isnan(starts[i]) || std::isnan(ends[i])) sorted_ = false;
            if (i && (starts[i] < starts[i - 1] || ends[i] < ends[i - 1])) sorted_ = false;
        }
    }

    bool edge_within(double xs, double xe) const {
        auto it = std::upper_bound(edges_.begin(), edges_.end(), xs);
        return it != edges_.end() && xe > *it;
    }

    // Calls take(i) for every block i containing [xs, xe], in block order.
    template <class F>
    void containing(double xs, double xe, F&& take) const {
        const size_t n = starts_.size();
        if (!sorted_) {
            for (size_t i = 0; i < n; ++i)
                if (xs >= starts_[i] && ends_[i] >= xe) take(i);
            return;
        }
        // Starts at or before xs: a prefix; ends at or after xe: a suffix.
        const size_t past = static_cast<size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), xs) - starts_.begin());
        const size_t first = static_cast<size_t>(
            std::lower_bound(ends_.begin(), ends_.end(), xe) - ends_.begin());
        for (size_t i = first; i < past; ++i)
            if (xs >= starts_[i] && ends_[i] >= xe) take(i);
    }

private:
    const std::vector<double>& starts_;
    const std::vector<double>& ends_;
    std::vector<double> edges_;
    bool sorted_;
};

// The terms each block receives, as (segment, term within it) in term order.
struct Picks {
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> of_block;
};

void fill_block(EnvSum& block, const EnvSum* sum, const EnvHandle& env,
                const std::vector<std::pair<uint32_t, uint32_t>>& picks) {
    if (!sum) {
        if (!picks.empty()) block.append(env);
        return;
    }
    size_t i = 0;
    while (i < picks.size()) {
        const TermSegment& seg = sum->segment(picks[i].first);
        if (!seg.run) {
            block.append(seg.node);
            ++i;
            continue;
        }
        std::vector<uint32_t> terms;
        size_t k = i;
        for (; k < picks.size() && picks[k].first == picks[i].first; ++k)
            terms.push_back(picks[k].second);
        block.append(select_run(*seg.run, terms));
        i = k;
    }
}

}  // namespace

namespace {
std::vector<EnvHandle> split_on_stack(const EnvHandle& env, const std::vector<double>& starts,
                                      const std::vector<double>& ends);
}  // namespace

std::vector<EnvHandle> split_blocks(const EnvHandle& env, const std::vector<double>& starts,
                                    const std::vector<double>& ends) {
    check_operand(env);
    return with_stack_for(env->depth(), [&] { return split_on_stack(env, starts, ends); });
}

namespace {

std::vector<EnvHandle> split_on_stack(const EnvHandle& env, const std::vector<double>& starts,
                                      const std::vector<double>& ends) {
    const size_t n = starts.size();
    if (ends.size() != n) throw std::runtime_error("starts and ends must have the same size.");
    if (n == 1) {
        if (starts[0] > env->start() || env->end() > ends[0])
            throw std::runtime_error("Block can not cover the envelope!");
        return {env};
    }

    const Blocks blocks(starts, ends);
    Picks picks;
    picks.of_block.resize(n);
    BoundsMemo bounds;  // each nested sum's bounds computed once per call
    auto place = [&](double xs, double xe, uint32_t segment, uint32_t term) {
        if (n == 0) in_no_block();
        if (blocks.edge_within(xs, xe)) edge_inside();
        bool placed = false;
        blocks.containing(xs, xe, [&](size_t i) {
            picks.of_block[i].emplace_back(segment, term);
            placed = true;
        });
        if (!placed) in_no_block();
    };

    const EnvSum* sum = env->type_code == kEnvSum ? static_cast<const EnvSum*>(env.get()) : nullptr;
    if (!sum) {
        const auto b = bounds.of(*env);
        place(b.first, b.second, 0, 0);
    } else {
        std::vector<double> s, e;
        for (size_t k = 0; k < sum->segment_count(); ++k) {
            const TermSegment& seg = sum->segment(k);
            if (!seg.run) {
                const auto b = bounds.of(*seg.node);
                place(b.first, b.second, static_cast<uint32_t>(k), 0);
                continue;
            }
            const Run& run = *seg.run;
            const auto base = bounds.of(*run.base());
            s.assign(run.size(), base.first);
            e.assign(run.size(), base.second);
            for (const LevelRef& l : run.levels()) {
                if (l.level->kind != LevelKind::Shift) continue;
                for (size_t j = 0; j < run.size(); ++j) {
                    const double d = l.level->shift.at(l.id(j));
                    s[j] = s[j] + d;
                    e[j] = e[j] + d;
                }
            }
            for (size_t j = 0; j < run.size(); ++j)
                place(s[j], e[j], static_cast<uint32_t>(k), static_cast<uint32_t>(j));
        }
    }

    const bool complex_env = env->is_complex();
    std::vector<EnvHandle> out;
    out.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        auto block = std::make_shared<EnvSum>();
        fill_block(*block, sum, env, picks.of_block[j]);
        if (block->term_count() == 0) block->append(std::make_shared<Rect>(starts[j], 0.0, 0.0f));
        EnvHandle entry = block;
        if (complex_env && !entry->is_complex()) entry = entry->mul(cfloat(1.0f, 0.0f));
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

}  // namespace wavemint
