#include "commissioning_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <variant>

#include "common/visible_text.h"
#include "engine/report_files.h"
#include "engine/report_layout.h"

namespace st {

namespace {

QColor colour(const std::string& rgb, double opacity = 1) {
    QColor c(QString::fromStdString(rgb));
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// The logical resolution the document is laid out in, as Qt's text layout
// assumes it when the text has no paint device of its own; every length
// below is in its pixels.
double layout_dpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
}

// The report's fonts, and what each can draw. Only these fonts are used (no
// fallback to whatever else the machine has), so that the PDF embeds just
// them; a character they lack is spelled, "U+1F600", instead of printing
// as an empty box.
class Faces {
public:
    explicit Faces(double dpi) : dpi_(dpi) {
        sans = font("DejaVu Sans", 6.5, false);
        bold = font("DejaVu Sans", 6.5, true);
        mono = font("DejaVu Sans Mono", 6.5, false);
        raw_sans_ = QRawFont::fromFont(sans);
        raw_bold_ = QRawFont::fromFont(bold);
        raw_mono_ = QRawFont::fromFont(mono);
    }

    QFont font(const char* family, double points, bool is_bold) const {
        QFont f(family);
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(points / 72.0 * dpi_))));
        f.setBold(is_bold);
        // no ligatures: "fi" drawn as one glyph would be found in the PDF's
        // text as "ﬁ", not as the two letters a reader searches for
        f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferNoShaping | QFont::NoFontMerging));
        return f;
    }
    QFont sized(QFont f, double pixels) const {
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
        return f;
    }

    // The text as the report's fonts draw it (`monospace`: the fixed one).
    QString drawable(const std::string& text, bool monospace = false) const {
        const QString whole = QString::fromStdString(text);
        bool all = true;
        const QList<uint> points = whole.toUcs4();
        for (uint cp : points) all = all && has(cp, monospace);
        if (all) return whole;
        QString out;
        for (uint cp : points) {
            out += has(cp, monospace) ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1)
                                      : QString::fromStdString(code_point_text(cp));
        }
        return out;
    }
    QString html(const std::string& text, bool monospace = false) const {
        return drawable(text, monospace).toHtmlEscaped();
    }

    QFont sans, bold, mono;

private:
    bool has(uint cp, bool monospace) const {
        if (cp == '\n') return true;
        return monospace ? raw_mono_.supportsCharacter(cp)
                         : raw_sans_.supportsCharacter(cp) && raw_bold_.supportsCharacter(cp);
    }

    double dpi_;
    QRawFont raw_sans_, raw_bold_, raw_mono_;
};

// The room above a heading and above a device's section.
constexpr double kHeadingSpace = 12;
constexpr double kSectionSpace = 6;

// One piece of the report's flow, drawn with the painter at its top left.
// Pieces are never cut across pages, unless one is taller than a page: then
// at the places in `cuts` (the bottoms of its lines).
struct Block {
    double height = 0;
    // `visible`: the part of the block on this page, in the block's units
    std::function<void(QPainter&, const QRectF& visible)> paint;
    std::vector<double> cuts{};
    int header = -1;              // a table's head, drawn first when this row begins a page
    bool keep_with_next = false;  // a heading
    double space_before = 0;      // after what goes before, unless it begins a page
};

// Where each block, or a slice of one, is drawn.
struct Placement {
    int page = 0;
    size_t block = 0;
    double y = 0;
    double from = 0, to = 0;  // the slice of the block
};

// A picture of the layout's shapes scaled to `width`.
Block picture_block(const TimelinePicture& picture, const Faces& faces, double width) {
    const double scale = width / picture.width;
    return {picture.height * scale, [picture, scale, &faces](QPainter& painter, const QRectF&) {
                painter.scale(scale, scale);
                const QFont font = faces.sized(faces.sans, picture.font_size);
                const QFont bold = faces.sized(faces.bold, picture.font_size);
                for (const TimelineShape& shape : picture.shapes) {
                    if (const auto* r = std::get_if<TimelineRect>(&shape)) {
                        painter.fillRect(QRectF(r->x, r->y, r->width, r->height), colour(r->colour, r->opacity));
                    } else if (const auto* l = std::get_if<TimelineLine>(&shape)) {
                        painter.setPen(QPen(colour(l->colour), l->width));
                        painter.drawLine(QPointF(l->x1, l->y1), QPointF(l->x2, l->y2));
                    } else if (const auto* t = std::get_if<TimelineText>(&shape)) {
                        const QFont& f = t->bold ? bold : font;
                        painter.setFont(f);
                        painter.setPen(colour(t->colour.empty() ? picture.ink : t->colour));
                        const QString text = faces.drawable(t->text);
                        const double shift =
                            t->anchor == TextAnchor::Middle ? QFontMetricsF(f).horizontalAdvance(text) / 2 : 0.0;
                        painter.drawText(QPointF(t->x - shift, t->y), text);
                    }
                }
            }};
}

