// The commissioning report read back: the HTML by an XML reader (every
// device, serial number and failed line there as text, nothing a device
// sends turned into markup, nothing fetched from outside), the timeline's
// layout, the presentation's layout the HTML shows word for word and shape
// for shape, and the JSON the PDF helper reads.
#include "engine/commissioning_report.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>
#include <map>

#include "common/visible_text.h"
#include "engine/report_layout.h"

namespace st {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A fixed moment, so the dates and times expected further down can be written out. In Berlin, two
// hours ahead of UTC in May, it is 10:09:10.
const Clock::time_point kStarted = Clock::time_point(1779005350000ms);  // 2026-05-17T08:09:10Z

// A device checked from `start_s` for `duration_ms` after the run started;
// a negative start: never started.
DeviceResult device(const std::string& name, Kind kind, const std::string& ip, const std::string& port, Verdict verdict,
                    double start_s, long long duration_ms, std::vector<std::string> entries = {}) {
    // Fills both halves of a result, the device as listed and the record of its check, with the
    // same address and port. Tests that need them to differ change the record afterwards.
    DeviceResult d;
    d.device.name = name;
    d.device.kind = kind;
    d.device.ip = ip;
    d.device.port = port;
    d.record.kind = kind;
    d.record.selector_entry = routine_info(kind).selector_entry;
    d.record.ip_text = ip;
    d.record.port_text = port;
    d.record.verdict = verdict;
    d.record.entries = std::move(entries);
    // For a negative start the record keeps its default times and is not marked as started, and
    // the duration given is ignored.
    if (start_s >= 0) {
        d.record.started = true;
        d.record.start = kStarted + std::chrono::milliseconds(static_cast<long long>(start_s * 1000));
        d.record.duration = std::chrono::milliseconds(duration_ms);
        // Derived from the start and the duration, so the three cannot contradict each other: 0.8
        // s and 6000 ms end 6.8 s after the run began.
        d.record.end = d.record.start + d.record.duration;
        d.record.tries = verdict == Verdict::Fail ? 3 : 1;
    }
    return d;
}

// The common sample. The tests pick its devices by position, so new ones belong at the end, and a
// changed time, port or text has to be followed up in the tables that spell out the result.
CommissioningReport sample_report() {
    CommissioningReport r;
    // The angle brackets would become an element if the title were not escaped, and the accent
    // below checks text beyond ASCII.
    r.title = "North <site>";
    r.technician = "A. Técnico";
    r.notes = "Handed over to the owner.\nMast 3 is reached from the roof.";
    r.tool_version = "1.0.1";
    r.started = kStarted;
    r.time_zone = "Europe/Berlin";
    // A little longer than the latest end of a check, 9.0 s, so the axis of the timeline is set by
    // this value and not by a bar.
    r.wall_time = 9400ms;
    // Devices 0 and 1 share address and port and run one after the other. Devices 2 and 3 share
    // only the address, and device 4 never ran. Between them they cover the grouping, the failed
    // sections and the empty cells.
    r.devices = {
        device("Mast 1 light", Kind::LightSensor, "10.0.0.21", "9000", Verdict::Pass, 0.0, 800,
               {"Light sensor", "SN: 4711"}),
        device("<script>alert(1)</script> & \"x\"", Kind::PrecipitationMonitor, "10.0.0.21", "9000", Verdict::Fail, 0.8,
               6000, {"Precipitation monitor", "no answer\r\nafter 3 tries", "bell \x07 here"}),
        device("Mast 2 light", Kind::LightSensor, "10.0.0.22", "9000", Verdict::Fail, 0.0, 9000,
               {"Light sensor", "bad CRC"}),
        device("Converter", Kind::ConverterTest, "10.0.0.22", "9000", Verdict::Pass, 0.1, 300, {"Converter page"}),
        device("Mast 3 rain", Kind::PrecipitationMonitor, "10.0.0.23", "9000", Verdict::NotRun, -1, 0),
    };
    r.devices[0].record.serial_number = "4711";
    r.devices[1].record.reason = "no answer";
    r.devices[2].record.reason = "bad CRC";
    r.devices[2].record.serial_number = "SN-0815";
    // three tries with a pause after each failed one; the last attempt's
    // offset lies past the end (clocks differ) and stays on the bar
    r.devices[2].record.attempts_ms = {0, 3000, 6000, 12000};
    // Pairs of start and end in milliseconds from the start of this check, not of the run.
    r.devices[2].record.pauses_ms = {{1000, 3000}, {4000, 6000}};
    r.devices[3].record.serial_number = "A1B2";
    // the converter's page comes from its web port, whatever port was typed
    r.devices[3].record.contacted = Target("10.0.0.22", 80);
    r.devices[0].device.notes = "east side";
    return r;
}

// The report's HTML as its file holds it.
std::string html_of(const CommissioningReport& report) {
    // The buffer writes straight into `bytes`, so the array has to be declared first and holds the
    // document once the writer returns.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::string error;
    // A failed write does not end the test here; the caller gets what was written up to then, and
    // its own checks run on that.
    EXPECT_TRUE(write_commissioning_html(report, buffer, error)) << error;
    return bytes.toStdString();
}

// The HTML as an XML reader sees it: the text of each table row of the
// device table, the text of <pre> blocks, and what elements and links the
// document holds.
struct ReadBack {
    std::vector<std::vector<std::string>> device_rows;
    // One text for each block in document order, which makes it comparable with the failed devices
    // in file order.
    std::vector<std::string> pre_texts;
    std::vector<std::string> bar_titles;
    // Taken for each bar even when it has no tooltip, so this list and the one above need not be
    // of equal length.
    std::vector<std::string> bar_fills;
    std::map<std::string, std::string> by_class;  // text of the first paragraph of each class
    std::vector<std::string> element_names;
    std::vector<std::string> links;  // href and src values
    // Stays empty when the document was well formed to its end. Callers check it first, since the
    // lists are incomplete when the reader stopped early.
    std::string error;
};

// One pass forward through the document. The reader cannot go back and readElementText moves it to
// the element's end tag, so each branch that has read an element has to skip the branches after
// it.
ReadBack read_back(const std::string& html) {
    ReadBack out;
    QXmlStreamReader xml(QByteArray::fromStdString(html));
    // These say where the reader is. `in_devices` and `in_rect` end with their element's end tag;
    // `in_body_row` is set anew at each tbody and counts only together with `in_devices`.
    bool in_devices = false, in_body_row = false, in_rect = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QStringLiteral("table")) in_devices = false;
            if (xml.name() == QStringLiteral("rect")) in_rect = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        const std::string name = xml.name().toString().toStdString();
        out.element_names.push_back(name);
        // Looks at the attributes of elements of any name, so an image or a script source would be
        // listed just like a link.
        for (const auto& a : xml.attributes()) {
            if (a.name() == QStringLiteral("href") || a.name() == QStringLiteral("src")) {
                out.links.push_back(a.value().toString().toStdString());
            }
        }
        const std::string css_class = xml.attributes().value("class").toString().toStdString();
        if (name == "table" && css_class == "devices") in_devices = true;
        // Keeps the heading row out, which comes before the tbody, and turns the flag off for the
        // body of any other table.
        if (name == "tbody") in_body_row = in_devices;
        if (name == "rect" && css_class != "pause") {  // a pause lies on its bar
            in_rect = true;
            out.bar_fills.push_back(xml.attributes().value("fill").toString().toStdString());
            // The tooltip is a child element, so the rect's content is left for the next rounds of
            // the loop instead of being skipped.
            continue;
        }
        // Both HTML and SVG have an element of this name; only one inside a rect is a tooltip, the
        // page's own title is not.
        if (name == "title" && in_rect) {
            out.bar_titles.push_back(xml.readElementText().toStdString());
            continue;
        }
        if (name == "tr" && in_devices && in_body_row) {
            std::vector<std::string> cells;
            // Steps through the direct children of the row and returns false at its end tag, so
            // the number of cells need not be known.
            while (xml.readNextStartElement()) {
                // A cell may hold elements of its own, such as a lamp or a link. Without this
                // option the reader would raise an error at the first of them.
                cells.push_back(xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());
            }
            out.device_rows.push_back(cells);
            continue;
        }
        if (name == "pre") {
            // Here child elements are not allowed for: if a device's line turned into markup, the
            // reader would report an error instead of passing over it.
            out.pre_texts.push_back(xml.readElementText().toStdString());
            continue;
        }
        // Only the first paragraph of a class is kept; later ones are not read as a whole, so
        // elements inside them come up in the loop.
        if (name == "p" && !css_class.empty() && out.by_class.count(css_class) == 0) {
            out.by_class[css_class] = xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString();
        }
    }
    // Asked once at the end, since atEnd is also true after an error. A document that stops in the
    // middle counts as an error too.
    if (xml.hasError()) out.error = xml.errorString().toStdString();
    return out;
}

