#include "engine/commissioning_report.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/text.h"
#include "common/visible_text.h"

namespace st {

namespace {

using Clock = std::chrono::system_clock;

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Text from a device or a file: made visible, then escaped by the writer.
QString shown(std::string_view text) { return QString::fromStdString(visible_text(text, Tabs::Show)); }

double seconds_of(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

QString duration_text(std::chrono::milliseconds ms) { return QString::fromStdString(duration_words(ms)); }

QString axis_text(double seconds) { return QString::number(seconds, 'g', 6) + " s"; }

// The lamp colours, also the timeline's bars.
const char* verdict_colour(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "#2e7d32";
        case Verdict::Fail: return "#c62828";
        case Verdict::Cancelled: return "#555555";
    }
    return "#c62828";
}

// A bar for a device whose check ran and whose start is known (a device
// given up while running has no times).
bool has_bar(const CheckRecord& r) { return r.started && r.start != Clock::time_point{}; }

QString reason_of(const CheckRecord& r) {
    switch (r.verdict) {
        case Verdict::Pass: return {};
        case Verdict::Fail: return shown(r.reason);
        case Verdict::Cancelled: return r.started ? "cancelled while running" : "cancelled before its turn";
    }
    return {};
}

// The SVG's geometry, in its own units (the view box scales it to the page).
constexpr double kSvgWidth = 960;
constexpr double kLabelWidth = 220;
constexpr double kPlotLeft = kLabelWidth + 10;
constexpr double kPlotRight = kSvgWidth - 20;
constexpr double kAxisHeight = 26;
constexpr double kGroupHeight = 20;
constexpr double kRowHeight = 15;
constexpr double kBarHeight = 10;
constexpr size_t kLabelCharacters = 34;

QString number(double v) { return QString::number(v, 'f', 1); }

// A name cut to fit the label column.
QString label_text(const std::string& name) {
    QString text = shown(name);
    if (text.size() > static_cast<qsizetype>(kLabelCharacters)) text = text.left(kLabelCharacters - 1) + QChar(0x2026);
    return text;
}

class HtmlWriter {
public:
    HtmlWriter(const CommissioningReport& report, QByteArray& out) : report_(report), xml_(&out) {}

