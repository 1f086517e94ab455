#include "commissioning_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "common/visible_text.h"
#include "engine/report_files.h"

namespace st {

namespace {

using Clock = std::chrono::system_clock;

QString shown(std::string_view text) { return QString::fromStdString(visible_text(text, Tabs::Show)).toHtmlEscaped(); }

QColor verdict_colour(Verdict v) {
    switch (v) {
        case Verdict::Pass: return QColor(0x2e, 0x7d, 0x32);
        case Verdict::Fail: return QColor(0xc6, 0x28, 0x28);
        case Verdict::Cancelled: return QColor(0x55, 0x55, 0x55);
    }
    return Qt::red;
}

QString duration_text(std::chrono::milliseconds ms) { return QString::fromStdString(duration_words(ms)); }

QString axis_text(double seconds) { return QString::number(seconds, 'g', 6) + " s"; }

// One row of the drawn timeline: an endpoint's label, or a device.
struct TimelineRow {
    QString label;
    bool group = false;
    const TimelineBar* bar = nullptr;  // null: never started (or a group)
};

constexpr int kTimelineObject = QTextFormat::UserObject + 1;
constexpr int kFirstRow = QTextFormat::UserProperty + 1;
constexpr int kRowCount = QTextFormat::UserProperty + 2;
constexpr int kObjectWidth = QTextFormat::UserProperty + 3;
// Rows per drawn piece, so that each piece fits on one A4 page.
constexpr int kRowsPerPiece = 50;
constexpr double kRowHeight = 14;
constexpr double kAxisHeight = 24;

// The timeline as inline objects of the document, drawn with QPainter so
// that the PDF keeps it as vector graphics. Each object draws a slice of
// the rows under its own axis.
class TimelineDrawing : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    TimelineDrawing(const CommissioningReport& report, const Timeline& timeline) : timeline_(timeline) {
        ticks_ = timeline_ticks(timeline.span_s);
        for (const auto& g : timeline_.groups) {
            rows_.push_back({QString::fromStdString(visible_text(g.endpoint, Tabs::Show)), true, nullptr});
            for (size_t position : g.devices) {
                TimelineRow row{QString::fromStdString(visible_text(report.devices[position].device.name, Tabs::Show)),
                                false, nullptr};
                for (const auto& b : g.bars) {
                    if (b.device == position) row.bar = &b;
                }
                rows_.push_back(row);
            }
        }
    }
    int rows() const { return static_cast<int>(rows_.size()); }

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        return {format.doubleProperty(kObjectWidth), kAxisHeight + kRowHeight * format.intProperty(kRowCount) + 4};
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override {
        const int first = format.intProperty(kFirstRow);
        const int count = format.intProperty(kRowCount);
        painter->save();
        // sizes in the document's units: the painter is scaled to the page
        QFont font = document->defaultFont();
        font.setPixelSize(9);
        painter->setFont(font);
        const QFontMetricsF metrics(font);
        const double label_width = rect.width() * 0.25;
        const double left = rect.left() + label_width + 6;
        const double right = rect.right() - 14;
        const double axis_end = ticks_.back();
        const auto x_of = [&](double s) { return left + (right - left) * s / axis_end; };
        const double bottom = rect.top() + kAxisHeight + kRowHeight * count;

        for (double tick : ticks_) {
            painter->setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.5));
            painter->drawLine(QPointF(x_of(tick), rect.top() + kAxisHeight - 5), QPointF(x_of(tick), bottom));
            painter->setPen(Qt::black);
            const QString text = axis_text(tick);
            const double w = metrics.horizontalAdvance(text);
            painter->drawText(QPointF(x_of(tick) - w / 2, rect.top() + kAxisHeight - 9), text);
        }
        painter->setPen(QPen(QColor(0x88, 0x88, 0x88), 0.8));
        painter->drawLine(QPointF(left, rect.top() + kAxisHeight - 4), QPointF(right, rect.top() + kAxisHeight - 4));

