// The SIGINT handler and its flag.
#include "cli/interrupt.h"

namespace {

std::atomic<bool> g_interrupted{false};
// A signal handler may touch an atomic only if it is lock-free; a lock could deadlock against the
// interrupted thread.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

}  // namespace

InterruptGuard::InterruptGuard()
{
    // Lowered before the handler is installed, so a Ctrl+C arriving just afterwards is not erased.
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &m_previous);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &m_previous, nullptr); }

std::atomic<bool>& InterruptGuard::flag() { return g_interrupted; }
