#pragma once
// What the site window's tests share: site files written into a folder of
// the test's own, checks whose pauses are not slept, and a run waited for
// with the event loop running.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "site_window.h"

namespace st::app::testing {

inline constexpr int kRunTimeoutMs = 30000;

struct SiteFilesFixture : ::testing::Test {
    QTemporaryDir dir;
    // Writes `content` as the file `name` in the test's folder; its path.
    QString write(const QString& name, const std::string& content) const {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(content));
        return path;
    }
};

// Pauses between tries are not slept, as in the command line's tests; the
// converter's page at `converter_port` when one is given.
inline void quick(SiteWindow& w, int converter_port = 0) {
    w.run_options.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    if (converter_port > 0) w.run_options.converter_http_port = converter_port;
}

// Triggers `action` and waits with the event loop running until the run
// has ended.
inline bool run_and_wait(SiteWindow& w, QAction* action) {
    QSignalSpy finished(&w, &SiteWindow::runFinished);
    action->trigger();
    if (!w.running()) return false;
    return QTest::qWaitFor([&] { return finished.count() > 0; }, kRunTimeoutMs);
}

}  // namespace st::app::testing
