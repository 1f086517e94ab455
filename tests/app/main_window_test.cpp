// The window, offscreen: caption and edition, entry colours and the
// normalisation chain, the selector, the start button and the runner, the
// log during and after a test, saving it, the traffic window, the keyboard
// and the fonts.
#include "main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>

#include "fake_peer.h"
#include "server.h"
#include "traffic_window.h"
#include "version.h"
#include "window_driver.h"

namespace st::app {
using namespace st::app::testing;

namespace {

// The Base role is the background an entry paints behind its text, so the validity colour can be
// read without rendering anything.
QColor base_of(QLineEdit* e) { return e->palette().color(QPalette::Base); }

// The longer caption needs exactly one argument that contains the keyword in lower case: inside
// another word it counts, in capitals or followed by a second argument it does not. The title is
// compared whole, spaces included.
TEST(MainWindow, CaptionAndEditionFromTheCommandLine) {
    const struct {
        QStringList args;
        bool extended;
    } cases[] = {
        {{}, false}, {{"x-qorvinde-y"}, true}, {{"qorvinde"}, true}, {{"QORVINDE"}, false}, {{"qorvinde", "b"}, false},
    };
    for (const auto& c : cases) {
        MainWindow w(c.args);
        const QString standard = QString::fromUtf8("Sensor Test \u2013 Tessavel     version 1.0.1");
        EXPECT_EQ(w.extended_edition(), c.extended) << c.args.join(' ').toStdString();
        EXPECT_EQ(w.windowTitle(), c.extended ? standard + "     Halvoran" : standard)
            << c.args.join(' ').toStdString();
    }
}

TEST(MainWindow, DesignDefaults) {
    MainWindow w({});
    EXPECT_EQ(w.size(), QSize(641, 476));
    EXPECT_EQ(w.ip_entry->text(), "127.0.0.1");
    EXPECT_EQ(w.port_entry->text(), "9000");
    EXPECT_EQ(w.sensor_selector->currentText(), "light sensor");
    // Tests pick sensors by index up to 6, so a changed count or order of entries would make them
    // run another sensor's check.
    ASSERT_EQ(w.sensor_selector->count(), 7);
    EXPECT_EQ(w.sensor_selector->itemText(6), "Converter test");
    EXPECT_EQ(w.start_button->text(), "start");
    EXPECT_TRUE(w.log_view->isReadOnly());
    EXPECT_EQ(base_of(w.ip_entry), colour_valid);
    EXPECT_EQ(base_of(w.port_entry), colour_valid);
    EXPECT_EQ(w.log_view->geometry(), QRect(0, 156, 641, 321));
    EXPECT_EQ(w.status_lamp->geometry(), QRect(70, 130, 40, 20));
    EXPECT_FALSE(w.logo->pixmap().isNull());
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
        w.ip_entry->setText(c.typed);
        EXPECT_EQ(w.ip_entry->text(), c.shown) << c.typed;
        EXPECT_EQ(base_of(w.ip_entry), c.valid ? colour_valid : colour_invalid) << c.typed;
        if (c.valid) {
            EXPECT_EQ(w.ip_entry->cursorPosition(), w.ip_entry->text().size()) << c.typed;
        }
    }
}

// The bounds are tried from both sides: 1 and 65535 are valid, 0 and 65536 are not. "$50" is valid
// as well, and unlike a valid address with leading zeros it is not rewritten into another form.
TEST(MainWindow, PortEntryColourNeverChangesTheText) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"1", true},      {"65535", true}, {"$50", true}, {"0", false},
                 {"65536", false}, {"80a", false},  {"", false}};
    MainWindow w({});
    for (const auto& c : cases) {
        w.port_entry->setText(c.text);
        EXPECT_EQ(w.port_entry->text(), c.text);
        EXPECT_EQ(base_of(w.port_entry), c.valid ? colour_valid : colour_invalid) << c.text;
    }
}

TEST(MainWindow, SelectorSetsThePortAndTheConverterNote) {
    MainWindow w({});
    // isVisible() is false for every child of a window that is not shown, so the checks for the
    // port entry further down need this.
    w.show();
    w.port_entry->setText("1234");
    // Emitting activated stands for a choice by the user; Qt does not send it when code changes
    // the current index. The typed 1234 gives way to the port that belongs to the index.
    emit w.sensor_selector->activated(5);
    EXPECT_EQ(w.port_entry->text(), "10502");
    emit w.sensor_selector->activated(2);
    EXPECT_EQ(w.port_entry->text(), "9000");

    // This line is there to be lost: the comparison below holds only if the note replaces the log
    // instead of being added to it.
    w.log_view->appendPlainText("earlier report");
    emit w.sensor_selector->activated(6);
    EXPECT_FALSE(w.port_entry->isVisible());
    EXPECT_FALSE(w.port_label->isVisible());
    EXPECT_EQ(log_lines(w), QStringList{"Don`t work if port 80 is blocked or not forwarded"});

    // Leaving the converter brings the port entry and its label back, but the note stays in the
    // log.
    emit w.sensor_selector->activated(0);
    EXPECT_TRUE(w.port_entry->isVisible());
    EXPECT_TRUE(w.port_label->isVisible());
    EXPECT_EQ(log_lines(w), QStringList{"Don`t work if port 80 is blocked or not forwarded"});
}

