#include "commissioning_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <algorithm>
#include <cmath>
#include <variant>

#include "common/visible_text.h"
#include "engine/report_files.h"
#include "engine/report_layout.h"

namespace st {

namespace {

// A text of the layout in the document's HTML.
QString html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

QColor colour(const std::string& rgb, double opacity = 1) {
    QColor c(QString::fromStdString(rgb));
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

constexpr int kTimelineObject = QTextFormat::UserObject + 1;
constexpr int kPiece = QTextFormat::UserProperty + 1;
constexpr int kObjectWidth = QTextFormat::UserProperty + 2;
// Rows per drawn piece, so that each piece fits on one A4 page.
constexpr size_t kRowsPerPiece = 50;

// The timeline as inline objects of the document, drawn with QPainter so
// that the PDF keeps it as vector graphics: each object one piece of the
// rows under its own axis, scaled from the picture to the page's width.
class TimelineDrawing : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit TimelineDrawing(const TimelineLayout& timeline) {
        for (size_t first = 0; first < timeline.rows.size(); first += kRowsPerPiece) {
            pieces_.push_back(timeline_picture(timeline, first, kRowsPerPiece));
        }
    }
    int pieces() const { return static_cast<int>(pieces_.size()); }

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const TimelinePicture& p = pieces_.at(static_cast<size_t>(format.intProperty(kPiece)));
        const double width = format.doubleProperty(kObjectWidth);
        return {width, p.height * width / p.width};
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override {
        const TimelinePicture& p = pieces_.at(static_cast<size_t>(format.intProperty(kPiece)));
        // the layout rounds the pages' ends: a piece that begins the next
        // page touches this one's clip by a hair, and its text, though
        // clipped, would still be read as this page's
        if (painter->hasClipping() && rect.top() + 1 > painter->clipBoundingRect().bottom()) return;
        painter->save();
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / p.width, rect.width() / p.width);
        QFont font = document->defaultFont();
        font.setPixelSize(static_cast<int>(std::lround(p.font_size)));
        const Painting painting{painter, font, colour(p.ink)};
        for (const TimelineShape& shape : p.shapes) std::visit([&](const auto& s) { painting.draw(s); }, shape);
        painter->restore();
    }

private:
    // The shapes in the picture's units; a PDF has no tooltips.
    struct Painting {
        QPainter* painter;
        QFont font;
        QColor ink;

        void draw(const TimelineRect& r) const {
            painter->fillRect(QRectF(r.x, r.y, r.width, r.height), colour(r.colour, r.opacity));
        }
        void draw(const TimelineLine& l) const {
            painter->setPen(QPen(colour(l.colour), l.width));
            painter->drawLine(QPointF(l.x1, l.y1), QPointF(l.x2, l.y2));
        }
        void draw(const TimelineText& t) const {
            QFont f = font;
            f.setBold(t.bold);
            painter->setFont(f);
            painter->setPen(t.colour.empty() ? ink : colour(t.colour));
            const QString text = QString::fromStdString(t.text);
            const double shift = t.anchor == TextAnchor::Middle ? QFontMetricsF(f).horizontalAdvance(text) / 2 : 0.0;
            painter->drawText(QPointF(t.x - shift, t.y), text);
        }
    };

    std::vector<TimelinePicture> pieces_;
};

QString table_html(const ReportTable& t) {
    QString out = QString(
                      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\" style=\"font-size:7pt; "
                      "border-color:%1\"><thead><tr>")
                      .arg(report_colour::kCellBorder);
    for (const ReportColumn& column : t.columns) {
        out +=
            QString("<th bgcolor=\"%1\" align=\"left\">%2</th>").arg(report_colour::kHeadingCell, html(column.heading));
    }
    out += "</tr></thead>";
    for (const auto& row : t.rows) {
        out += "<tr>";
        for (size_t i = 0; i < row.size() && i < t.columns.size(); ++i) {
            const ReportColumn& column = t.columns[i];
            const ReportCell& cell = row[i];
            out += column.right_aligned ? "<td align=\"right\">" : "<td>";
            if (!cell.lamp.empty())
                out += QString("<span style=\"color:%1\">&#x25CF;</span>&nbsp;").arg(html(cell.lamp));
            out += column.monospace ? "<tt>" + html(cell.text) + "</tt>" : html(cell.text);
            out += "</td>";
        }
        out += "</tr>";
    }
    return out + "</table>";
}

// The head of the report: the facts, the summary, the timeline's heading.
QString head_html(const ReportLayout& l) {
    QString out = "<h1>" + html(l.title) + "</h1>" +
                  QString("<p style=\"color:%1\">%2</p>").arg(report_colour::kMuted, html(l.kind));
    out += "<table cellspacing=\"0\" cellpadding=\"2\">";
    for (const ReportFact& f : l.facts) {
        QStringList lines;
        for (const auto& line : f.lines) lines << html(line);
        out += "<tr><td><b>" + html(f.label) + "</b>&nbsp;&nbsp;</td><td>" + lines.join("<br/>") + "</td></tr>";
    }
    out += "</table>";
    out += "<h2>" + html(l.summary_heading) + "</h2><p style=\"font-size:12pt\"><b>";
    for (const ReportSpan& span : l.counts) {
        out += span.colour.empty()
                   ? html(span.text)
                   : QString("<span style=\"color:%1\">%2</span>").arg(html(span.colour), html(span.text));
    }
    out += "</b></p><p>" + html(l.summary_text) + "</p>";
    return out + "<h2>" + html(l.timeline_heading) + "</h2><p>" + html(l.timeline_text) + "</p>";
}

// Sections of devices: why, then the report lines.
QString sections_html(const std::string& heading, const std::vector<DeviceSection>& sections) {
    QString out;
    if (!sections.empty()) out += "<h2>" + html(heading) + "</h2>";
    for (const DeviceSection& f : sections) {
        out += "<h3>" + html(f.name) + "</h3><p>" + html(f.summary) + "</p>";
        for (const auto& line : f.why) out += "<p>" + html(line) + "</p>";
        out += "<pre style=\"font-size:7.5pt\">" + html(f.lines) + "</pre>";
    }
    return out;
}

// The device table, the failed and warned devices' sections, the readings.
QString devices_html(const ReportLayout& l) {
    QString out = "<h2>" + html(l.devices_heading) + "</h2>" + table_html(l.devices);
    out += sections_html(l.failed_heading, l.failed);
    out += sections_html(l.warned_heading, l.warned);
    if (!l.readings.rows.empty()) {
        out += "<h2>" + html(l.readings_heading) + "</h2><p>" + html(l.readings_text) + "</p>";
        out += table_html(l.readings);
    }
    return out;
}

QString traffic_html(const ReportLayout& l) {
    QString out = "<h2>" + html(l.traffic_heading) + "</h2><p>" + html(l.traffic_text) + "</p>";
    for (const TrafficSection& s : l.traffic) {
        out += "<h3>" + html(s.name) + "</h3>";
        if (!s.note.empty()) {
            out += "<p>" + html(s.note) + "</p>";
            continue;
        }
        out += table_html(s.table);
        if (!s.cut_note.empty()) out += "<p>" + html(s.cut_note) + "</p>";
    }
    return out;
}

// The logical resolution the document is laid out in, as Qt's text layout
// assumes it when the document has no paint device of its own.
double layout_dpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
}

