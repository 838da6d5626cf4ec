// libFuzzer target for the envelope graph reader, with a cost oracle.
//
// Every input is handed to deserialize_graph. Inputs it refuses must raise a
// std::exception and nothing else; inputs it accepts must give a graph that
// can be inspected, printed, copied, serialized again and rendered.
// Serializing is checked to be canonical: writing the re-read bytes again
// reproduces them exactly. The operators (products, shift, mix) must give
// results that share what their operand shares and read back. Rendering is
// checked three ways:
// - a second whole render (its leaves' samples now from the cache) gives the
//   same bits as the first;
// - a window render gives the same bits as the whole render cut to that
//   window;
// - cost: every render's counted work (render_work(): samples computed,
//   samples accumulated, nodes visited) stays within kWorkFactor times
//   (input bytes + output samples + the predicted distinct work below). An
//   overrun aborts like a crash.
//
// The prediction (class CostModel) is made from the graph alone, without
// the renderer's code. It walks the graph from its root as a render places
// it: every term of a sum down its chain of shifts, products and mixes to a
// leaf or a nested sum, carrying the shift accumulated above. What a render
// legitimately pays is one visit per chain node per term, the samples of
// every distinct cache entry (computed once per cache), the samples of every
// term accumulated into the output, and, for a nested sum, its terms'
// samples once per distinct placement. A placement is what decides the
// nested sum's samples: the quantum every leaf below it starts on and, for
// a mix whose phase follows its pulse (dynamical false), the float32 phase
// factor its exact shift gives. So a nested sum reached on many paths at
// shifts too small to move any leaf is paid for once:
// - below a sum without such mixes, a placement is remembered with a
//   margin, the distance the shift may move without moving any leaf off its
//   quantum (less a bound on the rounding on the way), and a later shift
//   within the margin reuses it;
// - below a sum with such mixes, every distinct exact shift is walked (node
//   visits only, bounded by the reader's limit on the unfolded tree), and
//   the terms' leaf quanta and float32 phase factors are hashed: equal
//   hashes give equal samples, which are paid for once.
// Every accepted graph is also audited as wavemint_awg audits channels
// (audit/graph_audit.h): the audit must not crash or overrun, and two reads
// of one input are the same graph to it (same_graph), with the same
// fingerprint and the same first fault.
// Inputs whose predicted memory (output, cache entries, nested renderings)
// or predicted work exceed what a fuzzing run can afford are not rendered:
// their cost is legitimate, and the budget would not find anything there
// that a cheaper input does not show.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "algebra/env_mix.h"
#include "algebra/mix.h"
#include "algebra/node_visit.h"
#include "audit/graph_audit.h"
#include "core/hashing.h"
#include "core/placement.h"
#include "core/quantum.h"
#include "core/envelope.h"
#include "core/wave_cache.h"
#include "graph/deserialize.h"
#include "graph/serialize.h"
#include "render/cut.h"
#include "render/decode.h"
#include "render/render_work.h"
#include "render/shift_interval.h"

namespace {

using wavemint::AbstractEnvelope;
using wavemint::EnvHandle;

// Printing and copying visit a node once per path that reaches it: a graph
// that unfolds into more than this many nodes is not printed or copied
// (the reader admits about a million from a few hundred bytes, which under
// the sanitizers takes seconds and hundreds of megabytes per input).
constexpr uint64_t kMaxUnfoldedForCopy = 200000;

// The cost budget of one render: counted work <= kWorkFactor * (input bytes
// + output samples + predicted distinct work). The prediction counts every
// item a render counts at least once for a render that renders each distinct
// placement once (it never merges placements a render must keep apart: its
// margins are conservative and its phase factors are those the output
// carries), so a legitimate render stays at or below 1x; the factor leaves
// room for the cases where the two count a boundary sample or a chain node
// differently. An overrun of even a few times is a render doing work that
// the graph does not call for.
constexpr double kWorkFactor = 4.0;
// Telling which of a nested sum's placements a shift falls in takes, per
// term, a search over the bits of a double (render/shift_interval.h):
// predicted per term of every distinct placement of a nested sum.
constexpr double kPlacementSearch = static_cast<double>(wavemint::kShiftSearchSteps);

// What a fuzzing run affords per input (libFuzzer's -rss_limit_mb is 4096 and
// its -timeout 30 s; under the sanitizers a render computes some 3e6 samples
// a second and accumulates some 10^7): inputs predicted beyond either are not
// rendered.
constexpr double kMaxRenderBytes = 1073741824.0;  // 1 GiB
constexpr double kMaxRenderWork = 1e7;

// Deep graphs are walked recursively (by the prediction and the render);
// sanitizer frames are several times larger than those of the optimised
// module, so graphs deeper than this run on a thread with a generous stack.
constexpr size_t kDeepGraph = 64;
constexpr size_t kDeepStackBytes = size_t(64) << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_deserialize: %s\n", what);
    std::abort();
}