TEST(CommissioningHtml, EveryDeviceAndFailedLineReadsBackAsTextAndNothingIsFetched) {
    const CommissioningReport report = sample_report();
    const std::string html = html_of(report);
    ASSERT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 80);
    const ReadBack back = read_back(html);
    // Comes before the comparisons, because a broken document ends the pass early and would show
    // up as puzzling missing rows.
    ASSERT_EQ(back.error, "") << html;

    // the device table: lamp and verdict word, name, sensor, the address and
    // port contacted, edition, start, serial number, duration, tries,
    // reason, notes
    const std::vector<std::vector<std::string>> expected = {
        {"passed", "Mast 1 light", "light sensor", "10.0.0.21", "9000", "standard", "10:09:10", "4711", "800 ms", "1",
         "", "east side"},
        {"failed", "<script>alert(1)</script> & \"x\"", "precipitation monitor", "10.0.0.21", "9000", "standard",
         "10:09:10", "", "6.0 s", "3", "no answer", ""},
        {"failed", "Mast 2 light", "light sensor", "10.0.0.22", "9000", "standard", "10:09:10", "SN-0815", "9.0 s", "3",
         "bad CRC", ""},
        {"passed", "Converter", "Converter test", "10.0.0.22", "80", "standard", "10:09:10", "A1B2", "300 ms", "1", "",
         ""},
        {"not run", "Mast 3 rain", "precipitation monitor", "10.0.0.23", "9000", "standard", "", "", "", "", "not run",
         ""},
    };
    // Starts at 0.0, 0.1 and 0.8 s fall into the same second, so they all read 10:09:10. The
    // converter shows port 80, which it contacted, although 9000 was typed, and the device that
    // never ran has empty cells up to its reason.
    EXPECT_EQ(back.device_rows, expected);

    // each failed device's report lines, made visible, in file order
    EXPECT_EQ(back.pre_texts, (std::vector<std::string>{"Precipitation monitor\nno answer\nafter 3 tries\n" +
                                                            printable_text("bell \x07 here") + "\n",
                                                        "Light sensor\nbad CRC\n"}));
    // Verdicts without a device are counted too and shown as 0. Asking with at() makes a missing
    // paragraph an exception, where [] would quietly compare an empty text.
    EXPECT_EQ(back.by_class.at("counts"), "2 passed, 0 passed with warnings, 2 failed, 0 cancelled, 1 not run");
    EXPECT_EQ(back.by_class.at("kind"), "Commissioning report");

    // one bar per device that ran, coloured by verdict, named in its tooltip
    EXPECT_EQ(back.bar_fills, (std::vector<std::string>{"#2e7d32", "#c62828", "#c62828", "#2e7d32"}));
    // Four bars for five devices, as the one that never ran has none. The count has to be right
    // before the second tooltip is looked at.
    ASSERT_EQ(back.bar_titles.size(), 4u);
    EXPECT_EQ(back.bar_titles[1].rfind("<script>alert(1)</script> & \"x\": failed, 0.8 s to 6.8 s", 0), 0u)
        << back.bar_titles[1];

    // nothing a device sent became markup, and nothing comes from elsewhere
    for (const auto& name : back.element_names) EXPECT_NE(name, "script");
    // Searches the raw text as well, in upper and lower case, so an element the reader passed over
    // as part of a larger one is found too.
    EXPECT_EQ(QString::fromStdString(html).indexOf("<script", 0, Qt::CaseInsensitive), -1);
    // A link that begins with # stays within the page; anything else would have the browser fetch
    // or open something.
    for (const auto& link : back.links) EXPECT_EQ(link.rfind('#', 0), 0u) << link;
    // browsers read <td/> as an opening tag: only SVG shapes close themselves
    const QRegularExpression self_closed("<(?!(meta|line|circle|rect)\\b)[a-z0-9]+\\b[^>]*/>");
    // The pattern skips the four names in its lookahead and then wants a tag that ends in "/>":
    // "<td/>" matches, "<rect x=\"1\"/>" does not.
    EXPECT_FALSE(self_closed.match(QString::fromStdString(html)).hasMatch())
        << self_closed.match(QString::fromStdString(html)).captured(0).toStdString();
}

