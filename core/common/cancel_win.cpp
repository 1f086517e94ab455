#include <windows.h>

#include <algorithm>
#include <chrono>

#include "common/cancel.h"
#include "common/event_wait.h"

namespace st {

namespace {

HANDLE as_handle(std::intptr_t waitable) { return reinterpret_cast<HANDLE>(waitable); }

}  // namespace

// A manual-reset event: once requested it stays signalled for every wait.
Cancellation::Cancellation() {
    if (HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr))
        waitable_ = reinterpret_cast<std::intptr_t>(event);
}

Cancellation::~Cancellation() {
    if (waitable_ != -1) ::CloseHandle(as_handle(waitable_));
}

void Cancellation::request() noexcept {
    flag_.store(true, std::memory_order_release);
    if (waitable_ != -1) ::SetEvent(as_handle(waitable_));
}

bool wait_or_cancel(void* handle, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Cancellation* cancel = current_cancellation();
    throw_if_cancelled();
    HANDLE handles[2];
    DWORD count = 0;
    if (handle != nullptr) handles[count++] = handle;
    if (cancel != nullptr && cancel->waitable() != -1) handles[count++] = as_handle(cancel->waitable());
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        // rounded up: a wait of 1 ms must not become a wait of 0 (a spin)
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const DWORD ms = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(std::max<long long>(left, 0));
        const DWORD rc = count == 0 ? (::Sleep(ms), WAIT_TIMEOUT) : ::WaitForMultipleObjects(count, handles, FALSE, ms);
        throw_if_cancelled();
        if (handle != nullptr && rc == WAIT_OBJECT_0) return true;
        if (rc == WAIT_TIMEOUT) return false;
        if (rc == WAIT_FAILED) return false;
        // the cancellation's event without the flag cannot be: wait on
    }
}

void sleep_or_cancel(int ms) { wait_or_cancel(nullptr, ms); }

}  // namespace st
