#include "common/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

namespace st {

namespace {

thread_local const Cancellation* t_current = nullptr;

}  // namespace

Cancellation::Cancellation() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
    if (fd_ >= 0) ::close(fd_);
}

void Cancellation::request() noexcept {
    flag_.store(true, std::memory_order_release);
    if (fd_ >= 0) {
        const uint64_t one = 1;
        // the counter stays readable; a full counter is readable as well
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

CancelScope::CancelScope(const Cancellation* cancellation) noexcept : previous_(t_current) { t_current = cancellation; }

CancelScope::~CancelScope() { t_current = previous_; }

const Cancellation* current_cancellation() noexcept { return t_current; }

void throw_if_cancelled() {
    if (t_current != nullptr && t_current->requested()) throw Cancelled{};
}

int poll_or_cancel(pollfd* fds, nfds_t count, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Cancellation* cancel = t_current;
    throw_if_cancelled();
    const bool watch = cancel != nullptr && cancel->fd() >= 0;
    // the caller's descriptors, and the cancellation's behind them
    std::vector<pollfd> all(fds, fds + count);
    if (watch) all.push_back(pollfd{cancel->fd(), POLLIN, 0});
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
        throw_if_cancelled();
        if (rc <= 0) return rc;
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            if (fds[i].revents != 0) ++ready;
        }
        return ready;
    }
}

void sleep_or_cancel(int ms) { poll_or_cancel(nullptr, 0, ms); }

void sleep_until_or_cancel(std::chrono::steady_clock::time_point until) {
    throw_if_cancelled();
    using Clock = std::chrono::steady_clock;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        sleep_or_cancel(static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
}

}  // namespace st
