/*
 * Draws the lamp by hand: setColour stores a colour and asks for a repaint, and paintEvent later
 * draws a bevel from the palette around that colour.
 */
#include "status_lamp.h"

#include <QPainter>

namespace st::app {

StatusLamp::StatusLamp(QWidget* parent) : QWidget(parent) {}

void StatusLamp::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void StatusLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // raised outer bevel
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    const QColor face = shownColour();
    p.fillRect(r.adjusted(2, 2, -2, -2), face);
    // A lighter patch towards the top left; a 20 × 20 lamp gets 6 × 6 pixels at (4, 4).
    p.fillRect(r.adjusted(4, 4, -r.width() / 2, -r.height() / 2), face.lighter(130));
}

}  // namespace st::app
