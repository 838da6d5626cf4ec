#include "core/envelope.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

Envelope::Envelope(uint8_t code, std::string label_, double start, double end, bool cplx,
                   float amp_, std::vector<int64_t> key)
    : Envelope(code, std::move(label_), start, end, cplx, amp_,
               SharedKey(std::make_shared<const std::vector<int64_t>>(std::move(key)))) {}

Envelope::Envelope(uint8_t code, std::string label_, double start, double end, bool cplx,
                   float amp_, SharedKey key)
    : AbstractEnvelope(code),
      label(std::move(label_)),
      start_time(start),
      end_time(end),
      complex_flag(cplx),
      amp(amp_),
      param_key(std::move(key.key)) {}

SampleHandle<float> Envelope::real_model(double, size_t, double) const {
    throw std::runtime_error("NOT implemented.");
}

SampleHandle<cfloat> Envelope::complex_model(double, size_t, double) const {
    throw std::runtime_error("NOT implemented.");
}

size_t sample_count(double duration, double resolution) {
    const double steps = std::floor(duration / resolution + 0.5);
    // Beyond 2^62 samples no allocation can succeed; NaN durations land here too.
    if (!(steps > -2.5 && steps < 4.6e18))
        throw std::length_error("Envelope duration gives an invalid sample count.");
    const long long count = std::llround(steps) + 2;
    if (count < 0) throw std::length_error("Envelope duration gives an invalid sample count.");
    return static_cast<size_t>(count);
}

namespace {
// The real and the complex cache, chosen by the sample type.
CacheSlot<float> cache_slot(WaveCache& wc, const std::string& name, double t, float) {
    return wc.lookup_real(name, t);
}
CacheSlot<cfloat> cache_slot(WaveCache& wc, const std::string& name, double t, cfloat) {
    return wc.lookup_complex(name, t);
}
SampleHandle<float> model(const Envelope& e, double offset, size_t count, double dt, float) {
    return e.real_model(offset, count, dt);
}
SampleHandle<cfloat> model(const Envelope& e, double offset, size_t count, double dt, cfloat) {
    return e.complex_model(offset, count, dt);
}
}  // namespace

template <class T>
CachedSamples<T> cached_samples(const Envelope& env, WaveCache& wc, double t) {
    const std::string name = env.name();
    auto slot = cache_slot(wc, name, t, T());
    SampleHandle<T> samples = wc.find(slot.table, env.param_key);
    if (!samples) {
        const double resolution = wc.resolution();
        samples =
            model(env, slot.offset, sample_count(env.duration(), resolution), resolution, T());
        slot.table->emplace(EnvFeature{env.param_key}, samples);
    }
    return CachedSamples<T>{std::move(samples), slot.grid_start};
}
template CachedSamples<float> cached_samples<float>(const Envelope&, WaveCache&, double);
template CachedSamples<cfloat> cached_samples<cfloat>(const Envelope&, WaveCache&, double);

TimedArray<float> Envelope::real_time_func(WaveCache& wc, double shift) {
    auto c = cached_samples<float>(*this, wc, start() + shift);
    return TimedArray<float>{LazyArray<float>::create(amp, std::move(c.samples)), c.start};
}

TimedArray<cfloat> Envelope::complex_time_func(WaveCache& wc, double shift) {
    auto c = cached_samples<cfloat>(*this, wc, start() + shift);
    return TimedArray<cfloat>{LazyArray<cfloat>::create(cfloat(amp, 0.0f), std::move(c.samples)),
                              c.start};
}

namespace {
// Handles whose release is deferred while an outer release loop is running.
thread_local std::vector<EnvHandle>* pending_release = nullptr;

void drain(std::vector<EnvHandle>& stack) noexcept {
    pending_release = &stack;
    while (!stack.empty()) {
        EnvHandle h = std::move(stack.back());
        stack.pop_back();
        h.reset();  // may run destructors that push more handles onto `stack`
    }
    pending_release = nullptr;
}
}  // namespace

void release_children(std::vector<EnvHandle>& children) noexcept {
    if (pending_release) {
        for (auto& c : children)
            if (c) pending_release->push_back(std::move(c));
        children.clear();
        return;
    }
    std::vector<EnvHandle> stack;
    stack.swap(children);
    drain(stack);
}

void release_child(EnvHandle& child) noexcept {
    if (!child) return;
    if (pending_release) {
        pending_release->push_back(std::move(child));
        return;
    }
    std::vector<EnvHandle> stack;
    stack.push_back(std::move(child));
    drain(stack);
}

void throw_missing_operand() {
    throw std::runtime_error("Envelope graph is incomplete: a composite has no operand.");
}

size_t composite_depth(size_t max_child_depth) {
    if (max_child_depth >= kMaxGraphDepth)
        throw std::runtime_error("Envelope graph is nested too deeply (more than " +
                                 std::to_string(kMaxGraphDepth) + " levels).");
    return max_child_depth + 1;
}

}  // namespace wavemint
