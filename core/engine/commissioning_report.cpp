/*
 * Turns a finished site run into an HTML page with an inline SVG timeline, and into a JSON object
 * that can be read back. For the HTML, report_layout() settles words and structure first, and
 * HtmlWriter then streams them as markup to a device. The functions between the writer and the
 * JSON part derive what a report shows from its records: verdict counts, times in the report's own
 * zone, and a timeline in seconds from the start of the run. to_json() and report_from_json() are
 * a pair, and both leave the fields of a single check to the record's own JSON functions.
 */
#include "engine/commissioning_report.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common/text.h"
#include "common/visible_text.h"
#include "engine/report_files.h"
#include "engine/report_layout.h"
#include "system_time.h"

namespace st {

namespace {

using Clock = std::chrono::system_clock;

// Reads the bytes as UTF-8; invalid ones would turn into replacement characters, which is why
// to_json() sends typed texts through utf8_or_escaped() first.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// One decimal and a point whatever the locale, as SVG attributes need: 12.34 gives "12.3".
QString number(double v) { return QString::number(v, 'f', 1); }

// The cast comes before the division to keep the fraction: 1500 ms gives 1.5, not 1.
double seconds_of(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// A time in milliseconds from the epoch: the difference of two such never
// overflows, as one of the clock's own may.
std::chrono::milliseconds milliseconds_of(Clock::time_point t) {
    // Times from JSON may lie anywhere from 1678 to 2261, some 584 years apart, while a signed
    // 64-bit count of nanoseconds reaches only about 292 years. In milliseconds the same
    // difference fits easily.
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
}

// A bar for a device whose check ran and whose start is known (a device
// given up while running has no times).
bool has_bar(const CheckRecord& r) { return r.started && r.start != Clock::time_point{}; }

// Inline CSS for screen and A4 print, in the report's colours.
QString style_sheet() {
    namespace c = report_colour;
    // The arguments fill the placeholders by position, so a new colour takes the next number and
    // goes last in the list. A CSS percentage such as "100%;" is left alone because no digit
    // follows the sign. Keep the text free of angle brackets, ampersands and double quotes:
    // text_element() escapes them, and an HTML parser does not undo that inside a style element.
    return QString(R"(
body { font-family: DejaVu Sans, Liberation Sans, Arial, sans-serif; font-size: 10.5pt; color: %1;
       margin: 2em auto; max-width: 1100px; padding: 0 1em; }
h1 { font-size: 20pt; margin: 0 0 0.2em 0; }
h2 { font-size: 14pt; margin: 1.4em 0 0.5em 0; border-bottom: 1px solid %2; }
h3 { font-size: 11pt; margin: 1em 0 0.3em 0; }
.kind { color: %3; font-size: 11pt; margin: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid %4; padding: 2px 5px; text-align: left; vertical-align: top; }
th { background: %5; }
table.facts { width: auto; }
table.facts th { background: none; border: none; padding-right: 1.5em; }
table.facts td { border: none; white-space: pre-wrap; }
td.number, td.verdict { text-align: right; white-space: nowrap; }
td.verdict { text-align: left; }
td.whole { white-space: nowrap; }
table.signatures { margin-top: 1em; table-layout: fixed; }
table.signatures td, table.signatures th { border: none; width: 33%; padding: 0 1.5em 0 0; }
table.signatures td.sign { height: 3.5em; vertical-align: bottom; border-bottom: 1px solid %1; }
table.signatures th { background: none; font-weight: normal; color: %3; }
.lamp { display: inline-block; width: 0.85em; height: 0.85em; vertical-align: -0.1em; margin-right: 0.3em; }
.counts { font-size: 13pt; font-weight: bold; }
.passed { color: %6; } .failed { color: %7; } .cancelled { color: %8; }
.passed-with-warnings { color: %11; } .not-run { color: %12; }
p.why { margin: 0.2em 0; }
pre { font-family: DejaVu Sans Mono, Liberation Mono, monospace; font-size: 9pt; background: %9;
      border: 1px solid %10; padding: 0.5em; white-space: pre-wrap; word-break: break-all; }
svg.timeline { width: 100%; height: auto; }
td.hex, td.text { font-family: DejaVu Sans Mono, Liberation Mono, monospace; font-size: 8.5pt; }
td.text { word-break: break-all; }
a { color: inherit; }
@page { size: A4; margin: 15mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 9pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  h2 { break-after: avoid; }
  tr, .failed-device, .warned-device, table.signatures { break-inside: avoid; }
  thead { display: table-header-group; }
}
)")
        .arg(QString(c::kInk), QString(c::kRule), QString(c::kMuted), QString(c::kCellBorder), QString(c::kHeadingCell),
             QString(verdict_colour(Verdict::Pass)), QString(verdict_colour(Verdict::Fail)),
             QString(verdict_colour(Verdict::Cancelled)), QString(c::kLinesBackground), QString(c::kLinesBorder),
             QString(verdict_colour(Verdict::PassWithWarnings)), QString(verdict_colour(Verdict::NotRun)));
}

// Writes the report's layout as it is: every word, colour and shape comes
// from there; this adds the markup and the CSS classes the layout names.
class HtmlWriter {
public:
    // Keeps a reference to the layout and a pointer to the device, so both must outlive the
    // writer. A temporary layout will do as long as write() is called in the same statement.
    HtmlWriter(const ReportLayout& layout, QIODevice& out) : layout_(layout), xml_(&out) {}

    // False when the device refused bytes or a text could not be encoded.
    bool write() {
        // The doctype has to come first for browsers to use their standards mode, so no XML
        // declaration is written before it.
        xml_.writeDTD("<!DOCTYPE html>");
        xml_.writeStartElement("html");
        xml_.writeDefaultNamespace("http://www.w3.org/1999/xhtml");
        xml_.writeAttribute("lang", "en");
        head();
        xml_.writeStartElement("body");
        // what a reader needs first: the verdicts, then why each failure
        facts();
        summary();
        device_sections(layout_.failed_heading, layout_.failed, "failed-device");
        device_sections(layout_.warned_heading, layout_.warned, "warned-device");
        timeline();
        text_element("h2", qs(layout_.devices_heading));
        table(layout_.devices);
        readings();
        signatures();
        if (layout_.with_traffic) traffic();
        xml_.writeEndElement();  // body
        xml_.writeEndElement();  // html
        xml_.writeCharacters("\n");
        // The XML writer remembers a failure, so one check at the end covers all the writes above.
        return !xml_.hasError();
    }

private:
    // The class must be written before the text, because the writer accepts attributes only while
    // the start tag is still open. The text is escaped on the way out, so names and report lines
    // may hold markup characters.
    void text_element(const QString& name, const QString& text, const QString& css_class = {}) {
        xml_.writeStartElement(name);
        if (!css_class.isEmpty()) xml_.writeAttribute("class", css_class);
        // never an empty tag such as <td/>, which an HTML parser reads as an
        // opening tag only
        xml_.writeCharacters(text);
        xml_.writeEndElement();
    }

    void head() {
        xml_.writeStartElement("head");
        // An empty element stays open for attributes until the next thing is written, so each
        // attribute below belongs to the meta just before it, and no end element may follow.
        xml_.writeEmptyElement("meta");
        xml_.writeAttribute("charset", "utf-8");
        xml_.writeEmptyElement("meta");
        xml_.writeAttribute("name", "viewport");
        xml_.writeAttribute("content", "width=device-width, initial-scale=1");
        xml_.writeEmptyElement("meta");
        xml_.writeAttribute("name", "generator");
        xml_.writeAttribute("content", qs(layout_.generator));
        text_element("title", qs(layout_.document_title));
        text_element("style", style_sheet());
        xml_.writeEndElement();
    }

    void facts() {
        text_element("h1", qs(layout_.title));
        text_element("p", qs(layout_.kind), "kind");
        xml_.writeStartElement("table");
        xml_.writeAttribute("class", "facts");
        for (const ReportFact& f : layout_.facts) {
            QStringList lines;
            for (const auto& line : f.lines) lines << qs(line);
            xml_.writeStartElement("tr");
            text_element("th", f.label);
            // The line breaks survive because the style sheet gives these cells "white-space:
            // pre-wrap".
            text_element("td", lines.join('\n'));
            xml_.writeEndElement();
        }
        xml_.writeEndElement();
    }

    void summary() {
        text_element("h2", qs(layout_.summary_heading));
        xml_.writeStartElement("p");
        xml_.writeAttribute("class", "counts");
        for (const ReportSpan& span : layout_.counts) {
            // Text without a class stays bare between the coloured spans and takes the paragraph's
            // own style.
            if (span.css_class.empty())
                xml_.writeCharacters(qs(span.text));
            else
                text_element("span", qs(span.text), qs(span.css_class));
        }
        xml_.writeEndElement();
        text_element("p", qs(layout_.summary_text));
    }

    void timeline() {
        text_element("h2", qs(layout_.timeline_heading));
        text_element("p", qs(layout_.timeline_text));
        const TimelinePicture picture = timeline_picture(layout_.timeline);
        xml_.writeStartElement("svg");
        xml_.writeDefaultNamespace("http://www.w3.org/2000/svg");
        xml_.writeAttribute("class", "timeline");
        // The viewBox sets the coordinates the shapes are placed in; the style sheet then
        // stretches the picture to the page width. The width and height attributes keep the same
        // proportions where that style is not applied.
        xml_.writeAttribute("viewBox", QString("0 0 %1 %2").arg(picture.width).arg(number(picture.height)));
        xml_.writeAttribute("width", QString::number(picture.width));
        xml_.writeAttribute("height", number(picture.height));
        xml_.writeAttribute("font-family", "DejaVu Sans, Liberation Sans, Arial, sans-serif");
        xml_.writeAttribute("font-size", QString::number(picture.font_size));
        xml_.writeAttribute("fill", qs(picture.ink));
        xml_.writeAttribute("role", "img");
        text_element("title", qs(picture.title));
        // The type held by the shape picks the draw() overload, so a new kind of shape does not
        // compile until it has one. The order matters: in SVG, later shapes are painted over
        // earlier ones.
        for (const TimelineShape& shape : picture.shapes) std::visit([this](const auto& s) { draw(s); }, shape);
        xml_.writeEndElement();  // svg
    }

    // A shape's class, when it has one, and where it lies.
    void shape_attributes(const std::string& css_class, std::initializer_list<std::pair<const char*, double>> place) {
        // To be called right after the element is started, before any child or text closes its
        // start tag.
        if (!css_class.empty()) xml_.writeAttribute("class", qs(css_class));
        for (const auto& [name, value] : place) xml_.writeAttribute(name, number(value));
    }

    void draw(const TimelineRect& r) {
        // A tooltip is a title element inside the rect, so only a rect with a tooltip is opened as
        // an element with content.
        if (r.tooltip.empty())
            xml_.writeEmptyElement("rect");
        else
            xml_.writeStartElement("rect");
        shape_attributes(r.css_class, {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
        xml_.writeAttribute("fill", qs(r.colour));
        // Left out at 1, which is the SVG default. number() is not used here because one decimal
        // is too coarse: it would turn 0.04 into "0.0".
        if (r.opacity != 1) xml_.writeAttribute("fill-opacity", QString::number(r.opacity));
        // An empty element has no end tag to write; going on to writeEndElement() here would close
        // the surrounding svg instead.
        if (r.tooltip.empty()) return;
        text_element("title", qs(r.tooltip));
        xml_.writeEndElement();
    }

    void draw(const TimelineLine& l) {
        xml_.writeEmptyElement("line");
        shape_attributes(l.css_class, {{"x1", l.x1}, {"y1", l.y1}, {"x2", l.x2}, {"y2", l.y2}});
        xml_.writeAttribute("stroke", qs(l.colour));
        xml_.writeAttribute("stroke-width", QString::number(l.width));
    }

    void draw(const TimelineText& t) {
        xml_.writeStartElement("text");
        shape_attributes({}, {{"x", t.x}, {"y", t.y}});
        if (t.anchor == TextAnchor::Middle) xml_.writeAttribute("text-anchor", "middle");
        if (t.bold) xml_.writeAttribute("font-weight", "bold");
        // Without a colour of its own the text inherits the fill set on the svg element, the
        // picture's ink.
        if (!t.colour.empty()) xml_.writeAttribute("fill", qs(t.colour));
        xml_.writeCharacters(qs(t.text));
        xml_.writeEndElement();
    }

    // The circle spans 0.5 to 9.5 in a box of 10, so its edge is not cut off. It is hidden from
    // screen readers, as the cell's text follows it in words.
    void lamp(const std::string& colour) {
        xml_.writeStartElement("svg");
        xml_.writeDefaultNamespace("http://www.w3.org/2000/svg");
        xml_.writeAttribute("class", "lamp");
        xml_.writeAttribute("viewBox", "0 0 10 10");
        xml_.writeAttribute("aria-hidden", "true");
        xml_.writeEmptyElement("circle");
        xml_.writeAttribute("cx", "5");
        xml_.writeAttribute("cy", "5");
        xml_.writeAttribute("r", "4.5");
        xml_.writeAttribute("fill", qs(colour));
        xml_.writeEndElement();
    }

    // The classes add up in the order column, cell, "whole": a column class "number" and a cell
    // class "failed" give "number failed".
    void table_cell(const ReportColumn& column, const ReportCell& cell) {
        QStringList classes;
        for (const std::string* c : {&column.css_class, &cell.css_class}) {
            if (!c->empty()) classes << qs(*c);
        }
        if (column.whole) classes << "whole";
        // A cell of plain text needs no nested elements. The return only ends the method early;
        // both sides are void.
        if (cell.lamp.empty() && cell.link.empty()) return text_element("td", qs(cell.text), classes.join(' '));
        xml_.writeStartElement("td");
        if (!classes.isEmpty()) xml_.writeAttribute("class", classes.join(' '));
        if (!cell.lamp.empty()) lamp(cell.lamp);
        if (cell.link.empty()) {
            xml_.writeCharacters(qs(cell.text));
        } else {
            xml_.writeStartElement("a");
            xml_.writeAttribute("href", qs(cell.link));
            xml_.writeCharacters(qs(cell.text));
            xml_.writeEndElement();
        }
        xml_.writeEndElement();
    }

    void table(const ReportTable& t) {
        xml_.writeStartElement("table");
        xml_.writeAttribute("class", qs(t.css_class));
        // The heading row sits in a thead so that the print style can repeat it at the top of each
        // page.
        xml_.writeStartElement("thead");
        xml_.writeStartElement("tr");
        for (const ReportColumn& column : t.columns) text_element("th", qs(column.heading));
        xml_.writeEndElement();
        xml_.writeEndElement();
        xml_.writeStartElement("tbody");
        for (const auto& row : t.rows) {
            xml_.writeStartElement("tr");
            // Bounded by both lengths: a short row simply ends early, and cells beyond the last
            // column are dropped, since they have no column to take their class from.
            for (size_t i = 0; i < row.size() && i < t.columns.size(); ++i) table_cell(t.columns[i], row[i]);
            xml_.writeEndElement();
        }
        xml_.writeEndElement();
        xml_.writeEndElement();
    }

    void device_sections(const std::string& heading, const std::vector<DeviceSection>& sections,
                         const QString& css_class) {
        // With no sections nothing is written at all, so a run without failures shows no empty
        // heading.
        if (!sections.empty()) text_element("h2", qs(heading));
        for (const DeviceSection& f : sections) {
            xml_.writeStartElement("div");
            xml_.writeAttribute("class", css_class);
            // The anchor becomes the element's id, so a link to "#" and the anchor jumps to this
            // section. Anchors must therefore differ across both lists of sections.
            xml_.writeAttribute("id", qs(f.anchor));
            text_element("h3", qs(f.name));
            text_element("p", qs(f.summary));
            for (const auto& line : f.why) text_element("p", qs(line), "why");
            text_element("pre", qs(f.lines), "report");
            xml_.writeEndElement();
        }
    }

    void signatures() {
        text_element("h2", qs(layout_.signature_heading));
        text_element("p", qs(layout_.signature_text));
        xml_.writeStartElement("table");
        xml_.writeAttribute("class", "signatures");
        xml_.writeStartElement("tr");
        // The first row is empty space to sign in; its bottom border is the line to sign on. The
        // labels and the names already filled in follow in rows of their own, so the columns line
        // up.
        for (size_t i = 0; i < layout_.signatures.size(); ++i) text_element("td", "", "sign");
        xml_.writeEndElement();
        xml_.writeStartElement("tr");
        for (const SignatureField& f : layout_.signatures) text_element("th", qs(f.label));
        xml_.writeEndElement();
        xml_.writeStartElement("tr");
        for (const SignatureField& f : layout_.signatures) text_element("td", qs(f.filled), "signed-name");
        xml_.writeEndElement();
        xml_.writeEndElement();
    }

    void readings() {
        // Leaves out heading and text too when no device gave a reading.
        if (layout_.readings.rows.empty()) return;
        text_element("h2", qs(layout_.readings_heading));
        text_element("p", qs(layout_.readings_text));
        table(layout_.readings);
    }

    void traffic() {
        text_element("h2", qs(layout_.traffic_heading));
        text_element("p", qs(layout_.traffic_text));
        for (const TrafficSection& s : layout_.traffic) {
            text_element("h3", qs(s.name));
            // A note stands in place of the table, while a cut_note is added below a table that is
            // there.
            if (!s.note.empty()) {
                text_element("p", qs(s.note));
                continue;
            }
            table(s.table);
            if (!s.cut_note.empty()) text_element("p", qs(s.cut_note));
        }
    }

    const ReportLayout& layout_;
    QXmlStreamWriter xml_;
};

}  // namespace

// The switch has no default, so compilers can warn when a new verdict lacks a word. A value
// outside the enum falls through to "failed" and never reads as a pass.
const char* verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "passed";
        case Verdict::PassWithWarnings: return "passed with warnings";
        case Verdict::Fail: return "failed";
        case Verdict::Cancelled: return "cancelled";
        case Verdict::NotRun: return "not run";
    }
    return "failed";
}

// The limit is 950 ms because from there on rounding to tenths gives at least 1.0 s: 949 gives
// "949 ms", 950 gives "1.0 s". A negative duration shows as "0 ms".
std::string duration_words(std::chrono::milliseconds duration) {
    // milliseconds while they matter (the quick kinds take a few), tenths of
    // seconds after that
    if (duration < std::chrono::milliseconds(950))
        return std::to_string(std::max<long long>(duration.count(), 0)) + " ms";
    // rounded to tenths without adding first, which the longest would overflow
    const long long tenths = duration.count() / 100 + (duration.count() % 100 >= 50 ? 1 : 0);
    const auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    // Chosen after rounding, so "60.0 s" cannot appear: 59950 ms is 600 tenths and gives "1 min
    // 00.0 s".
    if (tenths < 600) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    // For 83456 ms there are 835 tenths: one minute and a rest of 235, which gives "1 min 23.5 s".
    const long long rest = tenths % 600;
    return std::to_string(tenths / 600) + " min " + two(rest / 10) + "." + std::to_string(rest % 10) + " s";
}

std::string started_words(const CommissioningReport& report) {
    QTimeZone zone(QByteArray::fromStdString(report.time_zone));
    // A zone id this machine does not know falls back to UTC, and the text then says UTC, so the
    // time shown still matches its label.
    if (!zone.isValid()) zone = QTimeZone(QTimeZone::utc());
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(report.started.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    const QString clock = local.toString("yyyy-MM-dd HH:mm:ss");
    const int offset = local.offsetFromUtc();
    const QString abbreviation = sys::zone_abbreviation(zone, local);
    // A zero offset alone is not enough: a zone that is only at zero in winter, abbreviated "GMT",
    // goes on to get its name and "(UTC+00:00)".
    if (offset == 0 && (abbreviation == "UTC" || zone.id() == "UTC" || zone.id() == "Etc/UTC")) {
        return (clock + " UTC").toStdString();
    }
    // The sign is taken off first and written separately, otherwise both hours and minutes would
    // carry it. An offset of -12600 seconds gives 210 minutes and "UTC-03:30".
    const int minutes = std::abs(offset) / 60;
    const QString utc = QString("UTC%1%2:%3")
                            .arg(offset < 0 ? '-' : '+')
                            .arg(minutes / 60, 2, 10, QChar('0'))
                            .arg(minutes % 60, 2, 10, QChar('0'));
    // zones without a name of their own give "+03" or the offset again
    if (abbreviation.isEmpty() || abbreviation.startsWith('+') || abbreviation.startsWith('-') ||
        abbreviation.startsWith("UTC")) {
        return (clock + " " + utc).toStdString();
    }
    // For example "2024-05-17 10:09:10 CEST (UTC+02:00)": the offset settles which zone an
    // ambiguous abbreviation means.
    return (clock + " " + abbreviation + " (" + utc + ")").toStdString();
}

// Empty for a device that never ran.
std::string start_words(const CommissioningReport& report, const CheckRecord& record) {
    if (!record.started) return {};
    QTimeZone zone(QByteArray::fromStdString(report.time_zone));
    if (!zone.isValid()) zone = QTimeZone(QTimeZone::utc());
    const auto local = [&zone](std::chrono::system_clock::time_point t) {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), zone);
    };
    const QDateTime start = local(record.start);
    // Both days are taken in the report's zone. In a run begun at 23:50, a check at 00:05 is shown
    // with its date, as the bare time would seem to lie before the start.
    const bool same_day = start.date() == local(report.started).date();
    return start.toString(same_day ? "HH:mm:ss" : "yyyy-MM-dd HH:mm:ss").toStdString();
}

// Title, date and tool are listed whatever they hold; the other facts are left out when empty, so
// the report has no blank rows.
std::vector<ReportFact> report_facts(const CommissioningReport& report) {
    std::vector<ReportFact> facts = {
        {"Site", {report.title}},
    };
    if (!report.location.empty()) facts.push_back({"Location", {report.location}});
    if (!report.work_order.empty()) facts.push_back({"Work order", {report.work_order}});
    facts.push_back({"Date", {started_words(report)}});
    facts.push_back({"Tool", {"sensortest " + report.tool_version}});
    if (!report.technician.empty()) facts.push_back({"Technician", {report.technician}});
    if (!report.notes.empty()) facts.push_back({"Notes", entry_lines(report.notes)});
    return facts;
}

std::string local_time_zone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // The id is tried out first, so that a report does not store a zone that Qt itself could not
    // load.
    return !id.isEmpty() && QTimeZone(id).isValid() ? id.toStdString() : std::string("UTC");
}

