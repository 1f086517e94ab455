#pragma once
// The seven checks of the selector: which routine and description belong to
// each entry, and running one of them for any front end.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reading.h"
#include "common/routine_context.h"
#include "common/routine_frame.h"

namespace st {

inline constexpr int kRoutineCount = kKindCount;
// The kinds in the order of the selector.
inline constexpr Kind kKinds[kKindCount] = {
    Kind::LightSensor,      Kind::PrecipitationMonitor, Kind::HygroThermoTransmitter, Kind::ClimateSensor,
    Kind::VisibilitySensor, Kind::ISpinSensor,          Kind::ConverterTest,
};
// The kind of a selector item index, or nothing outside 0..6.
constexpr std::optional<Kind> kind_at(int index) {
    if (index < 0 || index >= kKindCount) return std::nullopt;
    return kKinds[index];
}

using Routine = bool (*)(TestContext&);

// The description of a kind.
const RoutineInfo& routine_info(Kind kind);
Routine routine_for(Kind kind);
// The kind of a selector entry text (exact match), or nothing.
std::optional<Kind> selector_kind(std::string_view entry_text);
// A sensor kind as the command line and the site file name it: the selector
// index 0 to 6 in decimal digits, leading zeros allowed ("6", "06"), or the
// selector entry text exactly (case and blanks included). The caller drops
// the blanks and tabs around the field first.
std::optional<Kind> parse_sensor_kind(std::string_view text);
// Why parse_sensor_kind refused `text`, in the words of the command line and
// the site file alike: "sensor index '9' is not 0 to 6", "unknown sensor
// 'wind vane' (an index 0 to 6 or one of: light sensor, ...)".
std::string sensor_kind_error(std::string_view text);
// Default port text for the selector entry of a kind.
const char* default_port_for(Kind kind);

enum class Verdict { Pass, Fail, Cancelled };
const char* verdict_text(Verdict verdict);  // "pass", "fail", "cancelled"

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
    // Lines of a passed check that say the sensor is not quite right.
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

// Runs the routine of the kind; a kind without routine fails and writes
// nothing. An error that escapes the routine ends the test: one line
// "Error: test aborted: <what>". A cancelled test (ctx.cancellation, or the
// calling thread's own) ends with the lines "Test cancelled" and the
// routine's end line. Reports progress through ctx.on_progress.
Outcome run_check(Kind kind, TestContext& ctx);

}  // namespace st