// The order of the calls matters. The value 7 is set while the lamp is green, so a fallback to
// yellow or red would show, and red comes last to prove the lamp still reacts after it.
TEST(MainWindow, LampStates) {
    MainWindow w({});
    w.set_lamp(kLampRunning);
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 255, 0));
    w.set_lamp(kLampPassed);
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(0, 255, 0));
    w.set_lamp(7);  // not a state: nothing changes
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(0, 255, 0));
    w.set_lamp(kLampFailed);
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 0, 0));
}

// The text is put into the selector's edit field without choosing an entry, so it matches none of
// the sensors. Unlike a refused address or port, this leaves not even the start and end lines in
// the log.
TEST(MainWindow, UnknownSelectorTextGivesRedLampAndEmptyLog) {
    MainWindow w({});
    w.sensor_selector->setEditText("thermometer");
    EXPECT_FALSE(run_and_wait(w));
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 0, 0));
    EXPECT_TRUE(log_lines(w).isEmpty());
    EXPECT_FALSE(w.is_active());
}

TEST(MainWindow, InputErrorsAreReportedInTheLog) {
    // The entries are checked as typed: an empty port entry is a port error
    // in the window, not the sensor kind's default port.
    const struct {
        const char* ip;
        const char* port;
        const char* error;
    } cases[] = {
        {"1.2.3", "9000", "Error: Incorrect IP address"},
        {"127.0.0.1", "", "Error: Port error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " port '" + c.port + "'");
        // A fresh window for each row gives the second one the default colours, log and lamp
        // instead of what the first left behind.
        MainWindow w({});
        w.ip_entry->setText(c.ip);
        w.port_entry->setText(c.port);
        EXPECT_FALSE(run_and_wait(w));
        // A refused input still gives a complete report: the error stands between the same start
        // and end lines as the result of a real check.
        EXPECT_EQ(log_lines(w), (QStringList{"Start light sensor test", c.error, "End light sensor test"}));
        EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 0, 0));
        // The record keeps the port as text, so the empty entry of the second row is kept as an
        // empty string and not as a number.
        EXPECT_EQ(w.record().port_text, c.port);
        EXPECT_EQ(w.record().verdict, Verdict::Fail);
    }
}

TEST(MainWindow, WhileATestRunsStartIsDisabledAndFurtherPressesAreIgnored) {
    // A device that takes the connection and says nothing keeps the first
    // test busy; no press, click or Enter may start another.
    st::testing::FakePeer peer([](st::testing::PeerConnection& c) { c.wait_closed(300); });
    MainWindow w({});
    w.port_entry->setText(QString::fromStdString(peer.port_text()));
    // Attached before the first click so that no verdict can be missed.
    VerdictCounter verdicts(w);
    EXPECT_TRUE(w.start_button->isEnabled());
    // The window is not shown in this test, so isVisible() would be false whether or not the
    // button is offered; isHidden() tells the button's own setting.
    EXPECT_TRUE(w.stop_button->isHidden());
    // No event loop runs between this click and the checks of the inputs below, so they see what
    // the click itself has changed, before anything the running check reports later.
    w.start_button->click();
    EXPECT_TRUE(w.is_active());
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 255, 0));
    EXPECT_FALSE(w.start_button->isEnabled());
    EXPECT_FALSE(w.stop_button->isHidden());
    EXPECT_FALSE(w.status_line->text().isEmpty());
    // the inputs name the device the running check talks to: locked
    for (const QWidget* input : std::initializer_list<const QWidget*>{w.ip_entry, w.port_entry, w.sensor_selector}) {
        EXPECT_FALSE(input->isEnabled()) << input->metaObject()->className();
    }
    // click() on a disabled button does nothing by itself, so the direct call of start_check() is
    // the one that gets past the button and meets the window's own guard.
    w.start_button->click();
    w.start_check();
    QTest::keyClick(w.ip_entry, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished > 0; }, 60000));
    // Gives a second check, had one been started, time to deliver its verdict. Looking right after
    // the first verdict, the count of 1 would prove little.
    QTest::qWait(100);
    EXPECT_EQ(verdicts.finished, 1);
    EXPECT_EQ(log_lines(w).count("Start light sensor test"), 1);
    EXPECT_FALSE(w.is_active());
    EXPECT_TRUE(w.start_button->isEnabled());
    EXPECT_TRUE(w.stop_button->isHidden());
    for (const QWidget* input : std::initializer_list<const QWidget*>{w.ip_entry, w.port_entry, w.sensor_selector}) {
        EXPECT_TRUE(input->isEnabled()) << input->metaObject()->className();
    }
    // the device hung up on every try: the line says so
    EXPECT_EQ(w.status_line->toolTip().toStdString(),
              "failed \u2014 127.0.0.1:" + peer.port_text() + " closed the connection before the answer was complete");
}