ReportCounts report_counts(const CommissioningReport& report) {
    ReportCounts c;
    for (const DeviceResult& d : report.devices) {
        switch (d.record.verdict) {
            case Verdict::Pass: ++c.passed; break;
            case Verdict::PassWithWarnings: ++c.passed_with_warnings; break;
            case Verdict::Fail: ++c.failed; break;
            case Verdict::Cancelled: ++c.cancelled; break;
            case Verdict::NotRun: ++c.not_run; break;
        }
    }
    return c;
}

Timeline timeline_of(const CommissioningReport& report) {
    Timeline t;
    // The wall time is only the least span; bars that end later widen it below.
    t.span_s = seconds_of(report.wall_time);
    std::unordered_map<std::string, size_t> group_of;  // endpoint -> position in t.groups
    for (size_t i = 0; i < report.devices.size(); ++i) {
        const DeviceResult& d = report.devices[i];
        // a device under the endpoint its check contacted
        const std::string endpoint = d.record.contacted ? d.record.contacted->text() : endpoint_of(d.device);
        // The position offered is the one a new group would get. For the endpoints A, B, A it
        // gives 0, 1 and 0 again: emplace() keeps the first entry, so groups stay in the order of
        // their first device.
        const auto [known, added] = group_of.emplace(endpoint, t.groups.size());
        if (added) t.groups.push_back(TimelineGroup{endpoint, {}, {}});
        // Taken only after the push_back() above, which may move the groups in memory, and used
        // only within this round.
        TimelineGroup* group = &t.groups[known->second];
        group->devices.push_back(i);
        // The device stays listed in its group even when there is no bar to draw for it.
        if (!has_bar(d.record)) continue;
        TimelineBar bar;
        bar.device = i;
        // Never before the start of the axis, even if the system clock was set back during the
        // run.
        bar.start_s = std::max(0.0, seconds_of(milliseconds_of(d.record.start) - milliseconds_of(report.started)));
        // The end comes from the measured duration, not from record.end, so a clock change during
        // the check does not stretch or shrink the bar.
        bar.end_s = bar.start_s + seconds_of(d.record.duration);
        bar.verdict = d.record.verdict;
        // within the bar, whatever the clocks made of the offsets
        const auto on_bar = [&](long long offset_ms) {
            return std::clamp(bar.start_s + seconds_of(std::chrono::milliseconds(offset_ms)), bar.start_s, bar.end_s);
        };
        for (const long long at : d.record.attempts_ms) bar.attempts_s.push_back(on_bar(at));
        for (const PauseSpan& p : d.record.pauses_ms) bar.pauses_s.emplace_back(on_bar(p.from_ms), on_bar(p.to_ms));
        t.span_s = std::max(t.span_s, bar.end_s);
        group->bars.push_back(bar);
    }
    return t;
}

