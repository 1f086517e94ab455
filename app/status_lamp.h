#pragma once
// The status lamp: a small raised panel with a four-colour palette (two
// unlit, two lit colours). It shows the first colour of its current state.
#include <QColor>
#include <QWidget>

namespace st::app {

class StatusLamp : public QWidget {
    Q_OBJECT
public:
    explicit StatusLamp(QWidget* parent = nullptr);

    void setPalette4(const QColor& unlit1, const QColor& unlit2, const QColor& lit1, const QColor& lit2);
    void setLit(bool lit);
    bool isLit() const { return lit_; }
    // The colour the lamp shows now.
    QColor shownColour() const { return lit_ ? lit1_ : unlit1_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor unlit1_{Qt::red};
    QColor unlit2_{Qt::red};
    QColor lit1_{Qt::green};
    QColor lit2_{Qt::green};
    bool lit_ = false;
};

}  // namespace st::app
