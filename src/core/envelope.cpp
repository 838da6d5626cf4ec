#include "core/envelope.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

Envelope::Envelope(uint8_t code, std::string label_, double start, double end, bool cplx,
                   float amp_, EnvFeature key)
    : AbstractEnvelope(code),
      label(std::move(label_)),
      start_time(start),
      end_time(end),
      complex_flag(cplx),
      amp(amp_),
      param_key(std::move(key)) {}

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
// Handles whose release is deferred while an outer release loop is running.
// Static TLS (initial-exec) like every per-thread variable of the module: a
// dlopen'd module's dynamic TLS is misread by LeakSanitizer's exit check.
[[gnu::tls_model("initial-exec")]] thread_local std::vector<EnvHandle>* pending_release = nullptr;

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