    void write() {
        xml_.writeDTD("<!DOCTYPE html>");
        xml_.writeStartElement("html");
        xml_.writeDefaultNamespace("http://www.w3.org/1999/xhtml");
        xml_.writeAttribute("lang", "en");
        head();
        xml_.writeStartElement("body");
        facts();
        summary();
        timeline();
        device_table();
        failed_devices();
        if (report_.with_traffic) traffic();
        xml_.writeEndElement();  // body
        xml_.writeEndElement();  // html
        xml_.writeCharacters("\n");
    }

private:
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
        xml_.writeEmptyElement("meta");
        xml_.writeAttribute("charset", "utf-8");
        xml_.writeEmptyElement("meta");
        xml_.writeAttribute("name", "viewport");
        xml_.writeAttribute("content", "width=device-width, initial-scale=1");
        xml_.writeEmptyElement("meta");
        xml_.writeAttribute("name", "generator");
        xml_.writeAttribute("content", "sensortest " + shown(report_.tool_version));
        text_element("title", "Commissioning report: " + shown(report_.title));
        text_element("style", R"(
body { font-family: DejaVu Sans, Liberation Sans, Arial, sans-serif; font-size: 10.5pt; color: #111;
       margin: 2em auto; max-width: 1100px; padding: 0 1em; }
h1 { font-size: 20pt; margin: 0 0 0.2em 0; }
h2 { font-size: 14pt; margin: 1.4em 0 0.5em 0; border-bottom: 1px solid #999; }
h3 { font-size: 11pt; margin: 1em 0 0.3em 0; }
.kind { color: #555; font-size: 11pt; margin: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #bbb; padding: 2px 5px; text-align: left; vertical-align: top; }
th { background: #eee; }
table.facts { width: auto; }
table.facts th { background: none; border: none; padding-right: 1.5em; }
table.facts td { border: none; white-space: pre-wrap; }
td.number, td.verdict { text-align: right; white-space: nowrap; }
td.verdict { text-align: left; }
.lamp { display: inline-block; width: 0.85em; height: 0.85em; vertical-align: -0.1em; margin-right: 0.3em; }
.counts { font-size: 13pt; font-weight: bold; }
.passed { color: #2e7d32; } .failed { color: #c62828; } .cancelled { color: #555; }
pre { font-family: DejaVu Sans Mono, Liberation Mono, monospace; font-size: 9pt; background: #f6f6f6;
      border: 1px solid #ddd; padding: 0.5em; white-space: pre-wrap; word-break: break-all; }
svg.timeline { width: 100%; height: auto; }
td.hex, td.text { font-family: DejaVu Sans Mono, Liberation Mono, monospace; font-size: 8.5pt;
                  word-break: break-all; }
a { color: inherit; }
@page { size: A4; margin: 15mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 9pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  h2 { break-after: avoid; }
  tr, .failed-device { break-inside: avoid; }
  thead { display: table-header-group; }
}
)");
        xml_.writeEndElement();
    }

    void fact(const QString& name, const QString& value) {
        xml_.writeStartElement("tr");
        text_element("th", name);
        text_element("td", value);
        xml_.writeEndElement();
    }

    void facts() {
        text_element("h1", shown(report_.title));
        text_element("p", "Commissioning report", "kind");
        xml_.writeStartElement("table");
        xml_.writeAttribute("class", "facts");
        for (const ReportFact& f : report_facts(report_)) {
            QStringList lines;
            for (const auto& line : f.lines) lines << shown(line);
            fact(f.label, lines.join('\n'));
        }
        xml_.writeEndElement();
    }

    void summary() {
        const ReportCounts c = report_counts(report_);
        text_element("h2", "Summary");
        xml_.writeStartElement("p");
        xml_.writeAttribute("class", "counts");
        text_element("span", QString("%1 passed").arg(c.passed), "passed");
        xml_.writeCharacters(", ");
        text_element("span", QString("%1 failed").arg(c.failed), "failed");
        xml_.writeCharacters(", ");
        text_element("span", QString("%1 cancelled").arg(c.cancelled), "cancelled");
        xml_.writeEndElement();
        text_element("p", QString("%1 device%2, checked in %3 (wall time).")
                              .arg(report_.devices.size())
                              .arg(report_.devices.size() == 1 ? "" : "s")
                              .arg(duration_text(report_.wall_time)));
    }

    void svg_text(double x, double y, const QString& text, const char* anchor = nullptr, const char* weight = nullptr,
                  const char* fill = nullptr) {
        xml_.writeStartElement("text");
        xml_.writeAttribute("x", number(x));
        xml_.writeAttribute("y", number(y));
        if (anchor != nullptr) xml_.writeAttribute("text-anchor", anchor);
        if (weight != nullptr) xml_.writeAttribute("font-weight", weight);
        if (fill != nullptr) xml_.writeAttribute("fill", fill);
        xml_.writeCharacters(text);
        xml_.writeEndElement();
    }

    void svg_line(double x1, double y1, double x2, double y2, const char* stroke) {
        xml_.writeEmptyElement("line");
        xml_.writeAttribute("x1", number(x1));
        xml_.writeAttribute("y1", number(y1));
        xml_.writeAttribute("x2", number(x2));
        xml_.writeAttribute("y2", number(y2));
        xml_.writeAttribute("stroke", stroke);
    }

    void timeline() {
        const Timeline t = timeline_of(report_);
        text_element("h2", "Timeline");
        text_element(
            "p",
            "One bar per device from the start to the end of its check, grouped by the address and port "
            "it connects to; devices on one address and port wait for each other. A tick marks each "
            "connection attempt; the lighter parts of a bar are fixed pauses (after a failed try, or between polls).");
        const std::vector<double> ticks = timeline_ticks(t.span_s);
        const double axis_end = ticks.back();
        const auto x_of = [&](double s) { return kPlotLeft + (kPlotRight - kPlotLeft) * s / axis_end; };
        size_t rows = 0;
        for (const auto& g : t.groups) rows += g.devices.size();
        const double height = kAxisHeight + static_cast<double>(t.groups.size()) * kGroupHeight +
                              static_cast<double>(rows) * kRowHeight + 6;

        xml_.writeStartElement("svg");
        xml_.writeDefaultNamespace("http://www.w3.org/2000/svg");
        xml_.writeAttribute("class", "timeline");
        xml_.writeAttribute("viewBox", QString("0 0 %1 %2").arg(kSvgWidth).arg(number(height)));
        xml_.writeAttribute("width", QString::number(kSvgWidth));
        xml_.writeAttribute("height", number(height));
        xml_.writeAttribute("font-family", "DejaVu Sans, Liberation Sans, Arial, sans-serif");
        xml_.writeAttribute("font-size", "11");
        xml_.writeAttribute("role", "img");
        text_element("title", "Timeline of the checks");

        // the axis on top, a thin line down from each tick
        for (double tick : ticks) {
            svg_line(x_of(tick), kAxisHeight - 6, x_of(tick), height - 4, "#dddddd");
            svg_text(x_of(tick), kAxisHeight - 10, axis_text(tick), "middle");
        }
        svg_line(kPlotLeft, kAxisHeight - 4, kPlotRight, kAxisHeight - 4, "#888888");

        double y = kAxisHeight;
        for (const auto& g : t.groups) {
            svg_text(4, y + kGroupHeight - 6, shown(g.endpoint), nullptr, "bold");
            y += kGroupHeight;
            for (size_t position : g.devices) {
                const DeviceResult& d = report_.devices[position];
                svg_text(14, y + kRowHeight - 4, label_text(d.device.name));
                const auto bar = std::find_if(g.bars.begin(), g.bars.end(),
                                              [&](const TimelineBar& b) { return b.device == position; });
                if (bar == g.bars.end()) {
                    svg_text(kPlotLeft + 2, y + kRowHeight - 4, "not started", nullptr, nullptr, "#777777");
                } else {
                    const double x = x_of(bar->start_s);
                    xml_.writeStartElement("rect");
                    xml_.writeAttribute("x", number(x));
                    xml_.writeAttribute("y", number(y + (kRowHeight - kBarHeight) / 2));
                    xml_.writeAttribute("width", number(std::max(1.5, x_of(bar->end_s) - x)));
                    xml_.writeAttribute("height", number(kBarHeight));
                    xml_.writeAttribute("fill", verdict_colour(bar->verdict));
                    text_element("title",
                                 shown(d.device.name) + ": " + verdict_word(bar->verdict) + ", " +
                                     axis_text(std::round(bar->start_s * 10) / 10) + " to " +
                                     axis_text(std::round(bar->end_s * 10) / 10) + ", " +
                                     duration_text(d.record.duration) +
                                     QString(", %1 tr%2").arg(d.record.tries).arg(d.record.tries == 1 ? "y" : "ies"));
                    xml_.writeEndElement();
                    const double top = y + (kRowHeight - kBarHeight) / 2;
                    for (const auto& [from, to] : bar->pauses_s) {
                        xml_.writeEmptyElement("rect");
                        xml_.writeAttribute("class", "pause");
                        xml_.writeAttribute("x", number(x_of(from)));
                        xml_.writeAttribute("y", number(top + 1.5));
                        xml_.writeAttribute("width", number(std::max(0.5, x_of(to) - x_of(from))));
                        xml_.writeAttribute("height", number(kBarHeight - 3));
                        xml_.writeAttribute("fill", "#ffffff");
                        xml_.writeAttribute("fill-opacity", "0.6");
                    }
                    for (const double at : bar->attempts_s) {
                        xml_.writeEmptyElement("line");
                        xml_.writeAttribute("class", "attempt");
                        xml_.writeAttribute("x1", number(x_of(at)));
                        xml_.writeAttribute("y1", number(top - 2));
                        xml_.writeAttribute("x2", number(x_of(at)));
                        xml_.writeAttribute("y2", number(top + kBarHeight + 2));
                        xml_.writeAttribute("stroke", "#000000");
                        xml_.writeAttribute("stroke-width", "1");
                    }
                }
                y += kRowHeight;
            }
        }
        xml_.writeEndElement();  // svg
    }

    void lamp(Verdict v) {
        xml_.writeStartElement("svg");
        xml_.writeDefaultNamespace("http://www.w3.org/2000/svg");
        xml_.writeAttribute("class", "lamp");
        xml_.writeAttribute("viewBox", "0 0 10 10");
        xml_.writeAttribute("aria-hidden", "true");
        xml_.writeEmptyElement("circle");
        xml_.writeAttribute("cx", "5");
        xml_.writeAttribute("cy", "5");
        xml_.writeAttribute("r", "4.5");
        xml_.writeAttribute("fill", verdict_colour(v));
        xml_.writeEndElement();
    }

    void device_table() {
        text_element("h2", "Devices");
        xml_.writeStartElement("table");
        xml_.writeAttribute("class", "devices");
        xml_.writeStartElement("thead");
        xml_.writeStartElement("tr");
        for (const char* heading : {"Verdict", "Name", "Sensor", "Address", "Port", "Edition", "Serial number",
                                    "Duration", "Tries", "Reason", "Notes"}) {
            text_element("th", heading);
        }
        xml_.writeEndElement();
        xml_.writeEndElement();
        xml_.writeStartElement("tbody");
        for (size_t i = 0; i < report_.devices.size(); ++i) {
            const DeviceResult& d = report_.devices[i];
            const CheckRecord& r = d.record;
            xml_.writeStartElement("tr");
            xml_.writeStartElement("td");
            xml_.writeAttribute("class", QString("verdict ") + verdict_word(r.verdict));
            lamp(r.verdict);
            xml_.writeCharacters(verdict_word(r.verdict));
            xml_.writeEndElement();
            if (r.verdict == Verdict::Fail) {
                xml_.writeStartElement("td");
                xml_.writeStartElement("a");
                xml_.writeAttribute("href", QString("#device-%1").arg(i + 1));
                xml_.writeCharacters(shown(d.device.name));
                xml_.writeEndElement();
                xml_.writeEndElement();
            } else {
                text_element("td", shown(d.device.name));
            }
            text_element("td", shown(r.selector_entry));
            text_element("td", shown(r.ip_text));
            text_element("td", shown(r.port_text));
            text_element("td", edition_text(r.extended));
            text_element("td", shown(r.serial_number), "serial");
            text_element("td", r.started ? duration_text(r.duration) : QString(), "number");
            text_element("td", r.started ? QString::number(r.tries) : QString(), "number");
            text_element("td", reason_of(r));
            text_element("td", shown(d.device.notes));
            xml_.writeEndElement();
        }
        xml_.writeEndElement();
        xml_.writeEndElement();
    }

    void failed_devices() {
        bool any = false;
        for (size_t i = 0; i < report_.devices.size(); ++i) {
            const DeviceResult& d = report_.devices[i];
            if (d.record.verdict != Verdict::Fail) continue;
            if (!any) text_element("h2", "Failed devices");
            any = true;
            xml_.writeStartElement("div");
            xml_.writeAttribute("class", "failed-device");
            xml_.writeAttribute("id", QString("device-%1").arg(i + 1));
            text_element("h3", shown(d.device.name));
            text_element("p", shown(d.record.selector_entry) + ", " + shown(d.record.ip_text) + ":" +
                                  shown(d.record.port_text) + ": " + shown(d.record.reason));
            QString lines;
            for (const auto& entry : d.record.entries) {
                for (const auto& line : entry_lines(entry)) lines += shown(line) + "\n";
            }
            text_element("pre", lines.isEmpty() ? QString("(no report lines)") : lines, "report");
            xml_.writeEndElement();
        }
    }

    void traffic() {
        text_element("h2", "Traffic");
        text_element("p",
                     "Every connection, the bytes written and received (as hex and as text) and every "
                     "disconnection, in milliseconds from the start of the device's check.");
        for (const DeviceResult& d : report_.devices) {
            const CheckRecord& r = d.record;
            if (!r.started) continue;
            text_element("h3", shown(d.device.name));
            if (r.traffic.empty()) {
                text_element("p", r.traffic_recorded ? "No traffic." : "Traffic was not recorded.");
                continue;
            }
            xml_.writeStartElement("table");
            xml_.writeAttribute("class", "traffic");
            xml_.writeStartElement("thead");
            xml_.writeStartElement("tr");
            for (const char* heading : {"ms", "Event", "Address", "Hex", "Text"}) text_element("th", heading);
            xml_.writeEndElement();
            xml_.writeEndElement();
            xml_.writeStartElement("tbody");
            for (const TrafficRecord& e : r.traffic) {
                xml_.writeStartElement("tr");
                text_element("td", QString::number(e.offset_ms), "number");
                text_element("td", traffic_kind_name(e.kind));
                text_element("td", shown(e.endpoint));
                text_element("td", qs(hex_text(e.data, ' ')), "hex");
                text_element("td", e.data.empty() ? shown(e.message) : shown(latin1_to_utf8(e.data)), "text");
                xml_.writeEndElement();
            }
            xml_.writeEndElement();
            xml_.writeEndElement();
            if (r.traffic_truncated)
                text_element("p", "More traffic went over the wire than is kept; the rest is cut.");
        }
    }

    const CommissioningReport& report_;
    QXmlStreamWriter xml_;
};

std::optional<Clock::time_point> time_from_iso(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return Clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

}  // namespace

const char* verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "passed";
        case Verdict::Fail: return "failed";
        case Verdict::Cancelled: return "cancelled";
    }
    return "failed";
}

std::string duration_words(std::chrono::milliseconds duration) {
    // milliseconds while they matter (the quick kinds take a few), tenths of
    // seconds after that
    if (duration < std::chrono::milliseconds(950))
        return std::to_string(std::max<long long>(duration.count(), 0)) + " ms";
    const long long tenths = (duration.count() + 50) / 100;
    const auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (tenths < 600) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    const long long rest = tenths % 600;
    return std::to_string(tenths / 600) + " min " + two(rest / 10) + "." + std::to_string(rest % 10) + " s";
}

std::string started_words(const CommissioningReport& report) {
    QTimeZone zone(QByteArray::fromStdString(report.time_zone));
    if (!zone.isValid()) zone = QTimeZone(QTimeZone::utc());
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(report.started.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    const QString clock = local.toString("yyyy-MM-dd HH:mm:ss");
    const int offset = local.offsetFromUtc();
    const QString abbreviation = zone.abbreviation(local);
    if (offset == 0 && (abbreviation == "UTC" || zone.id() == "UTC" || zone.id() == "Etc/UTC")) {
        return (clock + " UTC").toStdString();
    }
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
    return (clock + " " + abbreviation + " (" + utc + ")").toStdString();
}

std::vector<ReportFact> report_facts(const CommissioningReport& report) {
    std::vector<ReportFact> facts = {
        {"Site", {report.title}},
        {"Date", {started_words(report)}},
        {"Tool", {"sensortest " + report.tool_version}},
    };
    if (!report.technician.empty()) facts.push_back({"Technician", {report.technician}});
    if (!report.notes.empty()) facts.push_back({"Notes", entry_lines(report.notes)});
    return facts;
}

std::string local_time_zone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return !id.isEmpty() && QTimeZone(id).isValid() ? id.toStdString() : std::string("UTC");
}

ReportCounts report_counts(const CommissioningReport& report) {
    ReportCounts c;
    for (const DeviceResult& d : report.devices) {
        if (d.record.verdict == Verdict::Pass)
            ++c.passed;
        else if (d.record.verdict == Verdict::Fail)
            ++c.failed;
        else
            ++c.cancelled;
    }
    return c;
}

Timeline timeline_of(const CommissioningReport& report) {
    Timeline t;
    t.span_s = seconds_of(report.wall_time);
    std::unordered_map<std::string, size_t> group_of;  // endpoint -> position in t.groups
    for (size_t i = 0; i < report.devices.size(); ++i) {
        const DeviceResult& d = report.devices[i];
        const std::string endpoint = endpoint_of(d.device);
        const auto [known, added] = group_of.emplace(endpoint, t.groups.size());
        if (added) t.groups.push_back(TimelineGroup{endpoint, {}, {}});
        TimelineGroup* group = &t.groups[known->second];
        group->devices.push_back(i);
        if (!has_bar(d.record)) continue;
        TimelineBar bar;
        bar.device = i;
        bar.start_s = std::max(
            0.0, seconds_of(std::chrono::duration_cast<std::chrono::milliseconds>(d.record.start - report.started)));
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
    const double span = span_s > 0 ? span_s : 1.0;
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
        if (tick >= span - step * 1e-9) break;
    }
    return ticks;
}

std::string commissioning_html(const CommissioningReport& report) {
    QByteArray out;
    HtmlWriter(report, out).write();
    return out.toStdString();
}

QJsonObject to_json(const CommissioningReport& report) {
    QJsonObject o;
    o["schema"] = 1;
    o["title"] = qs(report.title);
    o["technician"] = qs(report.technician);
    o["notes"] = qs(report.notes);
    o["tool_version"] = qs(report.tool_version);
    o["started"] = qs(iso8601_utc(report.started));
    o["time_zone"] = qs(report.time_zone);
    o["wall_time_ms"] = static_cast<qint64>(report.wall_time.count());
    o["with_traffic"] = report.with_traffic;
    QJsonArray devices;
    for (const DeviceResult& d : report.devices) {
        QJsonObject device = to_json(d.record);
        device["name"] = qs(d.device.name);
        device["line"] = d.device.line;
        device["notes"] = qs(d.device.notes);
        devices.append(device);
    }
    o["devices"] = devices;
    return o;
}

std::optional<CommissioningReport> report_from_json(const QJsonObject& object, std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = why;
        return std::nullopt;
    };
    for (const char* key : {"title", "technician", "notes", "tool_version", "started", "time_zone"}) {
        if (!object[key].isString()) return fail(std::string("\"") + key + "\" is not a text");
    }
    if (!object["wall_time_ms"].isDouble()) return fail("\"wall_time_ms\" is not a number");
    if (!object["devices"].isArray()) return fail("\"devices\" is not a list");
    CommissioningReport r;
    r.title = object["title"].toString().toStdString();
    r.technician = object["technician"].toString().toStdString();
    r.notes = object["notes"].toString().toStdString();
    r.tool_version = object["tool_version"].toString().toStdString();
    const auto started = time_from_iso(object["started"].toString());
    if (!started) return fail("\"started\" is not a date and time");
    r.started = *started;
    r.time_zone = object["time_zone"].toString().toStdString();
    r.wall_time = std::chrono::milliseconds(object["wall_time_ms"].toInteger());
    r.with_traffic = object["with_traffic"].toBool();
    const QJsonArray devices = object["devices"].toArray();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const std::string where = "device " + std::to_string(i + 1) + ": ";
        if (!devices[i].isObject()) return fail(where + "not an object");
        const QJsonObject o = devices[i].toObject();
        if (!o["name"].isString()) return fail(where + "\"name\" is not a text");
        std::string why;
        auto record = record_from_json(o, why);
        if (!record) return fail(where + why);
        DeviceResult d;
        d.device.name = o["name"].toString().toStdString();
        d.device.line = o["line"].toInt();
        d.device.notes = o["notes"].toString().toStdString();
        d.device.kind = record->kind;
        d.device.ip = record->ip_text;
        d.device.port = record->port_text;
        d.device.extended = record->extended;
        d.record = std::move(*record);
        r.devices.push_back(std::move(d));
    }
    return r;
}

}  // namespace st
