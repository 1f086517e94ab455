#pragma once
// What a monitoring engine is given for one finished check: its state, the
// status text, the performance data and the long output. Plugin mode
// writes it to stdout; a site run can hand the same to an engine.
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check_record.h"

namespace st::cli {

// A threshold in the range syntax of the monitoring plugins: "10" is 0 to
// 10, "10:" 10 to infinity, "~:10" minus infinity to 10, "10:20"; the check
// alerts outside the range, or inside it with a leading '@'.
struct Range {
    double start = 0;
    double end = 0;
    bool start_infinite = false;
    bool end_infinite = false;
    bool inside = false;

    bool alerts(double value) const {
        const bool within = (start_infinite || value >= start) && (end_infinite || value <= end);
        return inside ? within : !within;
    }
};

// A range of non-negative decimal numbers ("10", "0.5:2", "@~:3"), or
// nothing when the text is none.
std::optional<Range> parse_range(std::string_view text);
// A range of readings: the numbers may be negative ("-10:35", "@~:-5").
std::optional<Range> parse_reading_range(std::string_view text);
// A range as the status line and the performance data show it: as it was
// written, each number in its shortest form ("0.100000" reads "0.1", "+5"
// reads "5"). Only for a text parse_range() or parse_reading_range() took.
std::string range_text(std::string_view text);

// A reading's name as a performance data label: in single quotes when it
// holds a blank, '=' or a quote (a quote doubled); control characters and
// '|' become '_'.
std::string perfdata_label(std::string_view name);
// A unit as performance data may carry it: the units of measurement the
// plugin guidelines know (s, ms, us, %, B, KB, MB, TB, c); empty for any
// other ("°C", "m/s", "hPa").
std::string_view perfdata_unit(std::string_view unit);
// A number in its shortest plain form in the C locale ("21.3", "-0.25",
// "1013"), whatever the environment's locale; never an exponent.
std::string perfdata_number(double value);

// Text for the status line and the long output: no '|' (it would begin the
// performance data) and no control characters from devices.
std::string plugin_text(std::string_view text);

// Seconds with milliseconds, "12.345".
std::string seconds_text(std::chrono::steady_clock::duration elapsed);

// The warning and critical ranges of one reading, named by its label in
// the performance data.
struct ReadingThreshold {
    std::string label;
    std::optional<Range> ranges[2];  // warning, critical
    std::string texts[2];            // as the performance data shows them
};

// The warning and critical ranges of the check's time, and those of its
// readings.
struct PluginThresholds {
    std::optional<Range> ranges[2];          // warning, critical
    std::string texts[2];                    // as the performance data shows them
    std::vector<ReadingThreshold> readings;  // in the order first named
};

// One "LABEL=RANGE" of --warningx (which 0) or --criticalx (which 1) added
// to `thresholds`; the reason it is refused, or empty.
std::string add_reading_threshold(PluginThresholds& thresholds, int which, std::string_view text);

// The facts of one check as the engine is told them.
struct PluginFacts {
    const CheckRecord* record = nullptr;
    std::string where;           // the endpoint as the status line names it
    std::string internal_error;  // the check did not end normally
    bool timed_out = false;      // the whole check's time-out ended it
    int timeout_s = 0;
    int timeout_state = 2;
    std::chrono::steady_clock::duration elapsed{};
};

struct PluginResult {
    int state = 3;
    std::string status;    // "SENSORTEST OK - light sensor 10.0.0.5:9000 Light sensor OK"
    std::string perfdata;  // "time=0.123s;;;0 tries=1;;;0"
    // A wait for another check of the port, then the report lines, made safe.
    std::vector<std::string> long_output;
    size_t always_shown = 0;  // leading lines of it shown without -v too

    // The first line of the plugin's output: status and performance data.
    std::string first_line() const { return status + " | " + perfdata; }
};

// The state is the sensor's own verdict made worse by the time thresholds
// and the thresholds of its readings (for a finished check only): CRITICAL
// before WARNING before UNKNOWN before OK. A threshold on a reading a
// passed check did not give (or gave as no number) is named, and makes an
// OK check UNKNOWN. Each finite reading follows time and tries in the
// performance data, with its thresholds.
PluginResult plugin_result(const PluginFacts& facts, const PluginThresholds& thresholds);

// The first line, then (verbose) the long output, one line each.
void write_plugin_result(std::ostream& out, const PluginResult& result, bool verbose);

}  // namespace st::cli