using wavemint::bits_of;
using wavemint::hash_words;

// Number of nodes of the tree the graph unfolds into (saturating).
uint64_t unfolded(const AbstractEnvelope& n,
                  std::unordered_map<const AbstractEnvelope*, uint64_t>& memo) {
    using namespace wavemint;
    if (auto it = memo.find(&n); it != memo.end()) return it->second;
    uint64_t total = 1;
    auto add = [&](uint64_t k) { total = std::min<uint64_t>(total + k, uint64_t(1) << 62); };
    visit_node(n, Overloaded{
                      [](const Shape&) {},
                      [](const MixExp&) {},
                      [&](const EnvMix& m) {
                          add(unfolded(*m.env, memo));
                          add(1);
                      },
                      [&](const EnvShift& s) { add(unfolded(*s.env, memo)); },
                      [&](const RealEnvProd& p) { add(unfolded(*p.env, memo)); },
                      [&](const ComplexEnvProd& p) { add(unfolded(*p.env, memo)); },
                      [&](const EnvSum& s) {
                          for (size_t i = 0; i < s.segment_count(); ++i) {
                              const TermSegment& seg = s.segment(i);
                              if (!seg.run) {
                                  add(unfolded(*seg.node, memo));
                                  continue;
                              }
                              uint64_t per = unfolded(*seg.run->base(), memo);
                              for (const LevelRef& l : seg.run->levels())
                                  per += l.level->kind == LevelKind::Mix ? 2 : 1;
                              for (size_t j = 0; j < seg.run->size(); ++j) add(per);
                          }
                      },
                  });
    memo.emplace(&n, total);
    return total;
}

// ------------------------------------------------------------ the cost oracle

struct Prediction {
    double output = 0.0;  // samples of the whole rendering
    double work = 0.0;    // distinct work, in the units render_work() counts
    double memory = 0.0;  // bytes: output, cache entries, nested renderings
    bool complex = false;
};

class CostModel {
public:
    explicit CostModel(double resolution)
        : dt_(resolution), units_(std::llround(resolution / kQuantum)) {}

    Prediction predict(const AbstractEnvelope& root) {
        using namespace wavemint;
        elem_ = root.is_complex() ? 8.0 : 4.0;
        Placed p;
        if (root.type_code == kEnvSum) {
            p = sum(static_cast<const EnvSum&>(root), 0.0, false);
        } else {
            p = term(root, 0.0, nullptr);
            work_ += p.len;  // the single term written out
        }
        Prediction out;
        out.output = p.len;
        out.work = work_;
        out.memory = memory_ + p.len * elem_;
        out.complex = root.is_complex();
        return out;
    }

private:
    static constexpr double kQuantum = wavemint::TIME_QUANTUM;
    // Bound on the rounding of a float64 time relative to the magnitudes it
    // is computed from: several ulps, for an addition and the division by
    // the quantum.
    static constexpr double kRounding = 1.0 / (uint64_t(1) << 48);
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    // A term or node as placed: its first sample's time, its length, how far
    // the shift may move without changing either or anything below (0: not
    // at all), and an identity of its samples (equal identities, equal
    // samples; used in the hashes of phase-following sums).
    struct Placed {
        double t0 = 0.0;
        double len = 0.0;
        double margin = kInf;
        uint64_t id = 0;
        bool ok = true;
    };

    struct SumMemo {
        std::unordered_map<uint64_t, Placed> exact;  // by the shift's bits
        std::map<double, Placed> near;               // by shift, with margins
        std::unordered_map<uint64_t, Placed> alike;  // by hash of the terms' placements
    };

    // The sample count of a duration; negative for a duration the render
    // refuses.
    double sample_count(double duration) const {
        try {
            return static_cast<double>(wavemint::sample_count(duration, dt_));
        } catch (const std::length_error&) {
            return -1.0;
        }
    }