TEST(CommissioningHtml, FactsShowTheTimeInTheReportsZoneAndTheTrafficOnlyWhenAsked) {
    CommissioningReport report = sample_report();
    // One moment seen from several zones, with the short name and the offset. Kolkata has a half
    // hour in its offset, and a zone that does not exist falls back to UTC instead of failing.
    const struct {
        const char* zone;
        const char* date;
    } zones[] = {
        {"Europe/Berlin", "2026-05-17 10:09:10 CEST (UTC+02:00)"},
        {"UTC", "2026-05-17 08:09:10 UTC"},
        {"America/New_York", "2026-05-17 04:09:10 EDT (UTC-04:00)"},
        {"Europe/London", "2026-05-17 09:09:10 BST (UTC+01:00)"},
        {"Asia/Kolkata", "2026-05-17 13:39:10 IST (UTC+05:30)"},
        {"Not/AZone", "2026-05-17 08:09:10 UTC"},
    };
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        report.time_zone = z.zone;
        const std::string html = html_of(report);
        // The search includes the tags, so the cell has to hold this text and nothing else.
        EXPECT_NE(html.find(std::string("<td>") + z.date + "</td>"), std::string::npos);
    }
    // The line break of the notes reaches the HTML as it is, not as an element.
    EXPECT_NE(html_of(report).find("<td>Handed over to the owner.\nMast 3 is reached from the roof.</td>"),
              std::string::npos);

    // The record holds traffic from here on, but the report shows it only once `with_traffic` is
    // set as well, so the search is done before and after that.
    report.devices[0].record.traffic_recorded = true;
    report.devices[0].record.traffic = {{5, TrafficEvent::Kind::Write, "10.0.0.21:9000", "00\r\x1b[2J", ""}};
    EXPECT_EQ(html_of(report).find("Traffic"), std::string::npos);
    report.with_traffic = true;
    const std::string html = html_of(report);
    EXPECT_EQ(read_back(html).error, "");
    // All seven bytes in lower case with a space between them: 0d is the CR, 1b the escape
    // character and 5b the bracket after it.
    EXPECT_NE(html.find("<td class=\"hex whole\">30 30 0d 1b 5b 32 4a</td>"), std::string::npos) << html;
    // The expected text comes from the same function that makes control characters visible, so
    // this checks that it is applied, not how it spells them.
    EXPECT_NE(html.find("<td class=\"text\">" + printable_text("00\r\x1b[2J") + "</td>"), std::string::npos);
}

TEST(CommissioningTimeline, BarsAreGroupedByEndpointInOrderOfFirstAppearance) {
    const CommissioningReport report = sample_report();
    const Timeline t = timeline_of(report);
    // Five devices make four groups: only the first two agree in both address and port.
    ASSERT_EQ(t.groups.size(), 4u);
    // Devices are given by their position in the report and times in seconds from its start. The
    // last group shows that a device which never ran keeps its place, with no bar.
    const struct {
        std::string endpoint;
        std::vector<size_t> devices;
        std::vector<std::tuple<size_t, double, double, Verdict>> bars;
    } expected[] = {
        {"10.0.0.21:9000", {0, 1}, {{0, 0.0, 0.8, Verdict::Pass}, {1, 0.8, 6.8, Verdict::Fail}}},
        {"10.0.0.22:9000", {2}, {{2, 0.0, 9.0, Verdict::Fail}}},
        // the converter check fetches the web page on port 80
        {"10.0.0.22:80", {3}, {{3, 0.1, 0.4, Verdict::Pass}}},
        {"10.0.0.23:9000", {4}, {}},
    };
    // The sizes are asserted before anything is indexed; the trace names the endpoint that failed.
    for (size_t g = 0; g < 4; ++g) {
        SCOPED_TRACE(expected[g].endpoint);
        EXPECT_EQ(t.groups[g].endpoint, expected[g].endpoint);
        EXPECT_EQ(t.groups[g].devices, expected[g].devices);
        ASSERT_EQ(t.groups[g].bars.size(), expected[g].bars.size());
        for (size_t b = 0; b < expected[g].bars.size(); ++b) {
            const auto& [position, start, end, verdict] = expected[g].bars[b];
            EXPECT_EQ(t.groups[g].bars[b].device, position);
            // Seconds are made from whole milliseconds by division, so they are compared with a
            // small tolerance rather than exactly.
            EXPECT_NEAR(t.groups[g].bars[b].start_s, start, 1e-9);
            EXPECT_NEAR(t.groups[g].bars[b].end_s, end, 1e-9);
            EXPECT_EQ(t.groups[g].bars[b].verdict, verdict);
        }
    }
    // the waits and retries within a bar, on the same axis, drawn in the HTML
    const TimelineBar& retried = t.groups[1].bars[0];
    // The offsets 0, 3000 and 6000 ms become seconds. The fourth, 12000 ms, lies past the end of a
    // bar of 9 s and is moved to that end, not dropped.
    EXPECT_EQ(retried.attempts_s, (std::vector<double>{0, 3, 6, 9}));
    EXPECT_EQ(retried.pauses_s, (std::vector<std::pair<double, double>>{{1, 3}, {4, 6}}));
    // A record without attempts gives a bar without marks; none are made up for its single try.
    EXPECT_TRUE(t.groups[0].bars[0].attempts_s.empty());
    const QString html = QString::fromStdString(html_of(report));
    // All four attempts are drawn, the one moved to the end included, and both pauses. The sample
    // has them on one device only, so the whole document can be counted.
    EXPECT_EQ(html.count("class=\"attempt\""), 4);
    EXPECT_EQ(html.count("class=\"pause\""), 2);

    // the axis covers the wall time, and a bar that ends later
    EXPECT_NEAR(t.span_s, 9.4, 1e-9);
    CommissioningReport longer = report;
    // Now the wall time is shorter than the longest check, so the end of that bar, 9.0 s, decides
    // the length of the axis.
    longer.wall_time = 2s;
    EXPECT_NEAR(timeline_of(longer).span_s, 9.0, 1e-9);
}

