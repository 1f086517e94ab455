#include "plugin_result.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "checks.h"
#include "common/endpoint_lock.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/visible_text.h"
#include "plugin.h"

namespace st::cli {

namespace {

constexpr const char* kThresholdNames[] = {"warning", "critical"};

// Seconds as decimal digits with an optional fraction ("10", "0.5"), in
// the C locale whatever the environment's is. A time is never negative:
// no sign, and no exponent either.
std::optional<double> number(std::string_view text) {
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) ||
        (point != std::string_view::npos && (fraction.empty() || !digits(fraction)))) {
        return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number of seconds in its shortest plain form: "0.1" for an engine's
// "0.100000", "10" for "10.000000".
std::string shortest_text(double value) {
    // the longest a finite double is in this form: 309 digits before the
    // point, or 324 zeros and 17 digits after it
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string without_prefix(const std::string& line) {
    for (const std::string_view prefix : {"Error: ", "Warning: "}) {
        if (starts_with(line, prefix)) return line.substr(prefix.size());
    }
    return line;
}

struct StatusLine {
    int state = kPluginUnknown;
    std::string reason;
};

// The monitoring state and its reason, from the check's outcome.
StatusLine status_line(const CheckRecord& record, const RoutineInfo& info, const std::string& internal_error,
                       bool timed_out, int timeout_s, int timeout_state) {
    StatusLine s;
    const EndpointWait& wait = record.endpoint_wait;
    if (!internal_error.empty()) {
        s.reason = "internal error: " + internal_error;
    } else if (timed_out && wait.contended && !wait.obtained) {
        // the plugin's own limit, not the device's fault: it was never contacted
        s.reason =
            "not checked: " + other_check_words(wait) + " still held it after " + std::to_string(timeout_s) + " s";
    } else if (record.verdict == Verdict::Cancelled || record.verdict == Verdict::NotRun) {
        if (timed_out) s.state = timeout_state;
        s.reason = timed_out ? "check timed out after " + std::to_string(timeout_s) + " s" : "check cancelled";
    } else if (record.verdict == Verdict::Fail) {
        s.state = kPluginCritical;
        s.reason = without_prefix(record.reason);
    } else if (!record.warnings.empty()) {
        s.state = kPluginWarning;
        for (const auto& line : record.warnings) {
            if (!s.reason.empty()) s.reason += "; ";
            s.reason += without_prefix(line);
        }
    } else {
        s.state = kPluginOk;
        s.reason = info.pass_line;
    }
    return s;
}

// A number of a reading's range: a time's number with an optional sign.
std::optional<double> signed_number(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const auto value = number(text);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<Range> range_of(std::string_view text, std::optional<double> (*read)(std::string_view)) {
    Range r;
    if (!text.empty() && text.front() == '@') {
        r.inside = true;
        text.remove_prefix(1);
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        const auto end = read(text);
        if (!end) return std::nullopt;
        r.end = *end;
    } else {
        const std::string_view low = text.substr(0, colon);
        const std::string_view high = text.substr(colon + 1);
        if (low == "~") {
            r.start_infinite = true;
        } else if (!low.empty()) {
            const auto start = read(low);
            if (!start) return std::nullopt;
            r.start = *start;
        }
        if (high.empty()) {
            r.end_infinite = true;
        } else {
            const auto end = read(high);
            if (!end) return std::nullopt;
            r.end = *end;
        }
    }
    if (!r.start_infinite && !r.end_infinite && r.start > r.end) return std::nullopt;
    return r;
}

}  // namespace

std::optional<Range> parse_range(std::string_view text) { return range_of(text, number); }

std::optional<Range> parse_reading_range(std::string_view text) { return range_of(text, signed_number); }

// A range as the status line and the performance data show it: as it was
// written, each number in its shortest form. Only for a text parse_range()
// took.
std::string range_text(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto is_number_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        const size_t n = static_cast<size_t>(std::find_if_not(text.begin(), text.end(), is_number_char) - text.begin());
        if (n == 0) {
            if (text.front() != '+') out += text.front();
            text.remove_prefix(1);
            continue;
        }
        out += shortest_text(number(text.substr(0, n)).value_or(0));
        text.remove_prefix(n);
    }
    return out;
}

// Plugin output must not carry '|' except before the performance data, nor
// control characters from devices.
std::string plugin_text(std::string_view text) {
    std::string safe = visible_text(text, Tabs::Show);
    std::string out;
    out.reserve(safe.size());
    for (const char c : safe) {
        if (c == '|') {
            out += "\xC2\xA6";  // U+00A6 BROKEN BAR
        } else {
            out += c;
        }
    }
    return out;
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%03lld", ms / 1000, ms % 1000);
    return buffer;
}

std::string perfdata_label(std::string_view name) {
    std::string label;
    bool quoted = false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '|') {
            label += '_';
            continue;
        }
        quoted = quoted || c == ' ' || c == '=' || c == '\'';
        label += c;
        if (c == '\'') label += c;
    }
    return quoted ? "'" + label + "'" : label;
}

