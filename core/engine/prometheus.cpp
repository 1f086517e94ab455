/*
 * Turns a site run's results into one gauge text, holding all of it in memory until the end. The
 * run's own two families are added first, then each device in turn adds its state and, if it
 * started, its timings, tries and readings. Because devices arrive one after another while the
 * format wants a metric's lines together, samples are collected per family and joined only at the
 * end. Readings pass through a unit table that picks both the name's suffix and the conversion, so
 * name and value always agree.
 */
#include "engine/prometheus.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/check_record.h"

namespace st {

namespace {

// A report unit and the base unit it becomes: value * multiply / divide.
struct UnitRule {
    std::string_view unit;
    std::string_view suffix;  // "_celsius"
    std::string_view words;   // for the help text
    // Kept as two whole factors so that a division such as 250 ms / 1000 rounds once, instead of
    // also carrying the error of an inexact 0.001.
    double multiply = 1;
    double divide = 1;
};

// Units that measure the same thing share a suffix, so klux and lux readings of one name land in
// one family: 1.5 klux becomes 1500 beside plain lux values. For mm/h, 3.6 / 3600000 gives
// 0.000001 m/s.
constexpr UnitRule kUnits[] = {
    {"°C", "_celsius", "degrees Celsius"},
    {"m/s", "_meters_per_second", "metres per second"},
    {"m", "_meters", "metres"},
    {"ms", "_seconds", "seconds", 1, 1000},
    {"%", "_ratio", "a ratio (1 is 100 %)", 1, 100},
    {"hPa", "_pascals", "pascals", 100, 1},
    {"klux", "_lux", "lux", 1000, 1},
    {"lux", "_lux", "lux"},
    {"°", "_degrees", "degrees"},
    {"°/s", "_degrees_per_second", "degrees per second"},
    // rates per second, as Prometheus has them
    {"mm/h", "_meters_per_second", "metres per second (1 mm/h is 1/3600000 m/s)", 1, 3600 * 1000},
    {"mm/d", "_meters_per_second", "metres per second (1 mm/d is 1/86400000 m/s)", 1, 86400 * 1000},
    {"V", "_volts", "volts"},
};

// Matches the unit's exact bytes, case included; null means the unit is not in the table and must
// travel as a label instead.
const UnitRule* unit_rule(std::string_view unit) {
    const auto* rule =
        std::find_if(std::begin(kUnits), std::end(kUnits), [&](const UnitRule& r) { return r.unit == unit; });
    return rule == std::end(kUnits) ? nullptr : rule;
}

// What a metric name may hold: letters, digits and '_'. A word that names
// a metric type ("live_counter") is joined to the word before it
// ("livecounter"): every family here is a gauge.
std::string name_part(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // Works byte by byte, so a character of several UTF-8 bytes leaves one '_' for each of
        // them.
        out += allowed ? c : '_';
    }
    for (const std::string_view type : {"counter", "gauge", "histogram", "summary", "untyped"}) {
        const std::string word = "_" + std::string(type);
        // Only a whole word counts: "live_counter_x" becomes "livecounter_x", while
        // "live_counters" stays. After a removal the search goes on from the same place, as the
        // text has moved up by one.
        for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at)) {
            const size_t after = at + word.size();
            if (after == out.size() || out[after] == '_') {
                out.erase(at, 1);
            } else {
                at = after;
            }
        }
    }
    return out;
}

// Shortest form that reads back as the same double: plain digits
// ("1700000000.123"), or with an exponent where those would be many
// (Prometheus reads Go's float syntax).
std::string number(double value) {
    // Large enough for any finite double in plain digits; the largest has 309 of them.
    char buffer[400];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // Beyond 24 characters the shortest form takes over: 1e30 is written "1e+30" rather than as 31
    // digits.
    if (r.ec != std::errc() || r.ptr - buffer > 24) r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : "NaN";
}

std::string seconds(std::chrono::system_clock::time_point when) {
    // Whole milliseconds are counted first, dropping finer parts, so 1700000000123 ms prints as
    // 1700000000.123 without a tail of stray digits.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return number(static_cast<double>(ms) / 1000.0);
}

std::string seconds(std::chrono::milliseconds duration) {
    return number(static_cast<double>(duration.count()) / 1000.0);
}

// The lines of one metric family, which the format wants together.
struct Family {
    std::string name;
    std::string help;
    std::vector<std::string> samples;
};

class Families {
public:
    // Families keep the order in which they first appear, and samples the order of the calls. The
    // help of the first call stands for the family; a later, different one is ignored, so each
    // name gets a single HELP line. `labels` must already be escaped, as label() does it.
    void add(const std::string& name, const std::string& help, const std::string& labels, const std::string& value) {
        auto it = std::find_if(families_.begin(), families_.end(), [&](const Family& f) { return f.name == name; });
        if (it == families_.end()) it = families_.insert(families_.end(), Family{name, help, {}});
        it->samples.push_back(name + "{" + labels + "} " + value);
    }
    std::string text() const {
        std::string out;
        for (const Family& f : families_) {
            out += "# HELP " + f.name + " " + f.help + "\n# TYPE " + f.name + " gauge\n";
            for (const auto& s : f.samples) out += s + "\n";
        }
        return out;
    }

private:
    std::vector<Family> families_;
};