TEST(CommissioningTimeline, TicksAreRoundStepsCoveringTheSpan) {
    // The last tick is the span rounded up to a whole step: 4.2 s in steps of 0.5 needs nine steps
    // and ends at 4.5. A span of 0 still gets an axis, from 0 to 1, so nothing is divided by zero
    // length.
    const struct {
        double span;
        double step;
        double last;
    } rows[] = {{0, 0.1, 1}, {0.35, 0.05, 0.35}, {4.2, 0.5, 4.5}, {9.4, 1, 10}, {37, 5, 40}, {600, 100, 600}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.span);
        const std::vector<double> ticks = timeline_ticks(row.span);
        ASSERT_GE(ticks.size(), 2u);
        // Steps that are round limit the number of ticks: 9.4 s in steps of 1 gives 0 to 10, which
        // is eleven, the most allowed.
        EXPECT_LE(ticks.size(), 11u);
        EXPECT_EQ(ticks.front(), 0.0);
        EXPECT_NEAR(ticks[1] - ticks[0], row.step, 1e-12);
        EXPECT_NEAR(ticks.back(), row.last, 1e-9);
    }
}

// What the SVG of the HTML draws, shape by shape, in the form of the writer.
std::vector<std::string> svg_shapes(const std::string& html) {
    std::vector<std::string> shapes;
    QXmlStreamReader xml(QByteArray::fromStdString(html));
    // Shapes are taken only between the start and the end of the svg with the timeline's class, so
    // the lamps and other drawings do not get in.
    bool in_timeline = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QStringLiteral("svg")) in_timeline = false;
        if (token != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        if (xml.name() == QStringLiteral("svg")) in_timeline = a.value("class") == QStringLiteral("timeline");
        if (!in_timeline) continue;
        QStringList shape{xml.name().toString()};
        // Attributes are looked up in a fixed order, so the order in which the HTML lists them
        // does not matter. One that is not named here takes no part in the comparison.
        for (const char* name : {"class", "x", "y", "width", "height", "x1", "y1", "x2", "y2", "fill", "fill-opacity",
                                 "stroke", "stroke-width", "text-anchor", "font-weight"}) {
            if (a.hasAttribute(name)) shape << QString(name) + "=" + a.value(name).toString();
        }
        // The label comes after the attributes. Reading it moves the reader to the end of the
        // element, which is fine as nothing below needs its attributes again.
        if (xml.name() == QStringLiteral("text")) shape << xml.readElementText();
        // The svg itself and the tooltips are no shapes; the tooltips are checked through the bars
        // elsewhere.
        if (xml.name() != QStringLiteral("svg") && xml.name() != QStringLiteral("title"))
            shapes.push_back(shape.join(' ').toStdString());
    }
    return shapes;
}

// The model's shapes in the same form.
std::vector<std::string> model_shapes(const TimelinePicture& picture) {
    // Coordinates are compared as text with one decimal, so 12.34 and 12.3 are the same; without
    // this, rounding in the writer would look like a difference.
    const auto n = [](double v) { return QString::number(v, 'f', 1); };
    std::vector<std::string> shapes;
    for (const TimelineShape& shape : picture.shapes) {
        QStringList s;
        if (const auto* r = std::get_if<TimelineRect>(&shape)) {
            s << "rect";
            // Parts at their default, such as an empty class or full opacity, are left out,
            // because the HTML has no attribute for them and svg_shapes lists only those present.
            if (!r->css_class.empty()) s << "class=" + QString::fromStdString(r->css_class);
            s << "x=" + n(r->x) << "y=" + n(r->y) << "width=" + n(r->width) << "height=" + n(r->height)
              << "fill=" + QString::fromStdString(r->colour);
            // The opacity and the width of a line keep their own number format, since one decimal
            // would turn 0.25 into another value.
            if (r->opacity != 1) s << "fill-opacity=" + QString::number(r->opacity);
        } else if (const auto* l = std::get_if<TimelineLine>(&shape)) {
            s << "line";
            if (!l->css_class.empty()) s << "class=" + QString::fromStdString(l->css_class);
            s << "x1=" + n(l->x1) << "y1=" + n(l->y1) << "x2=" + n(l->x2) << "y2=" + n(l->y2)
              << "stroke=" + QString::fromStdString(l->colour) << "stroke-width=" + QString::number(l->width);
        } else if (const auto* t = std::get_if<TimelineText>(&shape)) {
            s << "text"
              << "x=" + n(t->x) << "y=" + n(t->y);
            if (t->anchor == TextAnchor::Middle) s << "text-anchor=middle";
            if (t->bold) s << "font-weight=bold";
            if (!t->colour.empty()) s << "fill=" + QString::fromStdString(t->colour);
            s << QString::fromStdString(t->text);
        }
        shapes.push_back(s.join(' ').toStdString());
    }
    return shapes;
}