std::string_view perfdata_unit(std::string_view unit) {
    static constexpr std::string_view kUnits[] = {"s", "ms", "us", "%", "B", "KB", "MB", "TB", "c"};
    return std::find(std::begin(kUnits), std::end(kUnits), unit) != std::end(kUnits) ? unit : std::string_view();
}

std::string perfdata_number(double value) { return shortest_text(value); }

std::string add_reading_threshold(PluginThresholds& thresholds, int which, std::string_view text) {
    const std::string option = std::string("--") + kThresholdNames[which] + "x";
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return option + " needs LABEL=RANGE (air_temperature=-10:35), got '" + std::string(text) + "'";
    }
    const std::string label(text.substr(0, equals));
    if (label == "time") return option + ": the check's time takes -" + kThresholdNames[which][0] + " RANGE";
    if (label == "tries") return option + ": tries takes no thresholds";
    const std::string_view range = text.substr(equals + 1);
    const std::optional<Range> parsed = parse_reading_range(range);
    if (!parsed) {
        return option + " " + label + ": bad range '" + std::string(range) +
               "' (10, 10:, ~:10, -10:35, @10:20; decimal numbers with an optional sign)";
    }
    auto it = std::find_if(thresholds.readings.begin(), thresholds.readings.end(),
                           [&](const ReadingThreshold& t) { return t.label == label; });
    if (it == thresholds.readings.end()) {
        thresholds.readings.emplace_back().label = label;
        it = thresholds.readings.end() - 1;
    }
    if (it->ranges[which]) return option + " names " + label + " twice";
    it->ranges[which] = parsed;
    it->texts[which] = range_text(range);
    return {};
}

