// The window under a real X server (run by xvfb-run): shown and exposed,
// driven with mouse and keys, a healthy check against the simulator, then a
// check of a silent climate sensor during which the window is closed through
// the window system. The application's loop and the window must be gone
// within 1 s, so the program ends. Before that, the site window opened from
// the main window's keys runs a small site to its end.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "fake_peer.h"
#include "server.h"
#include "site_window.h"
#include "window_driver.h"

namespace st::app {
namespace {

using namespace st::app::testing;

void type_port(MainWindow& w, uint16_t port) {
    w.port_entry->selectAll();
    QTest::keyClick(w.port_entry, Qt::Key_Backspace);
    QTest::keyClicks(w.port_entry, QString::number(port));
}

TEST(WindowUnderX, SiteWindowRunsASmallSite) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    QTemporaryDir dir;
    const QString site = dir.filePath("small.csv");
    QFile f(site);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString("name,sensor,ip,port\nlight,0,127.0.0.1," + port + "\nrain,1,127.0.0.1," + port +
                                      "\nnowhere,0,127.0.0.1," + std::to_string(st::testing::refused_port()) + "\n"));
    f.close();

    MainWindow w({});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    SiteWindow* site_window = w.site_window();
    ASSERT_NE(site_window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(site_window));
    ASSERT_TRUE(site_window->open_file(site));
    QSignalSpy finished(site_window, &SiteWindow::runFinished);
    site_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(site_window));
    QTest::keyClick(site_window, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 30000));
    const struct {
        const char* name;
        Lamp lamp;
    } expected[] = {{"light", Lamp::Passed}, {"rain", Lamp::Passed}, {"nowhere", Lamp::Failed}};
    for (const auto& e : expected) {
        EXPECT_EQ(site_window->model->row(site_window->model->row_named(e.name)).lamp, e.lamp) << e.name;
    }
    // finished results not exported: closing asks first
    int asked = 0;
    site_window->ask_to_export = [&asked] {
        ++asked;
        return QMessageBox::Discard;
    };
    site_window->close();
    EXPECT_EQ(asked, 1);
    server.stop();
}

TEST(WindowUnderX, HealthyCheckThenClosedDuringASilentCheck) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();

    auto w = std::make_unique<MainWindow>(QStringList{});
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    type_port(*w, port);
    VerdictCounter verdicts(*w);
    QTest::mouseClick(w->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished == 1; }, 20000));
    EXPECT_TRUE(verdicts.last_passed);
    EXPECT_EQ(w->status_lamp->shownColour(), QColor(0, 255, 0));
    EXPECT_EQ(log_lines(*w).value(0), "Start light sensor test");
    EXPECT_EQ(w->status_line->text(), "passed");
    // after a mouse start the focus is where Enter starts the next check,
    // and the port is not selected for overwriting
    EXPECT_EQ(w->focusWidget(), w->start_button);
    EXPECT_FALSE(w->port_entry->hasSelectedText());

    // nothing listens: the status line says so, with the address
    const uint16_t refused = st::testing::refused_port();
    type_port(*w, refused);
    QTest::mouseClick(w->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished == 2; }, 20000));
    EXPECT_EQ(w->status_line->text(),
              QString::fromUtf8("failed \u2014 connection refused by 127.0.0.1:%1").arg(refused));

    server.set_scenario("climate", "silence");
    pick(*w, 3);
    type_port(*w, port);
    QTest::keyClick(w->port_entry, Qt::Key_Return);
    ASSERT_TRUE(wait_for_line(*w, "Start climate sensor test"));
    ASSERT_TRUE(wait_for_traffic(*w, TrafficEvent::Kind::Write));
    EXPECT_FALSE(w->status_line->text().isEmpty());
    EXPECT_TRUE(w->test_running());

    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, w.get(), [&w] { w->windowHandle()->close(); });
    QTimer::singleShot(10000, qApp, &QCoreApplication::quit);  // the loop must end long before
    QApplication::exec();
    w.reset();
    EXPECT_LT(t.elapsed(), 1000);
    server.stop();
}

}  // namespace
}  // namespace st::app
