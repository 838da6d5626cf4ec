/*
 * Keeps the one installed interrupt check in an atomic; poll_interrupt asks it and throws
 * RenderInterrupted when it answers true.
 */
#include "render/interrupt.h"

#include <atomic>

namespace wavemint {

namespace {
std::atomic<InterruptCheck> installed{nullptr};
}  // namespace

void set_interrupt_check(InterruptCheck check) { installed.store(check, std::memory_order_release); }

void poll_interrupt() {
    const InterruptCheck check = installed.load(std::memory_order_acquire);
    if (check && check()) throw RenderInterrupted();
}

}  // namespace wavemint
