// libFuzzer target for the envelope graph reader.
//
// Every input is handed to deserialize_graph. Inputs it refuses must raise a
// std::exception and nothing else; inputs it accepts must give a graph that
// can be inspected, printed, copied, serialized again and (when cheap enough)
// rendered. Serializing is checked to be canonical: writing the re-read bytes
// again reproduces them exactly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unordered_map>

#include <pthread.h>

#include "algebra/node_visit.h"
#include "render/decode.h"
#include "core/envelope.h"
#include "core/wave_cache.h"
#include "graph/deserialize.h"
#include "graph/serialize.h"

namespace {

using wavemint::AbstractEnvelope;
using wavemint::EnvHandle;

// Printing, copying and rendering visit a node once per path that reaches it.
// The reader admits graphs that unfold into about a million nodes from a few
// hundred bytes; under the sanitizers such a graph takes many seconds, so the
// costly operations run only below these budgets.
constexpr uint64_t kMaxUnfoldedForCopy = 200000;
constexpr double kMaxRenderSpan = 1e6;  // samples per leaf at resolution 1
constexpr double kMaxRenderWork = 2e7;  // span times unfolded leaves

// Rendering, copying and printing recurse once per level. Sanitizer frames
// are several times larger than those of the optimised module, so graphs
// deeper than this are exercised on a thread with a generous stack.
constexpr size_t kDeepGraph = 1000;
constexpr size_t kDeepStackBytes = size_t(64) << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_deserialize: %s\n", what);
    std::abort();
}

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

void exercise(const EnvHandle& root, size_t input_size) {
    using namespace wavemint;
    const double s = root->start();
    const double e = root->end();
    const bool cplx = root->is_complex();
    (void)root->duration();
    std::unordered_map<const AbstractEnvelope*, uint64_t> memo;
    const uint64_t size = unfolded(*root, memo);
    const bool small = size <= kMaxUnfoldedForCopy;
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
    if (!small) return;
    if (again->name() != name) fail("name changed on a re-read");

    try {
        EnvHandle dup = root->copy();
        if (dup->is_complex() != cplx) fail("copy changed is_complex");
        (void)serialize_graph(*dup);
    } catch (const std::exception&) {
        // copy rebuilds mixes and products through their constructors, which
        // may refuse (for instance a graph already at the depth limit).
    }

    const double span = e - s;
    if (!std::isfinite(span) || span > kMaxRenderSpan ||
        std::max(span, 1.0) * static_cast<double>(size) > kMaxRenderWork)
        return;
    try {
        WaveCache wc(1.0);
        DecodedWave w = decode(*root, wc);
        if (w.is_complex != cplx) fail("decode chose the wrong sample type");
        // The second render takes the leaves' samples from the cache.
        DecodedWave v = decode(*root, wc);
        if (v.is_complex != cplx) fail("decode chose the wrong sample type");
    } catch (const std::exception&) {
        // Renderers reject out-of-range times and counts with exceptions,
        // including std::bad_alloc and std::length_error.
    }
}

struct Job {
    const EnvHandle* root;
    size_t input_size;
};

void* run_job(void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    try {
        exercise(*job.root, job.input_size);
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
    Job job{&root, size};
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
