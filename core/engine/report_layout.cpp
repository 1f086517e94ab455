/*
 * Turns a finished report into the titles, table cells, device sections and timeline shapes that
 * are then drawn. report_layout fills the parts in reading order; names, reasons, report lines and
 * wire text pass through report_text on the way, so control characters reach the result as
 * readable names. timeline_layout places each row's shapes as if the row began at y = 0, and the
 * picture functions move them down as they stack rows, so that any range of rows can be drawn. A
 * device's position in the report ties its table link, its section and its bar together. Nothing
 * is kept between calls.
 */
#include "engine/report_layout.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "common/visible_text.h"

namespace st {

namespace {

// Text from a device or a file, made visible as print shows it.
std::string shown(std::string_view text) { return report_text(text); }

// QString::number ignores the user's locale, so the decimal separator is a point on every machine.
std::string number_text(double v, char format, int precision) {
    return QString::number(v, format, precision).toStdString();
}

// Six significant digits without trailing zeros: 0.5 gives "0.5 s" and 1200 gives "1200 s", but
// from a million on the exponent form appears.
std::string axis_text(double seconds) { return number_text(seconds, 'g', 6) + " s"; }

// The timeline's geometry, in the picture's units: a label column on the
// left (the endpoint, then its device's name or how many devices share
// it), the time axis on top, one row per endpoint.
constexpr double kPictureWidth = 960;
// With these values the plot runs from 300 to 940, so 640 units stand for the whole time axis. The
// endpoint has 4 to 124 and the device name 124 to 290.
constexpr double kLabelWidth = 290;
constexpr double kNameLeft = 124;
constexpr double kPlotLeft = kLabelWidth + 10;
constexpr double kPlotRight = kPictureWidth - 20;
constexpr double kAxisHeight = 26;
constexpr double kRowHeight = 14;
constexpr double kBarHeight = 9;
// Centres the bar in its row: (14 - 9) / 2 = 2.5 units free above and below.
constexpr double kBarTop = (kRowHeight - kBarHeight) / 2;
constexpr double kFontSize = 10;
// These two limits keep the labels inside their columns at kFontSize. A larger font or a moved
// kNameLeft needs them changed too, as nothing measures the text.
constexpr size_t kEndpointCharacters = 18;
constexpr size_t kLabelCharacters = 26;
// The least width of any other bar.
constexpr double kBarWidth = 1.5;
// A site with more endpoints than this shows the ones with a failure, a
// warning or a cancelled check and some of the longest, so that its
// timeline stays a few pages.
constexpr size_t kMaxTimelineRows = 120;
// Rows held back for groups without a problem, so at most 120 - 10 = 110 rows go to those with
// one.
constexpr size_t kLongestRows = 10;
// Its colours besides the verdicts': a thin line down from each tick, the
// axis, the pauses lighter on their bar.
constexpr const char* kPictureInk = "#000000";
// timeline_axis_picture finds the grid lines by this colour, so the axis line must keep a
// different one.
constexpr const char* kGridColour = "#dddddd";
constexpr const char* kAxisColour = "#888888";
constexpr const char* kNotStartedColour = "#777777";
constexpr const char* kPauseColour = "#ffffff";
constexpr double kPauseOpacity = 0.6;

// Zero takes the plural: "0 tries", "1 try", "3 tries".
std::string tries_words(int tries) { return std::to_string(tries) + (tries == 1 ? " try" : " tries"); }

// Where a time lies on the axis that ends at `end_s`.
struct TimeAxis {
    // Must stay above zero, because x_of divides by it. On an axis that ends at 20 s, a time of 5
    // s lies at 300 + 640 * 5 / 20 = 460.
    double end_s = 1;
    double x_of(double s) const { return kPlotLeft + (kPlotRight - kPlotLeft) * s / end_s; }
};

// The verdicts that get the wider minimum bar and are drawn on top. A cancelled check is not among
// them, though shown_groups also gives it a row.
bool is_marked(Verdict v) { return v == Verdict::Fail || v == Verdict::PassWithWarnings; }

// GCC 12 wrongly sees overlapping copies (-Wrestrict) when a vector of shapes
// grows here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// A device's bar, its pauses and a tick for each connection attempt, on a
// row of the picture; only the bar when `details` is false.
void add_bar(std::vector<TimelineShape>& shapes, const DeviceResult& d, const TimelineBar& bar, const TimeAxis& axis,
             bool details = true) {
    // The y values here count from the top of the row; timeline_picture adds the row's own offset
    // later. The order of the pushes matters: the bar first, then the pauses and ticks that lie on
    // it.
    const auto x_of = [&](double s) { return axis.x_of(s); };
    const double x = x_of(bar.start_s);
    // For the tooltip only: 12.345 s reads as "12.3 s", while the bar itself is placed with the
    // exact time.
    const auto tenths = [](double s) { return std::round(s * 10) / 10; };
    // The width has a floor, so a very short check can still be seen. On a 640 s axis one second
    // is one unit, and a clean pass of 0.5 s is drawn 1.5 wide instead of 0.5. The start stays
    // exact; the extra width goes to the right.
    shapes.push_back(TimelineRect{
        .x = x,
        .y = kBarTop,
        .width = std::max(is_marked(bar.verdict) ? kTimelineMarkWidth : kBarWidth, x_of(bar.end_s) - x),
        .height = kBarHeight,
        .colour = verdict_colour(bar.verdict),
        .tooltip = shown(d.device.name) + ": " + verdict_word(bar.verdict) + ", " + axis_text(tenths(bar.start_s)) +
                   " to " + axis_text(tenths(bar.end_s)) + ", " + duration_words(d.record.duration) + ", " +
                   tries_words(d.record.tries),
    });
    if (!details) return;
    // A pause is inset by 1.5 units at the top and, being 6 high in a bar of 9, by 1.5 at the
    // bottom, so the verdict's colour still frames it.
    for (const auto& [from, to] : bar.pauses_s) {
        shapes.push_back(TimelineRect{.x = x_of(from),
                                      .y = kBarTop + 1.5,
                                      .width = std::max(0.5, x_of(to) - x_of(from)),
                                      .height = kBarHeight - 3,
                                      .colour = kPauseColour,
                                      .opacity = kPauseOpacity,
                                      .css_class = "pause"});
    }
    // A tick sticks out 2 units on both sides of the bar, from 0.5 to 13.5, and so stays within
    // its row of 14.
    for (const double at : bar.attempts_s) {
        shapes.push_back(TimelineLine{.x1 = x_of(at),
                                      .y1 = kBarTop - 2,
                                      .x2 = x_of(at),
                                      .y2 = kBarTop + kBarHeight + 2,
                                      .colour = kPictureInk,
                                      .css_class = "attempt"});
    }
}

// The bars in drawing order: failures and warnings after the rest, so that
// a short one is never hidden under its neighbour.
std::vector<const TimelineBar*> drawing_order(const std::vector<const TimelineBar*>& bars) {
    // What comes later covers what came before, so the unmarked bars go first. The partition is
    // stable: within both halves the bars keep the order they came in. The pointers lead into the
    // Timeline, which has to outlive the result.
    std::vector<const TimelineBar*> ordered = bars;
    std::stable_partition(ordered.begin(), ordered.end(), [](const TimelineBar* b) { return !is_marked(b->verdict); });
    return ordered;
}

// One endpoint's row: its label, then its devices' bars one after the other.
TimelineLayout::Row endpoint_row(const CommissioningReport& report, const TimelineGroup& g, const TimeAxis& axis) {
    // The text is made visible before it is cut, so the limit counts what the reader sees: a
    // carriage return takes the four characters of "<CR>".
    TimelineLayout::Row row{
        kRowHeight,
        {TimelineText{
            .x = 4, .y = kRowHeight - 3, .text = cut_text(shown(g.endpoint), kEndpointCharacters), .bold = true}}};
    // A lone device is named; several on one endpoint are only counted, for example "3 devices",
    // since their names would not fit.
    const std::string names = g.devices.size() == 1
                                  ? cut_text(shown(report.devices[g.devices[0]].device.name), kLabelCharacters)
                                  : std::to_string(g.devices.size()) + " devices";
    row.shapes.push_back(TimelineText{.x = kNameLeft, .y = kRowHeight - 3, .text = names});
    // A group without bars had no check to draw; the words stand at the left end of the plot so
    // that the row does not look forgotten.
    if (g.bars.empty()) {
        row.shapes.push_back(
            TimelineText{.x = kPlotLeft + 2, .y = kRowHeight - 3, .text = "not run", .colour = kNotStartedColour});
    }
    std::vector<const TimelineBar*> bars;
    for (const TimelineBar& bar : g.bars) bars.push_back(&bar);
    // bar->device is a position in report.devices, not in the group's own list.
    for (const TimelineBar* bar : drawing_order(bars)) add_bar(row.shapes, report.devices[bar->device], *bar, axis);
    return row;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Every device's bar on one row, for a site too large for a row each.
TimelineLayout::Row every_device_row(const CommissioningReport& report, const Timeline& t, const TimeAxis& axis) {
    // Built from the same bars as the endpoint rows but without pauses and ticks, which would be
    // unreadable with so many devices on one line.
    TimelineLayout::Row row{kRowHeight,
                            {TimelineText{.x = 4,
                                          .y = kRowHeight - 3,
                                          .text = "All " + std::to_string(report.devices.size()) + " devices",
                                          .bold = true}}};
    // The bars of all groups are gathered before they are ordered. Checks on different endpoints
    // can overlap in time, so ordering group by group could leave a failure under a later group's
    // pass.
    std::vector<const TimelineBar*> bars;
    for (const TimelineGroup& g : t.groups) {
        for (const TimelineBar& bar : g.bars) bars.push_back(&bar);
    }
    for (const TimelineBar* bar : drawing_order(bars)) {
        add_bar(row.shapes, report.devices[bar->device], *bar, axis, false);
    }
    return row;
}

// The groups a large site's timeline shows, in file order, and what it
// says about them.
std::vector<size_t> shown_groups(const Timeline& t, std::string& note) {
    // Splits the groups into those that need attention and the others, fills the rows from both,
    // and puts the choice back into file order. Meant for more than kMaxTimelineRows groups;
    // timeline_layout shows smaller sites whole.
    std::vector<size_t> attention, others;
    for (size_t i = 0; i < t.groups.size(); ++i) {
        const auto& bars = t.groups[i].bars;
        // One such bar is enough for the whole group to count, however many of its other devices
        // passed.
        const bool marked = std::any_of(bars.begin(), bars.end(), [](const TimelineBar& b) {
            return is_marked(b.verdict) || b.verdict == Verdict::Cancelled;
        });
        (marked ? attention : others).push_back(i);
    }
    // The summed length of the group's bars, pauses included. A group that never ran sums to 0 and
    // so comes last among the others.
    const auto busy = [&](size_t g) {
        double s = 0;
        for (const TimelineBar& b : t.groups[g].bars) s += b.end_s - b.start_s;
        return s;
    };
    // Longest first; the stable sort leaves equally busy groups in file order, so the same report
    // gives the same choice.
    std::stable_sort(others.begin(), others.end(), [&](size_t a, size_t b) { return busy(a) > busy(b); });
    // With 300 groups of which 130 need attention, 110 of these are shown and 120 - 110 = 10 of
    // the others. With only 5 that need it, all 5 are shown and 115 others fill the rest.
    const size_t marked = std::min(attention.size(), kMaxTimelineRows - kLongestRows);
    const size_t longest = std::min(others.size(), kMaxTimelineRows - marked);
    std::vector<size_t> shown(attention.begin(), attention.begin() + static_cast<long>(marked));
    shown.insert(shown.end(), others.begin(), others.begin() + static_cast<long>(longest));
    // The entries are group positions, so sorting them by value restores file order after the sort
    // by length.
    std::sort(shown.begin(), shown.end());
    // Says "the first 110 of 130" when groups needing attention were left out and "the 5 of 5"
    // when all are there, so a reader can tell that failures are missing from the picture.
    note = "Shown: " + std::to_string(shown.size()) + " of " + std::to_string(t.groups.size()) +
           " addresses and ports, " + (marked < attention.size() ? "the first " : "the ") + std::to_string(marked) +
           " of " + std::to_string(attention.size()) + " with a failure, a warning or a cancelled check and the " +
           std::to_string(longest) + " busiest others, under a row of every device's bar; the device table lists " +
           "every device.";
    return shown;
}

// Lays out the whole timeline once, independent of how it is later divided into pictures.
// shown_note stays empty when every group has a row, which report_layout takes as the sign that
// there is nothing to add.
TimelineLayout timeline_layout(const CommissioningReport& report) {
    const Timeline t = timeline_of(report);
    const std::vector<double> ticks = timeline_ticks(t.span_s);
    // The last tick ends the axis, so the ticks must not be empty and the last must be above zero.
    const TimeAxis axis{ticks.back()};
    TimelineLayout layout;
    layout.title = "Timeline of the checks";
    for (double tick : ticks) layout.ticks.push_back({axis.x_of(tick), axis_text(tick)});
    if (t.groups.size() <= kMaxTimelineRows) {
        for (const auto& g : t.groups) layout.rows.push_back(endpoint_row(report, g, axis));
        return layout;
    }
    layout.rows.push_back(every_device_row(report, t, axis));
    for (size_t g : shown_groups(t, layout.shown_note)) layout.rows.push_back(endpoint_row(report, t.groups[g], axis));
    return layout;
}

// The shape moved down by `dy`.
TimelineShape moved(TimelineShape shape, double dy) {
    // Works on its own copy, so the layout's shapes stay at row coordinates and can be drawn again
    // at another height. A line has two ends to move; the other shapes are placed by one y.
    std::visit(
        [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, TimelineLine>) {
                s.y1 += dy;
                s.y2 += dy;
            } else {
                s.y += dy;
            }
        },
        shape);
    return shape;
}

// Only the lines of a fact are converted; its other members are passed on as report_facts gave
// them.
std::vector<ReportFact> visible_facts(const CommissioningReport& report) {
    std::vector<ReportFact> facts = report_facts(report);
    for (ReportFact& f : facts) {
        for (auto& line : f.lines) line = shown(line);
    }
    return facts;
}

// Zero counts are listed too, so the summary has the same five parts in the same order in every
// report. The commas are spans of their own without a colour, which keeps a verdict's colour off
// the punctuation.
std::vector<ReportSpan> count_spans(const CommissioningReport& report) {
    const ReportCounts c = report_counts(report);
    std::vector<ReportSpan> spans;
    for (const auto& [count, verdict] : {std::pair{c.passed, Verdict::Pass},
                                         {c.passed_with_warnings, Verdict::PassWithWarnings},
                                         {c.failed, Verdict::Fail},
                                         {c.cancelled, Verdict::Cancelled},
                                         {c.not_run, Verdict::NotRun}}) {
        if (!spans.empty()) spans.push_back(ReportSpan{.text = ", "});
        spans.push_back(
            {std::to_string(count) + " " + verdict_word(verdict), verdict_class(verdict), verdict_colour(verdict)});
    }
    return spans;
}

// The table's short form of the reason; why_of gives the fuller one for a device's section. The
// return after the switch serves a value that no case names.
std::string reason_of(const CheckRecord& r) {
    switch (r.verdict) {
        case Verdict::Pass: return {};
        case Verdict::PassWithWarnings: return shown(warning_words(r));
        case Verdict::Fail: return shown(r.reason);
        case Verdict::Cancelled: return "cancelled while running";
        case Verdict::NotRun: return "not run";
    }
    return {};
}

// The flags at the end go by position: right-aligned, monospace, then whole, which keeps a cell on
// one line. whole_column sets the last one.
ReportColumn column(const char* heading, const char* css_class = "", bool right_aligned = false, bool monospace = false,
                    bool whole = false) {
    return {heading, css_class, right_aligned, monospace, whole};
}
// A column whose cells are never broken across lines.
ReportColumn whole_column(const char* heading, const char* css_class = "", bool right_aligned = false,
                          bool monospace = false) {
    return {heading, css_class, right_aligned, monospace, true};
}
ReportCell cell(std::string text) { return ReportCell{.text = std::move(text)}; }

// Counted from 1, so position 0 becomes "device-1". The table's links and the sections' anchors
// both come from here, and using the position rather than the name means that no character in a
// name can break a link.
std::string anchor_of(size_t position) { return "device-" + std::to_string(position + 1); }

ReportTable device_table(const CommissioningReport& report) {
    // The headings and the cells of a row are matched by position alone: twelve of both, so a
    // column added here needs its cell at the same place below.
    ReportTable table{"devices",
                      {whole_column("Verdict", "verdict"), column("Name"), column("Sensor"), whole_column("Address"),
                       whole_column("Port"), whole_column("Edition"), whole_column("Start"),
                       whole_column("Serial number", "serial"), whole_column("Duration", "number", true),
                       whole_column("Tries", "number", true), column("Reason"), column("Notes")},
                      {}};
    for (size_t i = 0; i < report.devices.size(); ++i) {
        const DeviceResult& d = report.devices[i];
        const CheckRecord& r = d.record;
        // Must name the same verdicts for which report_layout makes sections; a further one here
        // would give a link that leads nowhere.
        const bool has_section = r.verdict == Verdict::Fail || r.verdict == Verdict::PassWithWarnings;
        // Duration and tries are left blank for a check that never started, so that a zero is not
        // taken for a measured value.
        table.rows.push_back({
            ReportCell{.text = verdict_word(r.verdict),
                       .css_class = verdict_class(r.verdict),
                       .lamp = verdict_colour(r.verdict)},
            ReportCell{.text = shown(d.device.name), .link = has_section ? "#" + anchor_of(i) : ""},
            cell(shown(r.selector_entry)),
            // where and when it was tested, as its record says
            cell(shown(tested_ip(r))),
            cell(shown(tested_port(r))),
            cell(edition_text(r.extended)),
            cell(start_words(report, r)),
            cell(shown(r.serial_number)),
            cell(r.started ? duration_words(r.duration) : ""),
            cell(r.started ? std::to_string(r.tries) : ""),
            cell(reason_of(r)),
            cell(shown(d.device.notes)),
        });
    }
    return table;
}

// Why a device failed, as the status line says it (what the link saw, else
// the report line that says why); a pass's warning lines. Only what a
// record keeps in its JSON form, so that the PDF, made from that, says the
// same as the HTML.
std::vector<std::string> why_of(const CheckRecord& r) {
    // Expects a failed check or a pass with warnings, the two device_sections is called with; any
    // other verdict would be worded as a failure.
    std::vector<std::string> why;
    if (r.verdict == Verdict::PassWithWarnings) {
        for (const auto& w : r.warnings) why.push_back(shown(w));
        return why;
    }
    // The failure line stands in when there is no reason. Its "Error: " is dropped because
    // "Failed: " is put in front: "Error: no reply" becomes "Failed: no reply".
    std::string_view reason = r.reason.empty() ? std::string_view(r.failure_line) : std::string_view(r.reason);
    if (reason.substr(0, 7) == "Error: ") reason.remove_prefix(7);
    why.push_back("Failed: " + shown(reason));
    return why;
}

// The sections of the devices with the verdict, in file order.
std::vector<DeviceSection> device_sections(const CommissioningReport& report, Verdict verdict) {
    // The loop counts over all devices, not just the matching ones, because the anchor has to be
    // the position the device table used.
    std::vector<DeviceSection> sections;
    for (size_t i = 0; i < report.devices.size(); ++i) {
        const DeviceResult& d = report.devices[i];
        const CheckRecord& r = d.record;
        if (r.verdict != verdict) continue;
        std::string lines;
        for (const auto& entry : r.entries) {
            for (const auto& line : entry_lines(entry)) lines += shown(line) + "\n";
        }
        // An empty block would look like a printing error, so a check without report lines says so
        // in words.
        sections.push_back({anchor_of(i), shown(d.device.name),
                            shown(r.selector_entry) + ", " + shown(endpoint_text(r)) + ", " + tries_words(r.tries) +
                                " in " + duration_words(r.duration),
                            why_of(r), lines.empty() ? "(no report lines)" : lines});
    }
    return sections;
}

// A reading's value as a number with up to 15 significant digits; "NAN",
// "INF" or "-INF" as the report writes a value that is not finite.
std::string reading_value_text(double v) {
    // Values that are not finite are handled first, as the number formatting would spell them its
    // own way. Fifteen digits keep what a double holds reliably without showing its rounding: 0.1
    // stays "0.1", where 17 digits would give 0.10000000000000001.
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    return number_text(v, 'g', 15);
}

ReportTable readings_table(const CommissioningReport& report) {
    ReportTable table{
        "readings",
        {column("Device"), column("Reading"), whole_column("Value", "number", true), whole_column("Unit")},
        {}};
    // One row per reading, the device's name repeated on all of them. Readings of a device that
    // did not pass are left out, even if its record holds some.
    for (const DeviceResult& d : report.devices) {
        if (!is_pass(d.record.verdict)) continue;
        for (const Reading& reading : d.record.readings) {
            // A copy, so that replacing the underscores ("air_temperature" becomes "air
            // temperature") leaves the record as it was.
            std::string name = reading.name;
            std::replace(name.begin(), name.end(), '_', ' ');
            table.rows.push_back({cell(shown(d.device.name)), cell(shown(name)),
                                  cell(reading_value_text(reading.value)), cell(shown(reading.unit))});
        }
    }
    return table;
}

constexpr size_t kTrafficBytesPerRow = 16;

TrafficSection traffic_section(const DeviceResult& d) {
    const CheckRecord& r = d.record;
    TrafficSection section{.name = shown(d.device.name)};
    // Tells apart a recorded check in which nothing was sent and one whose traffic was not kept.
    // The table stays without columns in both cases and the note takes its place.
    if (r.traffic.empty()) {
        section.note = r.traffic_recorded ? "No traffic." : "Traffic was not recorded.";
        return section;
    }
    section.table = {"traffic",
                     {whole_column("ms", "number", true), whole_column("Event"), whole_column("Address"),
                      whole_column("Hex", "hex", false, true), column("Text", "text", false, true)},
                     {}};
    for (const TrafficRecord& e : r.traffic) {
        std::vector<ReportCell> row = {cell(std::to_string(e.offset_ms)), cell(traffic_kind_name(e.kind)),
                                       cell(shown(e.endpoint))};
        // An event without bytes, such as a connection, still fills all five columns: the hex
        // stays empty and the message goes into the text column.
        if (e.data.empty()) {
            row.push_back(cell(""));
            row.push_back(cell(shown(e.message)));
            section.table.rows.push_back(std::move(row));
            continue;
        }
        // a line of at most kTrafficBytesPerRow bytes each, the hex as wide
        // on every line, so that hex and text line up
        for (size_t at = 0; at < e.data.size(); at += kTrafficBytesPerRow) {
            // substr stops at the end of the data, so 40 bytes give rows of 16, 16 and 8.
            const std::string part = e.data.substr(at, kTrafficBytesPerRow);
            // Later rows of one event leave time, event and address blank, which shows that they
            // belong together. The assignment is also needed because the previous row was moved
            // into the table.
            if (at > 0) row = {cell(""), cell(""), cell("")};
            row.push_back(cell(hex_text(part, ' ')));
            // Raw bytes need not be valid UTF-8, so they are converted before report_text, which
            // looks for UTF-8 sequences.
            row.push_back(cell(shown(latin1_to_utf8(part))));
            section.table.rows.push_back(std::move(row));
        }
    }
    if (r.traffic_truncated) section.cut_note = "More traffic went over the wire than is kept; the rest is cut.";
    return section;
}

}  // namespace

// A value that no case names gets the colour of a failure, so it cannot be mistaken for a pass.
// verdict_class falls back the same way.
const char* verdict_colour(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "#2e7d32";
        case Verdict::PassWithWarnings: return "#e08a00";  // amber
        case Verdict::Fail: return "#c62828";
        case Verdict::Cancelled: return "#555555";
        case Verdict::NotRun: return "#9e9e9e";
    }
    return "#c62828";
}

