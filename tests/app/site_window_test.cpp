// The site window, offscreen: a site file with errors loads nothing and the
// dialog names FILE:LINE; a run against the simulator (lamps, counts, the
// report pane, exports), re-running only the failed devices; editing,
// saving and reading back; the filter; unsaved changes on close; a device
// opened in the main window. The stop and close bounds are in the timing
// suite below.
#include "site_window.h"
#include "site_window_support.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QXmlStreamReader>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/text.h"
#include "common/visible_text.h"
#include "engine/site_file.h"
#include "fake_peer.h"
#include "main_window.h"
#include "server.h"

namespace st::app {
namespace {

using testing::quick;
using testing::run_and_wait;

// Drives a SiteWindow through its actions, model and input fields, then checks what shows in the
// labels, the views, the saved files and the peers' connection counts. The fixture's tests write a
// site file into a temporary folder, load it with open_file, and then run, edit, filter or close.
// Results are looked up by device name in the source model, while selecting, clicking and
// filtering go through the proxy the table shows. A run goes on in the event loop, so records and
// lamps are read after runFinished has arrived. The timing tests at the end use peers that stay
// silent, so the run is surely still under way when it is stopped or its window closed.
struct SiteFixture : testing::SiteFilesFixture {};

// Looks the row up in the source model, so a filter or sort in the table makes no difference. The
// row number is used unchecked: pass a name that is in the model.
Lamp lamp(const SiteWindow& w, const std::string& name) { return w.model->row(w.model->row_named(name)).lamp; }
// Dereferences the row's record, so the device must already have one from a finished check. What
// comes back is a reference, not a copy: a test that compares times across a rerun copies them out
// first.
const CheckRecord& record(const SiteWindow& w, const std::string& name) {
    return *w.model->row(w.model->row_named(name)).record;
}

// Searches the window's children at any depth and takes the first visible box, passing over hidden
// ones that still belong to the window. Returns null when none is showing, so callers assert
// before they use it.
QMessageBox* open_message_box(const QWidget& w) {
    for (QMessageBox* box : w.findChildren<QMessageBox*>()) {
        if (box->isVisible()) return box;
    }
    return nullptr;
}

// Selects the device's row alone, whatever keys earlier tests left pressed.
void select_row(SiteWindow& w, const std::string& name) {
    // The table's selection model works on proxy indexes, so the source index has to be mapped
    // first. A row hidden by the filter maps to an invalid index, and nothing would be selected.
    const QModelIndex index = w.proxy->mapFromSource(w.model->index(w.model->row_named(name), 0));
    // The flags are given outright, so the result does not depend on keyboard modifiers. Rows
    // widens the selection from column 0 to the full row.
    w.table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// sensortest --site FILE: the option is taken out, the rest stays the main
// window's (one argument naming the edition still selects it).
TEST(SiteArgument, TakenOutOfTheProgramsArguments) {
    // With the option given twice, the first pair is taken and the second stays in the list: x.csv
    // is the site, and --site y.csv is left. An option without a value gives no site and stays
    // where it was.
    const struct {
        QStringList arguments;
        std::optional<QString> site;
        QStringList rest;
        bool extended;
    } rows[] = {
        {{"--site", "north.csv"}, "north.csv", {}, false},
        {{"qorvinde", "--site=a b.csv"}, "a b.csv", {"qorvinde"}, true},
        {{"--site", "x.csv", "--site", "y.csv"}, "x.csv", {"--site", "y.csv"}, false},
        {{"--site"}, std::nullopt, {"--site"}, false},
        {{}, std::nullopt, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        // A copy, because take_site_argument removes the option from the list it is handed, and
        // that list is checked afterwards.
        QStringList arguments = row.arguments;
        EXPECT_EQ(take_site_argument(arguments), row.site);
        EXPECT_EQ(arguments, row.rest);
        // The main window is built from what is left over. From "qorvinde --site=a b.csv" that is
        // the single argument qorvinde, which selects the extended edition.
        EXPECT_EQ(MainWindow(arguments).extended_edition(), row.extended);
    }
}

TEST_F(SiteFixture, AFileWithErrorsLoadsNothingAndTheDialogSaysWhere) {
    // Opened before each bad file, so that a failed load has something it could wrongly replace.
    const QString good = write("good.csv", "name,sensor,ip,port\nkept,0,127.0.0.1,9000\n");
    const struct {
        const char* name;
        std::string content;
        QStringList lines;  // after the path
    } rows[] = {
        {"an unknown sensor on line 3",
         "name,sensor,ip,port\nok,0,127.0.0.1\nbad,anemometer,127.0.0.1\n",
         {":3: unknown sensor 'anemometer'"}},
        {"two errors",
         "# site\nname,sensor,ip,port\nok,0,127.0.0.1\nx,0,300.1.1.1\nok,0,127.0.0.1,0\n",
         {":4: invalid IP address '300.1.1.1'", ":5: the name 'ok' is already used on line 3", ":5: invalid port '0'"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SiteWindow w;
        ASSERT_TRUE(w.open_file(good));
        const QString bad = write("bad.csv", row.content);
        // open_file returns while its message box is still showing. A box that ran its own loop
        // until answered would hang the test here.
        EXPECT_FALSE(w.open_file(bad));
        QMessageBox* box = open_message_box(w);
        ASSERT_NE(box, nullptr);
        for (const QString& line : row.lines) {
            EXPECT_TRUE(box->text().contains(bad + line)) << box->text().toStdString();
        }
        // nothing half-loaded: the window still has the good file
        EXPECT_EQ(w.file_path(), good);
        ASSERT_EQ(w.model->rowCount(), 1);
        EXPECT_EQ(w.model->row(0).device.name, "kept");
        box->close();
    }
}

TEST_F(SiteFixture, RunAgainstTheSimulatorThenReRunOnlyTheFailed) {
    sim::Server server;
    // Port 0 lets the system choose a free port, and listen returns the one it got.
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    const std::string refused = std::to_string(st::testing::refused_port());
    // Sensors are written both as words and as numbers, the edition is empty, given or left off
    // the line, and the two Mast 2 devices share a port that refuses connections. File order
    // matters below, where json[2] and devices[3] are picked by position.
    const QString site = write("north.csv",
                               "name,sensor,ip,port,edition\n"
                               "Mast 1 light,light sensor,127.0.0.1," +
                                   port +
                                   ",\n"
                                   "Mast 1 rain,1,127.0.0.1," +
                                   port +
                                   ",extended\n"
                                   "Mast 2 hygro,2,127.0.0.1," +
                                   refused +
                                   "\n"
                                   "Mast 2 light,0,127.0.0.1," +
                                   refused +
                                   "\n"
                                   "Converter,Converter test,127.0.0.1," +
                                   port + "\n");
    SiteWindow w;
    // The same port also serves the converter's page, so the Converter row is checked against the
    // simulator too.
    quick(w, std::stoi(port));
    ASSERT_TRUE(w.open_file(site));
    for (int r = 0; r < w.model->rowCount(); ++r) EXPECT_EQ(w.model->row(r).lamp, Lamp::NotRun);

    ASSERT_TRUE(run_and_wait(w, w.action_run_all));
    // Reasons are compared by their beginning, because the refused port differs from run to run.
    // An empty string is the beginning of any text, so rows that pass get a separate check that
    // their reason is empty. A null serial stands for a value that is not fixed here but must not
    // be empty.
    const struct {
        const char* name;
        Lamp lamp;
        const char* reason;
        const char* serial;  // what the device reported
    } expected[] = {
        {"Mast 1 light", Lamp::Passed, "", ""},
        {"Mast 1 rain", Lamp::Passed, "", "4711"},
        {"Mast 2 hygro", Lamp::Failed, "connection refused by 127.0.0.1:", ""},
        {"Mast 2 light", Lamp::Failed, "connection refused by 127.0.0.1:", ""},
        {"Converter", Lamp::Passed, "", nullptr},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(lamp(w, e.name), e.lamp);
        const int row = w.model->row_named(e.name);
        const QString reason = w.model->index(row, SiteTableModel::Reason).data().toString();
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(e.reason))) << reason.toStdString();
        const QString serial = w.model->index(row, SiteTableModel::Serial).data().toString();
        if (e.serial != nullptr) {
            EXPECT_EQ(serial.toStdString(), e.serial);
        } else {
            EXPECT_FALSE(serial.isEmpty());  // the converter's, from its page
        }
        if (*e.reason == '\0') {
            EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
        }
        // the verdict in words beside the lamp, for readers that see no colour
        EXPECT_EQ(w.model->index(row, SiteTableModel::Result).data(Qt::AccessibleTextRole).toString(),
                  lamp_text(e.lamp));
    }
    // The counts add up to the devices of the run: 3 + 0 + 2 + 0 + 0 = 5.
    EXPECT_TRUE(w.progress_label->text().startsWith(
        "5 devices: 3 passed, 0 passed with warnings, 2 failed, 0 cancelled, 0 not run"))
        << w.progress_label->text().toStdString();
    // Failed devices count as done, so the bar reaches 5 although three passed.
    EXPECT_EQ(w.progress_bar->value(), 5);

    // the selected device's report: the lines the main window's log shows
    select_row(w, "Mast 1 rain");
    // Rebuilds the expected text from the record: an entry can give several lines, each goes
    // through visible_text, and line breaks stand between lines but not after the last.
    QStringList lines;
    for (const auto& entry : record(w, "Mast 1 rain").entries) {
        for (const auto& line : entry_lines(entry)) lines << QString::fromStdString(visible_text(line));
    }
    EXPECT_EQ(w.report_view->toPlainText(), lines.join('\n'));
    EXPECT_TRUE(w.report_view->toPlainText().startsWith("Start precipitation monitor test"));
    EXPECT_TRUE(w.traffic_view->toPlainText().contains(QStringLiteral("127.0.0.1:%1").arg(port.c_str())));

    // the exports carry every device, in file order
    const QString jsonl = dir.filePath("out.jsonl");
    ASSERT_TRUE(w.export_to(SiteWindow::Export::JsonLines, jsonl));
    QFile json_file(jsonl);
    ASSERT_TRUE(json_file.open(QIODevice::ReadOnly));
    // trimmed drops the line break at the end of the file; without it the split would yield a
    // sixth, empty element.
    const QList<QByteArray> json = json_file.readAll().trimmed().split('\n');
    ASSERT_EQ(json.size(), 5);
    EXPECT_EQ(QJsonDocument::fromJson(json[2]).object()["name"].toString(), "Mast 2 hygro");
    EXPECT_EQ(QJsonDocument::fromJson(json[2]).object()["verdict"].toString(), "fail");
    const QString junit = dir.filePath("junit.xml");
    ASSERT_TRUE(w.export_to(SiteWindow::Export::JUnit, junit));
    QFile junit_file(junit);
    ASSERT_TRUE(junit_file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&junit_file);
    // The condition itself moves the reader on, so the body is empty. If no testsuite element
    // turns up, the loop ends at the end of the document, and the name check below fails instead
    // of the loop hanging.
    while (!xml.atEnd() && !(xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"testsuite")) {}
    EXPECT_EQ(xml.attributes().value("name").toString(), "north");
    EXPECT_EQ(xml.attributes().value("failures").toString(), "2");
    ASSERT_TRUE(w.export_to(SiteWindow::Export::ReportFolder, dir.filePath("reports")));
    // One report file for each of the five devices, the failed ones included.
    EXPECT_EQ(QDir(dir.filePath("reports")).entryList(QDir::Files).size(), 5);

    // the commissioning report: the window's fields, the run, every device
    w.technician_entry->setText("A. Tech");
    w.notes_entry->setPlainText("mast 2 unreachable");
    // The surrounding blanks are typed on purpose: the report must carry the text without them.
    w.location_entry->setText(" Roof, block B ");
    w.work_order_entry->setText("WO-17");
    const CommissioningReport report = w.commissioning_report();
    EXPECT_EQ(report.location, "Roof, block B");
    EXPECT_EQ(report.work_order, "WO-17");
    // No title has been typed yet, so the report takes the site file's name without its extension.
    // Once the title entry is filled, as further down, the typed text wins.
    EXPECT_EQ(report.title, "north");
    EXPECT_EQ(report.technician, "A. Tech");
    EXPECT_EQ(report.notes, "mast 2 unreachable");
    EXPECT_EQ(report.tool_version, SENSORTEST_VERSION);
    ASSERT_EQ(report.devices.size(), 5u);
    EXPECT_EQ(report.devices[3].device.name, "Mast 2 light");
    // Bounds rather than exact times: the run began no later than its first device, and it lasted
    // at least as long as one of its checks.
    EXPECT_LE(report.started, record(w, "Mast 1 light").start);
    EXPECT_GE(report.wall_time, record(w, "Mast 1 rain").duration);
    w.title_entry->setText("North site");
    EXPECT_EQ(w.commissioning_report().title, "North site");

    // re-run failed: only the two failed devices run again; the others
    // keep their results and nothing connects to the simulator
    const auto passed_start = record(w, "Mast 1 light").start;
    const auto failed_end = record(w, "Mast 2 hygro").end;
    // The counts so far serve as the baseline, so the test need not know how many connections the
    // first run made.
    const int light = server.connections("light");
    const int rain = server.connections("precipitation");
    ASSERT_TRUE(w.action_rerun_failed->isEnabled());
    ASSERT_TRUE(run_and_wait(w, w.action_rerun_failed));
    EXPECT_EQ(server.connections("light"), light);
    EXPECT_EQ(server.connections("precipitation"), rain);
    EXPECT_EQ(record(w, "Mast 1 light").start, passed_start);
    // The verdict is the same as before, so the lamp cannot show that the device ran again. A
    // start no earlier than the previous end does.
    EXPECT_GE(record(w, "Mast 2 hygro").start, failed_end);
    EXPECT_EQ(lamp(w, "Mast 1 light"), Lamp::Passed);
    EXPECT_EQ(lamp(w, "Mast 2 light"), Lamp::Failed);
    // The summary covers the devices of this run, 2 of them, and not the 5 in the table.
    EXPECT_TRUE(w.progress_label->text().startsWith(
        "2 devices: 0 passed, 0 passed with warnings, 2 failed, 0 cancelled, 0 not run"))
        << w.progress_label->text().toStdString();

    // run selected: the one device
    select_row(w, "Mast 1 rain");
    ASSERT_TRUE(run_and_wait(w, w.action_run_selected));
    // Exactly one more connection than the baseline shows that the selected device ran once. The
    // unchanged light count shows that its neighbour on the same port did not run.
    EXPECT_EQ(server.connections("precipitation"), rain + 1);
    EXPECT_EQ(server.connections("light"), light);
    server.stop();
}

// A pass with warnings has a lamp and words of its own, its warnings as its
// reason and a count in the summary line; the rerun of the failed leaves it.
TEST_F(SiteFixture, APassWithWarningsHasItsOwnLampAndCount) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    // The scenario is in place before the server starts, so the first check already meets it.
    server.set_scenario("light", "gps-warning");
    server.start();
    const QString site = write("w.csv", "name,sensor,ip,port\nMast 1 light,0,127.0.0.1," + port + "\n");
    SiteWindow w;
    quick(w);
    ASSERT_TRUE(w.open_file(site));
    ASSERT_TRUE(run_and_wait(w, w.action_run_all));
    server.stop();
    EXPECT_EQ(lamp(w, "Mast 1 light"), Lamp::PassedWithWarnings);
    const int row = w.model->row_named("Mast 1 light");
    // The words are expected under the accessible role and, below, as the cell's displayed text
    // too.
    EXPECT_EQ(w.model->index(row, SiteTableModel::Result).data(Qt::AccessibleTextRole).toString(),
              "passed with warnings");
    EXPECT_EQ(w.model->index(row, SiteTableModel::Result).data().toString(), "passed with warnings");
    EXPECT_EQ(w.model->index(row, SiteTableModel::Reason).data().toString(), "Warning: No valid GPS signal!");
    EXPECT_TRUE(w.progress_label->text().startsWith(
        "1 devices: 0 passed, 1 passed with warnings, 0 failed, 0 cancelled, 0 not run"))
        << w.progress_label->text().toStdString();
    // The one device has a verdict other than failed, so there is nothing to rerun and the action
    // is off.
    EXPECT_FALSE(w.action_rerun_failed->isEnabled());
}

TEST_F(SiteFixture, EditSaveAndReadBack) {
    const QString site = write("edit.csv", "name,sensor,ip,port\none,0,127.0.0.1,9000\ntwo,1,127.0.0.1,9001\n");
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    EXPECT_FALSE(w.modified());
    // [*] is Qt's placeholder for the unsaved-changes mark. windowTitle returns the raw text, so
    // it appears here whether or not the file is modified.
    EXPECT_TRUE(w.windowTitle().startsWith("edit.csv[*]"));
    // Has to exist before the first edit, as a spy counts just the signals sent after it was made.
    QSignalSpy refused(w.model, &SiteTableModel::editRefused);

    const struct {
        const char* what;
        int row;
        int column;
        QVariant typed;
        bool taken;
        QString shown;  // the cell's text afterwards
        QVariant background;
    } edits[] = {
        {"an address is normalised", 0, SiteTableModel::Address, "010.000.000.002", true, "10.0.0.2", colour_valid},
        {"a serial port stands in the address", 1, SiteTableModel::Address, "serial:/dev/ttyUSB0@19200-8E1", true,
         "serial:/dev/ttyUSB0@19200-8E1", colour_valid},
        {"a port beside a serial port, red", 1, SiteTableModel::Port, "9001", true, "9001", colour_invalid},
        {"a serial port takes no port", 1, SiteTableModel::Port, "", true, "", colour_valid},
        {"no address stays as typed, red", 1, SiteTableModel::Address, "10.0.0", true, "10.0.0", colour_invalid},
        {"a port out of range, red", 1, SiteTableModel::Port, "70000", true, "70000", colour_invalid},
        {"a name used already is refused", 1, SiteTableModel::Name, "one", false, "two", {}},
        {"an empty name is refused", 1, SiteTableModel::Name, "", false, "two", {}},
        {"a new name", 1, SiteTableModel::Name, "Mast \"B\", rain", true, "Mast \"B\", rain", {}},
        {"a kind fills in its port", 0, SiteTableModel::Sensor, 2, true, "hygro-thermo transmitter", {}},
        {"the edition", 0, SiteTableModel::Edition, "extended", true, "extended", {}},
        {"notes", 0, SiteTableModel::Notes, "east side", true, "east side", {}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        const QModelIndex cell = w.model->index(e.row, e.column);
        EXPECT_TRUE(w.model->flags(cell) & Qt::ItemIsEditable);
        EXPECT_EQ(w.model->setData(cell, e.typed), e.taken);
        EXPECT_EQ(cell.data().toString(), e.shown);
        if (e.background.isValid()) {
            EXPECT_EQ(cell.data(Qt::BackgroundRole), e.background);
        }
    }
    // The two refusals are the name already in use and the empty name. The red cells were accepted
    // and do not count.
    EXPECT_EQ(refused.count(), 2);
    // Choosing kind 2 replaced the 9000 read from the file with that kind's default port.
    EXPECT_EQ(w.model->row(0).device.port, default_port_for(Kind::HygroThermoTransmitter));
    EXPECT_TRUE(w.modified());

    // what the reader would refuse is not saved, and says where
    QString error;
    // Row 1 still holds the address 10.0.0 and the port 70000. The message counts rows from one,
    // so model row 1 is reported as row 2, and the window stays modified because nothing was
    // written.
    EXPECT_FALSE(w.save_to(site, &error));
    EXPECT_TRUE(error.contains("row 2 (Mast \"B\", rain): invalid IP address '10.0.0'")) << error.toStdString();
    EXPECT_TRUE(w.modified());
    ASSERT_TRUE(w.model->setData(w.model->index(1, SiteTableModel::Address), "10.0.0.3"));
    ASSERT_TRUE(w.model->setData(w.model->index(1, SiteTableModel::Port), "502"));

    // duplicate and delete
    select_row(w, "one");
    // The copy goes in right below its original and gets a number to keep names unique, so "one 2"
    // is at row 1.
    w.action_duplicate->trigger();
    ASSERT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(w.model->row(1).device.name, "one 2");
    // Selected again by name, so the deletion does not depend on what the duplication left
    // selected. With "one" gone, its copy moves up to row 0.
    select_row(w, "one");
    w.action_delete->trigger();
    ASSERT_EQ(w.model->rowCount(), 2);

    const QString saved = dir.filePath("saved.csv");
    ASSERT_TRUE(w.save_to(saved, &error)) << error.toStdString();
    EXPECT_FALSE(w.modified());
    // Saving under another name makes that file the window's own, in the path and in the title.
    EXPECT_EQ(w.file_path(), saved);
    EXPECT_TRUE(w.windowTitle().startsWith("saved.csv[*]"));
    // Read back with the engine's reader, so the check is on what reached the disk and not on the
    // window's model.
    const SiteFile back = read_site_file(saved.toStdString());
    // Streamed values are evaluated only when the assertion fails, so errors.front() is not called
    // on an empty list.
    ASSERT_TRUE(back.ok()) << error_text(back, back.errors.front());
    ASSERT_EQ(back.devices.size(), 2u);
    // The second name holds quotes and a comma, so it comes back whole only if the writer quotes
    // it and the reader undoes that.
    const struct {
        const char* name;
        Kind kind;
        const char* ip;
        std::string port;
        bool extended;
        const char* notes;
    } expected[] = {
        {"one 2", Kind::HygroThermoTransmitter, "10.0.0.2", default_port_for(Kind::HygroThermoTransmitter), true,
         "east side"},
        {"Mast \"B\", rain", Kind::PrecipitationMonitor, "10.0.0.3", "502", false, ""},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(back.devices[i].name, expected[i].name);
        EXPECT_EQ(back.devices[i].kind, expected[i].kind);
        EXPECT_EQ(back.devices[i].ip, expected[i].ip);
        EXPECT_EQ(back.devices[i].port, expected[i].port);
        EXPECT_EQ(back.devices[i].extended, expected[i].extended);
        EXPECT_EQ(back.devices[i].notes, expected[i].notes);
    }

    // one name in two Unicode forms (composed, decomposed) is one name
    ASSERT_TRUE(w.model->setData(w.model->index(0, SiteTableModel::Name), "M\xC3\xBChle"));
    // The bytes differ: C3 BC is the single character U+00FC, while u followed by CC 88 is a plain
    // u with the combining mark U+0308. Comparing the raw strings would let the duplicate through.
    EXPECT_FALSE(w.model->setData(w.model->index(1, SiteTableModel::Name), "Mu\xCC\x88hle"));
    EXPECT_EQ(refused.count(), 3);
}

// Save writes the file the user opened and loses nothing of it: its comment
// and blank lines stay above the devices they stood above (an unchanged
// file saves byte for byte), and the file stays what it was: a link still
// a link to it, its permission bits, a second hard link to it.
TEST_F(SiteFixture, SavingKeepsTheFileTheUserOpened) {
    const std::string original =
        "# north site\n"
        "name,sensor,ip,port,edition,notes\n"
        "# mast 1\n"
        "one,light sensor,127.0.0.1,9000,standard,\n"
        "\n"
        "# mast 2\n"
        "two,precipitation monitor,127.0.0.1,9001,extended,\"north, 80 m\"\n"
        "# spare: three,0,127.0.0.3\n";
    // Deleting "one" takes out its own line, while the comment above it and the blank line stay.
    // The new note has no comma and so needs no quotes, but it starts with = and gets an
    // apostrophe in front, which keeps spreadsheets from reading it as a formula. The added device
    // comes last, after the trailing comment.
    const std::string edited =
        "# north site\n"
        "name,sensor,ip,port,edition,notes\n"
        "# mast 1\n"
        "\n"
        "# mast 2\n"
        "two,precipitation monitor,127.0.0.1,9001,extended,'=1+2\n"
        "# spare: three,0,127.0.0.3\n"
        "device,light sensor,127.0.0.1,9000,standard,\n";
    enum class Opened { File, Link, TwoLinks, HardLink };
    // Modes 600 and 640 differ from what a newly created file gets under the common umask 022,
    // which is 644. A save that put a fresh file in place without copying the mode would show up
    // in these rows.
    const struct {
        const char* what;
        Opened opened;
        mode_t mode;
    } rows[] = {
        {"a file of mode 600", Opened::File, 0600},
        {"a file of mode 640", Opened::File, 0640},
        {"through a link", Opened::Link, 0600},
        {"through a link to a link", Opened::TwoLinks, 0644},
        {"one of two hard links", Opened::HardLink, 0600},
    };
    // An unreadable file gives a marker text that equals neither expected content, so the
    // comparison fails visibly.
    const auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(unreadable)");
    };
    // With follow false, lstat describes the link itself and not the file it leads to; the link
    // check below depends on that.
    const auto stat_of = [](const QString& path, bool follow) {
        struct stat st {};
        EXPECT_EQ(follow ? ::stat(QFile::encodeName(path), &st) : ::lstat(QFile::encodeName(path), &st), 0);
        return st;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with an empty folder. Files left from the row before would make symlink
        // or link fail because the name exists, and would upset the file count at the end.
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        const QString real = write("real.csv", original);
        ASSERT_EQ(::chmod(QFile::encodeName(real), row.mode), 0);
        QString opened = real;
        if (row.opened == Opened::Link || row.opened == Opened::TwoLinks) {
            opened = dir.filePath("link.csv");
            // This target is relative and resolves from the link's own folder, while the second
            // link's target is an absolute path, so both forms are followed.
            ASSERT_EQ(::symlink("real.csv", QFile::encodeName(opened)), 0);
        }
        if (row.opened == Opened::TwoLinks) {
            opened = dir.filePath("link2.csv");
            ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("link.csv")), QFile::encodeName(opened)), 0);
        }
        const QString other = dir.filePath("other name.csv");
        if (row.opened == Opened::HardLink) {
            // Here the window opens real.csv itself; the second name must show the new content
            // without being touched directly.
            ASSERT_EQ(::link(QFile::encodeName(real), QFile::encodeName(other)), 0);
        }

