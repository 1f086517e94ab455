/*
 * Turns traffic events into text lines and shows them in a read-only view. Each event passes
 * through the window's formatter, which carries the byte offsets from one event to the next, so
 * events must be added in the order they happened. Showing the window places it beside its parent
 * the first time and fits it to the screen.
 */
#include "traffic_window.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>
#include <chrono>

#include "window_placement.h"

namespace st::app {

// Walks all 16 columns even when there are fewer bytes, padding the hex part with blanks so that
// the text column lines up on a short last row.
QString traffic_row(size_t offset, std::string_view bytes) {
    QString hex;
    QString text;
    for (size_t i = 0; i < TrafficFormatter::kBytesPerRow; ++i) {
        if (i == TrafficFormatter::kBytesPerRow / 2) hex += ' ';
        if (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            hex += QStringLiteral("%1 ").arg(b, 2, 16, QChar('0')).toUpper();
            // Outside printable ASCII a dot stands in, so a line break in the data cannot split
            // the row.
            text += (b >= 0x20 && b < 0x7f) ? QChar(b) : QChar('.');
        } else {
            hex += QStringLiteral("   ");
        }
    }
    // Hex and text go in through one arg call, so a "%1" among the received bytes is not taken for
    // a place marker.
    return QStringLiteral("    %1  %2 %3").arg(offset, 6, 16, QChar('0')).arg(hex, text);
}

QStringList TrafficFormatter::lines(const TrafficEvent& event) {
    using Kind = TrafficEvent::Kind;
    // Offsets count from the opening of a connection, so this comes before any row is made.
    if (event.kind == Kind::Connect) reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(event.when.time_since_epoch()).count();
    const QString when = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
    const char* direction = event.kind == Kind::Write ? "\u2192" : event.kind == Kind::Receive ? "\u2190" : " ";
    QString head = QStringLiteral("%1  %2 %3 %4:%5")
                       .arg(when, QString::fromUtf8(traffic_kind_name(event.kind)).leftJustified(14),
                            QString::fromUtf8(direction), QString::fromStdString(event.host))
                       .arg(event.port);
    if (!event.data.empty()) head += QStringLiteral("  %1 bytes").arg(event.data.size());
    if (!event.message.empty()) head += QStringLiteral("  ") + QString::fromStdString(event.message);
    QStringList out{head};
    // Everything but a write counts as received; events without data leave the offset as it was.
    size_t& stream = event.kind == Kind::Write ? sent_ : received_;
    const std::string_view data(event.data);
    for (size_t at = 0; at < data.size(); at += kBytesPerRow) {
        // With 16 bytes already sent, a write of 20 gives rows at 000010 and 000020, the second
        // holding 4 bytes.
        out << traffic_row(stream + at, data.substr(at, kBytesPerRow));
    }
    stream += data.size();
    return out;
}

TrafficWindow::TrafficWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Traffic \u2013 Sensor Test"));
    // 760 × 420 where the screen has room, never more than most of it (a
    // large scale factor leaves few logical pixels)
    QSize size(760, 420);
    // An available area of 800 × 400 gives 720 × 360.
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size);
    view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TrafficWindow::stopRequested);
}

void TrafficWindow::clear() {
    view->clear();
    formatter_.reset();
}

void TrafficWindow::add(const TrafficEvent& event) {
    for (const QString& line : formatter_.lines(event)) view->appendPlainText(line);
}

void TrafficWindow::add_dropped_note() {
    view->appendPlainText(QStringLiteral("(further traffic of this test not kept)"));
}

QString TrafficWindow::text() const { return view->toPlainText(); }

void TrafficWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window, and
    // must not move it.
    if (event->spontaneous()) return;
    // The flag is set on the first show, so a later one keeps the place the user chose.
    if (!std::exchange(placed_, true) && parentWidget() != nullptr) {
        // right of its window where there is room; fit_on_screen moves it
        // back in where there is none
        move(parentWidget()->frameGeometry().topRight() + QPoint(8, 0));
    }
    fit_on_screen(this);
}

}  // namespace st::app