// The document: the report's text with the timeline's pieces as objects,
// laid out on pages of `page`'s size.
void fill_document(QTextDocument& document, const ReportLayout& l, const TimelineDrawing& drawing, QSizeF page) {
    QFont font("DejaVu Sans");
    font.setPointSizeF(9);
    // no ligatures: "fi" drawn as one glyph would be found in the PDF's
    // text as "ﬁ", not as the two letters a reader searches for
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setPageSize(page);
    document.setDefaultStyleSheet("h1 { font-size: 18pt; } h2 { font-size: 13pt; } h3 { font-size: 10pt; }");

    QTextCursor cursor(&document);
    cursor.insertHtml(head_html(l));
    for (int piece = 0; piece < drawing.pieces(); ++piece) {
        QTextCharFormat format;
        format.setObjectType(kTimelineObject);
        format.setProperty(kPiece, piece);
        format.setProperty(kObjectWidth, page.width());
        cursor.insertBlock();
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    }
    cursor.insertBlock();
    cursor.insertHtml(devices_html(l));
    if (l.with_traffic) cursor.insertHtml(traffic_html(l));
}

// Page by page, each with its foot: "North field, commissioning report of
// 2026-05-17 ...   page 2 of 7". `printable` in the document's units, of
// which `footer` at the bottom is the foot's.
void print(QPdfWriter& writer, QTextDocument& document, const ReportLayout& l, double dpi, QSizeF printable,
           double footer) {
    QPainter painter(&writer);
    painter.scale(writer.logicalDpiX() / dpi, writer.logicalDpiY() / dpi);
    // in the document's units, as the timeline's drawing: the painter is
    // scaled to the page
    QFont foot_font = document.defaultFont();
    foot_font.setPixelSize(static_cast<int>(std::lround(7.5 / 72.0 * dpi)));
    const QFontMetricsF metrics(foot_font);
    const QString foot = QString::fromStdString(l.page_foot);
    const QSizeF page = document.pageSize();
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
        painter.setPen(colour(report_colour::kMuted));
        const QRectF band(0, printable.height() - footer * 0.6, printable.width(), footer * 0.6);
        const QString number = QString::fromStdString(page_words(p + 1, pages));
        painter.drawText(
            band, Qt::AlignLeft | Qt::AlignBottom,
            metrics.elidedText(foot, Qt::ElideRight, printable.width() - metrics.horizontalAdvance(number) - 24));
        painter.drawText(band, Qt::AlignRight | Qt::AlignBottom, number);
        painter.restore();
    }
}

}  // namespace

bool write_commissioning_pdf(const CommissioningReport& report, const std::string& path, std::string& error) {
    const ReportLayout layout = report_layout(report);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QString::fromStdString(layout.document_title));
        writer.setCreator(QString::fromStdString(layout.generator));

        // laid out on pages of the printable area, so that print() keeps
        // this document (and its timeline drawing) as it is
        const double dpi = layout_dpi();
        const QSizeF printable(writer.width() * dpi / writer.logicalDpiX(),
                               writer.height() * dpi / writer.logicalDpiY());
        // the foot of each page names the report and the page
        const double footer = 8.0 / 25.4 * dpi;
        QTextDocument document;
        TimelineDrawing drawing(layout.timeline);
        document.documentLayout()->registerHandler(kTimelineObject, &drawing);
        fill_document(document, layout, drawing, QSizeF(printable.width(), printable.height() - footer));
        print(writer, document, layout, dpi, printable, footer);
    }
    if (bytes.isEmpty()) {
        error = visible_text(path, Tabs::Show) + ": the PDF could not be drawn";
        return false;
    }
    return replace_file(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), error);
}

}  // namespace st

#include "commissioning_pdf.moc"