// A table's cell laid out in its column's width.
std::shared_ptr<QTextLayout> cell_layout(const QString& text, const QFont& font, double width, bool whole, bool right) {
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption option(right ? Qt::AlignRight : Qt::AlignLeft);
    option.setWrapMode(whole ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

double layout_height(const QTextLayout& layout) {
    return layout.lineCount() == 0 ? 0 : layout.lineAt(layout.lineCount() - 1).rect().bottom();
}

// Columns at least `least` wide, at most `natural`, in `width` when they
// fit: the room beyond the least goes in equal shares to the columns that
// want more, a column's share beyond its want to the others.
std::vector<double> shared_widths(const std::vector<double>& least, const std::vector<double>& natural, double width) {
    std::vector<double> widths = least;
    double room = width;
    for (const double w : least) room -= w;
    std::vector<size_t> wanting;
    for (size_t i = 0; i < least.size(); ++i) {
        if (natural[i] > least[i]) wanting.push_back(i);
    }
    while (room > 0.01 && !wanting.empty()) {
        const double share = room / static_cast<double>(wanting.size());
        std::vector<size_t> still;
        for (const size_t i : wanting) {
            const double given = std::min(share, natural[i] - widths[i]);
            widths[i] += given;
            room -= given;
            if (natural[i] - widths[i] > 0.01) still.push_back(i);
        }
        wanting.swap(still);
    }
    return widths;
}

// Tables drawn cell by cell: each column as wide as its widest cell when
// the page allows, a whole column (addresses, numbers, verdicts) never
// narrower, the others wrapping between words; rows never cut.
class TableBlocks {
public:
    TableBlocks(const ReportTable& table, const Faces& faces, double width)
        : table_(table), faces_(faces), width_(width), pad_(faces.sans.pixelSize() * 0.25) {}

    void add_to(std::vector<Block>& blocks) {
        column_widths();
        const int head = static_cast<int>(blocks.size());
        std::vector<QString> headings;
        for (const ReportColumn& c : table_.columns) headings.push_back(QString::fromStdString(c.heading));
        blocks.push_back(row_block(headings, {}, true));
        for (const auto& row : table_.rows) {
            std::vector<QString> texts;
            std::vector<std::string> lamps;
            for (size_t i = 0; i < table_.columns.size(); ++i) {
                texts.push_back(i < row.size() ? faces_.drawable(row[i].text, table_.columns[i].monospace) : "");
                lamps.push_back(i < row.size() ? row[i].lamp : "");
            }
            blocks.push_back(row_block(texts, lamps, false));
            blocks.back().header = head;
        }
    }

private:
    const QFont& font_of(size_t column, bool heading) const {
        if (heading) return faces_.bold;
        return table_.columns[column].monospace ? faces_.mono : faces_.sans;
    }
    double lamp_width() const { return faces_.sans.pixelSize() * 1.1; }

    // The widest line of a text, and its widest word.
    static std::pair<double, double> extents(const QString& text, const QFont& font) {
        const QFontMetricsF m(font);
        double line = 0, word = 0;
        for (const QString& l : text.split('\n')) line = std::max(line, m.horizontalAdvance(l));
        for (const QString& w : text.split(QRegularExpression("\\s+"))) word = std::max(word, m.horizontalAdvance(w));
        return {line, word};
    }

    // Each column's widest cell, the width most of its cells need (nine in
    // ten), and its widest word (a whole column's widest cell).
    struct Extent {
        double natural = 0, most = 0, least = 0;
    };
    Extent column_extent(size_t i) const {
        const ReportColumn& column = table_.columns[i];
        const auto [line, word] = extents(QString::fromStdString(column.heading), faces_.bold);
        Extent e{line, 0, word};
        std::vector<double> lines;
        for (const auto& row : table_.rows) {
            if (i >= row.size()) continue;
            auto [l, w] = extents(faces_.drawable(row[i].text, column.monospace), font_of(i, false));
            if (!row[i].lamp.empty()) l += lamp_width(), w += lamp_width();
            e.natural = std::max(e.natural, l);
            e.least = std::max(e.least, column.whole ? l : std::min(w, width_ / 6));
            lines.push_back(l);
        }
        if (!lines.empty()) {
            const auto at = lines.begin() + static_cast<long>(lines.size() * 9 / 10);
            std::nth_element(lines.begin(), at, lines.end());
            e.most = *at;
        }
        e.natural += 2 * pad_ + 1;  // a hair for the layout's rounding
        e.least = std::min(e.natural, e.least + 2 * pad_ + 1);
        e.most = std::clamp(e.most + 2 * pad_, e.least, e.natural);
        return e;
    }

    // What most cells need first, then the rest up to the widest.
    void column_widths() {
        std::vector<double> natural, most, least;
        for (size_t i = 0; i < table_.columns.size(); ++i) {
            const Extent e = column_extent(i);
            natural.push_back(e.natural);
            most.push_back(e.most);
            least.push_back(e.least);
        }
        widths_ = shared_widths(shared_widths(least, most, width_), natural, width_);
    }

    Block row_block(const std::vector<QString>& texts, const std::vector<std::string>& lamps, bool heading) const {
        std::vector<std::shared_ptr<QTextLayout>> cells;
        double height = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            const ReportColumn& c = table_.columns[i];
            const bool lamp = !heading && !lamps[i].empty();
            const double inner = widths_[i] - 2 * pad_ - (lamp ? lamp_width() : 0);
            cells.push_back(
                cell_layout(texts[i], font_of(i, heading), inner, !heading && c.whole, !heading && c.right_aligned));
            height = std::max(height, layout_height(*cells.back()));
        }
        height += 2 * pad_;
        // the table goes before its rows are drawn: they keep what they need
        return {height, [widths = widths_, pad = pad_, faces = &faces_, lamp_width = lamp_width(), cells, lamps,
                         heading, height](QPainter& painter, const QRectF&) {
                    double x = 0;
                    for (size_t i = 0; i < cells.size(); ++i) {
                        const QRectF box(x, 0, widths[i], height);
                        if (heading) painter.fillRect(box, colour(report_colour::kHeadingCell));
                        painter.setPen(QPen(colour(report_colour::kCellBorder), 0.5));
                        painter.drawRect(box);
                        double left = x + pad;
                        if (!heading && !lamps[i].empty()) {
                            const double d = faces->sans.pixelSize() * 0.75;
                            painter.setPen(Qt::NoPen);
                            painter.setBrush(colour(lamps[i]));
                            painter.drawEllipse(QRectF(left, pad + d * 0.25, d, d));
                            painter.setBrush(Qt::NoBrush);
                            left += lamp_width;
                        }
                        painter.setPen(colour(report_colour::kInk));
                        cells[i]->draw(&painter, QPointF(left, pad));
                        x += widths[i];
                    }
                }};
    }

    const ReportTable& table_;
    const Faces& faces_;
    double width_;
    double pad_;
    std::vector<double> widths_{};
};

// The report as blocks: rich text where it is running text, tables and the
// timeline drawn.
class Flow {
public:
    Flow(const ReportLayout& layout, const Faces& faces, double width) : l_(layout), faces_(faces), width_(width) {}

    std::vector<Block> blocks() {
        head();
        sections(l_.failed_heading, l_.failed);
        sections(l_.warned_heading, l_.warned);
        timeline();
        heading(l_.devices_heading);
        TableBlocks(l_.devices, faces_, width_).add_to(blocks_);
        if (!l_.readings.rows.empty()) {
            heading(l_.readings_heading, l_.readings_text);
            TableBlocks(l_.readings, faces_, width_).add_to(blocks_);
        }
        signatures();
        if (l_.with_traffic) traffic();
        return std::move(blocks_);
    }

private:
    QString html(const std::string& text) const { return faces_.html(text); }

    // A piece of running text.
    void text(const QString& html_text, bool keep_with_next = false, double space_before = 0) {
        auto document = std::make_shared<QTextDocument>();
        QFont font = faces_.font("DejaVu Sans", 9, false);
        font.setPointSizeF(9);
        document->setDefaultFont(font);
        document->setDocumentMargin(0);
        document->setTextWidth(width_);
        document->setDefaultStyleSheet(
            "h1 { font-size: 18pt; } h2 { font-size: 13pt; margin-top: 14px; } h3 { font-size: 10pt; "
            "margin-top: 8px; } pre { font-family: 'DejaVu Sans Mono'; font-size: 7.5pt; white-space: pre-wrap; }");
        document->setHtml(html_text);
        // only the paragraphs of this page's part: text drawn outside the
        // clip would still be in the page's text
        Block block{document->size().height(), [document](QPainter& painter, const QRectF& visible) {
                        document->drawContents(&painter, visible.adjusted(0, 1, 0, -1));
                    }};
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            const double top = document->documentLayout()->blockBoundingRect(b).top();
            const QTextLayout* lines = b.layout();
            for (int i = 0; i < lines->lineCount(); ++i) block.cuts.push_back(top + lines->lineAt(i).rect().bottom());
        }
        std::sort(block.cuts.begin(), block.cuts.end());
        block.keep_with_next = keep_with_next;
        block.space_before = space_before;
        blocks_.push_back(std::move(block));
    }

    void heading(const std::string& words, const std::string& under = {}) {
        text("<h2>" + html(words) + "</h2>" + (under.empty() ? QString() : "<p>" + html(under) + "</p>"), true,
             kHeadingSpace);
    }

    void head() {
        QString out = "<h1>" + html(l_.title) + "</h1>" +
                      QString("<p style=\"color:%1\">%2</p>").arg(report_colour::kMuted, html(l_.kind));
        out += "<table cellspacing=\"0\" cellpadding=\"2\">";
        for (const ReportFact& f : l_.facts) {
            QStringList lines;
            for (const auto& line : f.lines) lines << html(line);
            out += "<tr><td><b>" + html(f.label) + "</b>&nbsp;&nbsp;</td><td>" + lines.join("<br/>") + "</td></tr>";
        }
        out += "</table>";
        out += "<h2>" + html(l_.summary_heading) + "</h2><p style=\"font-size:12pt\"><b>";
        for (const ReportSpan& span : l_.counts) {
            out += span.colour.empty()
                       ? html(span.text)
                       : QString("<span style=\"color:%1\">%2</span>").arg(html(span.colour), html(span.text));
        }
        text(out + "</b></p><p>" + html(l_.summary_text) + "</p>");
    }

    // Sections of devices: why, then the report lines; each one kept whole.
    void sections(const std::string& words, const std::vector<DeviceSection>& sections) {
        if (sections.empty()) return;
        heading(words);
        for (const DeviceSection& f : sections) {
            QString out = "<h3>" + html(f.name) + "</h3><p>" + html(f.summary) + "</p>";
            for (const auto& line : f.why) out += "<p>" + html(line) + "</p>";
            text(out + "<pre>" + faces_.html(f.lines, true) + "</pre>", false, kSectionSpace);
        }
    }

    void timeline() {
        heading(l_.timeline_heading, l_.timeline_text);
        const int axis = static_cast<int>(blocks_.size());
        blocks_.push_back(picture_block(timeline_axis_picture(l_.timeline), faces_, width_));
        blocks_.back().keep_with_next = true;
        for (size_t row = 0; row < l_.timeline.rows.size(); ++row) {
            blocks_.push_back(picture_block(timeline_row_picture(l_.timeline, row), faces_, width_));
            blocks_.back().header = axis;
        }
    }

    // A line to sign on for each field, its label and name under it.
    void signatures() {
        heading(l_.signature_heading, l_.signature_text);
        const double line_height = QFontMetricsF(faces_.sans).height();
        const double space = line_height * 4;
        Block block{space + line_height * 2.6,
                    [&l = l_, &faces = faces_, width = width_, space, line_height](QPainter& painter, const QRectF&) {
                        const size_t n = l.signatures.size();
                        const double column = width / static_cast<double>(std::max<size_t>(n, 1));
                        for (size_t i = 0; i < n; ++i) {
                            const double x = column * static_cast<double>(i);
                            painter.setPen(QPen(colour(report_colour::kInk), 0.7));
                            painter.drawLine(QPointF(x, space), QPointF(x + column * 0.85, space));
                            painter.setFont(faces.sans);
                            painter.setPen(colour(report_colour::kMuted));
                            const QRectF label(x, space + 2, column * 0.85, line_height);
                            painter.drawText(label, Qt::AlignLeft, faces.drawable(l.signatures[i].label));
                            painter.setPen(colour(report_colour::kInk));
                            painter.drawText(label.translated(0, line_height), Qt::AlignLeft,
                                             faces.drawable(l.signatures[i].filled));
                        }
                    }};
        blocks_.push_back(std::move(block));
    }

    void traffic() {
        heading(l_.traffic_heading, l_.traffic_text);
        for (const TrafficSection& s : l_.traffic) {
            text("<h3>" + html(s.name) + "</h3>" + (s.note.empty() ? QString() : "<p>" + html(s.note) + "</p>"),
                 s.note.empty(), kSectionSpace);
            if (!s.note.empty()) continue;
            TableBlocks(s.table, faces_, width_).add_to(blocks_);
            if (!s.cut_note.empty()) text("<p>" + html(s.cut_note) + "</p>");
        }
    }

    const ReportLayout& l_;
    const Faces& faces_;
    double width_;
    std::vector<Block> blocks_{};
};

