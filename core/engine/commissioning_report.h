#pragma once
// The commissioning report: the document a technician hands over to a
// site's owner as evidence that every sensor worked on that day. One model,
// laid out once for presentation (report_layout.h), two forms: a
// self-contained HTML file (written here, GUI-free) and the same as PDF
// (pdf/, with Qt's PDF writer).
//
// Contents, in order: the site's name, the date and time with zone, the
// tool's version, the location, work order, technician and notes when given;
// a summary (passed, passed with warnings, failed, cancelled, not run, wall
// time); each failed device's reason and report lines, each warned device's
// warnings and report lines; the timeline (one row per address:port with
// its devices' bars on a time axis, coloured by verdict); the device table
// with lamps, serial numbers, durations, tries and notes; the readings of
// the devices that passed; a signature block; optionally the traffic of
// every device.
#include <QJsonObject>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/site_run.h"

class QIODevice;

namespace st {

struct CommissioningReport {
    std::string title;       // the site's name (the site file's name unless given)
    std::string technician;  // may be empty
    std::string notes;       // may be empty; may hold several lines
    std::string location;    // where the site is; may be empty
    std::string work_order;  // the order the work is done under; may be empty
    std::string tool_version;
    // When the run started, and the zone its times are shown in (an IANA
    // name such as "Europe/Berlin", or "UTC").
    std::chrono::system_clock::time_point started;
    std::string time_zone = "UTC";
    std::chrono::milliseconds wall_time{0};
    bool with_traffic = false;          // the traffic appendix
    std::vector<DeviceResult> devices;  // in site file order
};

// The facts at the head of the report, in order, as the HTML and the PDF
// show them: Site, then Location and Work order when given, Date, Tool, and
// Technician and Notes when given (notes one element per line).
struct ReportFact {
    const char* label;
    std::vector<std::string> lines;
};
std::vector<ReportFact> report_facts(const CommissioningReport& report);

// The machine's time zone (an IANA name) for CommissioningReport::time_zone;
// "UTC" when it is not known.
std::string local_time_zone();

struct ReportCounts {
    size_t passed = 0;  // without warnings
    size_t passed_with_warnings = 0;
    size_t failed = 0;
    size_t cancelled = 0;  // while running
    size_t not_run = 0;    // never started
};
ReportCounts report_counts(const CommissioningReport& report);

// The run on a time axis, which report_layout.h draws: one row per
// device, grouped by the endpoint the device's check connects to (in order
// of first appearance), each bar from the device's start to its end relative
// to the run's start. Devices that never started have no bar.
struct TimelineBar {
    size_t device = 0;  // position in CommissioningReport::devices
    double start_s = 0;
    double end_s = 0;
    Verdict verdict = Verdict::Fail;
    // On the same axis: each connection attempt, and each fixed pause after
    // a failed try (drawn lighter), so waits and retries show.
    std::vector<double> attempts_s;
    std::vector<std::pair<double, double>> pauses_s;
};
struct TimelineGroup {
    std::string endpoint;         // "ip:port"
    std::vector<size_t> devices;  // positions, in file order
    std::vector<TimelineBar> bars;
};
struct Timeline {
    double span_s = 0;  // the axis runs from 0 to this (at least the longest bar)
    std::vector<TimelineGroup> groups;
};
Timeline timeline_of(const CommissioningReport& report);
// The ticks of the time axis from 0 to at least `span_s`, in round steps
// (1, 2 or 5 times a power of ten seconds), at most 10 steps.
std::vector<double> timeline_ticks(double span_s);

// The whole report as one HTML5 document in well-formed XML syntax (so an
// XML reader reads it back): inline CSS for screen and A4 print, the
// timeline as inline SVG, no script, no external file or font. Every text
// from a device or a file is escaped and made visible (visible_text.h).
// Written to `out`; false with `error` set when the device refused it.
bool write_commissioning_html(const CommissioningReport& report, QIODevice& out, std::string& error);
// The same as a file at `path` (a new file renamed into place); on failure
// nothing is left behind and `error` says why ("PATH: why").
bool write_commissioning_html(const CommissioningReport& report, const std::string& path, std::string& error);

// Words the HTML, the PDF and the site window share: "passed", "passed
// with warnings", "failed", "cancelled", "not run"; a duration as "5 ms" (below 950 ms), "4.0 s" or
// "2 min 05.3 s"; the run's start in the report's zone, "2026-05-17 10:09:10 CEST (UTC+02:00)" or "... UTC".
const char* verdict_word(Verdict verdict);
std::string duration_words(std::chrono::milliseconds duration);
std::string started_words(const CommissioningReport& report);
// When a device's check started, in the report's zone: "10:09:10" on the
// day the run started, "2026-05-16 10:09:10" on another (a result kept from
// an earlier run); empty for a device that never started.
std::string start_words(const CommissioningReport& report, const CheckRecord& record);

// The model as JSON (what the CLI hands to the PDF writer) and back;
// nullopt with `error` set when the JSON is not such a report. Texts that
// are not UTF-8 go into the JSON as the report shows them (\xFF).
QJsonObject to_json(const CommissioningReport& report);
std::optional<CommissioningReport> report_from_json(const QJsonObject& object, std::string& error);
// The most JSON the PDF writer reads: a run of thousands of devices makes a
// few megabytes, with every device's traffic at its most some hundreds.
inline constexpr size_t kMaxReportJsonBytes = 256 * 1024 * 1024;

}  // namespace st