    // Where a leaf starting at `start`, placed at shift s, puts its first
    // sample: its quantum count a, and the margin of s.
    bool quantum(double start, double s, int64_t& a, double& margin) const {
        const double t = start + s;
        const double v = t / kQuantum;
        if (!wavemint::fits_int64(v)) return false;
        a = std::llround(v);
        const double lo = static_cast<double>(a) - 0.5, hi = static_cast<double>(a) + 0.5;
        const double room = std::min(std::fabs(v - lo), std::fabs(hi - v)) * kQuantum;
        margin = room - kRounding * (std::fabs(start) + std::fabs(s) + std::fabs(t) + kQuantum);
        return true;
    }

    void computed(double count) {
        work_ += count;
        memory_ += count * 8.0;
    }

    Placed leaf(const wavemint::Shape& shape, double s) {
        Placed p;
        int64_t a;
        if (!quantum(shape.start(), s, a, p.margin)) return failed();
        const int64_t index = a / units_, phase = a % units_;
        p.t0 = static_cast<double>(index) * dt_;
        auto found = leaf_entries_.find(LeafKey{&shape, phase});
        size_t entry;
        if (found != leaf_entries_.end()) {
            entry = found->second;
        } else {
            std::string key = shape.name();
            key.push_back('\0');
            key.append(reinterpret_cast<const char*>(&phase), sizeof phase);
            for (int64_t v : shape.param_key.values())
                key.append(reinterpret_cast<const char*>(&v), sizeof v);
            auto it = entries_.find(key);
            if (it == entries_.end()) {
                // The count of an entry is that of the first shape rendered
                // into it (shapes whose keys are equal share it).
                const double count = sample_count(shape.duration());
                if (count < 0.0) return failed();
                it = entries_.emplace(std::move(key), entry_counts_.size()).first;
                entry_counts_.push_back(count);
                computed(count);
            }
            entry = it->second;
            leaf_entries_.emplace(LeafKey{&shape, phase}, entry);
        }
        p.len = entry_counts_[entry];
        p.id = hash_words(1, entry, static_cast<uint64_t>(index));
        return p;
    }

    // A phasor table: one per (df key, length key, count).
    uint64_t table(int64_t df_key, int64_t length_key, double count) {
        const TableKey k{df_key, length_key, bits_of(count)};
        auto it = tables_.find(k);
        if (it != tables_.end()) return it->second;
        const uint64_t id = hash_words(2, tables_.size());
        tables_.emplace(k, id);
        computed(count);
        return id;
    }

    // The float32 phase factor of a mix whose phase follows its pulse, from
    // the exact shift above it and its operand's first sample.
    static uint64_t following_phase(double df, double phase, double shift, double t0) {
        return bits_of(wavemint::mix_phase(df, phase, false, shift, t0));
    }

    // A MixExp rendered on its own.
    Placed phasor_leaf(const wavemint::MixExp& m, double s, uint64_t* sig) {
        Placed p;
        int64_t a;
        if (!quantum(m.start(), s, a, p.margin)) return failed();
        p.t0 = static_cast<double>(a / units_) * dt_;
        p.len = sample_count(m.duration());
        if (p.len < 0.0) return failed();
        const auto& key = m.param_key.values();
        p.id = hash_words(table(key[0], key[1], p.len), bits_of(p.t0));
        if (!m.dynamical) {
            p.margin = 0.0;
            if (sig) *sig = hash_words(*sig, following_phase(m.df, m.phase, s, p.t0));
        }
        return p;
    }

    Placed failed() {
        Placed p;
        p.ok = false;
        p.len = 0.0;
        p.margin = 0.0;
        return p;
    }

    // A term: its chain walked down to a leaf or nested sum and back up.
    Placed term(const AbstractEnvelope& top, double s, uint64_t* sig) {
        using namespace wavemint;
        struct MixStep {
            const MixExp* factor;
            double shift;
        };
        std::vector<MixStep> mixes;
        double slack = 0.0;
        const AbstractEnvelope* n = &top;
        Placed bottom;
        bool done = false;
        while (!done) {
            work_ += 1.0;
            visit_node(*n, Overloaded{
                               [&](const Shape& shape) {
                                   bottom = leaf(shape, s);
                                   done = true;
                               },
                               [&](const MixExp& m) {
                                   bottom = phasor_leaf(m, s, sig);
                                   done = true;
                               },
                               [&](const EnvMix& m) {
                                   mixes.push_back(MixStep{&m.factor(), s});
                                   n = m.env.get();
                               },
                               [&](const EnvShift& sh) {
                                   slack += kRounding * (std::fabs(s) + std::fabs(sh.dt) + kQuantum);
                                   s = s + sh.dt;
                                   n = sh.env.get();
                               },
                               [&](const RealEnvProd& p) { n = p.env.get(); },
                               [&](const ComplexEnvProd& p) { n = p.env.get(); },
                               [&](const EnvSum& inner) {
                                   bottom = sum(inner, s, true);
                                   done = true;
                               },
                           });
        }
        bottom.margin -= slack;
        for (size_t k = mixes.size(); k-- > 0;) {
            const MixExp& f = *mixes[k].factor;
            const auto& key = f.param_key.values();
            const uint64_t t = table(key[0], key[1], bottom.len);
            bottom.id = hash_words(bottom.id, t);
            if (!f.dynamical) {
                bottom.margin = 0.0;
                if (sig) *sig = hash_words(*sig, following_phase(f.df, f.phase, mixes[k].shift, bottom.t0));
            }
        }
        return bottom;
    }