std::vector<double> timeline_ticks(double span_s) {
    // A zero or negative span is drawn as one second, since the logarithm below needs a positive
    // number.
    const double span = span_s > 0 ? span_s : 1.0;
    // Starts from the power of ten at or below a tenth of the span, then takes the first factor
    // that needs at most ten steps. For 47 s the step starts at 1; factors 1 and 2 give 47 and
    // 23.5 steps, 5 gives 9.4, so the ticks run 0, 5, up to 50. The factor 10 always fits.
    double step = std::pow(10.0, std::floor(std::log10(span / 10)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * factor) <= 10) {
            step *= factor;
            break;
        }
    }
    std::vector<double> ticks;
    for (int n = 0;; ++n) {
        // multiples computed, not summed, so 0.3 stays 0.3
        const double tick = n * step;
        ticks.push_back(tick);
        // The last tick lies at or beyond the span, so the bars end within the axis. The small
        // tolerance keeps a rounding error from adding one more tick when the span is a multiple
        // of the step.
        if (tick >= span - step * 1e-9) break;
    }
    return ticks;
}

bool write_commissioning_html(const CommissioningReport& report, QIODevice& out, std::string& error) {
    if (HtmlWriter(report_layout(report), out).write()) return true;
    // a device that never set its error says what a fresh one says
    const QString why = out.errorString();
    error = "the HTML could not be written";
    // Qt's default error text may be translated, so it is compared with that of a fresh buffer and
    // not with a fixed wording.
    if (why != QBuffer().errorString()) error += ": " + visible_text(why.toStdString(), Tabs::Show);
    return false;
}