        SiteWindow w;
        ASSERT_TRUE(w.open_file(opened));
        QString error;
        // A save with no edits in between must reproduce the file byte for byte.
        ASSERT_TRUE(w.save_to(w.file_path(), &error)) << error.toStdString();
        EXPECT_EQ(bytes(real), original);

        select_row(w, "one");
        w.action_delete->trigger();
        // With nothing selected, the added device lands at the end of the list, where the expected
        // text has it.
        w.table->clearSelection();
        w.action_add->trigger();
        ASSERT_TRUE(w.model->setData(w.model->index(w.model->row_named("two"), SiteTableModel::Notes), "=1+2"));
        ASSERT_TRUE(w.save_to(w.file_path(), &error)) << error.toStdString();
        EXPECT_EQ(w.file_path(), opened);
        EXPECT_EQ(bytes(real), edited);
        // The mask removes the file type from st_mode and leaves the permission bits with setuid,
        // setgid and sticky.
        EXPECT_EQ(stat_of(real, false).st_mode & 07777, row.mode);
        if (row.opened != Opened::File) {
            // For the two link rows the opened path must still be a link. A hard link is an
            // ordinary file, so that row passes by the second condition and is checked by inode
            // below.
            EXPECT_TRUE(S_ISLNK(stat_of(opened, false).st_mode) || row.opened == Opened::HardLink);
        }
        if (row.opened == Opened::HardLink) {
            EXPECT_EQ(bytes(other), edited);
            // Renaming a new file over real.csv would give it another inode and cut its link count
            // to 1, leaving the other name with the old content.
            EXPECT_EQ(stat_of(other, false).st_ino, stat_of(real, false).st_ino);
            EXPECT_EQ(stat_of(real, false).st_nlink, 2u);
        }
        // nothing left beside it
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                  row.opened == Opened::File       ? 1
                  : row.opened == Opened::TwoLinks ? 3
                                                   : 2);

