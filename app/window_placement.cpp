/*
 * Places windows within the screen and fits a text into a label. fit_on_screen measures the frame,
 * shrinks the window and then moves it, while show_wrapped tries the designed line first, then
 * wrapping, then an ellipsis. The functions share no state, and window_settings hands its caller a
 * new QSettings at each call.
 */
#include "window_placement.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace st::app {

void fit_on_screen(QWidget* window) {
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect room = screen->availableGeometry();
    // the frame the window system adds, as far as it is known yet
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    // What the frame adds to the inner size, such as 4 by 30 pixels; it is zero while both
    // rectangles are the same, and then the window alone is fitted.
    const QSize frame_extra(frame.width() - inner.width(), frame.height() - inner.height());
    const QSize size = window->size().boundedTo(room.size() - frame_extra);
    if (size != window->size()) window->resize(size);
    const QSize outer = size + frame_extra;
    // The size was bounded first, so the outer size is no larger than the room and the upper limit
    // cannot fall below the lower one, which std::clamp requires.
    const int x = std::clamp(frame.left(), room.left(), room.left() + room.width() - outer.width());
    const int y = std::clamp(frame.top(), room.top(), room.top() + room.height() - outer.height());
    if (x != frame.left() || y != frame.top()) window->move(x, y);
}

void show_wrapped(QLabel* label, const QString& text, const QRect& designed, int top, int bottom) {
    const QFontMetrics metrics(label->font());
    const int width = designed.width() - label->contentsMargins().left() - label->contentsMargins().right();
    if (metrics.horizontalAdvance(text) <= width) {
        label->setWordWrap(false);
        label->setGeometry(designed);
        label->setText(text);
        return;
    }
    // as many lines as the text takes and the room holds
    const int room_lines = std::max(1, (bottom - top) / metrics.lineSpacing());
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
    // Rounds up to whole lines: with a spacing of 15, a height of 31 gives (31 + 14) / 15 = 3. The
    // result stays between 1 and room_lines.
    const int lines = std::clamp((wrapped.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing(), 1, room_lines);
    QString shown = text;
    if (wrapped.height() > lines * metrics.lineSpacing()) {
        // the room's lines full, with the last one ending in an ellipsis
        shown = metrics.elidedText(text, Qt::ElideRight, width * lines - metrics.averageCharWidth() * 8 * lines);
    }
    const int height = std::max(designed.height(), lines * metrics.lineSpacing() + 2);
    const int y = std::clamp(designed.center().y() - height / 2, top, bottom - height);
    label->setWordWrap(true);
    label->setGeometry(designed.x(), y, designed.width(), height);
    label->setText(shown);
}

std::unique_ptr<QSettings> window_settings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("sensortest"),
                                       QStringLiteral("window"));
}

}  // namespace st::app