    // Term j of a run: its levels from the top, then its base.
    Placed run_term(const wavemint::Run& run, size_t j, double s, double base_start,
                    double base_end, uint64_t* sig) {
        using namespace wavemint;
        const auto& levels = run.levels();
        const size_t depth = levels.size();
        std::vector<double> at(depth);  // the shift above each level
        double slack = 0.0;
        levels_downward(depth, [&](size_t k) {
            at[k] = s;
            if (levels[k].level->kind == LevelKind::Shift) {
                const double d = run.shift_at(k, j);
                slack += kRounding * (std::fabs(s) + std::fabs(d) + kQuantum);
                s = s + d;
            }
        });
        work_ += static_cast<double>(depth);
        const AbstractEnvelope& base = *run.base();
        Placed bottom;
        if (const Shape* shape = node_as<Shape>(base)) {
            work_ += 1.0;
            bottom = leaf(*shape, s);
        } else {
            bottom = term(base, s, sig);
        }
        bottom.margin -= slack;
        // The mixes from the bottom up; each one's MixExp spans its operand.
        double lo = base_start, hi = base_end;
        levels_upward(depth, [&](size_t k) {
            const RunLevel& l = *levels[k].level;
            if (l.kind == LevelKind::Shift) {
                const double d = run.shift_at(k, j);
                lo = lo + d;
                hi = hi + d;
            } else if (l.kind == LevelKind::Mix) {
                const uint64_t t = table(mix_df_key(l.df), mix_length_key(lo, hi), bottom.len);
                bottom.id = hash_words(bottom.id, t);
                if (!l.dynamical) {
                    bottom.margin = 0.0;
                    if (sig) *sig = hash_words(*sig, following_phase(l.df, l.phase, at[k], bottom.t0));
                }
            }
        });
        return bottom;
    }

    // Whether anything below n is a mix whose phase follows its pulse.
    bool follows(const AbstractEnvelope& n) {
        using namespace wavemint;
        if (auto it = follows_.find(&n); it != follows_.end()) return it->second;
        bool out = false;
        visit_node(n, Overloaded{
                          [](const Shape&) {},
                          [&](const MixExp& m) { out = !m.dynamical; },
                          [&](const EnvMix& m) { out = !m.factor().dynamical || follows(*m.env); },
                          [&](const EnvShift& sh) { out = follows(*sh.env); },
                          [&](const RealEnvProd& p) { out = follows(*p.env); },
                          [&](const ComplexEnvProd& p) { out = follows(*p.env); },
                          [&](const EnvSum& sum) {
                              for (size_t i = 0; i < sum.segment_count() && !out; ++i) {
                                  const TermSegment& seg = sum.segment(i);
                                  if (!seg.run) {
                                      out = follows(*seg.node);
                                      continue;
                                  }
                                  for (const LevelRef& l : seg.run->levels())
                                      out = out || (l.level->kind == LevelKind::Mix && !l.level->dynamical);
                                  out = out || follows(*seg.run->base());
                              }
                          },
                      });
        follows_.emplace(&n, out);
        return out;
    }