bool write_commissioning_html(const CommissioningReport& report, const std::string& path, std::string& error) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The whole page is built in memory first, so a failure here leaves a file already at the path
    // untouched.
    if (!write_commissioning_html(report, buffer, error)) {
        error = visible_text(path, Tabs::Show) + ": " + error;
        return false;
    }
    return replace_file(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), error);
}

QJsonObject to_json(const CommissioningReport& report) {
    QJsonObject o;
    // The version of the report's own form, separate from kRecordSchema, which counts for the
    // records.
    o["schema"] = 1;
    // bytes that are not UTF-8 (a title typed in another encoding) as the
    // HTML shows them, so the PDF made from this shows them the same
    o["title"] = qs(utf8_or_escaped(report.title));
    o["technician"] = qs(utf8_or_escaped(report.technician));
    o["notes"] = qs(utf8_or_escaped(report.notes));
    o["location"] = qs(utf8_or_escaped(report.location));
    o["work_order"] = qs(utf8_or_escaped(report.work_order));
    o["tool_version"] = qs(utf8_or_escaped(report.tool_version));
    // Stored in UTC with the zone id beside it, so a reader can work out the same local time
    // again.
    o["started"] = qs(iso8601_utc(report.started));
    o["time_zone"] = qs(report.time_zone);
    o["wall_time_ms"] = static_cast<qint64>(report.wall_time.count());
    o["with_traffic"] = report.with_traffic;
    QJsonArray devices;
    for (const DeviceResult& d : report.devices) {
        // The record's fields and the device's own share one flat object. A record field called
        // "name", "line" or "notes" would be overwritten by the lines below.
        QJsonObject device = to_json(d.record);
        device["name"] = qs(utf8_or_escaped(d.device.name));
        device["line"] = d.device.line;
        device["notes"] = qs(utf8_or_escaped(d.device.notes));
        devices.append(device);
    }
    o["devices"] = devices;
    return o;
}

