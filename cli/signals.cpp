#include "signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace st::cli {

namespace {

std::atomic<Cancellation*> g_cancellation{nullptr};
std::atomic<int> g_signals{0};
std::atomic<bool> g_status_line{false};

static_assert(std::atomic<Cancellation*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

// Only async-signal-safe calls: atomics, Cancellation::request(), write()
// and _exit(). errno is kept for the code the signal interrupted: the
// cancellation's write() may change it between a failed call and the
// caller's look at it.
void on_signal(int) {
    const int saved_errno = errno;
    if (g_signals.fetch_add(1) > 0) {
        if (g_status_line.load()) {
            static constexpr char kErase[] = "\r\x1B[K";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kErase, sizeof kErase - 1);
        }
        ::_exit(kExitCancelled);
    }
    if (Cancellation* c = g_cancellation.load()) c->request();
    errno = saved_errno;
}

}  // namespace

SignalCancel::SignalCancel(Cancellation& cancellation) {
    g_signals.store(0);
    g_cancellation.store(&cancellation);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // interrupted waits are restarted; the core's own waits watch the
    // cancellation and end on their own
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
}

SignalCancel::~SignalCancel() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    g_cancellation.store(nullptr);
}

void note_status_line(bool shown) noexcept { g_status_line.store(shown); }

}  // namespace st::cli