    // A sum at shift s: the root (rendered once) or a nested sum (rendered
    // once per distinct placement).
    Placed sum(const wavemint::EnvSum& sum, double s, bool nested) {
        using namespace wavemint;
        SumMemo* memo = nullptr;
        const bool following = follows(sum);
        if (nested) {
            memo = &memos_[&sum];
            if (auto it = memo->exact.find(bits_of(s)); it != memo->exact.end()) return it->second;
            if (!following && std::isfinite(s) && !memo->near.empty()) {
                auto it = memo->near.lower_bound(s);
                for (int side = 0; side < 2; ++side) {
                    if (side == 0 && it == memo->near.end()) continue;
                    if (side == 1 && it == memo->near.begin()) break;
                    auto at = side == 0 ? it : std::prev(it);
                    const double d = std::fabs(s - at->first);
                    if (d < at->second.margin) {
                        Placed p = at->second;
                        p.margin -= d;
                        return p;
                    }
                }
            }
        }
        uint64_t sig = hash_words(3, reinterpret_cast<uintptr_t>(&sum));
        uint64_t* h = following ? &sig : nullptr;
        double samples = 0.0, terms = 0.0, margin = kInf;
        bool ok = true;
        SumExtent extent;  // of the terms that could be placed
        auto add = [&](const Placed& p) {
            terms += 1.0;
            margin = std::min(margin, p.margin);
            if (h) sig = hash_words(sig, p.id, bits_of(p.t0), bits_of(p.len));
            if (!p.ok) {
                ok = false;
                return;
            }
            samples += p.len;
            extent.add(p.t0, static_cast<size_t>(p.len), dt_);
        };
        for (size_t i = 0; i < sum.segment_count(); ++i) {
            const TermSegment& seg = sum.segment(i);
            if (!seg.run) {
                add(term(*seg.node, s, h));
                continue;
            }
            const Run& run = *seg.run;
            const double bs = run.base()->start(), be = run.base()->end();
            for (size_t j = 0; j < run.size(); ++j) add(run_term(run, j, s, bs, be, h));
        }
        Placed out;
        out.t0 = extent.first_sample();
        double n = 0.0;
        try {
            n = static_cast<double>(extent.length(dt_));
        } catch (const std::runtime_error&) {
            ok = false;
        }
        out.len = ok ? n : 0.0;
        out.ok = ok;
        out.margin = following || !ok ? 0.0 : margin;
        if (!nested) {
            work_ += samples;
            return out;
        }
        if (following) {
            auto it = memo->alike.find(sig);
            if (it != memo->alike.end()) {
                memo->exact.emplace(bits_of(s), it->second);
                return it->second;
            }
        }
        out.id = hash_words(4, next_id_++);
        work_ += samples + kPlacementSearch * terms;
        memory_ += out.len * elem_;
        memo->exact.emplace(bits_of(s), out);
        if (following) memo->alike.emplace(sig, out);
        else if (std::isfinite(s) && out.margin > 0.0) memo->near[s] = out;
        return out;
    }

    struct LeafKey {
        const void* shape;
        int64_t phase;
        bool operator==(const LeafKey& o) const { return shape == o.shape && phase == o.phase; }
    };
    struct LeafKeyHash {
        size_t operator()(const LeafKey& k) const noexcept {
            return hash_words(reinterpret_cast<uintptr_t>(k.shape), static_cast<uint64_t>(k.phase));
        }
    };
    struct TableKey {
        int64_t df, length;
        uint64_t count;
        bool operator==(const TableKey& o) const {
            return df == o.df && length == o.length && count == o.count;
        }
    };
    struct TableKeyHash {
        size_t operator()(const TableKey& k) const noexcept {
            return hash_words(static_cast<uint64_t>(k.df), static_cast<uint64_t>(k.length), k.count);
        }
    };
    const double dt_;
    const int64_t units_;
    double elem_ = 4.0;
    double work_ = 0.0;
    double memory_ = 0.0;
    uint64_t next_id_ = 0;
    std::unordered_map<std::string, size_t> entries_;  // cache entry -> its index
    std::vector<double> entry_counts_;
    std::unordered_map<LeafKey, size_t, LeafKeyHash> leaf_entries_;
    std::unordered_map<TableKey, uint64_t, TableKeyHash> tables_;
    std::unordered_map<const wavemint::EnvSum*, SumMemo> memos_;
    std::unordered_map<const AbstractEnvelope*, bool> follows_;
};

// ------------------------------------------------------------ rendering

uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

bool same_samples(const wavemint::DecodedWave& a, const wavemint::DecodedWave& b) {
    if (a.is_complex != b.is_complex || a.size != b.size) return false;
    if (bits_of(a.start_time) != bits_of(b.start_time)) return false;
    const size_t width = a.is_complex ? 8 : 4;
    return a.size == 0 || std::memcmp(a.data, b.data, a.size * width) == 0;
}

