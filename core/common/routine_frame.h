#pragma once
// The common shape of every sensor test: start line, input checks, client
// set-up, tries with a fixed pause, verdict and end lines, detail block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/routine_context.h"

namespace st {

// The seven entries of the selector, in its order (the index is the
// selector's item index).
enum class Kind {
    LightSensor = 0,
    PrecipitationMonitor = 1,
    HygroThermoTransmitter = 2,
    ClimateSensor = 3,
    VisibilitySensor = 4,
    ISpinSensor = 5,
    ConverterTest = 6,
};
inline constexpr int kKindCount = 7;
constexpr int index_of(Kind kind) { return static_cast<int>(kind); }

// What the frame needs to know of one kind's routine. Each kind defines its
// own next to its routine.
struct RoutineInfo {
    Kind kind;
    const char* selector_entry;  // text of the entry in the selector
    const char* wording;         // "Start <wording> test" / "End <wording> test"
    const char* pass_line;
    const char* no_answer_line;  // empty where the routine has none
    const char* bad_answer_line;
    const char* fault_line;
    int32_t pause_ms;          // after a failed try
    const char* separator;     // first line of the detail block
    const char* heading;       // second line of the detail block
    const char* default_port;  // port entry text the selector sets
    // The longest the routine can take against a device that never answers,
    // by its time-outs, tries and pauses (for the progress shown to users).
    int32_t worst_case_ms;
};

// The read time-out the tests give their links (the links' timing rows).
inline constexpr int32_t kTestReadTimeoutMs = 10000;
inline constexpr int kMaxTries = 4;

std::string start_line(const RoutineInfo& info);
std::string end_line(const RoutineInfo& info);

// Steps 1 to 4: clears the log, writes the start line, checks the IP and
// port texts (on failure writes the error line and the end line and returns
// false) and aims the transport at the entries: the IP address as typed and
// the port.
bool begin_test(TestContext& ctx, const RoutineInfo& info);

// Writes `line`, then the end line; returns false. For the steps that end
// the test early.
bool fail_test(TestContext& ctx, const RoutineInfo& info, const std::string& line);

// The separator and heading lines of the extended edition's detail block.
void write_detail_heading(TestContext& ctx, const RoutineInfo& info);

// The line "<label><value><unit>" of a decoded number, written as
// float_to_str writes it, and the number as the reading `name` in `unit`
// (an integer count shows as int_to_str would show it).
void add_reading_line(TestContext& ctx, std::string_view label, const char* name, double value, const char* unit);
// A run of such lines from the numbers of one decoded record, in the
// report's order.
template <class Record>
struct ReadingLine {
    const char* label;
    const char* name;
    double Record::*value;
    const char* unit;
};
template <class Record, size_t N>
void add_reading_lines(TestContext& ctx, const Record& record, const ReadingLine<Record> (&lines)[N]) {
    for (const ReadingLine<Record>& line : lines)
        add_reading_line(ctx, line.label, line.name, record.*line.value, line.unit);
}
// The line "<label><text><unit>" of a value the device sent as text
// (Latin-1), and the reading `name` when the text is a number
// (device_number). The reading's unit is `unit` without the blanks before it.
void add_text_reading_line(TestContext& ctx, std::string_view label, const char* name, const std::string& text,
                           const char* unit);

// Runs `attempt` until it returns true, at most `tries` times, pausing
// `pause_ms` after every failed try (the last one included). Returns whether
// the last try succeeded.
template <class Attempt>
bool run_tries(TestContext& ctx, int tries, int32_t pause_ms, Attempt&& attempt) {
    for (int i = 0; i < tries; ++i) {
        ctx.report_try(i + 1, tries);
        if (attempt()) {
            ctx.report_try(0, 0);
            return true;
        }
        ctx.pause(pause_ms);
    }
    ctx.report_try(0, 0);
    return false;
}

}  // namespace st
