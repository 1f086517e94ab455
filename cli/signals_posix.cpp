#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace st::cli {

namespace {

std::atomic<Cancellation*> g_cancellation{nullptr};
std::atomic<int> g_signals{0};
std::atomic<bool> g_status_line{false};
std::atomic<int> g_last_words_fd{-1};

void erase_status_line() {
    if (g_status_line.load()) {
        static constexpr char kErase[] = "\r\x1B[K";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kErase, sizeof kErase - 1);
    }
}

static_assert(std::atomic<Cancellation*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

// Only async-signal-safe calls: atomics, Cancellation::request(), write()
// and _exit(). errno is kept for the code the signal interrupted: the
// cancellation's write() may change it between a failed call and the
// caller's look at it.
void on_signal(int) {
    const int saved_errno = errno;
    const int before = g_signals.fetch_add(1);
    if (before == 1) {
        const int fd = g_last_words_fd.load();
        if (fd >= 0 && ::write(fd, "x", 1) == 1) {
            errno = saved_errno;
            return;
        }
    }
    if (before > 0) {
        erase_status_line();
        ::_exit(kExitCancelled);
    }
    if (Cancellation* c = g_cancellation.load()) c->request();
    errno = saved_errno;
}

}  // namespace

struct SignalCancel::Handlers {
    struct sigaction previous_int {};
    struct sigaction previous_term {};
    int wake[2] = {-1, -1};  // the handler's byte for the last words
    std::thread last_words;
};

SignalCancel::SignalCancel(Cancellation& cancellation, std::function<void()> last_words)
    : handlers_(std::make_unique<Handlers>()) {
    auto& [previous_int_, previous_term_, wake_, last_words_] = *handlers_;
    g_signals.store(0);
    if (last_words && ::pipe2(wake_, O_CLOEXEC) == 0) {
        last_words_ = std::thread([fd = wake_[0], last_words = std::move(last_words)] {
            char byte = 0;
            ssize_t n = 0;
            while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {}
            if (n != 1) return;  // the run ended first
            erase_status_line();
            last_words();
            ::_exit(kExitCancelled);
        });
        g_last_words_fd.store(wake_[1]);
    }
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
    auto& [previous_int_, previous_term_, wake_, last_words_] = *handlers_;
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    g_cancellation.store(nullptr);
    g_last_words_fd.store(-1);
    if (last_words_.joinable()) {
        ::close(wake_[1]);  // ends the wait without a byte
        last_words_.join();
        ::close(wake_[0]);
    }
}

void note_status_line(bool shown) noexcept { g_status_line.store(shown); }

}  // namespace st::cli
