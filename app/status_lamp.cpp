#include "status_lamp.h"

#include <QPainter>

namespace st::app {

StatusLamp::StatusLamp(QWidget* parent) : QWidget(parent) {}

void StatusLamp::setPalette4(const QColor& unlit1, const QColor& unlit2, const QColor& lit1, const QColor& lit2) {
    unlit1_ = unlit1;
    unlit2_ = unlit2;
    lit1_ = lit1;
    lit2_ = lit2;
    update();
}

void StatusLamp::setLit(bool lit) {
    lit_ = lit;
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
    p.fillRect(r.adjusted(4, 4, -r.width() / 2, -r.height() / 2), face.lighter(130));
}

}  // namespace st::app