// Only the value is escaped; the name has to be a valid label name already.
std::string label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + prometheus_label_value(value) + "\"";
}

const char* state_of(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "ok";
        case Verdict::PassWithWarnings: return "warning";
        case Verdict::Fail: return "critical";
        default: return "unknown";
    }
}

// A device's readings; a name that comes again gets "_2", "_3", ...
void add_readings(Families& families, const std::string& labels, const CheckRecord& record) {
    // Names given out so far, suffixed ones included: after "temp", "temp" the second is "temp_2",
    // and a reading really called "temp_2" then becomes "temp_2_2".
    std::vector<std::string> names;
    for (const Reading& reading : record.readings) {
        std::string name = reading.name;
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
            name = reading.name + "_" + std::to_string(n);
        }
        // Recorded before the finite check, so a skipped reading still holds its name. If the
        // first "temp" is NaN, the second is still "temp_2" and its series does not change name
        // from run to run.
        names.push_back(name);
        if (!std::isfinite(reading.value)) continue;
        Reading named = reading;
        named.name = name;
        const ReadingMetric metric = reading_metric(named);
        const UnitRule* rule = unit_rule(reading.unit);
        // The cleaned name keeps line feeds and backslashes out of the HELP line, and the name
        // before numbering is used.
        const std::string help = "The reading " + name_part(reading.name) + " of each device" +
                                 (rule != nullptr        ? ", in " + std::string(rule->words)
                                  : reading.unit.empty() ? ", without unit"
                                                         : ", in the unit its label names");
        families.add(metric.family, help,
                     metric.unit_label.empty() ? labels : labels + "," + label("unit", metric.unit_label),
                     number(metric.value));
    }
}

void add_device(Families& families, const std::string& site_label, const DeviceResult& result) {
    const CheckRecord& r = result.record;
    const std::string labels = site_label + "," + label("device", result.device.name) + "," +
                               label("kind", r.selector_entry) + "," + label("endpoint", endpoint_text(r));
    const std::string state = state_of(r.verdict);
    // All four states are written each time, exactly one of them 1, so a state that ends shows as
    // 0 instead of its series vanishing.
    for (const char* s : {"ok", "warning", "critical", "unknown"}) {
        families.add("sensortest_check_state",
                     "1 for the state of the device's last check (ok: passed, warning: passed with warnings, "
                     "critical: failed, unknown: cancelled or not run), 0 for the others",
                     labels + "," + label("state", s), state == s ? "1" : "0");
    }
    // Without a start there is no meaningful duration, end or reading, and zeros would look like
    // measurements.
    if (!r.started) return;
    families.add("sensortest_check_duration_seconds", "How long the device's last check took", labels,
                 seconds(r.duration));
    families.add("sensortest_check_last_run_timestamp_seconds", "When the device's last check ended, in Unix time",
                 labels, seconds(r.end));
    families.add("sensortest_check_tries", "Connection attempts of the device's last check", labels,
                 std::to_string(r.tries));
    add_readings(families, labels, r);
}

}  // namespace

ReadingMetric reading_metric(const Reading& reading) {
    ReadingMetric metric;
    metric.family = "sensortest_" + name_part(reading.name);
    metric.value = reading.value;
    if (const UnitRule* rule = unit_rule(reading.unit)) {
        metric.family += rule->suffix;
        metric.value = reading.value * rule->multiply / rule->divide;
    } else {
        metric.unit_label = reading.unit;
    }
    return metric;
}

std::string prometheus_label_value(std::string_view text) {
    // invalid UTF-8 becomes U+FFFD
    const std::string utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    std::string out;
    // Going by single bytes is enough: in UTF-8 every byte of a longer character is 0x80 or above,
    // so none can be mistaken for a quote, backslash or line feed.
    for (const char c : utf8) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string prometheus_text(std::string_view site, const std::vector<DeviceResult>& results,
                            std::chrono::system_clock::time_point started, std::chrono::milliseconds wall_time) {
    Families families;
    const std::string site_label = label("site", site);
    families.add("sensortest_site_last_run_timestamp_seconds", "When the site run started, in Unix time", site_label,
                 seconds(started));
    families.add("sensortest_site_duration_seconds", "How long the site run took", site_label, seconds(wall_time));
    // Results are taken in the order given, which also fixes the order of the samples within each
    // family.
    for (const DeviceResult& result : results) add_device(families, site_label, result);
    return families.text();
}

}  // namespace st