        QFont bold = font;
        bold.setBold(true);
        for (int i = 0; i < count && first + i < rows(); ++i) {
            const TimelineRow& row = rows_[static_cast<size_t>(first + i)];
            const double y = rect.top() + kAxisHeight + kRowHeight * i;
            const double baseline = y + kRowHeight - 4;
            painter->setPen(Qt::black);
            painter->setFont(row.group ? bold : font);
            const double indent = row.group ? 0 : 8;
            painter->drawText(QPointF(rect.left() + indent, baseline),
                              metrics.elidedText(row.label, Qt::ElideRight, label_width - indent));
            if (row.group) continue;
            if (row.bar == nullptr) {
                painter->setPen(QColor(0x77, 0x77, 0x77));
                painter->drawText(QPointF(left + 2, baseline), "not started");
                continue;
            }
            const double x = x_of(row.bar->start_s);
            const double w = std::max(1.0, x_of(row.bar->end_s) - x);
            painter->fillRect(QRectF(x, y + 2.5, w, kRowHeight - 5), verdict_colour(row.bar->verdict));
            for (const auto& [from, to] : row.bar->pauses_s) {
                painter->fillRect(QRectF(x_of(from), y + 3.5, std::max(0.3, x_of(to) - x_of(from)), kRowHeight - 7),
                                  QColor(255, 255, 255, 153));
            }
            painter->setPen(QPen(Qt::black, 0.6));
            for (const double at : row.bar->attempts_s) {
                painter->drawLine(QPointF(x_of(at), y + 1.5), QPointF(x_of(at), y + kRowHeight - 1.5));
            }
        }
        painter->restore();
    }

private:
    const Timeline& timeline_;
    std::vector<double> ticks_;
    std::vector<TimelineRow> rows_;
};

QString facts_html(const CommissioningReport& report) {
    QString html = "<h1>" + shown(report.title) + "</h1><p style=\"color:#555555\">Commissioning report</p>";
    html += "<table cellspacing=\"0\" cellpadding=\"2\">";
    const auto fact = [&](const QString& name, const QString& value) {
        html += "<tr><td><b>" + name + "</b>&nbsp;&nbsp;</td><td>" + value + "</td></tr>";
    };
    for (const ReportFact& f : report_facts(report)) {
        QStringList lines;
        for (const auto& line : f.lines) lines << shown(line);
        fact(f.label, lines.join("<br/>"));
    }
    html += "</table>";
    const ReportCounts c = report_counts(report);
    html += "<h2>Summary</h2><p style=\"font-size:12pt\"><b>";
    html += QString("<span style=\"color:#2e7d32\">%1 passed</span>, ").arg(c.passed);
    html += QString("<span style=\"color:#c62828\">%1 failed</span>, ").arg(c.failed);
    html += QString("<span style=\"color:#555555\">%1 cancelled</span>").arg(c.cancelled);
    html += "</b></p>";
    html += QString("<p>%1 device%2, checked in %3 (wall time).</p>")
                .arg(report.devices.size())
                .arg(report.devices.size() == 1 ? "" : "s")
                .arg(duration_text(report.wall_time));
    html +=
        "<h2>Timeline</h2><p>One bar per device from the start to the end of its check, grouped by the address "
        "and port it connects to; devices on one address and port wait for each other. A tick marks each "
        "connection attempt; the lighter parts of a bar are fixed pauses (after a failed try, or between polls).</p>";
    return html;
}

QString reason_of(const CheckRecord& r) {
    switch (r.verdict) {
        case Verdict::Pass: return {};
        case Verdict::Fail: return shown(r.reason);
        case Verdict::Cancelled: return r.started ? "cancelled while running" : "cancelled before its turn";
    }
    return {};
}

