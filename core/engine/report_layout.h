#pragma once
// The commissioning report as it is presented, decided once for both of its
// forms: every heading and text, the cells of its tables, its colours, and
// the timeline laid out as shapes. The HTML writer and the PDF painter only
// put this on their medium (the HTML with CSS classes named here, the PDF
// scaled to its page); neither adds a word, a colour or a shape of its own.
//
// Texts from a device or a file are already made visible (report_text()
// below, one rule for both forms), not escaped: each form escapes for its
// own markup. The PDF alone also spells what its embedded fonts cannot draw
// (an emoji as "U+1F680"), which a browser draws with fonts of its own.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/commissioning_report.h"

namespace st {

// The report's colours, "#rrggbb".
namespace report_colour {
inline constexpr const char* kInk = "#111111";              // the text
inline constexpr const char* kMuted = "#555555";            // the kind of document, each page's foot
inline constexpr const char* kRule = "#999999";             // under a section's heading
inline constexpr const char* kCellBorder = "#bbbbbb";       // the tables' lines
inline constexpr const char* kHeadingCell = "#eeeeee";      // behind a column's heading
inline constexpr const char* kLinesBackground = "#f6f6f6";  // behind a device's report lines
inline constexpr const char* kLinesBorder = "#dddddd";
}  // namespace report_colour
// The lamp's colour of a verdict, also its bar's and its count's.
const char* verdict_colour(Verdict verdict);
// The CSS class of a verdict's words: "passed", "passed-with-warnings",
// "failed", "cancelled", "not-run".
const char* verdict_class(Verdict verdict);

// A piece of running text; the class and colour, when given, set it apart.
struct ReportSpan {
    std::string text{};
    std::string css_class{};
    std::string colour{};
};

struct ReportColumn {
    std::string heading{};
    std::string css_class{};  // of each cell of the column; may be empty
    bool right_aligned = false;
    bool monospace = false;
    // an address, a number, a verdict: never broken across lines (the
    // other columns wrap between words)
    bool whole = false;
};
struct ReportCell {
    std::string text{};
    std::string css_class{};  // besides the column's; may be empty
    std::string lamp{};       // the colour of a lamp before the text; empty: none
    std::string link{};       // "#device-2": the text leads there; empty: nowhere
};
struct ReportTable {
    std::string css_class{};
    std::vector<ReportColumn> columns{};
    std::vector<std::vector<ReportCell>> rows{};  // one cell per column
};

// The timeline's shapes, in the picture's units (y grows downwards).
enum class TextAnchor { Start, Middle };
struct TimelineRect {
    double x = 0, y = 0, width = 0, height = 0;
    std::string colour{};
    double opacity = 1;
    std::string css_class{};  // may be empty
    std::string tooltip{};    // may be empty
};
struct TimelineLine {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string colour{};
    double width = 1;
    std::string css_class{};  // may be empty
};
struct TimelineText {
    double x = 0, y = 0;  // y: the baseline
    std::string text{};
    TextAnchor anchor = TextAnchor::Start;
    bool bold = false;
    std::string colour{};  // empty: the picture's ink
};
using TimelineShape = std::variant<TimelineRect, TimelineLine, TimelineText>;

// A drawing of some of the timeline's rows under their own axis.
struct TimelinePicture {
    std::string title{};
    double width = 0, height = 0;
    double font_size = 0;
    std::string ink{};
    std::vector<TimelineShape> shapes{};  // in drawing order
};

// The timeline laid out: the axis's ticks, and one row per endpoint with
// its devices' bars one after the other (the rows' shapes measured from the
// row's top). A large site shows only some endpoints (`shown_note` says
// which) under a row of every device's bar at once.
struct TimelineLayout {
    struct Tick {
        double x = 0;
        std::string label{};
    };
    struct Row {
        double height = 0;
        std::vector<TimelineShape> shapes{};
    };
    std::string title{};
    std::vector<Tick> ticks{};
    std::vector<Row> rows{};
    std::string shown_note{};  // empty: every endpoint has its row
};
// Rows [first, first + count) of the timeline under an axis of their own;
// every row from the default.
TimelinePicture timeline_picture(const TimelineLayout& timeline, size_t first = 0, size_t count = SIZE_MAX);
// The same in pieces a printed page flows: the axis alone, repeated at the
// top of each page the timeline runs over, and one row with its part of the
// lines down from the ticks.
TimelinePicture timeline_axis_picture(const TimelineLayout& timeline);
TimelinePicture timeline_row_picture(const TimelineLayout& timeline, size_t row);
// The least width of a failed or warned device's bar in the picture's units,
// so that a failure of a few milliseconds in a run of minutes still shows.
inline constexpr double kTimelineMarkWidth = 4;

// A device that failed or passed with warnings: why first, then its report.
struct DeviceSection {
    std::string anchor{};   // "device-2", where the device table's link leads
    std::string name{};     // the section's heading
    std::string summary{};  // "light sensor, 10.0.0.22:9000, 3 tries in 12.0 s"
    // What the status line says, before the report lines: a failure's
    // reason ("Failed: connection refused by 10.0.0.22:9000"), or a pass's
    // warning lines.
    std::vector<std::string> why{};
    std::string lines{};  // the report lines, each ending in a line break
};
struct TrafficSection {
    std::string name{};      // the section's heading
    std::string note{};      // instead of the table, when there is no traffic to show
    ReportTable table{};     // the events
    std::string cut_note{};  // after the table, when not all traffic was kept
};

// Where the technician and the site's owner sign: a label, a name already
// known (or nothing), and a line to sign on.
struct SignatureField {
    std::string label{};
    std::string filled{};
};

struct ReportLayout {
    std::string title{};           // the site's name, the document's heading
    std::string kind{};            // "Commissioning report", under it
    std::string document_title{};  // "Commissioning report: North field"
    std::string generator{};       // "sensortest 1.0.1"
    std::string page_foot{};       // "North field, commissioning report of 2026-05-17 ..."
    std::vector<ReportFact> facts{};

