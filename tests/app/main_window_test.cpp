// The window, offscreen: caption and edition, entry colours and the
// normalisation chain, the selector, the start button and the runner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "fake_peer.h"
#include "main_window.h"
#include "server.h"

namespace st::app {
namespace {

QColor base_of(QLineEdit* e) { return e->palette().color(QPalette::Base); }

QStringList log_lines(const MainWindow& w) {
    const QString text = w.Memo1->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split('\n');
}

// Presses start and waits (with the event loop running) until the test ends.
bool run_and_wait(MainWindow& w, int timeout_ms = 20000) {
    bool finished = false;
    bool passed = false;
    auto c = QObject::connect(&w, &MainWindow::testFinished, [&](bool p) {
        finished = true;
        passed = p;
    });
    w.BitBtn_start->click();
    QElapsedTimer t;
    t.start();
    while (!finished && t.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(c);
    EXPECT_TRUE(finished) << "test did not end within " << timeout_ms << " ms";
    return passed;
}

TEST(MainWindow, CaptionAndEditionFromTheCommandLine) {
    const struct {
        QStringList args;
        bool extended;
    } cases[] = {
        {{}, false},
        {{"x-qorvinde-y"}, true},
        {{"qorvinde"}, true},
        {{"QORVINDE"}, false},
        {{"qorvinde", "b"}, false},
    };
    for (const auto& c : cases) {
        MainWindow w(c.args);
        const QString standard = QString::fromUtf8("Sensor Test \u2013 Tessavel     version 1.0.1");
        EXPECT_EQ(w.halvoran_mode(), c.extended) << c.args.join(' ').toStdString();
        EXPECT_EQ(w.windowTitle(), c.extended ? standard + "     Halvoran" : standard)
            << c.args.join(' ').toStdString();
    }
}

TEST(MainWindow, DesignDefaults) {
    MainWindow w({});
    EXPECT_EQ(w.size(), QSize(641, 476));
    EXPECT_EQ(w.cxTextEdit_IP->text(), "127.0.0.1");
    EXPECT_EQ(w.cxTextEdit_port->text(), "9000");
    EXPECT_EQ(w.cxComboBox_test->currentText(), "light sensor");
    ASSERT_EQ(w.cxComboBox_test->count(), 7);
    EXPECT_EQ(w.cxComboBox_test->itemText(6), "Converter test");
    EXPECT_EQ(w.BitBtn_start->text(), "start");
    EXPECT_TRUE(w.Memo1->isReadOnly());
    EXPECT_EQ(base_of(w.cxTextEdit_IP), colour_valid);
    EXPECT_EQ(base_of(w.cxTextEdit_port), colour_valid);
    EXPECT_EQ(w.Memo1->geometry(), QRect(0, 156, 641, 321));
    EXPECT_EQ(w.VrUserLed_OK->geometry(), QRect(70, 130, 40, 20));
    EXPECT_FALSE(w.Image_logo->pixmap().isNull());
}

TEST(MainWindow, IpEntryColourAndNormalisation) {
    const struct {
        const char* typed;
        const char* shown;
        bool valid;
    } cases[] = {
        {"010.001.002.003", "10.1.2.3", true},
        {"192.168.0.10", "192.168.0.10", true},
        {"0.1.2.3", "0.1.2.3", false},
        {"1.2.3.0", "1.2.3.0", false},
        {"1.2.3", "1.2.3", false},
        {"1.2.3.256", "1.2.3.256", false},
        {"", "", false},
    };
    MainWindow w({});
    for (const auto& c : cases) {
        w.cxTextEdit_IP->setText(c.typed);
        EXPECT_EQ(w.cxTextEdit_IP->text(), c.shown) << c.typed;
        EXPECT_EQ(base_of(w.cxTextEdit_IP), c.valid ? colour_valid : colour_invalid) << c.typed;
        if (c.valid) {
            EXPECT_EQ(w.cxTextEdit_IP->cursorPosition(), w.cxTextEdit_IP->text().size()) << c.typed;
        }
    }
}

TEST(MainWindow, PortEntryColourNeverChangesTheText) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"1", true}, {"65535", true}, {"$50", true}, {"0", false}, {"65536", false}, {"80a", false}, {"", false}};
    MainWindow w({});
    for (const auto& c : cases) {
        w.cxTextEdit_port->setText(c.text);
        EXPECT_EQ(w.cxTextEdit_port->text(), c.text);
        EXPECT_EQ(base_of(w.cxTextEdit_port), c.valid ? colour_valid : colour_invalid) << c.text;
    }
}

