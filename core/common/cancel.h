#pragma once
// Stopping a running test from another thread: the window's stop button, a
// signal handler of the command-line tool, a site run that is cancelled.
//
// A Cancellation is bound to the thread that runs the test (CancelScope).
// Every wait of the core on that thread (connect, read, poll, wait_ms, the
// pause between tries, the HTTP transfer) watches it and ends with the
// exception Cancelled within a few milliseconds of request(). The short
// exact waits of the light sensor link (5 and 9 ms) are allowed to finish.
#include <poll.h>

#include <atomic>
#include <chrono>

namespace st {

// Thrown out of a wait when the test was cancelled. Deliberately not a
// std::exception: the links catch device errors as std::exception and turn
// them into failed tries, and a cancellation must pass through them up to
// the runner (the same choice as boost::thread_interrupted).
struct Cancelled {};

class Cancellation {
public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Thread-safe and async-signal-safe (an atomic store and one write()).
    void request() noexcept;
    bool requested() const noexcept { return flag_.load(std::memory_order_acquire); }
    // Readable once requested: for poll() beside a socket.
    int fd() const noexcept { return fd_; }

private:
    std::atomic<bool> flag_{false};
    int fd_ = -1;
};

// Binds a cancellation to the calling thread for the scope's life (nullptr
// binds none). Scopes nest; the innermost one counts.
class CancelScope {
public:
    explicit CancelScope(const Cancellation* cancellation) noexcept;
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const Cancellation* previous_;
};

// The cancellation bound to the calling thread, or nullptr.
const Cancellation* current_cancellation() noexcept;
// Raises Cancelled when the calling thread's test was cancelled.
void throw_if_cancelled();
// poll() that also wakes when the calling thread's test is cancelled (then
// raises Cancelled). Retries on EINTR with the time left. Returns poll()'s
// result for `fds`.
int poll_or_cancel(pollfd* fds, nfds_t count, int timeout_ms);
// Sleeps `ms` milliseconds without waking in between; raises Cancelled at
// once when the calling thread's test is cancelled.
void sleep_or_cancel(int ms);
// Sleeps until `until` on the monotonic clock (never shorter); raises
// Cancelled at once when the calling thread's test is cancelled.
void sleep_until_or_cancel(std::chrono::steady_clock::time_point until);

}  // namespace st
