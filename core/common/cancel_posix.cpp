/*
 * Implements cancellation on an eventfd, so that a request can interrupt a blocking poll().
 * request() sets the flag and makes the descriptor readable; poll_or_cancel polls that descriptor
 * along with the caller's own, then decides by the flag.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/cancel.h"
#include "common/poll_wait.h"

namespace st {

Cancellation::Cancellation() : waitable_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
    if (waitable_ >= 0) ::close(static_cast<int>(waitable_));
}

void Cancellation::request() noexcept {
    // Set before the write, so a wait woken by the descriptor finds the flag already true.
    flag_.store(true, std::memory_order_release);
    if (waitable_ >= 0) {
        const uint64_t one = 1;
        // the counter stays readable; a full counter is readable as well
        [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(waitable_), &one, sizeof one);
    }
}

int poll_or_cancel(pollfd* fds, nfds_t count, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Cancellation* cancel = current_cancellation();
    throw_if_cancelled();
    // Without a descriptor the wait still works, but notices a request only when poll() returns.
    const bool watch = cancel != nullptr && cancel->waitable() >= 0;
    // the caller's descriptors, and the cancellation's behind them
    std::vector<pollfd> all(fds, fds + count);
    if (watch) all.push_back(pollfd{static_cast<int>(cancel->waitable()), POLLIN, 0});
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        // rounded up: a wait of 1 ms must not become a poll of 0 (a spin)
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int rc = ::poll(all.data(), static_cast<nfds_t>(all.size()),
                              timeout_ms < 0 ? -1 : static_cast<int>(std::max<long long>(left, 0)));
        if (rc < 0 && errno == EINTR) {
            throw_if_cancelled();
            continue;
        }
        // Checked before the result, so a cancellation wins over a timeout and over ready
        // descriptors.
        throw_if_cancelled();
        if (rc <= 0) return rc;
        // Counted anew because poll()'s own count may include the cancellation's descriptor, which
        // the caller does not know of.
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            if (fds[i].revents != 0) ++ready;
        }
        return ready;
    }
}

void sleep_or_cancel(int ms) { poll_or_cancel(nullptr, 0, ms); }

}  // namespace st
