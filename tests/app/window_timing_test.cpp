// The window's deadlines: a stopped test ends within 200 ms, and closing the
// window during a test ends the test, the window and the process within 1 s.
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "fake_peer.h"
#include "window_driver.h"

namespace st::app {
namespace {

using namespace st::app::testing;

constexpr int kStopLimitMs = 200;
constexpr int kCloseLimitMs = 1000;

TEST(WindowTiming, StopEndsTheTestWithin200ms) {
    // a device that takes the connection and never answers
    st::testing::FakePeer silent([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    const uint16_t refused = st::testing::refused_port();
    const struct {
        const char* name;
        int index;
        uint16_t port;
        TrafficEvent::Kind seen;  // the test is stopped once this was seen
        bool by_escape;
        const char* end_line;
    } cases[] = {
        {"Esc while waiting for an answer", 0, silent.port(), TrafficEvent::Kind::Connect, true,
         "End light sensor test"},
        // the precipitation monitor pauses 1000 ms after a refused try
        {"stop button in the pause between tries", 1, refused, TrafficEvent::Kind::ConnectFailed, false,
         "End precipitation monitor test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w({});
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        pick(w, c.index);
        w.port_entry->setText(QString::number(c.port));
        VerdictCounter verdicts(w);
        w.start_button->click();
        ASSERT_TRUE(wait_for_traffic(w, c.seen));
        QElapsedTimer t;
        t.start();
        if (c.by_escape) {
            QTest::keyClick(w.ip_entry, Qt::Key_Escape);
        } else {
            w.stop_button->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished > 0; }, 5000));
        EXPECT_LE(t.elapsed(), kStopLimitMs);
        const QStringList lines = log_lines(w);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"Test cancelled", c.end_line}));
        EXPECT_EQ(w.last_verdict(), Verdict::Cancelled);
        EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 0, 0));
        EXPECT_TRUE(w.start_button->isEnabled());
    }
}

// Closes the window through the window system while its test waits on a
// silent device, lets the application's loop end as it does after the last
// window, destroys the window and returns how long all that took.
qint64 close_during_a_test() {
    st::testing::FakePeer silent([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    auto w = std::make_unique<MainWindow>(QStringList{});
    w->show();
    w->port_entry->setText(QString::fromStdString(silent.port_text()));
    w->start_button->click();
    if (!wait_for_traffic(*w, TrafficEvent::Kind::Connect)) return -1;
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, w.get(), [&w] { w->windowHandle()->close(); });
    QTimer::singleShot(10000, qApp, &QCoreApplication::quit);  // the loop must end long before
    QApplication::exec();
    w.reset();
    return t.elapsed();
}

TEST(WindowTiming, ClosingDuringATestEndsTheProcessWithin1s) {
    EXPECT_EXIT(
        {
            const qint64 ms = close_during_a_test();
            std::fprintf(stderr, "window closed and gone in %lld ms\n", static_cast<long long>(ms));
            std::exit(ms >= 0 && ms < kCloseLimitMs ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "window closed and gone in [0-9]+ ms");
}

}  // namespace
}  // namespace st::app