// The bars a timeline row draws, by tooltip (the device's name first).
std::vector<const TimelineRect*> bars_of(const TimelineLayout::Row& row) {
    // The pointers lead into the row's own shapes, so they are good only as long as that layout is
    // neither destroyed nor replaced.
    std::vector<const TimelineRect*> bars;
    for (const TimelineShape& shape : row.shapes) {
        // The tooltip is what marks a bar: a rect without one is some other part of the drawing.
        if (const auto* r = std::get_if<TimelineRect>(&shape); r != nullptr && !r->tooltip.empty()) bars.push_back(r);
    }
    return bars;
}
// The bold label of a row: its endpoint.
std::string label_of(const TimelineLayout::Row& row) {
    // Stops at the first bold text; a row without one gives an empty label, which then fails the
    // comparison with an endpoint.
    for (const TimelineShape& shape : row.shapes) {
        if (const auto* t = std::get_if<TimelineText>(&shape); t != nullptr && t->bold) return t->text;
    }
    return {};
}

// One row per endpoint, its devices' bars one after the other; a failure
// of a few milliseconds in a run of minutes is still a mark, drawn over its
// neighbours. A site of thousands of endpoints shows a row of every bar,
// then the endpoints with a failure, a warning or a cancel and the busiest.
TEST(CommissioningTimeline, ShortFailuresShowAndLargeSitesKeepTheRowsThatMatter) {
    CommissioningReport report = sample_report();
    report.wall_time = 300s;
    // The three checks follow each other on one endpoint, with the failure lasting 6 ms between
    // two checks of more than two minutes.
    report.devices = {device("first", Kind::LightSensor, "10.0.0.1", "9000", Verdict::Pass, 0, 150000),
                      device("short", Kind::LightSensor, "10.0.0.1", "9000", Verdict::Fail, 150, 6),
                      device("last", Kind::LightSensor, "10.0.0.1", "9000", Verdict::Pass, 150.006, 149000)};
    TimelineLayout t = report_layout(report).timeline;
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(label_of(t.rows[0]), "10.0.0.1:9000");
    std::vector<const TimelineRect*> bars = bars_of(t.rows[0]);
    // The failure is the second in time but has to be the last bar in the list: SVG paints later
    // shapes over earlier ones, and otherwise the passed bar after it could cover the mark.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars.back()->tooltip.rfind("short: failed", 0), 0u) << bars.back()->tooltip;
    // By its length alone the bar would take 6 ms of 300 s, one part in 50000 of the axis, far too
    // thin to see. A least width keeps it visible.
    EXPECT_GE(bars.back()->width, kTimelineMarkWidth);
    EXPECT_EQ(bars.back()->colour, verdict_colour(Verdict::Fail));

    report.devices.clear();
    for (int i = 0; i < 5000; ++i) {
        // 250 addresses for each value of the third number, so all 5000 are different: 4321 gives
        // 17 and 71 + 1, which is 10.1.17.72.
        const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        // Five failures, at 7, 1007, 2007, 3007 and 4007, and one pass with warnings at 4321 make
        // the six rows that must stay. Position 2500 passes, but its 200 s make it the busiest.
        const Verdict v = i % 1000 == 7 ? Verdict::Fail : i == 4321 ? Verdict::PassWithWarnings : Verdict::Pass;
        report.devices.push_back(
            device("d" + std::to_string(i), Kind::LightSensor, ip, "9000", v, 0.01 * i, i == 2500 ? 200000 : 500));
    }
    // Replaces the layout that `bars` points into, so the pointers from the first half must not be
    // used after this.
    t = report_layout(report).timeline;
    std::vector<std::string> labels;
    for (const auto& row : t.rows) labels.push_back(label_of(row));
    ASSERT_EQ(labels.size(), 1u + 120);  // the 6 that matter and the 114 busiest
    EXPECT_EQ(labels[0], "All 5000 devices");
    // The first row leaves out nothing: it has a bar for each device, including those whose own
    // endpoint gets no row.
    EXPECT_EQ(bars_of(t.rows[0]).size(), 5000u);
    for (const char* shown : {"10.1.0.8:9000", "10.1.4.8:9000", "10.1.17.72:9000", "10.1.10.1:9000"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), shown), labels.end()) << shown;  // failed, warned, longest
    }
    // The text has to begin with this: how many rows are shown, and that none of the important
    // ones were left out.
    EXPECT_EQ(t.shown_note.find("Shown: 120 of 5000 addresses and ports, the 6 of 6 with a failure"), 0u)
        << t.shown_note;
    // The note is part of the text around the timeline too, so a reader learns that rows are
    // missing without looking at the drawing.
    EXPECT_NE(report_layout(report).timeline_text.find(t.shown_note), std::string::npos);
}

// The texts of every element `name` of the HTML, in order.
std::vector<std::string> texts_of(const std::string& html, const char* name) {
    // An element inside another of the same name would be read as part of the outer one, since
    // reading the text moves past it.
    std::vector<std::string> texts;
    QXmlStreamReader xml(QByteArray::fromStdString(html));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String(name))
            texts.push_back(xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());
    }
    return texts;
}