namespace {

// CRITICAL before WARNING before UNKNOWN before OK.
int severity(int state) { return state == kPluginUnknown ? 1 : state == kPluginOk ? 0 : state + 1; }

void make_worse(StatusLine& status, int state, const std::string& why) {
    if (severity(state) > severity(status.state)) status.state = state;
    status.reason += " - " + why;
}

// The time thresholds after the sensor's own verdict, named where they
// make it worse.
void apply_time_thresholds(StatusLine& status, const PluginFacts& facts, const PluginThresholds& thresholds) {
    const double seconds = std::chrono::duration<double>(facts.elapsed).count();
    for (const int i : {1, 0}) {
        const int state = i == 1 ? kPluginCritical : kPluginWarning;
        if (thresholds.ranges[i] && thresholds.ranges[i]->alerts(seconds) && severity(state) > severity(status.state)) {
            make_worse(status, state,
                       "check time " + seconds_text(facts.elapsed) + " s outside the " + kThresholdNames[i] +
                           " range " + thresholds.texts[i]);
            return;
        }
    }
}

// The readings as performance data labels: the reading's name, with "_2",
// "_3", ... for a name that comes again (and for "time" and "tries").
std::vector<std::string> reading_labels(const CheckRecord& record) {
    std::vector<std::string> labels;
    for (const auto& reading : record.readings) {
        std::string label = reading.name;
        const auto taken = [&](const std::string& l) {
            return l == "time" || l == "tries" || std::find(labels.begin(), labels.end(), l) != labels.end();
        };
        for (int n = 2; taken(label); ++n) label = reading.name + "_" + std::to_string(n);
        labels.push_back(label);
    }
    return labels;
}

// Each reading against its thresholds, in the order of the record; then,
// for a check that passed, the thresholds whose reading is not there.
void apply_reading_thresholds(StatusLine& status, const CheckRecord& record, const std::vector<std::string>& labels,
                              const PluginThresholds& thresholds) {
    std::vector<bool> found(thresholds.readings.size(), false);
    for (size_t r = 0; r < record.readings.size(); ++r) {
        const Reading& reading = record.readings[r];
        for (size_t t = 0; t < thresholds.readings.size(); ++t) {
            const ReadingThreshold& threshold = thresholds.readings[t];
            if (threshold.label != labels[r] || !std::isfinite(reading.value)) continue;
            found[t] = true;
            for (const int i : {1, 0}) {
                if (!threshold.ranges[i] || !threshold.ranges[i]->alerts(reading.value)) continue;
                const std::string unit = reading.unit.empty() ? std::string() : " " + reading.unit;
                make_worse(status, i == 1 ? kPluginCritical : kPluginWarning,
                           labels[r] + " " + perfdata_number(reading.value) + unit + " outside the " +
                               kThresholdNames[i] + " range " + threshold.texts[i]);
                break;
            }
        }
    }
    // a failed check ends early: its missing readings go without saying
    for (size_t t = 0; t < thresholds.readings.size() && is_pass(record.verdict); ++t) {
        if (found[t]) continue;
        const ReadingThreshold& threshold = thresholds.readings[t];
        std::string why = "no reading " + threshold.label + " for its thresholds";
        if (record.readings.empty() && !record.extended) why += " (readings come with the extended edition)";
        make_worse(status, kPluginUnknown, why);
    }
}

// "time=1.234s;5;10;0 tries=1;;;0", then each finite reading with its unit
// where the guidelines allow one and its thresholds.
std::string perfdata(const PluginFacts& facts, const std::vector<std::string>& labels,
                     const PluginThresholds& thresholds) {
    const CheckRecord& record = *facts.record;
    std::string out = "time=" + seconds_text(facts.elapsed) + "s;" + plugin_text(thresholds.texts[0]) + ";" +
                      plugin_text(thresholds.texts[1]) + ";0 tries=" + std::to_string(record.tries) + ";;;0";
    for (size_t r = 0; r < record.readings.size(); ++r) {
        const Reading& reading = record.readings[r];
        if (!std::isfinite(reading.value)) continue;
        out += " " + perfdata_label(labels[r]) + "=" + perfdata_number(reading.value) +
               std::string(perfdata_unit(reading.unit));
        const auto threshold = std::find_if(thresholds.readings.begin(), thresholds.readings.end(),
                                            [&](const ReadingThreshold& t) { return t.label == labels[r]; });
        if (threshold != thresholds.readings.end()) {
            out += ";" + plugin_text(threshold->texts[0]) + ";" + plugin_text(threshold->texts[1]);
        }
    }
    return out;
}

}  // namespace

PluginResult plugin_result(const PluginFacts& facts, const PluginThresholds& thresholds) {
    const CheckRecord& record = *facts.record;
    const RoutineInfo& info = routine_info(record.kind);
    StatusLine status =
        status_line(record, info, facts.internal_error, facts.timed_out, facts.timeout_s, facts.timeout_state);
    // The thresholds after the sensor's own verdict: they only make a
    // finished check's state worse.
    const bool finished =
        facts.internal_error.empty() && record.verdict != Verdict::Cancelled && record.verdict != Verdict::NotRun;
    const std::vector<std::string> labels = reading_labels(record);
    if (finished) {
        apply_time_thresholds(status, facts, thresholds);
        apply_reading_thresholds(status, record, labels, thresholds);
    }

    static constexpr const char* kStateText[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    PluginResult result;
    result.state = status.state;
    result.status = std::string("SENSORTEST ") + kStateText[status.state] + " - " +
                    plugin_text(std::string(info.selector_entry) + " " + facts.where + " " + status.reason);
    result.perfdata = perfdata(facts, labels, thresholds);
    // a wait for another check of the port first, shown also without -v
    if (const std::string waited = endpoint_wait_words(record.endpoint_wait); !waited.empty()) {
        result.long_output.push_back(plugin_text(waited));
        result.always_shown = 1;
    }
    for (const auto& entry : record.entries) {
        for (const auto& line : entry_lines(entry)) result.long_output.push_back(plugin_text(line));
    }
    return result;
}

void write_plugin_result(std::ostream& out, const PluginResult& result, bool verbose) {
    out << result.first_line() << '\n';
    // Long output: a wait for another check of the port, and with -v the
    // test report. Otherwise the status line alone, as the plugin
    // guidelines' verbosity 0 asks.
    const size_t shown = verbose ? result.long_output.size() : std::min(result.always_shown, result.long_output.size());
    for (size_t i = 0; i < shown; ++i) out << result.long_output[i] << '\n';
    out << std::flush;
}

}  // namespace st::cli
