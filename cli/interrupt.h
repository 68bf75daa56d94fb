// Ctrl+C for the commands that run long (tile, convert): while an InterruptGuard lives,
// SIGINT only raises a flag that the command hands to the core, which stops at its next
// check and removes what it had started to write. A second Ctrl+C ends the program the
// ordinary way. Main thread only; the flag itself may be read from any thread.
#pragma once

#include <signal.h>

#include <atomic>

class InterruptGuard {
public:
    /// Lowers the flag and installs the handler; the previous handler returns with the guard.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    /// Raised by Ctrl+C.
    std::atomic<bool>& flag();

private:
    struct sigaction m_previous {};
};