TEST(CommissioningLayout, TheHtmlShowsTheLayoutsHeadingsCellsAndShapes) {
    CommissioningReport report = sample_report();
    // Traffic is switched on so that its heading and its table are in the document as well;
    // otherwise that part of the layout would go unchecked.
    report.with_traffic = true;
    report.devices[0].record.traffic_recorded = true;
    report.devices[0].record.traffic = {{5, TrafficEvent::Kind::Write, "10.0.0.21:9000", "00", ""}};
    // Made from the same report as the HTML, so the comparisons ask whether the writer follows the
    // layout, not what the layout should contain.
    const ReportLayout layout = report_layout(report);
    const std::string html = html_of(report);

    // Compared as a list of one, which also says that there is no second main heading.
    EXPECT_EQ(texts_of(html, "h1"), std::vector<std::string>{layout.title});
    EXPECT_EQ(texts_of(html, "h2"),
              (std::vector<std::string>{layout.summary_heading, layout.failed_heading, layout.timeline_heading,
                                        layout.devices_heading, layout.signature_heading, layout.traffic_heading}));
    // the device table's, the signatures' labels, then the traffic table's
    std::vector<std::string> headings;
    for (const ReportColumn& c : layout.devices.columns) headings.push_back(c.heading);
    for (const SignatureField& f : layout.signatures) headings.push_back(f.label);
    for (const ReportColumn& c : layout.traffic[0].table.columns) headings.push_back(c.heading);
    const std::vector<std::string> th = texts_of(html, "th");
    // The facts have their labels in th cells as well, and they come first. The count must be
    // right before the iterators are moved past them.
    ASSERT_EQ(th.size(), layout.facts.size() + headings.size());
    // Skips the facts and compares the rest in document order: device columns, signature labels,
    // traffic columns.
    EXPECT_EQ(std::vector<std::string>(th.begin() + static_cast<long>(layout.facts.size()), th.end()), headings);
    // each lamp in its verdict's colour, and the counts in theirs
    std::vector<std::string> lamps, lamp_fills;
    // The first cell of each device row carries the lamp's colour; the document has no other
    // circles, so the two lists have to be equal.
    for (const auto& row : layout.devices.rows) lamps.push_back(row[0].lamp);
    QXmlStreamReader xml(QByteArray::fromStdString(html));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("circle"))
            lamp_fills.push_back(xml.attributes().value("fill").toString().toStdString());
    }
    EXPECT_EQ(lamp_fills, lamps);
    // Ties one lamp to the colour of its verdict, as the comparison above would also hold if the
    // layout gave all of them the wrong colour.
    EXPECT_EQ(lamps[1], verdict_colour(Verdict::Fail));
    for (const ReportSpan& span : layout.counts) {
        // Spans without a class, such as the text between counts, have no colour rule to look for.
        if (!span.css_class.empty()) {
            EXPECT_NE(html.find("." + span.css_class + " { color: " + span.colour + "; }"), std::string::npos)
                << span.css_class;
        }
    }
    // the timeline drawn shape by shape as the layout has it
    const std::vector<std::string> drawn = svg_shapes(html);
    EXPECT_EQ(drawn, model_shapes(timeline_picture(layout.timeline)));
    // Guards the comparison above, which two empty lists would pass as well.
    EXPECT_GT(drawn.size(), 20u);
}

// A failed device's section starts with why (the reason the status line
// shows), a warned device's with its warnings; the readings of the devices
// that passed are one row each; nothing of a failed device's readings.
TEST(CommissioningLayout, SectionsStartWithWhyAndPassedReadingsAreTabled) {
    CommissioningReport report = sample_report();
    // Given both, the section shows the reason "bad CRC" and not this line, which is what the
    // expectation below relies on.
    report.devices[2].record.failure_line = "Error: Light sensor does not respond!";  // reason "bad CRC"
    // Without a reason the failure line takes its place: the leading "Error: " goes and "Failed: "
    // comes before the rest.
    report.devices[1].record.reason.clear();  // nothing on the wire: the line that says why
    report.devices[1].record.failure_line = "Error: no answer after 3 tries";
    // Must not turn up in the readings table below, because the check it belongs to failed.
    report.devices[2].record.readings = {{"air_temperature", 1.0, "°C"}};
    // A value that is not a number is kept as a row and shown as NAN instead of being dropped.
    report.devices[0].record.readings = {{"illuminance", 12.5, "klux"}, {"air_temperature", NAN, "°C"}};
    DeviceResult warned = device("Mast 4 light", Kind::LightSensor, "10.0.0.24", "9000", Verdict::PassWithWarnings, 1.0,
                                 700, {"Light sensor", "Warning: No valid GPS signal!"});
    warned.record.warnings = {"Warning: No valid GPS signal!"};
    warned.record.readings = {{"wind_speed_avg", -0.25, "m/s"}};
    // Added at the end, so the positions of the other devices stay as they are; this one is at 5
    // and numbered 6.
    report.devices.push_back(warned);
    const ReportLayout layout = report_layout(report);

    ASSERT_EQ(layout.failed.size(), 2u);
    const std::vector<std::string> why = {"Failed: bad CRC"};
    EXPECT_EQ(layout.failed[1].why, why);
    // Failed sections follow the order of the devices, so device 1 of the sample comes first here
    // and device 2 second.
    EXPECT_EQ(layout.failed[0].why, std::vector<std::string>{"Failed: no answer after 3 tries"});
    ASSERT_EQ(layout.warned.size(), 1u);
    EXPECT_EQ(layout.warned[0].name, "Mast 4 light");
    EXPECT_EQ(layout.warned[0].why, std::vector<std::string>{"Warning: No valid GPS signal!"});
    // Anchors count devices from one, and the link in the device table has to name the same number
    // or it leads nowhere.
    EXPECT_EQ(layout.warned[0].anchor, "device-6");
    EXPECT_EQ(layout.devices.rows[5][1].link, "#device-6");
    // The column that gives a failed device's reason shows the warning for a device that passed
    // with one.
    EXPECT_EQ(layout.devices.rows[5][10].text, "Warning: No valid GPS signal!");

    std::vector<std::vector<std::string>> readings;
    for (const auto& row : layout.readings.rows) {
        // Only the first four columns are compared: device, quantity, value and unit. Underscores
        // in a quantity's name become spaces, so "wind_speed_avg" reads "wind speed avg".
        readings.push_back({row[0].text, row[1].text, row[2].text, row[3].text});
    }
    EXPECT_EQ(readings, (std::vector<std::vector<std::string>>{{"Mast 1 light", "illuminance", "12.5", "klux"},
                                                               {"Mast 1 light", "air temperature", "NAN", "°C"},
                                                               {"Mast 4 light", "wind speed avg", "-0.25", "m/s"}}));

    // the HTML: why before the report lines, the sections and the readings
    // under their headings
    const std::string html = html_of(report);
    // Two sections exist only when they have content, the warned one after the failed one and the
    // readings after the devices. Traffic is missing, as it was not asked for.
    EXPECT_EQ(texts_of(html, "h2"),
              (std::vector<std::string>{layout.summary_heading, layout.failed_heading, layout.warned_heading,
                                        layout.timeline_heading, layout.devices_heading, layout.readings_heading,
                                        layout.signature_heading}));
    // The section of device 2 of the sample, whose number counts from one. The search starts here,
    // so a match in an earlier section cannot count.
    const size_t section = html.find("id=\"device-3\"");
    ASSERT_NE(section, std::string::npos);
    size_t at = section;
    for (const std::string& line : why) {
        const size_t next = html.find("<p class=\"why\">" + line + "</p>", at);
        ASSERT_NE(next, std::string::npos) << line;
        // Moving the start of the next search forward is what checks the order, should there be
        // more than one line.
        at = next;
    }
    // The last line of the reason stands before the first block of report lines that follows the
    // section's start.
    EXPECT_LT(at, html.find("<pre", section));
}

