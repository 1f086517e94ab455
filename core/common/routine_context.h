#pragma once
// Everything a test routine may use: the user's inputs, the edition, the
// log and the shared clients. The window and the command-line tool each
// provide one; tests of the routines make their own.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/outcome.h"
#include "common/progress.h"
#include "common/reading.h"
#include "common/transport.h"

namespace st {

// Receives the report lines (UTF-8), in the order the routine writes them.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void clear() = 0;
    virtual void add(const std::string& line) = 0;
};

struct TestContext {
    TestContext(LogSink& log_sink, Transport& device_transport) : log(log_sink), transport(device_transport) {}

    // The IP and port entry texts as typed.
    std::string ip_text = "127.0.0.1";
    std::string port_text = "9000";
    // Extended edition: more telegrams, and detailed readings after the report.
    bool extended = false;

    LogSink& log;
    // The connection to the device; begin_test aims it at the entries.
    Transport& transport;

    // What the routine finds besides its report lines, as it finds it:
    // the line that says why the test failed (fail_test), the warnings of
    // a test that passed all the same (warn), each exchange's fault
    // (note_exchange), the serial number and the readings. The runner adds
    // the verdict, the times and the reasons and hands it on.
    Outcome outcome;
    // Why the test failed, in a technician's words, where the kind knows
    // more than its link (the converter's page: "converter page: HTTP
    // status 404"). Taken before the standing fault.
    std::string failure_cause;
    // The fault that stands: the last exchange's, none once an answer came
    // whole after it (the cause of a failed test).
    Fault standing_fault;
    // When the test opened connections and made its fixed pauses (the
    // picture of a site run); the runner hands them on in the outcome. At
    // most kMaxMoments of each are kept.
    static constexpr size_t kMaxMoments = 256;
    std::vector<Progress::Clock::time_point> attempt_times;
    std::vector<std::pair<Progress::Clock::time_point, Progress::Clock::time_point>> pause_times;
    // Port of the converter's web page (the check always uses port 80;
    // tests point it at their own server).
    int converter_http_port = 80;

    // The fixed pause after a failed try. Tests may replace it to record
    // the pauses instead of sleeping.
    std::function<void(int32_t ms)> pause_hook;

    // Stops the test from another thread; run_check binds it to the thread
    // that runs the routine. May be null (then the thread's own binding
    // counts, if any).
    const Cancellation* cancellation = nullptr;
    // Receives what the test is doing (may be empty). Called on the thread
    // that runs the routine.
    ProgressObserver on_progress;

    // What the test is doing now; report_* update it and tell on_progress.
    Progress progress;
    // A new phase (repeats of the same phase are not reported again).
    void report_phase(Phase phase);
    // Try k of n of the current request; (0, 0) outside the tries.
    void report_try(int try_number, int tries);
    // The protocol the check speaks from now on (a string literal).
    void report_protocol(const char* protocol);
    // The check can take at most `ms` more from now, its pauses included
    // (for a routine whose worst case depends on how far it got).
    void report_time_left(int32_t ms);

    // A cleared report shows no readings either.
    void clear_log() {
        log.clear();
        outcome.readings.clear();
    }
    void add_line(const std::string& line) { log.add(line); }
    // A reading the report shows (routine_frame.h writes the line and the
    // reading together).
    void add_reading(std::string name, double value, std::string unit);
    // A report line that says the sensor is not quite right, though the
    // test passes.
    void warn(const std::string& line);
    // A report line that says why the test fails (the first one counts).
    void add_failure(const std::string& line);
    // What an exchange came to: a fault is kept and stands; a whole answer
    // ends the fault that stood. Gives back whether the exchange went well.
    bool note_exchange(const Fault& fault);
    // A connection attempt starts now (the transport's are noted by
    // ProgressScope).
    void note_attempt();
    // The fixed pause after a failed try (reported as the pausing phase).
    void pause(int32_t ms);
};

// Reports a routine's progress for the scope's life: starts the clock and
// the latest end from the routine's worst case, lets the TCP client report
// connecting, sending and waiting, and reports the end.
class ProgressScope {
public:
    ProgressScope(TestContext& ctx, int32_t worst_case_ms);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    TestContext& ctx_;
};

}  // namespace st
