#pragma once
// The waits of the POSIX transports: poll() beside the calling thread's
// cancellation (common/cancel.h).
#include <poll.h>

namespace st {

// poll() that also wakes when the calling thread's test is cancelled (then
// raises Cancelled). Retries on EINTR with the time left. Returns poll()'s
// result for `fds`.
int poll_or_cancel(pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace st