TEST(MainWindow, PassedTestAgainstTheSimulatorTurnsTheLampGreen) {
    sim::Server server;
    // With port 0 the system picks a free port and listen returns it, so tests running side by
    // side do not fight over a fixed number. The window has to be given this port in place of its
    // default 9000.
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    MainWindow w({"qorvinde"});
    w.port_entry->setText(QString::number(port));
    EXPECT_TRUE(run_and_wait(w));
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(0, 255, 0));
    const QStringList lines = log_lines(w);
    // The next two comparisons cover seven lines: five of the report proper, then a blank line and
    // the heading of the details.
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{"Start light sensor test", "Communication OK", "ID: 4711",
                                            "Light sensor OK", "End light sensor test"}));
    EXPECT_EQ(lines.mid(5, 2), (QStringList{"", "detailed information"}));

    // the next test clears the log and starts over
    server.set_scenario("light", "sensor-error");
    // The scenario was changed on the running server, so this check talks to the same port and
    // gets the other answer.
    EXPECT_FALSE(run_and_wait(w));
    EXPECT_EQ(log_lines(w).front(), "Start light sensor test");
    EXPECT_TRUE(log_lines(w).contains("Error: light sensor reports error!"));
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(255, 0, 0));
    server.stop();
}

TEST(MainWindow, ChecksStartedTheMomentTheLastOneEnds) {
    // Start pressed from the handler of the previous verdict: each check
    // runs with its own clients and ends with its own report and record.
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    MainWindow w({});
    // Picked before the port is typed, because choosing a sensor sets the port too (10502 for this
    // entry) and would overwrite the simulator's.
    pick(w, 5);  // ISpin sensor, which counts Modbus TCP transactions
    w.port_entry->setText(QString::number(port));
    constexpr int kChecks = 3;
    int finished = 0;
    QStringList first_lines;
    // Passing &w as the context ties the connection to the window and runs the handler in the
    // window's thread, where touching its widgets is allowed.
    QObject::connect(&w, &MainWindow::testFinished, &w, [&](bool passed) {
        EXPECT_TRUE(passed) << log_lines(w).join('\n').toStdString();
        first_lines << log_lines(w).value(0);
        // finished is raised first, so the button is clicked at 1 and 2, and the third verdict
        // ends the chain.
        if (++finished < kChecks) w.start_button->click();
    });
    w.start_button->click();
    // The count reaches kChecks inside the handler, while the window may still be finishing the
    // check, so the wait also asks for is_active() to be false before the record is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == kChecks && !w.is_active(); }, 30000));
    EXPECT_EQ(first_lines, QStringList(kChecks, "Start ISpin sensor test"));
    // Each check opens two connections, so three checks make 6; a client kept from an earlier
    // check would lower the number.
    EXPECT_EQ(server.connections("ispin"), 2 * kChecks);
    // work data and sample header on the wire: every check counts its own
    // transactions from 1
    std::vector<int> transactions;
    // The record holds the last of the three checks. A Modbus TCP request begins with its
    // transaction number, high byte first, so the bytes 00 02 give 2.
    for (const auto& t : w.record().traffic) {
        if (t.kind == st::TrafficEvent::Kind::Write && t.data.size() >= 2) {
            // Without the casts to unsigned char, a byte of 0x80 or more could be negative and
            // spoil the sum.
            transactions.push_back(static_cast<unsigned char>(t.data[0]) << 8 | static_cast<unsigned char>(t.data[1]));
        }
    }
    // With two requests per check, a counter carried on from the earlier checks would give 5 and 6
    // here.
    EXPECT_EQ(transactions, (std::vector<int>{1, 2}));
    QStringList entries;
    for (const auto& e : w.record().entries) entries << QString::fromStdString(e);
    EXPECT_EQ(entries, log_lines(w));
    EXPECT_EQ(w.record().verdict, Verdict::Pass);
    EXPECT_FALSE(w.record().traffic.empty());
    server.stop();
}

