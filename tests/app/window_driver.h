#pragma once
// Driving the window in tests: pressing start and waiting for the verdict,
// reading the log, waiting for conditions with the event loop running.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "main_window.h"

namespace st::app::testing {

inline QStringList log_lines(const MainWindow& w) {
    const QString text = w.log_view->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split('\n');
}

// Counts the window's verdicts while it lives.
struct VerdictCounter {
    explicit VerdictCounter(MainWindow& w) {
        connection = QObject::connect(&w, &MainWindow::testFinished, [this](bool passed) {
            ++finished;
            last_passed = passed;
        });
    }
    ~VerdictCounter() { QObject::disconnect(connection); }
    int finished = 0;
    bool last_passed = false;
    QMetaObject::Connection connection;
};

// Presses start and waits (with the event loop running) until the test ends.
inline bool run_and_wait(MainWindow& w, int timeout_ms = 20000) {
    VerdictCounter verdicts(w);
    w.start_button->click();
    const bool ended = QTest::qWaitFor([&] { return verdicts.finished > 0; }, timeout_ms);
    EXPECT_TRUE(ended) << "test did not end within " << timeout_ms << " ms";
    return verdicts.last_passed;
}

// Picks a selector entry as the user does.
inline void pick(MainWindow& w, int index) {
    w.sensor_selector->setCurrentIndex(index);
    emit w.sensor_selector->activated(index);
}

// True once the test has written `line` (event loop running meanwhile).
inline bool wait_for_line(MainWindow& w, const QString& line, int timeout_ms = 10000) {
    return QTest::qWaitFor([&] { return log_lines(w).contains(line); }, timeout_ms);
}

// True once the test's traffic holds an event of `kind`.
inline bool wait_for_traffic(MainWindow& w, TrafficEvent::Kind kind, int timeout_ms = 10000) {
    return QTest::qWaitFor(
        [&] {
            for (const auto& e : w.traffic()) {
                if (e.kind == kind) return true;
            }
            return false;
        },
        timeout_ms);
}

}  // namespace st::app::testing
