#pragma once
// The status lamp: a small raised panel in one colour (red failed, green
// passed, yellow running).
#include <QColor>
#include <QWidget>

namespace st::app {

class StatusLamp : public QWidget {
    Q_OBJECT
public:
    explicit StatusLamp(QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    // The colour the lamp shows now.
    QColor shownColour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_{Qt::red};
};

}  // namespace st::app
