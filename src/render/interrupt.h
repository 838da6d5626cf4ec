#pragma once
#include <cstdint>
#include <exception>

namespace wavemint {

// A long render stops between pieces of work when the program is
// interrupted (Ctrl-C in Python). How to tell is not the core's to know: the
// module installs a check when it is imported, and a render calls it only on
// the thread that called the render, never on its worker threads.
using InterruptCheck = bool (*)();
void set_interrupt_check(InterruptCheck check);

// Thrown when the check reports an interrupt. Whoever installed the check
// keeps what it learned (the module: Python's pending KeyboardInterrupt).
struct RenderInterrupted : std::exception {
    const char* what() const noexcept override { return "The render was interrupted."; }
};

// Asks the installed check, and throws RenderInterrupted when it reports an
// interrupt. The calling thread of a render only.
void poll_interrupt();

// Counts a render's work on the calling thread and asks the check once
// every kPollWork units (samples added, terms placed), about every
// millisecond of work, so that asking costs nothing next to the work.
class InterruptPoll {
public:
    static constexpr uint64_t kPollWork = uint64_t(1) << 20;

    void tick(uint64_t work) {
        since_ += work;
        if (since_ < kPollWork) return;
        since_ = 0;
        poll_interrupt();
    }

private:
    uint64_t since_ = 0;
};

}  // namespace wavemint