const char* verdict_class(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "passed";
        case Verdict::PassWithWarnings: return "passed-with-warnings";
        case Verdict::Fail: return "failed";
        case Verdict::Cancelled: return "cancelled";
        case Verdict::NotRun: return "not-run";
    }
    return "failed";
}

// Draws the axis and up to `count` rows from `first` on. A `first` past the end leaves just the
// axis.
TimelinePicture timeline_picture(const TimelineLayout& timeline, size_t first, size_t count) {
    first = std::min(first, timeline.rows.size());
    // The count is limited to the rows left before it is added, so a huge count cannot overflow.
    // With 121 rows, first = 100 and count = 50, the end is 100 + min(50, 21) = 121.
    const size_t end = first + std::min(count, timeline.rows.size() - first);
    TimelinePicture picture{timeline.title, kPictureWidth, kAxisHeight + 6, kFontSize, kPictureInk, {}};
    // The full height has to be known before the grid lines are made, since they run down to 4
    // units above the bottom. Forty rows of 14 give 32 + 560 = 592.
    for (size_t i = first; i < end; ++i) picture.height += timeline.rows[i].height;

    // the axis on top, a thin line down from each tick
    for (const auto& tick : timeline.ticks) {
        // The grid goes in before the rows, so that bars and labels cover it.
        picture.shapes.push_back(TimelineLine{
            .x1 = tick.x, .y1 = kAxisHeight - 6, .x2 = tick.x, .y2 = picture.height - 4, .colour = kGridColour});
        picture.shapes.push_back(
            TimelineText{.x = tick.x, .y = kAxisHeight - 10, .text = tick.label, .anchor = TextAnchor::Middle});
    }
    picture.shapes.push_back(TimelineLine{
        .x1 = kPlotLeft, .y1 = kAxisHeight - 4, .x2 = kPlotRight, .y2 = kAxisHeight - 4, .colour = kAxisColour});
    double y = kAxisHeight;
    for (size_t i = first; i < end; ++i) {
        for (const TimelineShape& shape : timeline.rows[i].shapes) picture.shapes.push_back(moved(shape, y));
        y += timeline.rows[i].height;
    }
    return picture;
}