TEST(MainWindow, ClosedOrDestroyedTheMomentACheckStarts) {
    // The check's job may not have reached the worker yet; it is cancelled
    // either way and nothing of it outlives the window. A check left to
    // wait on the silent device would take 4 tries of 10 s.
    st::testing::FakePeer silent([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    // The first round closes the window and then destroys it; the second destroys it with the
    // check still running, so the destructor has to do the cancelling.
    for (const bool close_first : {true, false}) {
        SCOPED_TRACE(close_first ? "closed" : "destroyed");
        QElapsedTimer t;
        t.start();
        auto w = std::make_unique<MainWindow>(QStringList{});
        w->show();
        w->port_entry->setText(QString::fromStdString(silent.port_text()));
        w->start_button->click();
        // Makes sure there is a check to cancel; otherwise both rounds would pass without testing
        // anything.
        ASSERT_TRUE(w->is_active());
        if (close_first) {
            // Closing is not refused during a check, and by the time close() returns the check has
            // ended, without any wait in between.
            EXPECT_TRUE(w->close());
            EXPECT_FALSE(w->test_running());
        }
        // The window is destroyed inside the timed part, so a destructor that waited for the
        // device would count.
        w.reset();
        // The limit is half of a single 10 s try, so waiting out even one of them would be
        // noticed.
        EXPECT_LT(t.elapsed(), 5000);
    }
}

TEST(MainWindow, StatusLineFollowsARetryingTest) {
    // A device that takes the request, keeps silent for 300 ms and hangs
    // up: every try fails, with the pause before the next.
    st::testing::FakePeer peer([](st::testing::PeerConnection& c) {
        c.read_for(300);
        c.close();
    });
    MainWindow w({});
    w.port_entry->setText(QString::fromStdString(peer.port_text()));
    // The wait below ends on this count and not on a text in the status line, whose texts are the
    // thing under test.
    VerdictCounter verdicts(w);
    QStringList seen;
    w.start_button->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // the whole line (the label elides what does not fit)
            const QString text = w.status_line->toolTip();
            // Runs on each pass of the wait. Empty texts and repeats of the last one are left out,
            // so seen lists the changes in order; a text that comes and goes between two passes is
            // missed.
            if (!text.isEmpty() && (seen.isEmpty() || seen.back() != text)) seen << text;
            // Asked after the text is sampled, so the pass that sees the verdict has already
            // stored the line showing at that moment.
            return verdicts.finished > 0;
        },
        30000));
    // The last text is the outcome. It is taken off the list because the pattern below describes a
    // running check and would not match it.
    const QString ended = seen.takeLast();
    // the running check is named: which device, where
    const QRegularExpression form(
        QString::fromUtf8("^light sensor at 127\\.0\\.0\\.1:%1 \u00b7 "
                          "(starting|connecting|sending|waiting for answer|pausing before the next try)"
                          "( \u00b7 try [1-4] of 4)? \u00b7 0:\\d\\d( \u00b7 at most \\d+:\\d\\d left)?$")
            .arg(peer.port()));
    for (const QString& text : seen) EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
    // Tells whether one of the sampled texts contains the part. fromUtf8 is needed because some
    // parts hold the middle dot.
    const auto shown = [&](const char* part) {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const QString& t) { return t.contains(QString::fromUtf8(part)); });
    };
    // These four look for phases that last long enough to be sampled: the silence of 300 ms and
    // the pause between tries. Short ones such as connecting are allowed by the pattern but not
    // demanded.
    EXPECT_TRUE(shown("try 2 of 4")) << seen.join('\n').toStdString();
    EXPECT_TRUE(shown("waiting for answer \u00b7 try")) << seen.join('\n').toStdString();
    EXPECT_TRUE(shown(" left")) << seen.join('\n').toStdString();
    EXPECT_TRUE(shown("pausing before the next try \u00b7 try")) << seen.join('\n').toStdString();
    // the status never goes into the report, and is gone when the test is
    const QString log = w.log_view->toPlainText();
    EXPECT_FALSE(log.contains("try ") || log.contains("at most")) << log.toStdString();
    EXPECT_EQ(ended.toStdString(),
              "failed \u2014 127.0.0.1:" + peer.port_text() + " closed the connection before the answer was complete");
    EXPECT_EQ(w.status_line->toolTip(), ended);
}

TEST(MainWindow, ConverterPickedDuringATestLeavesItsReportAlone) {
    // Picking "Converter test" writes its port-80 note into the log; while
    // a test runs, the log is that test's report and the note waits.
    st::testing::FakePeer peer([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    MainWindow w({});
    w.show();
    w.port_entry->setText(QString::fromStdString(peer.port_text()));
    VerdictCounter verdicts(w);
    w.start_button->click();
    // The pick has to fall into a running check with its first line already logged; otherwise the
    // comparison below could meet an empty log.
    ASSERT_TRUE(wait_for_line(w, "Start light sensor test"));
    pick(w, 6);
    // The controls follow the choice at once; the note is the part that is put off.
    EXPECT_FALSE(w.port_entry->isVisible());
    EXPECT_EQ(log_lines(w), QStringList{"Start light sensor test"});

    w.stop_check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished > 0; }, 5000));
    // The note that had to wait is added below the finished report. Picked while no check runs, it
    // replaces the log instead.
    EXPECT_EQ(log_lines(w), (QStringList{"Start light sensor test", "Test cancelled", "End light sensor test",
                                         "Don`t work if port 80 is blocked or not forwarded"}));

    // picked and left again during a test: no note afterwards
    w.port_entry->setText(QString::fromStdString(peer.port_text()));
    pick(w, 0);
    w.start_button->click();
    ASSERT_TRUE(wait_for_line(w, "Start light sensor test"));
    pick(w, 6);
    pick(w, 0);
    w.stop_check();
    // The counter still holds the verdict of the first cancelled check, so the second one has come
    // when it exceeds 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished > 1; }, 5000));
    EXPECT_EQ(log_lines(w), (QStringList{"Start light sensor test", "Test cancelled", "End light sensor test"}));
}