        // saved again after the save, nothing moves
        ASSERT_TRUE(w.model->setData(w.model->index(w.model->row_named("two"), SiteTableModel::Port), "9002"));
        ASSERT_TRUE(w.save_to(w.file_path(), &error)) << error.toStdString();
        std::string again = edited;
        // The text ",9001," occurs once in the expected content and is as long as its replacement,
        // six characters, so nothing else shifts.
        again.replace(again.find(",9001,"), 6, ",9002,");
        EXPECT_EQ(bytes(real), again);
        const SiteFile back = read_site_file(opened.toStdString());
        ASSERT_TRUE(back.ok()) << error_text(back, back.errors.front());
        // The apostrophe exists just in the file: reading gives back the note as it was typed.
        EXPECT_EQ(back.devices.at(0).notes, "=1+2");
    }
}

// A cell still being typed in when the file is saved counts as typed.
TEST_F(SiteFixture, AnOpenCellEditorIsTakenIntoWhatIsSaved) {
    const QString site = write("typed.csv", "name,sensor,ip,port\none,0,127.0.0.1,9000\n");
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    // Taken from the table's own model, the proxy, because edit and indexWidget expect indexes of
    // the model the view shows.
    const QModelIndex cell = w.table->model()->index(0, SiteTableModel::Notes);
    w.table->setCurrentIndex(cell);
    w.table->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(w.table->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    // Changes the editor's text without committing it, so the model still has the old value.
    // save_to has to commit the open editor before it writes.
    editor->setText("typed, not yet entered");
    QString error;
    ASSERT_TRUE(w.save_to(site, &error)) << error.toStdString();
    const SiteFile back = read_site_file(site.toStdString());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.devices.at(0).notes, "typed, not yet entered");
}

