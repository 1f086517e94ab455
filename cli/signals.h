#pragma once
// SIGINT and SIGTERM while the tool runs: the first one cancels the running
// test or site run (which then reports what it has and ends with status
// 130); a second one ends the process at once with status 130.
#include <csignal>

#include "common/cancel.h"

namespace st::cli {

inline constexpr int kExitCancelled = 130;

// Installs the handlers for its lifetime and restores the previous ones.
class SignalCancel {
public:
    explicit SignalCancel(Cancellation& cancellation);
    ~SignalCancel();
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// Whether a status line is drawn on stderr now, so that ending at once on a
// second signal erases it first.
void note_status_line(bool shown) noexcept;

}  // namespace st::cli
