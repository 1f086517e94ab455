#pragma once
// What a check came to, as values: the verdict, why, the faults of its
// tries, its warnings, readings and serial number. The routine fills in what
// it finds (TestContext::outcome), the runner the rest; a record of a check
// is this outcome with its request and times.
#include <chrono>
#include <string>
#include <vector>

#include "common/fault.h"
#include "common/reading.h"

namespace st {

// A check passes, passes with warnings (the sensor answered well but says
// it is not quite right), fails or is cancelled while it runs. A device of a
// site run whose check never started (the run was stopped before its turn)
// is not run.
enum class Verdict { Pass, PassWithWarnings, Fail, Cancelled, NotRun };
// "pass", "pass with warnings", "fail", "cancelled", "not run"
const char* verdict_text(Verdict verdict);
// Pass or PassWithWarnings.
constexpr bool is_pass(Verdict verdict) { return verdict == Verdict::Pass || verdict == Verdict::PassWithWarnings; }

// A fixed pause of the routine (after a failed try, or between the
// visibility sensor's polls), in milliseconds from the check's start.
struct PauseSpan {
    long long from_ms = 0;
    long long to_ms = 0;
    bool operator==(const PauseSpan&) const = default;
};

// What a check came to, beside its report: every front end takes the
// verdict and its reasons from here, never from the report's text.
struct Outcome {
    Verdict verdict = Verdict::Fail;
    // Why the check did not pass, in words a technician acts on: what went
    // wrong on the wire or the page ("connection refused by
    // 127.0.0.1:9000", "127.0.0.1:9000 answered with a bad CRC", "converter
    // page: HTTP status 404"), else the report line that says why, without
    // its "Error: " prefix (a sensor that answered well and reports an
    // error of its own: "Light sensor reports error!").
    // "cancelled" for a cancelled check; empty for a pass.
    std::string reason;
    // The report line that says why ("Error: Light sensor does not
    // respond!", "Test cancelled"). Empty for a pass.
    std::string failure_line;
    // What the link (or the converter's page) saw when the check failed;
    // empty when nothing on the wire went wrong.
    std::string cause;
    // Every failed exchange of the check, in order: each try's fault.
    std::vector<Fault> faults;
    // Lines of a passed check that say the sensor is not quite right; a
    // check with any passes with warnings.
    std::vector<std::string> warnings;
    int tries = 0;  // connection attempts (the converter check's request counts as one)
    std::chrono::milliseconds duration{0};
    // The serial number the sensor reported (what the report's "SN:" line
    // shows); empty when the check never got that far or the kind has none.
    std::string serial_number;
    // When the check opened its connections and made its fixed pauses,
    // in milliseconds from its start: the waits and retries of the picture
    // of a site run.
    std::vector<long long> attempts_ms;
    std::vector<PauseSpan> pauses_ms;
    // The readings the report shows, in the order of its lines (none where
    // the report shows none: the standard edition's short report, the
    // converter's page).
    std::vector<Reading> readings;
};

}  // namespace st