TEST(MainWindow, SavedReportIsAHeaderThenTheLogAsShown) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    MainWindow w({"qorvinde"});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    // before any check there is nothing to save
    EXPECT_FALSE(w.action_save_report->isEnabled());
    // A refused save must not leave an empty file behind, which the next line looks for.
    EXPECT_FALSE(w.save_report(dir.filePath("early.txt"), &error));
    EXPECT_FALSE(QFile::exists(dir.filePath("early.txt")));

    w.port_entry->setText(QString::number(port));
    ASSERT_TRUE(run_and_wait(w));
    EXPECT_TRUE(w.action_save_report->isEnabled());
    const QString path = dir.filePath("report.txt");
    ASSERT_TRUE(w.save_report(path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    const QStringList lines = saved.split('\n');
    ASSERT_GT(lines.size(), 9);
    EXPECT_EQ(lines[0], "sensor: light sensor");
    EXPECT_EQ(lines[1], "address: 127.0.0.1");
    EXPECT_EQ(lines[2], QStringLiteral("port: %1").arg(port));
    EXPECT_EQ(lines[3], "edition: extended");
    // local time with its offset from UTC
    EXPECT_TRUE(
        QRegularExpression("^start: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d \\(.+\\)$")
            .match(lines[4])
            .hasMatch())
        << lines[4].toStdString();
    EXPECT_TRUE(QRegularExpression("^duration: \\d+\\.\\d{3} s$").match(lines[5]).hasMatch()) << lines[5].toStdString();
    EXPECT_EQ(lines[6], QStringLiteral("tool version: ") + st::kVersion);
    EXPECT_EQ(lines[7], "outcome: passed");
    EXPECT_EQ(lines[8], "");
    const QString logged = w.log_view->toPlainText();
    // The log must be copied unchanged, with one line feed added at the end of the file.
    EXPECT_EQ(lines.mid(9).join('\n'), logged + "\n");
    EXPECT_TRUE(lines.mid(9).join('\n').startsWith("Start light sensor test\nCommunication OK\n"));

    // picking the converter afterwards shows its note, but the report
    // saved is still the check's
    pick(w, 6);
    const QString again = dir.filePath("again.txt");
    ASSERT_TRUE(w.save_report(again, &error)) << error.toStdString();
    QFile again_file(again);
    ASSERT_TRUE(again_file.open(QIODevice::ReadOnly));
    // Both files are compared whole, so start time and duration must come from the check and not
    // from the moment of saving.
    EXPECT_EQ(QString::fromUtf8(again_file.readAll()), saved);

    // as JSON: the command-line tool's record of the same test
    const QString json_path = dir.filePath("report.json");
    // The same method writes JSON here; the suffix of the path makes the difference.
    ASSERT_TRUE(w.save_report(json_path, &error)) << error.toStdString();
    QFile json_file(json_path);
    ASSERT_TRUE(json_file.open(QIODevice::ReadOnly));
    // Data that does not parse gives an empty object, so a broken file fails the comparisons below
    // instead of crashing the test.
    const QJsonObject o = QJsonDocument::fromJson(json_file.readAll()).object();
    EXPECT_EQ(o["schema"].toInt(), st::kRecordSchema);
    EXPECT_EQ(o["sensor"].toString(), "light sensor");
    EXPECT_EQ(o["port"].toString(), QString::number(port));
    EXPECT_EQ(o["edition"].toString(), "extended");
    EXPECT_EQ(o["verdict"].toString(), "pass");
    QStringList entries;
    for (const auto& e : o["entries"].toArray()) entries << e.toString();
    EXPECT_EQ(entries.join('\n'), logged);
    EXPECT_FALSE(o["traffic"].toArray().isEmpty());

    // The missing folder is not created; the save fails and gives the user a reason.
    EXPECT_FALSE(w.save_report(dir.filePath("missing/report.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    server.stop();
}

TEST(MainWindow, SaveFormFollowsTheTypedSuffixAndTheNameSaysWhichDevice) {
    // A typed .json or .txt decides the form, whatever is chosen in the dialog, and keeps its
    // letter case. Without a suffix the chosen form adds its own. Another suffix is kept as part
    // of the name, so "/r/x.log" becomes "/r/x.log.txt".
    const struct {
        const char* typed;
        bool json_chosen;
        const char* written;
    } rows[] = {
        {"/r/x.json", false, "/r/x.json"}, {"/r/x.JSON", false, "/r/x.JSON"}, {"/r/x.txt", true, "/r/x.txt"},
        {"/r/x", true, "/r/x.json"},       {"/r/x", false, "/r/x.txt"},       {"/r/x.log", false, "/r/x.log.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(MainWindow::report_path_for(row.typed, row.json_chosen), row.written);
    }
    MainWindow w({});
    w.ip_entry->setText("127.0.0.1");
    w.port_entry->setText("0");
    // Port 0 is refused at once, which ends a check without a device. That is enough to give the
    // suggested name a sensor, an address and a time.
    run_and_wait(w);
    const QString suggested = w.suggested_report_path();
    EXPECT_TRUE(QRegularExpression("/light-sensor-127\\.0\\.0\\.1-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.txt$")
                    .match(suggested)
                    .hasMatch())
        << suggested.toStdString();
    // in the documents folder (the home folder when there is none)
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_TRUE(suggested.startsWith(QDir(documents).exists() ? documents : QDir::homePath()))
        << suggested.toStdString();
}

TEST(MainWindow, CtrlSAndCtrlTWithoutTheLogMenu) {
    MainWindow w({});
    w.show();
    w.activateWindow();
    // Key presses reach a window's shortcuts only while it is active, and activation may take a
    // moment.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.port_entry->setText("0");
    run_and_wait(w);

    // Ctrl+S opens the save dialog with the suggested name
    QString offered;
    // Armed before the key press, because the press does not return while the modal dialog is
    // open. The timer fires in the event loop that runs meanwhile, waits for the dialog, notes its
    // file name and dismisses it; without it the test would hang.
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 3000)) return;
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // value(0) gives an empty string when nothing is selected, so the comparison below
            // fails instead of reading past the list.
            offered = dialog->selectedFiles().value(0);
            dialog->reject();
        }
    });
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(offered, w.suggested_report_path());

    // The dialog took the activation away, so the window has to get it back before the next
    // shortcut.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(w.traffic_window(), nullptr);
    EXPECT_TRUE(w.traffic_window()->isVisible());

    // the same actions behind the small button beside the lamp row, which
    // covers no other control, and below them the site window
    ASSERT_NE(w.report_button->menu(), nullptr);
    QList<QAction*> menu_actions = w.report_button->menu()->actions();
    // Separators are actions too. Without them the comparison depends on the entries and their
    // order, not on how they are grouped.
    menu_actions.removeIf([](const QAction* a) { return a->isSeparator(); });
    EXPECT_EQ(menu_actions, (QList<QAction*>{w.action_save_report, w.action_show_traffic, w.action_export_report,
                                             w.action_open_site, w.action_serial_port}));
    for (const QWidget* other :
         std::initializer_list<const QWidget*>{w.logo, w.stop_button, w.status_line, w.log_view}) {
        EXPECT_FALSE(w.report_button->geometry().intersects(other->geometry())) << other->metaObject()->className();
    }
}

