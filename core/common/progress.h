#pragma once
// What a running test is doing, for the window's status line, the CLI's
// progress line and site runs. Reported through the test context; never
// written into the log.
#include <chrono>
#include <functional>

namespace st {

enum class Phase {
    Starting,    // before the first connection
    Queued,      // waiting while another check holds the device's port
    Connecting,  // opening the TCP connection (or the HTTP request)
    Sending,     // writing a request
    Waiting,     // waiting for an answer
    Pausing,     // the fixed pause after a failed try
    Fallback,    // the climate sensor falls back to its ASCII protocol
    Finished,    // the routine has returned
};
const char* phase_text(Phase phase);  // "connecting", "waiting for answer", ...

struct Progress {
    using Clock = std::chrono::steady_clock;
    Phase phase = Phase::Starting;
    int try_number = 0;  // 1-based try of the current request; 0 outside the tries
    int tries = 0;       // tries the request has at most; 0 outside the tries
    Clock::time_point started;
    // The latest moment the test can still end, by the time-outs, pauses and
    // tries its routine has left.
    Clock::time_point latest_end;
    // The protocol the check speaks now, for a kind that has two ("Modbus",
    // "ASCII"); nullptr otherwise.
    const char* protocol = nullptr;
};
using ProgressObserver = std::function<void(const Progress&)>;

}  // namespace st