QString devices_html(const CommissioningReport& report) {
    QString html = "<h2>Devices</h2>";
    html +=
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\" style=\"font-size:7pt; "
        "border-color:#bbbbbb\"><thead><tr>";
    for (const char* heading : {"Verdict", "Name", "Sensor", "Address", "Port", "Edition", "Serial number", "Duration",
                                "Tries", "Reason", "Notes"}) {
        html += QString("<th bgcolor=\"#eeeeee\" align=\"left\">%1</th>").arg(heading);
    }
    html += "</tr></thead>";
    for (const DeviceResult& d : report.devices) {
        const CheckRecord& r = d.record;
        html += "<tr>";
        html += QString("<td><span style=\"color:%1\">&#x25CF;</span>&nbsp;%2</td>")
                    .arg(verdict_colour(r.verdict).name(), verdict_word(r.verdict));
        for (const QString& cell : {shown(d.device.name), shown(r.selector_entry), shown(r.ip_text), shown(r.port_text),
                                    QString(edition_text(r.extended)), shown(r.serial_number)}) {
            html += "<td>" + cell + "</td>";
        }
        html += "<td align=\"right\">" + (r.started ? duration_text(r.duration) : QString()) + "</td>";
        html += "<td align=\"right\">" + (r.started ? QString::number(r.tries) : QString()) + "</td>";
        html += "<td>" + reason_of(r) + "</td><td>" + shown(d.device.notes) + "</td></tr>";
    }
    html += "</table>";

    bool any = false;
    for (const DeviceResult& d : report.devices) {
        if (d.record.verdict != Verdict::Fail) continue;
        if (!any) html += "<h2>Failed devices</h2>";
        any = true;
        html += "<h3>" + shown(d.device.name) + "</h3>";
        html += "<p>" + shown(d.record.selector_entry) + ", " + shown(d.record.ip_text) + ":" +
                shown(d.record.port_text) + ": " + shown(d.record.reason) + "</p>";
        QString lines;
        for (const auto& entry : d.record.entries) {
            for (const auto& line : entry_lines(entry)) lines += shown(line) + "\n";
        }
        html += "<pre style=\"font-size:7.5pt\">" + (lines.isEmpty() ? QString("(no report lines)") : lines) + "</pre>";
    }
    return html;
}

QString traffic_html(const CommissioningReport& report) {
    QString html =
        "<h2>Traffic</h2><p>Every connection, the bytes written and received (as hex and as text) and "
        "every disconnection, in milliseconds from the start of the device's check.</p>";
    for (const DeviceResult& d : report.devices) {
        const CheckRecord& r = d.record;
        if (!r.started) continue;
        html += "<h3>" + shown(d.device.name) + "</h3>";
        if (r.traffic.empty()) {
            html += r.traffic_recorded ? "<p>No traffic.</p>" : "<p>Traffic was not recorded.</p>";
            continue;
        }
        html +=
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\" style=\"font-size:7pt; "
            "border-color:#bbbbbb\"><thead><tr>";
        for (const char* heading : {"ms", "Event", "Address", "Hex", "Text"}) {
            html += QString("<th bgcolor=\"#eeeeee\" align=\"left\">%1</th>").arg(heading);
        }
        html += "</tr></thead>";
        for (const TrafficRecord& e : r.traffic) {
            html += "<tr><td align=\"right\">" + QString::number(e.offset_ms) + "</td><td>" +
                    traffic_kind_name(e.kind) + "</td><td>" + shown(e.endpoint) + "</td><td><tt>" +
                    QString::fromStdString(hex_text(e.data, ' ')) + "</tt></td><td><tt>" +
                    (e.data.empty() ? shown(e.message) : shown(latin1_to_utf8(e.data))) + "</tt></td></tr>";
        }
        html += "</table>";
        if (r.traffic_truncated) html += "<p>More traffic went over the wire than is kept; the rest is cut.</p>";
    }
    return html;
}

// The logical resolution the document is laid out in, as Qt's text layout
// assumes it when the document has no paint device of its own.
double layout_dpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
}

}  // namespace