std::optional<CommissioningReport> report_from_json(const QJsonObject& object, std::string& error) {
    // Sets the reason and gives the empty result in one step. One bad field rejects the whole
    // report, so a caller never gets half of it.
    const auto fail = [&](const std::string& why) {
        error = why;
        return std::nullopt;
    };
    // Checked before the conversions below, because toString() quietly gives an empty text for a
    // wrong type. A missing key fails here as well, with the same message.
    for (const char* key : {"title", "technician", "notes", "tool_version", "started", "time_zone"}) {
        if (!object[key].isString()) return fail(std::string("\"") + key + "\" is not a text");
    }
    if (!object["wall_time_ms"].isDouble()) return fail("\"wall_time_ms\" is not a number");
    if (!object["devices"].isArray()) return fail("\"devices\" is not a list");
    CommissioningReport r;
    r.title = object["title"].toString().toStdString();
    r.technician = object["technician"].toString().toStdString();
    r.notes = object["notes"].toString().toStdString();
    // older reports have neither
    for (const char* key : {"location", "work_order"}) {
        // Only a wrong type is refused; a missing key becomes an empty text, which report_facts()
        // then leaves out.
        if (object.contains(key) && !object[key].isString()) return fail(std::string("\"") + key + "\" is not a text");
    }
    r.location = object["location"].toString().toStdString();
    r.work_order = object["work_order"].toString().toStdString();
    r.tool_version = object["tool_version"].toString().toStdString();
    const auto started = time_from_iso8601(object["started"].toString());
    if (!started) return fail("\"started\" is not " + date_and_time_words());
    r.started = *started;
    r.time_zone = object["time_zone"].toString().toStdString();
    // toInteger() gives 0 for a number that is not whole; the timeline then takes its span from
    // the bars alone.
    r.wall_time = std::chrono::milliseconds(object["wall_time_ms"].toInteger());
    // A missing or wrongly typed value counts as false.
    r.with_traffic = object["with_traffic"].toBool();
    const QJsonArray devices = object["devices"].toArray();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // Counted from 1 for people: the first entry is "device 1".
        const std::string where = "device " + std::to_string(i + 1) + ": ";
        if (!devices[i].isObject()) return fail(where + "not an object");
        const QJsonObject o = devices[i].toObject();
        if (!o["name"].isString()) return fail(where + "\"name\" is not a text");
        std::string why;
        auto record = record_from_json(o, why);
        if (!record) return fail(where + why);
        DeviceResult d;
        d.device.name = o["name"].toString().toStdString();
        // Unlike the name, the line and the notes are optional: they become 0 and an empty text
        // when missing.
        d.device.line = o["line"].toInt();
        d.device.notes = o["notes"].toString().toStdString();
        // The JSON holds these settings once, as part of the record, so the device gets them back
        // from there.
        d.device.kind = record->kind;
        d.device.ip = record->ip_text;
        d.device.port = record->port_text;
        d.device.extended = record->extended;
        // Moved only now, as the lines above still read from the record.
        d.record = std::move(*record);
        r.devices.push_back(std::move(d));
    }
    return r;
}

}  // namespace st