// The whole rendering `whole` cut to [start, end), as decode's window must give it.
template <class T>
bool cut_matches(const wavemint::DecodedWave& whole, const wavemint::DecodedWave& window,
                 double start, double end, const wavemint::WaveCache& wc) {
    const T* p = static_cast<const T*>(whole.data);
    const wavemint::CutPlan cut = wavemint::plan_cut(whole.start_time, whole.size, start, end, wc);
    if (bits_of(cut.start) != bits_of(window.start_time) || cut.length != window.size) return false;
    const T* w = static_cast<const T*>(window.data);
    for (size_t j = 0; j < cut.length; ++j) {
        const int64_t k = static_cast<int64_t>(j) + cut.offset;
        const T expected = k >= 0 && k < static_cast<int64_t>(whole.size) ? p[k] : T(0);
        if (std::memcmp(&expected, w + j, sizeof(T)) != 0) return false;
    }
    return true;
}

struct Budget {
    const char* what;
    double input_bytes;
    double output;
    const Prediction* prediction;
};

// With WAVEMINT_FUZZ_COST set in the environment, every render's counted
// and predicted work is printed (to see how close renders come to the budget).
const bool kLogCost = std::getenv("WAVEMINT_FUZZ_COST") != nullptr;

// Runs one decode and holds its counted work to the budget.
template <class F>
wavemint::DecodedWave counted(const Budget& b, F&& render) {
    const wavemint::RenderWork before = wavemint::render_work();
    auto check = [&]() {
        const wavemint::RenderWork after = wavemint::render_work();
        const double used = static_cast<double>(after.total() - before.total());
        const double allowed =
            kWorkFactor * (b.input_bytes + b.output + b.prediction->work);
        if (kLogCost)
            std::fprintf(stderr, "cost: %s used %.0f, predicted %.0f (output %.0f, input %.0f), %.3g of the budget\n",
                         b.what, used, b.prediction->work, b.output, b.input_bytes, used / allowed);
        if (used <= allowed) return;
        std::fprintf(stderr,
                     "fuzz_deserialize: the %s used %.0f units of work (%llu samples computed, "
                     "%llu accumulated, %llu nodes visited), more than %.0f times (input %.0f "
                     "bytes + output %.0f samples + predicted distinct work %.0f) = %.0f\n",
                     b.what, used,
                     static_cast<unsigned long long>(after.samples_computed - before.samples_computed),
                     static_cast<unsigned long long>(after.samples_accumulated -
                                                     before.samples_accumulated),
                     static_cast<unsigned long long>(after.nodes_visited - before.nodes_visited),
                     kWorkFactor, b.input_bytes, b.output, b.prediction->work, allowed);
        fail("render cost overrun");
    };
    try {
        wavemint::DecodedWave w = render();
        check();
        return w;
    } catch (const std::exception&) {
        check();
        throw;
    }
}

// Every graph is rendered at resolution 1 and checked in full (two whole
// renders, two windows); every other input also at one of the resolutions
// below, picked by the input's hash (the bytes after the index section are
// free for libFuzzer to vary), with one whole render.
constexpr double kOtherResolutions[] = {0.5, 0.25, 3.0, 1e-3, 0.1, 7.0, 2e-5, 1.5e-5};
constexpr double kWindowStarts[] = {0.0, 0.0, 0.25, 0.5, 0.9, -0.2};
constexpr double kWindowLengths[] = {1.0, 0.5, 0.1, 0.01, 1.2, 0.0};

// The prediction at resolution res, or false when the render is not affordable.
bool affordable(const AbstractEnvelope& root, double res, Prediction& p) {
    p = CostModel(res).predict(root);
    if (p.memory <= kMaxRenderBytes && p.work <= kMaxRenderWork) return true;
    if (kLogCost)
        std::fprintf(stderr, "cost: not rendered at resolution %g: predicted %.0f bytes, work %.0f\n",
                     res, p.memory, p.work);
    return false;
}

// One whole render of env at resolution res, held to the budget.
void render_once(const AbstractEnvelope& env, double res, double bytes, const char* what) {
    using namespace wavemint;
    Prediction p;
    if (!affordable(env, res, p)) return;
    WaveCache wc(res);
    try {
        DecodedWave w = counted(Budget{what, bytes, p.output, &p}, [&]() { return decode(env, wc); });
        if (w.is_complex != env.is_complex()) fail("decode chose the wrong sample type");
    } catch (const std::exception&) {
    }
}

