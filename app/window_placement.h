#pragma once
// Where the windows go and what they remember: every window fits on the
// screen it opens on, the main window's status line wraps where its one
// designed line is too short, and the window's settings (what the site
// window remembers between runs) are kept in one place.
#include <QRect>
#include <QSettings>
#include <QString>
#include <memory>

class QLabel;
class QWidget;

namespace st::app {

// Makes `window` no larger than the available part of its screen and moves
// it, frame and all, inside it.
void fit_on_screen(QWidget* window);

// Shows `text` in `label`: on the one line at `designed` when it fits
// there, else wrapped in the same width over as many lines as the room
// from `top` to `bottom` takes, centred on the designed line; what does
// not fit even so ends in an ellipsis (the label's tooltip keeps it all).
void show_wrapped(QLabel* label, const QString& text, const QRect& designed, int top, int bottom);

// The window's settings (~/.config/sensortest/window.conf on Linux).
std::unique_ptr<QSettings> window_settings();

}  // namespace st::app