TEST(CommissioningLayout, ALabelIsCutBetweenCharactersNeverInsideOne) {
    // Two code points that are seen as one letter; a cut between them would leave the accent
    // behind or put it on the ellipsis.
    const std::string e_acute = "e\xcc\x81";        // e and a combining acute accent
    const std::string rocket = "\xf0\x9f\x9a\x80";  // above U+FFFF: two UTF-16 units
    const std::string ellipsis = "\xe2\x80\xa6";
    const std::string a32(32, 'a'), a33(33, 'a'), a34(34, 'a');
    // The limit is 34 characters as a reader counts them. A text that fits stays whole; a longer
    // one keeps 33 and the ellipsis takes the last place.
    const struct {
        const char* name;
        std::string text;
        std::string label;
    } rows[] = {
        {"fits", a34, a34},
        {"one too many", a34 + "b", a33 + ellipsis},
        {"empty", "", ""},
        {"an emoji as the 33rd character", a32 + rocket + "tail", a32 + rocket + ellipsis},
        {"an emoji as the 34th character, cut", a33 + rocket + "tail", a33 + ellipsis},
        {"an emoji as the 34th and last character", a33 + rocket, a33 + rocket},
        {"emoji only",
         [&] {
             // Forty characters but 80 UTF-16 units. Cutting by units would keep far fewer of
             // them, and an odd number of units would split a pair.
             std::string s;
             for (int i = 0; i < 40; ++i) s += rocket;
             return s;
         }(),
         [&] {
             std::string s;
             for (int i = 0; i < 33; ++i) s += rocket;
             return s + ellipsis;
         }()},
        {"a letter with its mark at the cut", a32 + e_acute + "tail", a32 + e_acute + ellipsis},
        {"marks count with their letter", a32 + e_acute + e_acute, a32 + e_acute + e_acute},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string label = cut_text(row.text, 34);
        EXPECT_EQ(label, row.label);
        // Half of a surrogate pair on its own would be invalid here.
        EXPECT_TRUE(QString::fromStdString(label).isValidUtf16());
    }

    // in the HTML: a well-formed document, the timeline's label as cut
    // (26 characters, the device alone on its address)
    CommissioningReport report = sample_report();
    const std::string a24(24, 'a');
    // 24 letters and the rocket are 25 characters, so with the ellipsis the label has the 26 it
    // may have. A cut that counted UTF-16 units would have to drop the rocket or split it.
    report.devices[4].device.name = a24 + rocket + " east mast";
    const std::string html = html_of(report);
    const ReadBack back = read_back(html);
    EXPECT_EQ(back.error, "");
    // The closing tag ties the match to a label of the drawing; the device table shows the name in
    // full.
    EXPECT_NE(html.find(">" + a24 + rocket + ellipsis + "</text>"), std::string::npos);
}

// A device that takes `room` bytes and refuses the rest.
class FullDevice : public QIODevice {
public:
    // Opened at once, so a test can hand it straight to the writer.
    explicit FullDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    // QIODevice requires this function; -1 says that there is nothing to read from a device used
    // only for writing.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        // Takes a block whole or not at all. With 5000 bytes of room, a block of 6000 is refused
        // and the room stays at 5000, so a smaller block may still fit afterwards.
        if (size > room_) {
            setErrorString("No space left on device");
            return -1;
        }
        room_ -= size;
        return size;
    }

private:
    qint64 room_;
};

TEST(CommissioningHtml, AWriteThatFailsIsReported) {
    // No room fails at the first byte, 5000 only after part of the document was accepted; an error
    // in the middle must be reported just like one at the start.
    for (const qint64 room : {0, 5000}) {
        SCOPED_TRACE(room);
        FullDevice device(room);
        std::string error;
        EXPECT_FALSE(write_commissioning_html(sample_report(), device, error));
        // The device's own error text is passed on behind the writer's words, so the user learns
        // the cause.
        EXPECT_EQ(error, "the HTML could not be written: No space left on device");
    }
    const std::string path = "/nonexistent-folder/r.html";
    std::string error;
    // The form that takes a path fails before anything is written, and its message begins with
    // that path.
    EXPECT_FALSE(write_commissioning_html(sample_report(), path, error));
    EXPECT_EQ(error, path + ": No such file or directory");
}