void render_checked(const EnvHandle& root, size_t input_size, uint64_t hash) {
    using namespace wavemint;
    const bool cplx = root->is_complex();
    const double bytes = static_cast<double>(input_size);
    if (hash & 1) render_once(*root, kOtherResolutions[(hash >> 1) % 8], bytes, "whole render");

    Prediction p;
    const double res = 1.0;
    if (!affordable(*root, res, p)) return;
    WaveCache wc(res);
    DecodedWave whole, again;
    try {
        whole = counted(Budget{"whole render", bytes, p.output, &p},
                        [&]() { return decode(*root, wc); });
    } catch (const std::exception& e) {
        // Renders refuse out-of-range times and counts with exceptions.
        if (kLogCost) std::fprintf(stderr, "cost: the render refused: %s\n", e.what());
        return;
    }
    if (whole.is_complex != cplx) fail("decode chose the wrong sample type");
    if (static_cast<double>(whole.size) != p.output) {
        // The predicted output size decides which inputs are rendered at all:
        // a render of another length is a fault of the prediction or the render.
        std::fprintf(stderr, "fuzz_deserialize: render gave %zu samples, predicted %.0f\n",
                     whole.size, p.output);
        fail("the rendered length differs from the predicted one");
    }
    // The second render takes the leaves' samples from the cache.
    try {
        again = counted(Budget{"render from the cache", bytes, p.output, &p},
                        [&]() { return decode(*root, wc); });
    } catch (const std::exception&) {
        fail("a render from the cache failed where the first one succeeded");
    }
    if (!same_samples(whole, again)) fail("a render from the cache gives other samples");

    // Two windows: the second one of a sum is found through the window index
    // the first one leaves in the cache.
    const double span = static_cast<double>(whole.size) * res;
    for (int k = 0; k < 2; ++k) {
        const uint64_t h = hash >> (8 + 8 * k);
        const double start = whole.start_time + kWindowStarts[h % 6] * span;
        const double end = start + kWindowLengths[(h >> 3) % 6] * span + res;
        const double out = std::fabs(end - start) / res + 3.0;
        DecodedWave window;
        bool refused = false;
        try {
            window = counted(Budget{"window render", bytes, out, &p},
                             [&]() { return decode(*root, wc, start, end); });
        } catch (const std::exception&) {
            refused = true;
        }
        bool cut_refused = false, same = false;
        try {
            same = cplx ? cut_matches<cfloat>(whole, window, start, end, wc)
                        : cut_matches<float>(whole, window, start, end, wc);
        } catch (const std::exception&) {
            cut_refused = true;
        }
        if (refused != cut_refused) fail("a window render and the cut whole render disagree on refusing");
        if (!refused && !same) fail("a window render differs from the whole render cut to it");
    }
}

uint64_t node_count(const std::string& bytes) {
    uint64_t n = 0;
    std::memcpy(&n, bytes.data(), sizeof n);
    return n;
}

// The operators on an accepted graph. They build new nodes over the
// operand's and never change it; a result must share what its operand
// shares (a node reached again gives the result it gave the first time), so
// it has at most a few nodes per node of the operand, however many paths
// reach them. Its bytes must read back, or be refused only by the reader's
// limits on the tree a graph unfolds into and on its depth (which a result
// may exceed while its operand does not: a product per path adds nodes to
// the tree, a mix a level), and one result, picked by the input's hash, is
// rendered under the cost budget.
constexpr uint64_t kOperatorNodes = 4;
constexpr double kOperatorShifts[] = {0.5, 1e-9, 3.0, -2.25};
constexpr double kOperatorFrequencies[] = {0.1, 0.0, 10.3, -1e-3};

