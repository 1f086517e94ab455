#pragma once
// The traffic of the current or last test, time-stamped, in a window of its
// own: one header line per event (time, kind, direction, peer, size), then
// the bytes in rows of 16 with their offset in that direction's stream since
// the connection opened, as hex and as printable text. Read-only, so the
// user can select and copy it.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>

#include "common/transport.h"

class QPlainTextEdit;

namespace st::app {

// Turns traffic events into the view's lines; keeps the stream offsets of
// the open connection.
class TrafficFormatter {
public:
    static constexpr size_t kBytesPerRow = 16;
    QStringList lines(const TrafficEvent& event);
    void reset() { sent_ = received_ = 0; }

private:
    size_t sent_ = 0;
    size_t received_ = 0;
};

// "  000010  41 42 0D 0A ...  AB.." for up to 16 bytes at `offset`.
QString traffic_row(size_t offset, std::string_view bytes);

class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    explicit TrafficWindow(QWidget* parent = nullptr);

    void clear();
    void add(const TrafficEvent& event);
    // Says that the rest of the test's traffic was too much to keep.
    void add_dropped_note();
    QString text() const;

    QPlainTextEdit* view;

signals:
    // Esc in this window: the running check is to stop, as Esc in the main
    // window stops it.
    void stopRequested();

protected:
    // Opens beside the window it belongs to, and always on the screen.
    void showEvent(QShowEvent* event) override;

private:
    TrafficFormatter formatter_;
    bool placed_ = false;
};

}  // namespace st::app