// The axis alone, to stand above pictures from timeline_row_picture. An empty timeline_picture is
// 32 high with grid lines down to 28; both are brought to 26, so the lines meet those of the row
// below without a gap.
TimelinePicture timeline_axis_picture(const TimelineLayout& timeline) {
    TimelinePicture picture = timeline_picture(timeline, 0, 0);
    picture.height = kAxisHeight;
    for (TimelineShape& shape : picture.shapes) {
        if (auto* line = std::get_if<TimelineLine>(&shape); line != nullptr && line->colour == kGridColour)
            line->y2 = kAxisHeight;
    }
    return picture;
}

// One row without axis or tick labels. The grid runs over the full height so that stacked rows
// show unbroken lines, and the shapes need no moving because the row starts at 0. A row that does
// not exist gives a picture of height 0.
TimelinePicture timeline_row_picture(const TimelineLayout& timeline, size_t row) {
    TimelinePicture picture{timeline.title, kPictureWidth, 0, kFontSize, kPictureInk, {}};
    if (row >= timeline.rows.size()) return picture;
    picture.height = timeline.rows[row].height;
    for (const auto& tick : timeline.ticks) {
        picture.shapes.push_back(
            TimelineLine{.x1 = tick.x, .y1 = 0, .x2 = tick.x, .y2 = picture.height, .colour = kGridColour});
    }
    for (const TimelineShape& shape : timeline.rows[row].shapes) picture.shapes.push_back(shape);
    return picture;
}

