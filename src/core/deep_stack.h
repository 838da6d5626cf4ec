#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace wavemint {

// Walks through a graph recurse once per level, and a graph may be
// kMaxGraphDepth levels deep: more than a small thread stack holds (Python
// threads may be given 256 KiB). So an operation that recurses through a
// graph `depth` levels deep runs through with_stack_for: on the calling
// thread when its stack has room for kStackPerLevel bytes a level plus a
// reserve, else on a helper thread with a stack that large, which the
// caller waits for. The helper runs only the C++ operation (it never
// touches Python objects) and has ended before with_stack_for returns or
// rethrows the operation's exception.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackPerLevel = size_t(16) << 10;  // instrumented frames are larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kStackPerLevel = size_t(16) << 10;
#else
constexpr size_t kStackPerLevel = size_t(2) << 10;
#endif
#else
constexpr size_t kStackPerLevel = size_t(2) << 10;
#endif
constexpr size_t kStackReserve = size_t(128) << 10;

// Whether the calling thread's stack has `bytes` left below this frame.
bool stack_has_room(size_t bytes);
// Runs f on a new thread with a stack of `bytes` and waits for it; rethrows
// what f threw. Throws std::bad_alloc when no thread can be started.
void run_with_stack(size_t bytes, const std::function<void()>& f);

// Graphs up to this depth recurse within what any thread's stack holds.
constexpr size_t kShallowDepth = 16;

template <class F>
auto with_stack_for(size_t depth, F&& f) -> decltype(f()) {
    if (depth <= kShallowDepth) return f();
    const size_t bytes = depth * kStackPerLevel + kStackReserve;
    if (stack_has_room(bytes)) return f();
    using R = decltype(f());
    if constexpr (std::is_void<R>::value) {
        run_with_stack(bytes, f);
    } else {
        std::optional<R> out;
        run_with_stack(bytes, [&] { out.emplace(f()); });
        return std::move(*out);
    }
}

}  // namespace wavemint