void operate(const EnvHandle& root, uint64_t root_nodes, uint64_t hash) {
    using namespace wavemint;
    const uint64_t h = hash >> 24;
    const double dt = kOperatorShifts[h % 4];
    const double df = kOperatorFrequencies[(h >> 2) % 4];
    const bool dynamical = (h >> 4) & 1;
    const char* names[] = {"real product", "complex product", "shift", "mix"};
    const size_t rendered = (h >> 5) % 4;
    for (size_t k = 0; k < 4; ++k) {
        EnvHandle r;
        try {
            switch (k) {
                case 0: r = root->mul(2.0f); break;
                case 1: r = root->mul(cfloat(0.5f, -1.0f)); break;
                case 2: r = root->shift(dt); break;
                default: r = mix_envelope(root, df, 0.3, dynamical); break;
            }
        } catch (const std::exception&) {
            continue;  // for instance a result deeper than the module builds
        }
        const std::string bytes = serialize_graph(*r);
        const uint64_t nodes = node_count(bytes);
        if (nodes > kOperatorNodes * root_nodes + 8) {
            std::fprintf(stderr, "fuzz_deserialize: the %s of a graph of %llu nodes has %llu\n",
                         names[k], static_cast<unsigned long long>(root_nodes),
                         static_cast<unsigned long long>(nodes));
            fail("an operator unfolded nodes its operand shares");
        }
        try {
            EnvHandle back = deserialize_graph(bytes);
            if (serialize_graph(*back) != bytes)
                fail("the serialized result of an operator is not stable on a re-read");
        } catch (const std::exception& e) {
            if (!std::strstr(e.what(), "unfolds into too many nodes") &&
                !std::strstr(e.what(), "nested too deeply")) {
                std::fprintf(stderr, "fuzz_deserialize: the %s: %s\n", names[k], e.what());
                fail("the serialized result of an operator is refused");
            }
        }
        if (k == rendered) render_once(*r, 1.0, static_cast<double>(bytes.size()), names[k]);
    }
}

void exercise(const EnvHandle& root, size_t input_size, uint64_t hash) {
    using namespace wavemint;
    (void)root->start();
    (void)root->end();
    const bool cplx = root->is_complex();
    (void)root->duration();
    std::unordered_map<const AbstractEnvelope*, uint64_t> memo;
    const bool small = unfolded(*root, memo) <= kMaxUnfoldedForCopy;
    const std::string name = small ? root->name() : std::string();

    const std::string once = serialize_graph(*root);
    EnvHandle again;
    try {
        again = deserialize_graph(once);
    } catch (const std::exception&) {
        // The size limit on unfolded graphs scales with the input length, so
        // an input padded with unreferenced nodes or trailing bytes may be
        // accepted while its shorter canonical form is not. Anything else
        // the writer produces must be readable.
        if (once.size() >= input_size) fail("serialized bytes of an accepted graph are refused");
        return;
    }
    if (serialize_graph(*again) != once) fail("serialized bytes are not stable on a re-read");
    if (again->is_complex() != cplx) fail("is_complex changed on a re-read");
    if (small) {
        if (again->name() != name) fail("name changed on a re-read");
        try {
            EnvHandle dup = root->copy();
            if (dup->is_complex() != cplx) fail("copy changed is_complex");
            (void)serialize_graph(*dup);
        } catch (const std::exception&) {
            // copy rebuilds mixes and products through their constructors, which
            // may refuse (for instance a graph already at the depth limit).
        }
    }
    render_checked(root, input_size, hash);
    operate(root, node_count(once), hash);
}

struct Job {
    const EnvHandle* root;
    size_t input_size;
    uint64_t hash;
    const std::string* bytes;
};

// The audit twice, on two reads of the input: the same graph to it.
void audit_twice(const EnvHandle& root, const std::string& bytes) {
    wavemint::AuditLimits limits;  // a grid step of 1: 100000 quanta
    limits.resolution_units = 100000;
    const wavemint::AuditReport a = wavemint::audit_graph(*root, limits);
    const EnvHandle again = wavemint::deserialize_graph(bytes);
    const wavemint::AuditReport b = wavemint::audit_graph(*again, limits);
    if (!wavemint::same_graph(*root, *again)) fail("two reads of one input differ to same_graph");
    if (a.fingerprint[0] != b.fingerprint[0] || a.fingerprint[1] != b.fingerprint[1])
        fail("two reads of one input have different fingerprints");
    if (a.fault.problem != b.fault.problem || a.fault.term != b.fault.term ||
        a.fault.field != b.fault.field)
        fail("two reads of one input have different audit faults");
}

void* run_job(void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    try {
        audit_twice(*job.root, *job.bytes);
    } catch (const std::exception&) {
        // Only memory exhaustion may end an audit.
    }
    try {
        exercise(*job.root, job.input_size, job.hash);
    } catch (const std::exception&) {
        // Inspection of an accepted graph may only fail through the documented
        // errors of the operations it calls (for instance out-of-range times).
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    EnvHandle root;
    try {
        root = wavemint::deserialize_graph(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    if (!root) fail("deserialize_graph returned an empty handle");
    Job job{&root, size, fnv1a(data, size), &bytes};
    if (root->depth() <= kDeepGraph) {
        run_job(&job);
        return 0;
    }
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kDeepStackBytes) != 0 ||
        pthread_create(&thread, &attr, run_job, &job) != 0)
        fail("cannot start a thread for a deep graph");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return 0;
}