ReportLayout report_layout(const CommissioningReport& report) {
    ReportLayout l;
    // Made visible once here; the document title and the page foot are built from this text, not
    // from the raw title.
    l.title = shown(report.title);
    l.kind = "Commissioning report";
    l.document_title = l.kind + ": " + l.title;
    l.generator = "sensortest " + shown(report.tool_version);
    l.page_foot = l.title + ", commissioning report of " + started_words(report);
    l.facts = visible_facts(report);

    l.summary_heading = "Summary";
    l.counts = count_spans(report);
    const size_t n = report.devices.size();
    l.summary_text = std::to_string(n) + (n == 1 ? " device" : " devices") + ", checked in " +
                     duration_words(report.wall_time) + " (wall time).";

    l.timeline_heading = "Timeline";
    l.timeline_text =
        "One bar per device from the start to the end of its check, grouped by the address and port it connects "
        "to; devices on one address and port wait for each other. A tick marks each connection attempt; the "
        "lighter parts of a bar are fixed pauses (after a failed try, or between polls). A failure or warning "
        "shows however short it was.";
    l.timeline = timeline_layout(report);
    // Only a timeline that leaves groups out has a note; it follows the general explanation in the
    // same paragraph.
    if (!l.timeline.shown_note.empty()) l.timeline_text += " " + l.timeline.shown_note;

    l.devices_heading = "Devices";
    l.devices = device_table(report);
    l.failed_heading = "Failed devices";
    l.failed = device_sections(report, Verdict::Fail);
    l.warned_heading = "Devices passed with warnings";
    l.warned = device_sections(report, Verdict::PassWithWarnings);
    l.readings_heading = "Readings";
    l.readings_text = "What each device that passed measured, as its report shows it.";
    l.readings = readings_table(report);

    l.signature_heading = "Signatures";
    l.signature_text =
        "The technician signs for the checks above, the site's owner or their representative for "
        "accepting the site as commissioned.";
    // The technician's name is filled in from the report; the empty values are left for signing.
    l.signatures = {{"Technician", shown(report.technician)}, {"Accepted for the site's owner", ""}, {"Date", ""}};

    l.with_traffic = report.with_traffic;
    l.traffic_heading = "Traffic";
    l.traffic_text =
        "Every connection, the bytes written and received (as hex and as text) and every disconnection, in "
        "milliseconds from the start of the device's check.";
    // Devices whose check never started have no traffic section. with_traffic is set all the same,
    // so a report in which nothing ran still counts as one with traffic.
    if (report.with_traffic) {
        for (const DeviceResult& d : report.devices) {
            if (d.record.started) l.traffic.push_back(traffic_section(d));
        }
    }
    return l;
}