bool write_commissioning_pdf(const CommissioningReport& report, const std::string& path, std::string& error) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle("Commissioning report: " + QString::fromStdString(visible_text(report.title, Tabs::Show)));
        writer.setCreator(QString("sensortest ") + QString::fromStdString(report.tool_version));

        // laid out on pages of the printable area, so that print() keeps
        // this document (and its timeline drawing) as it is
        const double dpi = layout_dpi();
        const QSizeF printable(writer.width() * dpi / writer.logicalDpiX(),
                               writer.height() * dpi / writer.logicalDpiY());
        // the foot of each page names the report and the page
        const double footer = 8.0 / 25.4 * dpi;
        const QSizeF page(printable.width(), printable.height() - footer);
        QTextDocument document;
        QFont font("DejaVu Sans");
        font.setPointSizeF(9);
        // no ligatures: "fi" drawn as one glyph would be found in the PDF's
        // text as "ﬁ", not as the two letters a reader searches for
        font.setStyleStrategy(QFont::PreferNoShaping);
        document.setDefaultFont(font);
        document.setDocumentMargin(0);
        document.setPageSize(page);
        document.setDefaultStyleSheet("h1 { font-size: 18pt; } h2 { font-size: 13pt; } h3 { font-size: 10pt; }");

        const Timeline timeline = timeline_of(report);
        TimelineDrawing drawing(report, timeline);
        document.documentLayout()->registerHandler(kTimelineObject, &drawing);

        QTextCursor cursor(&document);
        cursor.insertHtml(facts_html(report));
        for (int first = 0; first < drawing.rows(); first += kRowsPerPiece) {
            QTextCharFormat piece;
            piece.setObjectType(kTimelineObject);
            piece.setProperty(kFirstRow, first);
            piece.setProperty(kRowCount, std::min(kRowsPerPiece, drawing.rows() - first));
            piece.setProperty(kObjectWidth, page.width());
            cursor.insertBlock();
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), piece);
        }
        cursor.insertBlock();
        cursor.insertHtml(devices_html(report));
        if (report.with_traffic) cursor.insertHtml(traffic_html(report));

        // page by page, each with its foot: "North field, commissioning
        // report of 2026-05-17 ...   page 2 of 7"
        QPainter painter(&writer);
        painter.scale(writer.logicalDpiX() / dpi, writer.logicalDpiY() / dpi);
        // in the document's units, as the timeline's drawing: the painter is
        // scaled to the page
        QFont foot_font = font;
        foot_font.setPixelSize(static_cast<int>(std::lround(7.5 / 72.0 * dpi)));
        const QString foot = QString::fromStdString(visible_text(report.title, Tabs::Show)) +
                             ", commissioning report of " + QString::fromStdString(started_words(report));
        const int pages = document.pageCount();
        for (int p = 0; p < pages; ++p) {
            if (p > 0) writer.newPage();
            painter.save();
            const QRectF view(0, p * page.height(), page.width(), page.height());
            painter.translate(0, -view.top());
            document.drawContents(&painter, view);
            painter.restore();
            painter.save();
            painter.setFont(foot_font);
            painter.setPen(QColor(0x55, 0x55, 0x55));
            const QRectF band(0, printable.height() - footer * 0.6, printable.width(), footer * 0.6);
            const QString number = QString("page %1 of %2").arg(p + 1).arg(pages);
            const QFontMetricsF metrics(foot_font);
            painter.drawText(
                band, Qt::AlignLeft | Qt::AlignBottom,
                metrics.elidedText(foot, Qt::ElideRight, printable.width() - metrics.horizontalAdvance(number) - 24));
            painter.drawText(band, Qt::AlignRight | Qt::AlignBottom, number);
            painter.restore();
        }
    }
    if (bytes.isEmpty()) {
        error = visible_text(path, Tabs::Show) + ": the PDF could not be drawn";
        return false;
    }
    return replace_file(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), error);
}

}  // namespace st

#include "commissioning_pdf.moc"