// The first bit of a block that must go on the page with the heading
// before it.
double first_part(const Block& b) { return b.cuts.empty() ? b.height : std::min(b.height, b.cuts.front()); }

// The blocks on pages of `page_height`: a block that does not fit on what
// is left of a page begins the next one, under its table's head; one
// taller than a page is cut between its lines.
std::vector<Placement> paginate(const std::vector<Block>& blocks, double page_height) {
    std::vector<Placement> out;
    int page = 0;
    double y = 0;
    const auto new_page = [&](const Block& b) {
        ++page;
        y = 0;
        if (b.header < 0) return;
        const Block& head = blocks[static_cast<size_t>(b.header)];
        out.push_back({page, static_cast<size_t>(b.header), 0, 0, head.height});
        y = head.height;
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        double need = std::min(b.height, page_height);
        if (b.keep_with_next && i + 1 < blocks.size()) need = std::min(page_height, need + first_part(blocks[i + 1]));
        if (y > 0 && y + b.space_before + need > page_height)
            new_page(b);
        else if (y > 0)
            y += b.space_before;
        double from = 0;
        while (true) {
            const double room = page_height - y;
            double to = b.height;
            if (to - from > room) {
                // the last line that ends on this page; a page's worth when none does
                const auto cut = std::upper_bound(b.cuts.begin(), b.cuts.end(), from + room);
                to = cut != b.cuts.begin() && *(cut - 1) > from ? *(cut - 1) : from + room;
            }
            out.push_back({page, i, y, from, to});
            y += to - from;
            from = to;
            if (from >= b.height) break;
            new_page(b);
        }
    }
    return out;
}