TEST(MainWindow, StatusLineAfterAWarningAndACancel) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.set_scenario("light", "gps-warning");
    server.start();
    MainWindow w({});
    w.port_entry->setText(QString::number(port));
    // A warning does not spoil the result: the check counts as passed, and the status line below
    // is what tells the difference.
    ASSERT_TRUE(run_and_wait(w));
    // the lamp stays green; the line says what is not quite right
    EXPECT_EQ(w.status_lamp->shownColour(), QColor(0, 255, 0));
    EXPECT_EQ(w.status_line->toolTip(), QString::fromUtf8("passed \u2014 1 warning: No valid GPS signal!"));

    // stopped from the traffic window with Esc: cancelled, not failed
    server.set_scenario("light", "silence");
    // Created after the first check, so it counts the verdict of the cancelled one alone.
    VerdictCounter verdicts(w);
    w.start_button->click();
    ASSERT_TRUE(wait_for_line(w, "Start light sensor test"));
    // The key below goes to the traffic window's own view, so that window has to pass the
    // cancelling on to the check in the main window.
    TrafficWindow* traffic = w.show_traffic();
    ASSERT_TRUE(QTest::qWaitForWindowActive(traffic));
    QTest::keyClick(traffic->view, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished > 0; }, 5000));
    EXPECT_EQ(w.last_verdict(), Verdict::Cancelled);
    EXPECT_EQ(w.status_line->toolTip(), "cancelled");
    EXPECT_EQ(w.status_line->text(), "cancelled");
    server.stop();
}

TEST(MainWindow, DeviceControlCharactersShowAsVisibleSymbols) {
    // the climate sensor's ASCII values begin with the telegram's STX
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.set_scenario("climate", "ascii-noise");
    server.start();
    MainWindow w({"qorvinde"});
    // Picked before the port is typed, since a choice in the selector sets the port as well.
    pick(w, 3);
    w.port_entry->setText(QString::number(port));
    ASSERT_TRUE(run_and_wait(w, 60000));
    QString windspeed;
    for (const QString& line : log_lines(w)) {
        if (line.startsWith("Windspeed: ")) windspeed = line;
    }
    ASSERT_FALSE(windspeed.isEmpty()) << w.log_view->toPlainText().toStdString();
    // The symbol for a control character is its code added to U+2400, so STX, 0x02, shows as
    // U+2402.
    EXPECT_TRUE(windspeed.contains(QChar(0x2402))) << windspeed.toStdString();
    // Looks at the whole line, so another control character among the noise would be found too.
    for (const QChar c : windspeed) EXPECT_GE(c.unicode(), 0x20) << windspeed.toStdString();
    // the record keeps the device's bytes exactly
    bool raw = false;
    // rfind with position 0 tests for a prefix: the raw byte 0x02 must follow the label directly.
    for (const auto& e : w.record().entries) raw = raw || (e.rfind("Windspeed: \x02", 0) == 0);
    EXPECT_TRUE(raw);
    server.stop();
}

