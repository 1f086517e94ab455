// Draws the application icon, the logo's mark (a mast with a sensor head
// sending waves), square at each size of the hicolor theme:
//   sensortest_icons OUTPUT_DIR NAME SIZE... -> OUTPUT_DIR/<S>x<S>/apps/NAME.png
// Drawn rather than scaled from the logo, so that small sizes stay sharp and
// large ones are not blurred.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const QColor kMast{30, 90, 150};   // the logo's blue
const QColor kWaves{60, 160, 90};  // the logo's green

QImage draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const double line = std::max(1.5, s * 0.06);
    const QPointF head(s * 0.5, s * 0.38);

    // the mast
    p.setPen(Qt::NoPen);
    p.setBrush(kMast);
    p.drawRect(QRectF(head.x() - line / 2, head.y(), line, s * 0.96 - head.y()));
    p.drawEllipse(head, s * 0.11, s * 0.11);

    // three waves each side, fading outwards; the smallest sizes keep two
    const int waves = size < 24 ? 2 : 3;
    for (int i = 0; i < waves; ++i) {
        const double radius = s * (0.22 + 0.12 * i);
        QColor colour = kWaves;
        colour.setAlphaF(1.0 - 0.28 * i);
        QPen pen(colour, line * 0.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF box(head.x() - radius, head.y() - radius, 2 * radius, 2 * radius);
        p.drawArc(box, 140 * 16, 80 * 16);  // left, degrees in 1/16
        p.drawArc(box, -40 * 16, 80 * 16);  // right
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: sensortest_icons OUTPUT_DIR NAME SIZE...\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "sensortest_icons: bad size '%s'\n", argv[i]);
            return 2;
        }
        const QString sub = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        const QString file = sub + "/" + name + ".png";
        if (!QDir().mkpath(sub) || !draw(size).save(file, "PNG")) {
            std::fprintf(stderr, "sensortest_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
