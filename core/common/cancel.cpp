/*
 * Holds the calling thread's cancellation in a thread-local pointer, which scopes swap and restore
 * and which the check before each wait reads.
 */
#include "common/cancel.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace st {

namespace {

thread_local const Cancellation* t_current = nullptr;

}  // namespace

CancelScope::CancelScope(const Cancellation* cancellation) noexcept : previous_(t_current) { t_current = cancellation; }

CancelScope::~CancelScope() { t_current = previous_; }

const Cancellation* current_cancellation() noexcept { return t_current; }

void throw_if_cancelled() {
    if (t_current != nullptr && t_current->requested()) throw Cancelled{};
}

void sleep_until_or_cancel(std::chrono::steady_clock::time_point until) {
    throw_if_cancelled();
    using Clock = std::chrono::steady_clock;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        // Rounding up turns 0.3 ms left into a 1 ms sleep instead of a busy loop; beyond INT_MAX
        // the loop sleeps again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        sleep_or_cancel(static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
}

}  // namespace st