// printable_text comes first; the control pictures in its result are then replaced by names in
// angle brackets. A picture character that was already in the text is named the same way.
std::string report_text(std::string_view text) {
    // The order is that of the code points from U+2400 on, because the third byte is the index:
    // U+240D ends in 8D, and 0x8D - 0x80 = 13 is "CR". The last entry, 33, belongs to A1.
    static constexpr const char* kNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",
                                             "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1",
                                             "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB",
                                             "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL"};
    const std::string visible = printable_text(text);
    std::string out;
    out.reserve(visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        // U+2400..U+2421 and U+2424 are E2 90 80..A1 and E2 90 A4
        const bool picture = i + 2 < visible.size() && visible[i] == '\xE2' && visible[i + 1] == '\x90';
        // Without the cast a signed char would make bytes from 0x80 on negative and no name would
        // be found.
        const auto last = picture ? static_cast<unsigned char>(visible[i + 2]) : 0u;
        if (picture && last >= 0x80 && last <= 0xA1) {
            out += std::string("<") + kNames[last - 0x80] + ">";
            i += 2;
        } else if (picture && last == 0xA4) {
            out += "<NL>";
            i += 2;
        } else {
            // Everything else is copied byte by byte, other characters that begin with E2 90
            // included. E2 can only start a UTF-8 character, so a match cannot begin inside
            // another one.
            out += visible[i];
        }
    }
    return out;
}

std::string page_words(int page, int pages) { return "page " + std::to_string(page) + " of " + std::to_string(pages); }

// Counts characters as a reader sees them, so a letter and its combining accent are one and are
// not parted. The result, ellipsis included, has at most `characters` of them, except that a limit
// of 0 still gives the ellipsis for text that is not empty.
std::string cut_text(std::string_view text, size_t characters) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, whole);
    qsizetype kept = 0;  // where the text is cut, leaving room for the ellipsis
    size_t seen = 0;
    for (qsizetype at = boundaries.toNextBoundary(); at != -1; at = boundaries.toNextBoundary()) {
        // Cuts once there is one character too many. With a limit of 5, "abcdefg" has kept = 4
        // from the fourth boundary and returns "abcd" and the ellipsis at the sixth; "abcde" ends
        // before that and comes back unchanged.
        if (++seen > characters) return (whole.left(kept) + QChar(0x2026)).toStdString();
        if (seen + 1 == characters) kept = at;
    }
    return std::string(text);
}

}  // namespace st