    std::string summary_heading{};
    // "2 passed, 1 passed with warnings, 1 failed, 0 cancelled, 0 not run",
    // each count in its verdict's colour
    std::vector<ReportSpan> counts{};
    std::string summary_text{};

    std::string timeline_heading{};
    std::string timeline_text{};
    TimelineLayout timeline{};

    std::string devices_heading{};
    ReportTable devices{};

    std::string failed_heading{};  // shown only with failed devices
    std::vector<DeviceSection> failed{};
    std::string warned_heading{};  // shown only with devices that passed with warnings
    std::vector<DeviceSection> warned{};

    // The readings of the devices that passed, one row each (device,
    // reading, value, unit); shown only when there are any.
    std::string readings_heading{};
    std::string readings_text{};
    ReportTable readings{};

    std::string signature_heading{};
    std::string signature_text{};
    std::vector<SignatureField> signatures{};

    bool with_traffic = false;
    std::string traffic_heading{};
    std::string traffic_text{};
    std::vector<TrafficSection> traffic{};
};
ReportLayout report_layout(const CommissioningReport& report);

// Text made visible for a printed page or a browser: printable_text() of
// visible_text.h, and the control pictures (which no font of the report
// has and which would be read for the controls themselves) spelled as the
// control's name, "<ESC>", "<CR>", "<DEL>".
std::string report_text(std::string_view text);

// "page 2 of 7", at each printed page's foot.
std::string page_words(int page, int pages);

// `text` (UTF-8) cut to at most `characters` characters as a reader counts
// them (a letter with its marks, an emoji with its modifiers is one), ending
// in "…" when cut; never inside a character.
std::string cut_text(std::string_view text, size_t characters);

}  // namespace st
