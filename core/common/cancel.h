#pragma once
// Stopping a running test from another thread: the window's stop button, a
// signal handler of the command-line tool, a site run that is cancelled.
//
// A Cancellation is bound to the thread that runs the test (CancelScope).
// Every wait of the core on that thread (connect, read, poll, wait_ms, the
// pause between tries, the HTTP transfer) watches it and ends with the
// exception Cancelled within a few milliseconds of request(). The short
// exact waits of the light sensor link (5 and 9 ms) are allowed to finish.
#include <atomic>
#include <chrono>
#include <cstdint>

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

    // Thread-safe and async-signal-safe (an atomic store and one write()
    // of the eventfd; on Windows SetEvent(), called from the console
    // handler's thread).
    void request() noexcept;
    bool requested() const noexcept { return flag_.load(std::memory_order_acquire); }
    // What a wait watches beside its own object, set once requested: the
    // eventfd (readable) for poll() on POSIX, the event handle (signalled)
    // for WaitForMultipleObjects() on Windows; -1 when none could be made.
    std::intptr_t waitable() const noexcept { return waitable_; }

private:
    std::atomic<bool> flag_{false};
    std::intptr_t waitable_ = -1;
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
// Sleeps `ms` milliseconds without waking in between; raises Cancelled at
// once when the calling thread's test is cancelled.
void sleep_or_cancel(int ms);
// Sleeps until `until` on the monotonic clock (never shorter); raises
// Cancelled at once when the calling thread's test is cancelled.
void sleep_until_or_cancel(std::chrono::steady_clock::time_point until);

}  // namespace st
