#pragma once
// The waits of the Windows transports: WaitForMultipleObjects() on a
// handle and the calling thread's cancellation (common/cancel.h).

namespace st {

// Waits until `handle` (a HANDLE) is signalled (true) or `timeout_ms`
// passed (false; a negative time waits without end); raises Cancelled when
// the calling thread's test is cancelled first.
bool wait_or_cancel(void* handle, int timeout_ms);

}  // namespace st