// Page by page, each with its foot: "North field, commissioning report of
// 2026-05-17 ...   page 2 of 7". `printable` in the layout's units, of
// which `footer` at the bottom is the foot's.
void print(QPdfWriter& writer, const std::vector<Block>& blocks, const std::vector<Placement>& placements,
           const ReportLayout& l, const Faces& faces, double dpi, QSizeF printable, double footer) {
    QPainter painter(&writer);
    painter.scale(writer.logicalDpiX() / dpi, writer.logicalDpiY() / dpi);
    const QFont foot_font = faces.font("DejaVu Sans", 7.5, false);
    const QFontMetricsF metrics(foot_font);
    const QString foot = faces.drawable(l.page_foot);
    const int pages = placements.empty() ? 1 : placements.back().page + 1;
    size_t next = 0;
    for (int p = 0; p < pages; ++p) {
        if (p > 0) writer.newPage();
        for (; next < placements.size() && placements[next].page == p; ++next) {
            const Placement& at = placements[next];
            painter.save();
            painter.translate(0, at.y - at.from);
            const QRectF visible(-1, at.from, printable.width() + 2, at.to - at.from);
            painter.setClipRect(visible);
            blocks[at.block].paint(painter, visible);
            painter.restore();
        }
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

        const double dpi = layout_dpi();
        const QSizeF printable(writer.width() * dpi / writer.logicalDpiX(),
                               writer.height() * dpi / writer.logicalDpiY());
        // the foot of each page names the report and the page
        const double footer = 8.0 / 25.4 * dpi;
        const Faces faces(dpi);
        const std::vector<Block> blocks = Flow(layout, faces, printable.width()).blocks();
        print(writer, blocks, paginate(blocks, printable.height() - footer), layout, faces, dpi, printable, footer);
    }
    if (bytes.isEmpty()) {
        error = visible_text(path, Tabs::Show) + ": the PDF could not be drawn";
        return false;
    }
    return replace_file(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), error);
}

}  // namespace st