TEST(MainWindow, SelectorSetsThePortAndTheConverterNote) {
    MainWindow w({});
    w.show();
    w.cxTextEdit_port->setText("1234");
    emit w.cxComboBox_test->activated(5);
    EXPECT_EQ(w.cxTextEdit_port->text(), "10502");
    emit w.cxComboBox_test->activated(2);
    EXPECT_EQ(w.cxTextEdit_port->text(), "9000");

    w.Memo1->appendPlainText("earlier report");
    emit w.cxComboBox_test->activated(6);
    EXPECT_FALSE(w.cxTextEdit_port->isVisible());
    EXPECT_FALSE(w.Label4->isVisible());
    EXPECT_EQ(log_lines(w), QStringList{"Don`t work if port 80 is blocked or not forwarded"});

    emit w.cxComboBox_test->activated(0);
    EXPECT_TRUE(w.cxTextEdit_port->isVisible());
    EXPECT_TRUE(w.Label4->isVisible());
    EXPECT_EQ(log_lines(w), QStringList{"Don`t work if port 80 is blocked or not forwarded"});
}

TEST(MainWindow, LampStates) {
    MainWindow w({});
    w.set_led(kLedRunning);
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(255, 255, 0));
    w.set_led(kLedPassed);
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(0, 255, 0));
    w.set_led(7);  // not a state: nothing changes
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(0, 255, 0));
    w.set_led(kLedFailed);
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(255, 0, 0));
}

TEST(MainWindow, UnknownSelectorTextGivesRedLampAndEmptyLog) {
    MainWindow w({});
    w.cxComboBox_test->setEditText("thermometer");
    EXPECT_FALSE(run_and_wait(w));
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(255, 0, 0));
    EXPECT_TRUE(log_lines(w).isEmpty());
    EXPECT_FALSE(w.is_active());
}

TEST(MainWindow, InvalidIpIsReportedInTheLog) {
    MainWindow w({});
    w.cxTextEdit_IP->setText("1.2.3");
    EXPECT_FALSE(run_and_wait(w));
    EXPECT_EQ(log_lines(w),
              (QStringList{"Start light sensor test", "Error: Incorrect IP address", "End light sensor test"}));
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(255, 0, 0));
}

TEST(MainWindow, SecondStartWhileRunningIsIgnored) {
    // A device that takes the connection and says nothing keeps the first
    // test busy; the second press must not start another.
    st::testing::FakePeer peer([](st::testing::PeerConnection& c) { c.wait_closed(300); });
    MainWindow w({});
    w.cxTextEdit_port->setText(QString::fromStdString(peer.port_text()));
    int finished = 0;
    QObject::connect(&w, &MainWindow::testFinished, [&] { ++finished; });
    w.BitBtn_start->click();
    EXPECT_TRUE(w.is_active());
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(255, 255, 0));
    w.BitBtn_start->click();
    QElapsedTimer t;
    t.start();
    while (finished == 0 && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log_lines(w).count("Start light sensor test"), 1);
    EXPECT_FALSE(w.is_active());
}

TEST(MainWindow, PassedTestAgainstTheSimulatorTurnsTheLampGreen) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    MainWindow w({"qorvinde"});
    w.cxTextEdit_port->setText(QString::number(port));
    EXPECT_TRUE(run_and_wait(w));
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(0, 255, 0));
    const QStringList lines = log_lines(w);
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{"Start light sensor test", "Communication OK", "ID: 4711", "Light sensor OK",
                                            "End light sensor test"}));
    EXPECT_EQ(lines.mid(5, 2), (QStringList{"", "detailed information"}));

    // the next test clears the log and starts over
    server.set_scenario("light", "sensor-error");
    EXPECT_FALSE(run_and_wait(w));
    EXPECT_EQ(log_lines(w).front(), "Start light sensor test");
    EXPECT_TRUE(log_lines(w).contains("Error: light sensor reports error!"));
    EXPECT_EQ(w.VrUserLed_OK->shownColour(), QColor(255, 0, 0));
    server.stop();
}

TEST(MainWindow, ClosingWaitsForTheRunningTest) {
    st::testing::FakePeer peer([](st::testing::PeerConnection& c) { c.wait_closed(200); });
    MainWindow w({});
    w.show();
    w.cxTextEdit_port->setText(QString::fromStdString(peer.port_text()));
    w.BitBtn_start->click();
    EXPECT_TRUE(w.test_running() || w.is_active());
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.test_running());
}

}  // namespace
}  // namespace st::app

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // the window tests run without a display unless one is asked for
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