TEST(MainWindow, ResizedTheLogGrowsAndEveryOtherControlStays) {
    MainWindow w({});
    w.show();
    std::vector<std::pair<const QWidget*, QRect>> before;
    // Direct children alone are compared, because the log's own viewport and scroll bars lie
    // deeper and are meant to change with it.
    for (const QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c != w.log_view) before.emplace_back(c, c->geometry());
    }
    const QRect log = w.log_view->geometry();
    EXPECT_EQ(w.minimumSize(), QSize(641, 476));
    w.resize(900, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == QSize(900, 700); }, 2000));
    // The whole growth goes to the log: 900 - 641 = 259 in width and 700 - 476 = 224 in height,
    // with its top left corner kept.
    EXPECT_EQ(w.log_view->geometry(), QRect(log.topLeft(), QSize(log.width() + 259, log.height() + 224)));
    for (const auto& [control, geometry] : before)
        EXPECT_EQ(control->geometry(), geometry) << control->metaObject()->className();
    // never smaller than designed
    w.resize(300, 200);
    // A fixed wait instead of a condition, so that a late change to a size below the minimum would
    // still be seen.
    QTest::qWait(50);
    EXPECT_EQ(w.size(), QSize(641, 476));
}

TEST(MainWindow, LogMenuOffersSaveAndTraffic) {
    MainWindow w({});
    // The menu is built and inspected without being opened, so nothing blocks the test; the caller
    // owns it.
    const std::unique_ptr<QMenu> menu = w.log_menu(QPoint(5, 5));
    QStringList texts;
    for (const QAction* a : menu->actions()) texts << a->text();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Save report\u2026"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Show traffic")) << texts.join('|').toStdString();
    // the usual entries stay (copying, selecting all)
    EXPECT_GT(texts.size(), 3);
}

TEST(MainWindow, TrafficWindowShowsTheBytesOfTheLastTest) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    MainWindow w({});
    w.port_entry->setText(QString::number(port));
    ASSERT_TRUE(run_and_wait(w));
    ASSERT_FALSE(w.traffic().empty());
    const TrafficEvent* first_write = nullptr;
    for (const auto& e : w.traffic()) {
        // Keeps the first write, whose bytes are looked for in the window's text. This has to
        // happen before the check with port 0 below, which empties the traffic.
        if (e.kind == TrafficEvent::Kind::Write && first_write == nullptr) first_write = &e;
    }
    ASSERT_NE(first_write, nullptr);

    TrafficWindow* view = w.show_traffic();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    const QString text = view->text();
    const QString port_text = QStringLiteral("127.0.0.1:%1").arg(port);
    // The ten blanks fill the place of the arrow in rows that have a direction, so the addresses
    // line up.
    EXPECT_TRUE(text.contains(QStringLiteral("connect") + QString(10, ' ') + port_text)) << text.toStdString();
    // The first row of the dump holds at most 16 bytes from offset 0; substr takes fewer when the
    // request is shorter.
    EXPECT_TRUE(text.contains(traffic_row(0, std::string_view(first_write->data).substr(0, 16)))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("receive        \u2190 ") + port_text)) << text.toStdString();
    EXPECT_TRUE(view->view->isReadOnly());
    EXPECT_TRUE(view->view->textInteractionFlags() & Qt::TextSelectableByMouse);

    // the next test starts the traffic afresh, in the open window too
    w.port_entry->setText("0");
    // A refused port opens no connection, so the traffic stays empty after it is cleared. The open
    // window is the same one as before and has to follow without being shown again.
    run_and_wait(w);
    EXPECT_TRUE(w.traffic().empty());
    EXPECT_TRUE(view->text().isEmpty());
    server.stop();
}

TEST(MainWindow, EnterStartsATest) {
    const struct {
        const char* where;
        Qt::Key key;
        // Lambdas without captures serve as plain function pointers here, because the widgets
        // exist only once each row has built its window.
        QWidget* (*target)(MainWindow&);
    } cases[] = {
        {"IP entry, Return", Qt::Key_Return, [](MainWindow& w) -> QWidget* { return w.ip_entry; }},
        {"port entry, keypad Enter", Qt::Key_Enter, [](MainWindow& w) -> QWidget* { return w.port_entry; }},
        {"start button, Return", Qt::Key_Return, [](MainWindow& w) -> QWidget* { return w.start_button; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        MainWindow w({});
        w.show();
        // a port the test refuses at once: it starts and ends
        w.port_entry->setText("0");
        QWidget* target = c.target(w);
        target->setFocus();
        // Set up before the key press, since a refused port can end the check very quickly.
        VerdictCounter verdicts(w);
        QTest::keyClick(target, c.key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.finished > 0; }, 5000));
        EXPECT_EQ(log_lines(w), (QStringList{"Start light sensor test", "Error: Port error", "End light sensor test"}));
    }
}

// Room for text in a line entry, as QLineEdit lays it out: the style's
// contents rectangle less the text margins and 2 px on either side.
int entry_room(const QLineEdit* e) {
    // QLineEdit fills its style option in a protected method, so the same option is put together
    // by hand here. The frame width and the sunken state matter because the style may work out the
    // contents rectangle from them.
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.state |= QStyle::State_Sunken;
    const QMargins m = e->textMargins();
    return e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - m.left() - m.right() - 4;
}