TEST_F(SiteFixture, FilterMatchesNameSensorAddressAndVerdict) {
    const QString site = write("f.csv",
                               "name,sensor,ip,port\nNorth light,0,10.0.0.1,9000\nNorth rain,1,10.0.0.2,9000\n"
                               "South climate,3,10.0.1.7,502\n");
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    // A record filled in by hand stands in for a run: started with verdict Fail makes the row
    // match the word "failed", while the other two stay "not run".
    CheckRecord failed;
    failed.started = true;
    failed.verdict = Verdict::Fail;
    w.model->set_record(w.model->row_named("North rain"), failed);
    const struct {
        const char* typed;
        QStringList shown;
    } cases[] = {
        {"", {"North light", "North rain", "South climate"}},
        {"north", {"North light", "North rain"}},
        {"climate sensor", {"South climate"}},
        {"10.0.1.", {"South climate"}},
        {"failed", {"North rain"}},
        {"not run", {"North light", "South climate"}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        w.filter_entry->setText(c.typed);
        QStringList shown;
        for (int r = 0; r < w.proxy->rowCount(); ++r)
            shown << w.proxy->index(r, SiteTableModel::Name).data().toString();
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(SiteFixture, UnsavedChangesAreAskedAboutOnClose) {
    const struct {
        QMessageBox::StandardButton answer;
        bool closed;
        const char* first_name_on_disk;
    } cases[] = {
        {QMessageBox::Cancel, false, "one"},
        {QMessageBox::Discard, true, "one"},
        {QMessageBox::Save, true, "renamed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Written anew for each answer, so no case sees what an earlier one saved.
        const QString site = write("close.csv", "name,sensor,ip,port\none,0,127.0.0.1,9000\n");
        SiteWindow w;
        ASSERT_TRUE(w.open_file(site));
        // Shown first, because isVisible below would otherwise be false whatever the answer.
        w.show();
        int asked = 0;
        // Replaces the question with a canned answer, so no dialog blocks the test, and counts how
        // often it is asked.
        w.ask_to_save = [&] {
            ++asked;
            return c.answer;
        };
        ASSERT_TRUE(w.model->setData(w.model->index(0, SiteTableModel::Name), "renamed"));
        // close returns false when the window refuses, as after Cancel. Discard closes and leaves
        // "one" on disk; Save writes "renamed" before the window goes.
        EXPECT_EQ(w.close(), c.closed);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(w.isVisible(), !c.closed);
        EXPECT_EQ(read_site_file(site.toStdString()).devices.at(0).name, c.first_name_on_disk);
    }
}

TEST_F(SiteFixture, DoubleClickOpensTheDeviceInTheMainWindow) {
    const QString site = write("d.csv", "name,sensor,ip,port\na,0,127.0.0.1,9000\nb,4,10.1.2.3,2101\n");
    MainWindow main({});
    SiteWindow* w = main.open_site(site);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(main.site_window(), w);
    EXPECT_EQ(w->model->rowCount(), 2);
    const QModelIndex cell = w->proxy->mapFromSource(w->model->index(1, SiteTableModel::Name));
    const QRect rect = w->table->visualRect(cell);
    // The view reports a double click on the cell it last saw pressed, so a plain click at the
    // same point goes first. Both go to the viewport, whose coordinates visualRect uses.
    QTest::mouseClick(w->table->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(w->table->viewport(), Qt::LeftButton, {}, rect.center());
    // The sensor number in the file is also the selector's index: device b has sensor 4.
    EXPECT_EQ(main.sensor_selector->currentIndex(), 4);
    EXPECT_EQ(main.ip_entry->text(), "10.1.2.3");
    EXPECT_EQ(main.port_entry->text(), "2101");
    // a second Site… raises the same window
    EXPECT_EQ(main.open_site(), w);
    w->close();
}

// --- deadlines ---

constexpr int kStopLimitMs = 200;
// Far below the 30000 ms for which the peers hold a connection, so a close that waited for the
// devices would miss it.
constexpr int kCloseLimitMs = 1000;

// A site of three devices on two silent endpoints: two run, one waits for
// its endpoint. Returns false when the run did not get that far.
bool run_until_two_wait(SiteWindow& w, const st::testing::FakePeer& a, const st::testing::FakePeer& b,
                        const QTemporaryDir& dir) {
    const QString site = dir.filePath("silent.csv");
    QFile f(site);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // a1 and a2 share the first endpoint and b1 has the second. a2 therefore has to wait for a1,
    // which does not finish while the peer is silent.
    f.write(QByteArray::fromStdString("name,sensor,ip,port\na1,0,127.0.0.1," + a.port_text() + "\na2,0,127.0.0.1," +
                                      a.port_text() + "\nb1,1,127.0.0.1," + b.port_text() + "\n"));
    // Flushes the text to disk before open_file reads it.
    f.close();
    if (!w.open_file(site)) return false;
    w.action_run_all->trigger();
    return QTest::qWaitFor(
        [&] {
            // The lamp and the connection are both awaited, since a device can count as running
            // before its peer has accepted. A count of 1 on the first peer also shows that a2 has
            // not connected.
            return lamp(w, "a1") == Lamp::Running && lamp(w, "b1") == Lamp::Running && a.connections() == 1 &&
                   b.connections() == 1;
        },
        10000);
}

TEST(WindowTiming, SiteRunStoppedWithin200ms) {
    // The peer sends nothing and holds the connection until the other side closes it or 30 s pass,
    // so the check cannot end by itself within the test.
    st::testing::FakePeer a([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    st::testing::FakePeer b([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    QTemporaryDir dir;
    SiteWindow w;
    ASSERT_TRUE(run_until_two_wait(w, a, b, dir));
    EXPECT_EQ(lamp(w, "a2"), Lamp::NotRun);
    EXPECT_FALSE(w.action_run_all->isEnabled());
    QSignalSpy finished(&w, &SiteWindow::runFinished);
    QElapsedTimer t;
    t.start();
    w.action_stop->trigger();
    // The wait is far longer than the limit, so a stop that is merely slow fails below with its
    // measured time and not as a bare time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 5000));
    EXPECT_LE(t.elapsed(), kStopLimitMs);
    // the running devices are cancelled; the one that never had its turn
    // is not run and never connected
    for (const char* name : {"a1", "b1"}) EXPECT_EQ(lamp(w, name), Lamp::Cancelled) << name;
    EXPECT_EQ(lamp(w, "a2"), Lamp::NotRun);
    // Still the one connection made by a1: stopping it freed the endpoint, but a2 must not be
    // started on it.
    EXPECT_EQ(a.connections(), 1);
    EXPECT_TRUE(w.progress_label->text().startsWith(
        "3 devices: 0 passed, 0 passed with warnings, 0 failed, 2 cancelled, 1 not run"))
        << w.progress_label->text().toStdString();
    EXPECT_TRUE(w.action_run_all->isEnabled());
}

// Closes the window through the window system during a run, lets the
// application's loop end as it does after the last window, destroys the
// window and returns how long all that took.
qint64 close_during_a_run() {
    st::testing::FakePeer a([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    st::testing::FakePeer b([](st::testing::PeerConnection& c) { c.wait_closed(30000); });
    QTemporaryDir dir;
    // Held by pointer so that it can be destroyed inside the measured time and before the peers,
    // which are declared earlier and go last.
    auto w = std::make_unique<SiteWindow>();
    w->show();
    // -1 cannot be a measured time, and the caller treats a negative result as a failure.
    if (!run_until_two_wait(*w, a, b, dir)) return -1;
    QElapsedTimer t;
    t.start();
    // Queued so that it runs once exec has started. Closed before that, the last window's going
    // would have no loop to end, and exec would run on until the timer below.
    QTimer::singleShot(0, w.get(), [&w] { w->windowHandle()->close(); });
    QTimer::singleShot(10000, qApp, &QCoreApplication::quit);  // the loop must end long before
    QApplication::exec();
    // Inside the measured time, because the destructor also has to finish with whatever the run
    // left going.
    w.reset();
    return t.elapsed();
}

TEST(WindowTiming, ClosingTheSiteWindowDuringARunEndsTheProcessWithin1s) {
    // The statement runs in a child process, so its exit does not end the test program and a hang
    // at exit belongs to the test as well. The time goes to stderr because that is where
    // EXPECT_EXIT looks for the pattern; -1 would not match it, as the pattern wants a digit right
    // after "in ".
    EXPECT_EXIT(
        {
            const qint64 ms = close_during_a_run();
            std::fprintf(stderr, "site window closed and gone in %lld ms\n", static_cast<long long>(ms));
            std::exit(ms >= 0 && ms < kCloseLimitMs ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "site window closed and gone in [0-9]+ ms");
}

}  // namespace
}  // namespace st::app
