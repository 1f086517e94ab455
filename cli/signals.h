#pragma once
// SIGINT and SIGTERM while the tool runs: the first one cancels the running
// test or site run (which then reports what it has and ends with status
// 130); a second one ends the process with status 130 without waiting for
// the running checks, after the last words when there are any (a site
// run's reports of what has finished). A third one ends it at once.
// On Windows Ctrl+C, Ctrl+Break and closing the console window count as
// these signals (signals_win.cpp).
#include <functional>
#include <memory>

#include "common/cancel.h"

namespace st::cli {

inline constexpr int kExitCancelled = 130;

// Installs the handlers for its lifetime and restores the previous ones.
class SignalCancel {
public:
    // `last_words` runs on a thread of its own after the second signal;
    // then the process ends.
    explicit SignalCancel(Cancellation& cancellation, std::function<void()> last_words = {});
    ~SignalCancel();
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

private:
    struct Handlers;  // the system's handlers replaced, the last words' thread
    std::unique_ptr<Handlers> handlers_;
};

// Whether a status line is drawn on stderr now, so that ending at once on a
// second signal erases it first.
void note_status_line(bool shown) noexcept;

}  // namespace st::cli