TEST(MainWindow, EveryTextFitsItsControl) {
    // With the font the window picks on this system (Tahoma, or Wine's
    // copy of it), and with the fallback it measures when Tahoma is missing.
    for (const bool allow_tahoma : {true, false}) {
        MainWindow w({});
        // Done before the window is shown, so what is measured below is laid out with the fallback
        // font from the start.
        if (!allow_tahoma) w.choose_font(false);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        const QFontInfo used(w.font());
        SCOPED_TRACE(QStringLiteral("%1 %2 px").arg(used.family()).arg(used.pixelSize()).toStdString());
        if (!allow_tahoma) {
            // Proves that the second round really measures another font and does not repeat the
            // first.
            EXPECT_NE(used.family(), "Tahoma");
        }

        // labels end before the control to their right, and are not cut by
        // their own width
        const struct {
            // right_limit is the left edge of the next control in the row. The text may reach it
            // but not cross it.
            const QLabel* label;
            int right_limit;
        } labels[] = {
            {w.ip_label, w.port_label->x()},
            {w.port_label, w.logo->x()},
            {w.sensor_type_label, w.start_button->x()},
            {w.test_status_label, w.status_lamp->x()},
        };
        // The first check keeps the text off its neighbour, the other two keep the label from
        // cutting it. A label could pass one and fail the other: wide enough for its text but too
        // far to the right.
        for (const auto& l : labels) {
            const QFontMetrics fm(l.label->font());
            const int advance = fm.horizontalAdvance(l.label->text());
            EXPECT_LE(l.label->x() + advance, l.right_limit) << l.label->text().toStdString();
            EXPECT_GE(l.label->width(), advance) << l.label->text().toStdString();
            EXPECT_GE(l.label->height(), fm.height()) << l.label->text().toStdString();
        }
        // entries hold their longest valid text
        const struct {
            const QLineEdit* entry;
            const char* text;
        } entries[] = {{w.ip_entry, "255.255.255.255"}, {w.port_entry, "65535"}};
        for (const auto& e : entries) {
            const QFontMetrics fm(e.entry->font());
            EXPECT_LE(fm.horizontalAdvance(e.text), entry_room(e.entry)) << e.text;
        }
        // every selector entry, in the selector and in its drop-down
        const QFontMetrics fm(w.sensor_selector->font());
        // Takes off the same 2 px on either side as entry_room does, but starts from the whole
        // width of the edit field.
        const int selector_room = w.sensor_selector->lineEdit()->width() - 4;
        for (int i = 0; i < w.sensor_selector->count(); ++i) {
            const QString text = w.sensor_selector->itemText(i);
            EXPECT_LE(fm.horizontalAdvance(text), selector_room) << text.toStdString();
        }
        // The list gets its width when it is opened, so the drop-down has to be open for the
        // measurement.
        w.sensor_selector->showPopup();
        QAbstractItemView* list = w.sensor_selector->view();
        EXPECT_LE(list->sizeHintForColumn(0), list->viewport()->width());
        w.sensor_selector->hidePopup();
    }
}

TEST(MainWindow, VerdictLinesStayInViewAfterALongReport) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    MainWindow w({"qorvinde"});
    // Shown so that the log is laid out and its scroll bar has a real range to check.
    w.show();
    pick(w, 4);
    w.port_entry->setText(QString::number(port));
    // The result is ignored on purpose: this test needs a long report, not a passed one.
    run_and_wait(w);
    const QScrollBar* bar = w.log_view->verticalScrollBar();
    // If everything fitted, a scroll position of 0 would prove nothing.
    ASSERT_GT(bar->maximum(), 0) << "the report should be longer than the log shows";
    EXPECT_EQ(bar->value(), 0);
    // The point lies just inside the top left corner of the log, so block 0 there means the first
    // line can be seen, not merely that the scroll bar says so.
    EXPECT_EQ(w.log_view->cursorForPosition(QPoint(4, 4)).blockNumber(), 0);
    server.stop();
}
TEST(MainWindow, ExportReportIsTheLastCheckAsAOneDeviceCommissioningReport) {
    QTemporaryDir dir;
    MainWindow w({});
    QString error;
    // Before the first check the export is refused with a message, and its action is disabled to
    // match.
    EXPECT_FALSE(w.export_report(dir.filePath("r.html"), &error));
    EXPECT_EQ(error, "no check has ended yet");
    EXPECT_FALSE(w.action_export_report->isEnabled());

    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    w.port_entry->setText(QString::number(port));
    ASSERT_TRUE(run_and_wait(w));
    // Stopped before the export: the report is made from the record of the check, so the device is
    // not needed again.
    server.stop();
    EXPECT_TRUE(w.action_export_report->isEnabled());
    const CommissioningReport report = w.commissioning_report();
    EXPECT_EQ(report.title, "light sensor at 127.0.0.1:" + std::to_string(port));
    // Asserted, because the lines below index the first device and would read past an empty list.
    ASSERT_EQ(report.devices.size(), 1u);
    EXPECT_EQ(report.devices[0].device.name, report.title);
    EXPECT_EQ(report.devices[0].record.entries, w.record().entries);
    // The report carries the start time of the check and not the time of the export.
    EXPECT_EQ(report.started, w.record().start);
    EXPECT_TRUE(w.export_report(dir.filePath("r.html"), &error)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("r.html")));
}

}  // namespace
}  // namespace st::app