// The far ends of what a report may hold, as a hostile JSON gives them: the
// first and the last moment of the years a time may lie in, the longest
// durations and offsets either way, a port that is no number. All is read,
// laid out and written (under the sanitizers: without an overflow).
TEST(CommissioningJson, TheFarthestTimesLongestDurationsAndAnyPortAreShown) {
    const long long longest = std::numeric_limits<long long>::max();
    const long long most_negative = std::numeric_limits<long long>::min();
    // Starts from a good report and overwrites single fields, so the extremes are the only unusual
    // thing about it.
    QJsonObject json = to_json(sample_report());
    json["started"] = "2261-12-31T23:59:59.999Z";
    json["time_zone"] = "UTC";
    json["wall_time_ms"] = longest;
    // Qt's JSON arrays and objects are values: what is taken out is a copy, and a change counts
    // only once the object is put back into the list and the list into the report.
    QJsonArray devices = json["devices"].toArray();
    QJsonObject first = devices[0].toObject();
    first["start"] = "1678-01-01T00:00:00.000Z";
    first["end"] = "2261-12-31T23:59:59.999Z";
    first["duration_ms"] = longest;
    // One attempt as far before the start as can be written and one as far after it. Adding either
    // to another time without a check would overflow.
    first["attempts_ms"] = QJsonArray{most_negative, longest};
    devices[0] = first;
    QJsonObject second = devices[1].toObject();
    second["duration_ms"] = most_negative;
    devices[1] = second;
    QJsonObject third = devices[2].toObject();
    third["port"] = "900;0";
    devices[2] = third;
    json["devices"] = devices;
    std::string error;
    const auto report = report_from_json(json, error);
    ASSERT_TRUE(report) << error;
    // Nothing is limited while reading: the extreme values come back as they were, and only the
    // layout and the words below have to cope with them.
    EXPECT_EQ(to_json(*report), json);
    const std::string html = html_of(*report);
    EXPECT_EQ(read_back(html).error, "");
    EXPECT_NE(html.find("<td>2261-12-31 23:59:59 UTC</td>"), std::string::npos);
    // A port that is no number is shown as it stands, joined to the address, in the label of the
    // timeline.
    EXPECT_NE(html.find(">10.0.0.22:900;0</text>"), std::string::npos);
    // 9223372036854775807 ms are 153722867280912 whole minutes and 55807 ms over, shown as 55.8 s.
    // The negative duration on the next line is shown as 0 ms.
    EXPECT_EQ(duration_words(std::chrono::milliseconds(longest)), "153722867280912 min 55.8 s");
    EXPECT_EQ(duration_words(std::chrono::milliseconds(most_negative)), "0 ms");
}

TEST(CommissioningJson, TheReportComesBackTheSameAndBrokenOnesSayWhy) {
    CommissioningReport report = sample_report();
    report.with_traffic = true;
    // These fields are empty in the sample, and a field that got lost on the way would go
    // unnoticed without a value.
    report.devices[1].device.line = 7;
    report.devices[1].device.notes = "behind the fence";
    // The three bytes are U+241B, the picture that stands for the escape character. It is kept as
    // it is in the JSON and spelled out only in the layout.
    report.location = "Roof \xE2\x90\x9B";
    report.work_order = "WO-17";
    const QJsonObject json = to_json(report);
    std::string error;
    const auto back = report_from_json(json, error);
    ASSERT_TRUE(back) << error;
    // Writing the report read back and comparing the two objects covers each field that to_json
    // writes. The single checks below tell which one is wrong.
    EXPECT_EQ(to_json(*back), json);
    EXPECT_EQ(back->location, report.location);
    EXPECT_EQ(back->work_order, "WO-17");
    // shown after the site's name, the control picture spelled
    const std::vector<ReportFact> facts = report_layout(*back).facts;
    ASSERT_GE(facts.size(), 3u);
    EXPECT_EQ(facts[1].label, std::string("Location"));
    EXPECT_EQ(facts[1].lines, std::vector<std::string>{"Roof <ESC>"});
    EXPECT_EQ(facts[2].label, std::string("Work order"));
    EXPECT_EQ(back->started, report.started);
    EXPECT_EQ(back->time_zone, "Europe/Berlin");
    EXPECT_EQ(back->devices[1].device.name, report.devices[1].device.name);
    EXPECT_EQ(back->devices[1].device.line, 7);
    EXPECT_EQ(back->devices[1].device.notes, "behind the fence");
    EXPECT_EQ(back->devices[1].device.kind, Kind::PrecipitationMonitor);
    EXPECT_EQ(back->devices[3].record.serial_number, "A1B2");
    // Compared inside EXPECT_TRUE, so a difference prints the short message instead of two whole
    // documents.
    EXPECT_TRUE(html_of(*back) == html_of(report)) << "the HTML of the report read back differs";

    // Each row breaks one field of a good report. Whole years from 1678 to 2261 are what a 64-bit
    // count of nanoseconds around 1970 can hold, and the offset is taken off before the test: half
    // past midnight at +01:00 on the first day is still 1677 in UTC.
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> spoil;
        std::string error;
    } rows[] = {
        {"no title", [](QJsonObject& o) { o.remove("title"); }, "\"title\" is not a text"},
        {"a location that is no text", [](QJsonObject& o) { o["location"] = 4; }, "\"location\" is not a text"},
        {"a date that is none", [](QJsonObject& o) { o["started"] = "yesterday"; },
         "\"started\" is not a date and time from 1678 to 2261"},
        // beyond what the clock holds in nanoseconds
        {"the last day of 9999", [](QJsonObject& o) { o["started"] = "9999-12-31T23:59:59.999Z"; },
         "\"started\" is not a date and time from 1678 to 2261"},
        {"before 1678 once its offset is taken off", [](QJsonObject& o) { o["started"] = "1678-01-01T00:30:00+01:00"; },
         "\"started\" is not a date and time from 1678 to 2261"},
        {"a device's start in 2262",
         [](QJsonObject& o) {
             // The list and the device are copies, so both are stored back after the change.
             // Errors inside a device name its number counted from one, here "device 1" for
             // position 0.
             QJsonArray devices = o["devices"].toArray();
             QJsonObject d = devices[0].toObject();
             d["start"] = "2262-01-01T00:00:00Z";
             devices[0] = d;
             o["devices"] = devices;
         },
         "device 1: \"start\" is not a date and time from 1678 to 2261"},
        {"devices not a list", [](QJsonObject& o) { o["devices"] = 3; }, "\"devices\" is not a list"},
        {"a device without a name",
         [](QJsonObject& o) {
             // Position 2 in the list is the third device, which is how the expected message names
             // it.
             QJsonArray devices = o["devices"].toArray();
             QJsonObject d = devices[2].toObject();
             d.remove("name");
             devices[2] = d;
             o["devices"] = devices;
         },
         "device 3: \"name\" is not a text"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so the damage done by one row does not reach the next.
        QJsonObject spoiled = json;
        row.spoil(spoiled);
        // Cleared first, so that the message of an earlier row cannot be taken for this one's.
        error.clear();
        EXPECT_FALSE(report_from_json(spoiled, error));
        EXPECT_EQ(error, row.error);
    }
}

}  // namespace
}  // namespace st
