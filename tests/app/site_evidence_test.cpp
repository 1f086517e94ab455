// The site window shows only what was tested, offscreen: an edited row
// loses its result and is exported as not run; the converter's row names
// the endpoint its check contacted; another site starts without the last
// one's report fields and progress; every finished result is in the
// results file beside the site file as it finishes, also when the window's
// process is killed, and opening the site again shows it with its time;
// closing with results not exported asks; a stopped re-run keeps the
// results of the devices that did not run again.
#include <QDateTime>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include <atomic>

#include "child_process.h"
#include "fake_peer.h"
#include "server.h"
#include "site_window.h"
#include "site_window_support.h"
#include "test_support.h"

namespace st::app {
namespace {

using testing::kRunTimeoutMs;
using testing::quick;
using testing::run_and_wait;
constexpr const char* kKilledSiteVariable = "SENSORTEST_TEST_KILLED_SITE";

struct EvidenceFixture : testing::SiteFilesFixture {};

int row_of(const SiteWindow& w, const std::string& name) { return w.model->row_named(name); }
const SiteRow& row(const SiteWindow& w, const std::string& name) { return w.model->row(row_of(w, name)); }
QString cell(const SiteWindow& w, const std::string& name, int column) {
    return w.model->index(row_of(w, name), column).data().toString();
}

void select_rows(SiteWindow& w, const std::vector<std::string>& names) {
    w.table->selectionModel()->clear();
    for (const auto& name : names) {
        const QModelIndex index = w.proxy->mapFromSource(w.model->index(row_of(w, name), 0));
        w.table->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

std::map<std::string, QJsonObject> exported_json(SiteWindow& w, const QString& path) {
    std::map<std::string, QJsonObject> out;
    EXPECT_TRUE(w.export_to(SiteWindow::Export::JsonLines, path));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& line : f.readAll().trimmed().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        out[o["name"].toString().toStdString()] = o;
    }
    return out;
}

// The lines of a results file, each as its JSON object; `whole` tells
// whether every line ended in a line break.
std::vector<QJsonObject> results_lines(const QString& path, bool& whole) {
    QFile f(path);
    std::vector<QJsonObject> out;
    whole = f.open(QIODevice::ReadOnly);
    const QByteArray text = f.readAll();
    whole = whole && text.endsWith('\n');
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QString local_clock(const CheckRecord& r) {
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(r.start.time_since_epoch()).count())
        .toLocalTime()
        .toString("HH:mm:ss");
}

// What decides the check (sensor, address, port, edition) clears a row's
// result when it changes; its name and notes do not. A device never run
// and a device whose result went are exported as not run. The converter's
// row names the endpoint its check contacted, not the port typed.
TEST_F(EvidenceFixture, AnEditedRowLosesItsResultAndIsExportedAsNotRun) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    const QString refused = QString::number(st::testing::refused_port());
    const QString site = write("edit.csv",
                               "name,sensor,ip,port\n"
                               "light,0,127.0.0.1," +
                                   port + "\nlight 2,0,127.0.0.1," + port + "\nrain,1,127.0.0.1," + port +
                                   "\nrain 2,1,127.0.0.1," + port +
                                   "\nconverter,Converter test,127.0.0.1,9000\n"
                                   "never,0,127.0.0.1," +
                                   port + "\n");
    SiteWindow w;
    quick(w, std::stoi(port));
    ASSERT_TRUE(w.open_file(site));
    select_rows(w, {"light", "light 2", "rain", "rain 2", "converter"});
    ASSERT_TRUE(run_and_wait(w, w.action_run_selected));
    server.stop();
    for (const char* name : {"light", "light 2", "rain", "rain 2", "converter"}) {
        EXPECT_EQ(row(w, name).lamp, Lamp::Passed) << name;
    }
    // the converter's page came from its web port (here the simulator's);
    // the row keeps the port typed
    const CheckRecord converter = *row(w, "converter").record;
    EXPECT_EQ(cell(w, "converter", SiteTableModel::Port), "9000");
    EXPECT_EQ(cell(w, "converter", SiteTableModel::Tested),
              QString::fromStdString("127.0.0.1:" + port + " \u00b7 ") + local_clock(converter));
    const CommissioningReport report = w.commissioning_report();
    EXPECT_EQ(tested_port(report.devices[static_cast<size_t>(row_of(w, "converter"))].record), port);
    // the PDF, read back, names it so too
    const QString pdf = dir.filePath("edit.pdf");
    ASSERT_TRUE(w.export_to(SiteWindow::Export::Pdf, pdf));
    const std::string text = st::testing::pdf_text(pdf.toStdString());
    const size_t converter_row = text.find("Converter test");
    ASSERT_NE(converter_row, std::string::npos) << text;
    const size_t line_start = text.rfind('\n', converter_row) + 1;
    const std::string row_text = text.substr(line_start, text.find('\n', converter_row) - line_start);
    EXPECT_NE(row_text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(row_text.find(" " + port + " "), std::string::npos) << text;
    EXPECT_EQ(row_text.find("9000"), std::string::npos) << text;

    const struct {
        const char* name;
        int column;
        QVariant value;
        bool keeps;
    } edits[] = {
        {"light", SiteTableModel::Port, refused, false},    {"light 2", SiteTableModel::Address, "127.0.0.2", false},
        {"rain 2", SiteTableModel::Sensor, 0, false},       {"converter", SiteTableModel::Edition, "extended", false},
        {"rain", SiteTableModel::Notes, "east side", true}, {"rain", SiteTableModel::Name, "rain east", true},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        const int r = row_of(w, e.name);
        ASSERT_TRUE(w.model->setData(w.model->index(r, e.column), e.value));
        EXPECT_EQ(w.model->row(r).record.has_value(), e.keeps);
        EXPECT_EQ(w.model->row(r).lamp, e.keeps ? Lamp::Passed : Lamp::NotRun);
        EXPECT_EQ(w.model->index(r, SiteTableModel::Result).data().toString(), e.keeps ? "passed" : "not run");
        EXPECT_EQ(w.model->index(r, SiteTableModel::Tested).data().toString().isEmpty(), !e.keeps);
    }
    const auto json = exported_json(w, dir.filePath("edited.jsonl"));
    ASSERT_EQ(json.size(), 6u);
    for (const char* name : {"light", "light 2", "rain 2", "converter", "never"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(json.at(name)["verdict"].toString(), "not run");
        EXPECT_TRUE(json.at(name)["start"].isNull());
        EXPECT_FALSE(json.at(name).contains("endpoint"));
    }
    // exported as the row stands now, never under the port it was not tested on
    EXPECT_EQ(json.at("light")["port"].toString(), refused);
    EXPECT_EQ(json.at("rain east")["verdict"].toString(), "pass");
    const ReportCounts counts = report_counts(w.commissioning_report());
    EXPECT_EQ(counts.passed, 1u);
    EXPECT_EQ(counts.not_run, 5u);
}

// The report's fields are those of one visit to one site: another site
// starts with none, its title its file's name, and no count of the last
// run in the progress bar.
TEST_F(EvidenceFixture, AnotherSiteStartsWithoutTheLastSitesReportFieldsAndProgress) {
    const std::string refused = std::to_string(st::testing::refused_port());
    const QString north = write("north.csv", "name,sensor,ip,port\na,0,127.0.0.1," + refused + "\n");
    const QString south = write("south.csv", "name,sensor,ip,port\nb,0,127.0.0.1," + refused + "\nc,1,127.0.0.1,1\n");
    SiteWindow w;
    quick(w);
    ASSERT_TRUE(w.open_file(north));
    ASSERT_TRUE(run_and_wait(w, w.action_run_all));
    EXPECT_EQ(w.progress_bar->text(), "1/1");
    w.title_entry->setText("North mast field");
    w.technician_entry->setText("A. Tech");
    w.notes_entry->setPlainText("mast 1 unreachable");
    EXPECT_EQ(w.commissioning_report().technician, "A. Tech");

    ASSERT_TRUE(w.open_file(south));
    EXPECT_EQ(w.title_entry->text(), "");
    EXPECT_EQ(w.technician_entry->text(), "");
    EXPECT_EQ(w.notes_entry->toPlainText(), "");
    EXPECT_EQ(w.progress_bar->text(), "");
    EXPECT_EQ(w.progress_label->text(), "");
    const CommissioningReport report = w.commissioning_report();
    EXPECT_EQ(report.title, "south");
    EXPECT_EQ(report.technician, "");
    EXPECT_EQ(report.notes, "");
    EXPECT_EQ(report_counts(report).not_run, 2u);
    // and so does a new site
    w.technician_entry->setText("B. Tech");
    w.new_site();
    EXPECT_EQ(w.technician_entry->text(), "");
}

// Each result is in the results file as it finishes; the site opened again
// shows the last results with their time, marked as from the earlier run,
// and one whose row was changed in the file since as invalid, not counted.
TEST_F(EvidenceFixture, TheResultsFileKeepsEachResultAndTheSiteShowsThemWhenOpenedAgain) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    const std::string refused = std::to_string(st::testing::refused_port());
    const std::string devices = "name,sensor,ip,port\nlight,0,127.0.0.1," + port + "\nrain,1,127.0.0.1," + port +
                                "\nlost,0,127.0.0.1," + refused + "\n";
    const QString site = write("kept.csv", devices);
    QStringList done;
    {
        SiteWindow w;
        quick(w);
        ASSERT_TRUE(w.open_file(site));
        EXPECT_EQ(w.results_path(), site + ".results.jsonl");
        // each device's line is there when the window tells it is done
        QObject::connect(&w, &SiteWindow::deviceDone, [&](const QString& name) {
            bool whole = false;
            const auto lines = results_lines(w.results_path(), whole);
            EXPECT_TRUE(whole);
            if (!lines.empty()) done << lines.back()["name"].toString();
            EXPECT_EQ(done.size(), static_cast<qsizetype>(lines.size()));
            EXPECT_EQ(done.back(), name);
        });
        ASSERT_TRUE(run_and_wait(w, w.action_run_all));
        EXPECT_EQ(done.size(), 3);
    }
    server.stop();
    bool whole = false;
    EXPECT_EQ(results_lines(site + ".results.jsonl", whole).size(), 3u);

    // the file edited since: the device "lost" now has another port
    write("kept.csv", "name,sensor,ip,port\nlight,0,127.0.0.1," + port + "\nrain,1,127.0.0.1," + port +
                          "\nlost,0,127.0.0.1,4003\nnew,0,127.0.0.1,4004\n");
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    for (const char* name : {"light", "rain"}) {
        SCOPED_TRACE(name);
        const SiteRow& r = row(w, name);
        ASSERT_TRUE(r.record);
        EXPECT_TRUE(r.earlier);
        EXPECT_EQ(r.lamp, Lamp::Passed);
        EXPECT_EQ(cell(w, name, SiteTableModel::Tested),
                  QString::fromStdString("127.0.0.1:" + port + " \u00b7 ") + local_clock(*r.record) + " (earlier run)");
    }
    const SiteRow& lost = row(w, "lost");
    EXPECT_FALSE(lost.record);
    ASSERT_TRUE(lost.outdated);
    EXPECT_EQ(lost.lamp, Lamp::NotRun);
    EXPECT_TRUE(cell(w, "lost", SiteTableModel::Tested)
                    .startsWith(QString::fromStdString("invalid: tested as light sensor at 127.0.0.1:" + refused)))
        << cell(w, "lost", SiteTableModel::Tested).toStdString();
    EXPECT_EQ(row(w, "new").lamp, Lamp::NotRun);
    // the report: the earlier results with their start, the invalid one not run
    const CommissioningReport report = w.commissioning_report();
    EXPECT_EQ(report.started, row(w, "light").record->start);
    const ReportCounts counts = report_counts(report);
    EXPECT_EQ(counts.passed, 2u);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.not_run, 2u);
}

// The window's process killed during a run: every result that finished is
// in the results file, whole, and the site opened again shows it.
TEST(SiteChild, DISABLED_RunsTheSiteUntilKilled) {
    const QByteArray site = qgetenv(kKilledSiteVariable);
    if (site.isEmpty()) GTEST_SKIP() << "the child of ResultsOutliveAKilledWindow";
    SiteWindow w;
    quick(w);
    ASSERT_TRUE(w.open_file(QString::fromUtf8(site)));
    QObject::connect(&w, &SiteWindow::deviceDone, [](const QString& name) {
        std::printf("done %s\n", name.toUtf8().constData());
        std::fflush(stdout);
    });
    w.action_run_all->trigger();
    // killed long before
    QTest::qWait(kRunTimeoutMs);
}

TEST_F(EvidenceFixture, ResultsOutliveAKilledWindow) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    // a device that never answers keeps the run going
    st::testing::FakePeer silent([](st::testing::PeerConnection& c) { c.wait_closed(kRunTimeoutMs); });
    const QString site = write("killed.csv", "name,sensor,ip,port\np1,0,127.0.0.1," + port + "\np2,1,127.0.0.1," +
                                                 port + "\nsilent,0,127.0.0.1," + silent.port_text() + "\n");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(kKilledSiteVariable, site.toUtf8().constData(), 1);
    st::testing::ChildProcess child(
        self, {"--gtest_also_run_disabled_tests", "--gtest_filter=SiteChild.DISABLED_RunsTheSiteUntilKilled"});
    ::unsetenv(kKilledSiteVariable);
    ASSERT_TRUE(child.started());
    // p1 and p2 share their endpoint: p2 is done after p1
    ASSERT_TRUE(child.wait_for_output("done p2\n", kRunTimeoutMs)) << child.out() << child.err();
    EXPECT_NE(child.out().find("done p1\n"), std::string::npos) << child.out();
    EXPECT_EQ(child.out().find("done silent"), std::string::npos) << child.out();
    child.signal(SIGKILL);
    EXPECT_EQ(child.finish(kRunTimeoutMs), 128 + SIGKILL);
    server.stop();

    bool whole = false;
    const auto lines = results_lines(site + ".results.jsonl", whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"].toString(), "p1");
    EXPECT_EQ(lines[1]["name"].toString(), "p2");
    for (const auto& line : lines) EXPECT_EQ(line["verdict"].toString(), "pass");

    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    for (const char* name : {"p1", "p2"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(row(w, name).record);
        EXPECT_EQ(row(w, name).lamp, Lamp::Passed);
        EXPECT_TRUE(
            cell(w, name, SiteTableModel::Tested).endsWith(local_clock(*row(w, name).record) + " (earlier run)"))
            << cell(w, name, SiteTableModel::Tested).toStdString();
    }
    EXPECT_EQ(row(w, "silent").lamp, Lamp::NotRun);
}

// Results that finished and were not exported are asked about on closing
// (and on New); once exported, nothing is asked.
TEST_F(EvidenceFixture, ClosingWithResultsNotExportedAsksFirst) {
    const std::string refused = std::to_string(st::testing::refused_port());
    const struct {
        QMessageBox::StandardButton answer;
        bool exported;
        int asked;
        bool closed;
    } cases[] = {
        {QMessageBox::Cancel, false, 1, false},
        {QMessageBox::Discard, false, 1, true},
        {QMessageBox::Cancel, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + (c.exported ? " exported" : ""));
        SiteWindow w;
        quick(w);
        ASSERT_TRUE(w.open_file(write("asked.csv", "name,sensor,ip,port\na,0,127.0.0.1," + refused + "\n")));
        w.show();
        int asked = 0;
        w.ask_to_export = [&] {
            ++asked;
            return c.answer;
        };
        EXPECT_FALSE(w.unexported());
        ASSERT_TRUE(run_and_wait(w, w.action_run_all));
        EXPECT_TRUE(w.unexported());
        if (c.exported) {
            ASSERT_TRUE(w.export_to(SiteWindow::Export::Html, dir.filePath("asked.html")));
        }
        if (!c.closed) {
            w.new_site();  // New asks as well, and keeps the site
            EXPECT_EQ(w.model->rowCount(), 1);
        }
        EXPECT_EQ(w.close(), c.closed);
        EXPECT_EQ(asked, c.closed ? c.asked : 2 * c.asked);
        EXPECT_EQ(w.isVisible(), !c.closed);
    }
}

// A re-run stopped before a device had its turn leaves that device's
// earlier result, its failure's details included.
TEST_F(EvidenceFixture, AStoppedReRunKeepsTheResultsOfTheDevicesThatDidNotRunAgain) {
    std::atomic<bool> hold{false};
    st::testing::FakePeer peer([&hold](st::testing::PeerConnection& c) {
        if (hold) c.wait_closed(kRunTimeoutMs);
    });
    SiteWindow w;
    quick(w);
    ASSERT_TRUE(w.open_file(write("stopped.csv", "name,sensor,ip,port\nf1,0,127.0.0.1," + peer.port_text() +
                                                     "\nf2,0,127.0.0.1," + peer.port_text() + "\n")));
    ASSERT_TRUE(run_and_wait(w, w.action_run_all));
    ASSERT_EQ(row(w, "f2").lamp, Lamp::Failed);
    const CheckRecord before = *row(w, "f2").record;
    ASSERT_FALSE(before.reason.empty());

    hold = true;
    const int connections = peer.connections();
    QSignalSpy finished(&w, &SiteWindow::runFinished);
    w.action_rerun_failed->trigger();
    // f1 runs again and holds the endpoint; f2 waits for its turn
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(w, "f1").lamp == Lamp::Running && peer.connections() > connections; },
                                kRunTimeoutMs));
    w.action_stop->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, kRunTimeoutMs));
    EXPECT_EQ(row(w, "f1").lamp, Lamp::Cancelled);
    EXPECT_EQ(row(w, "f2").lamp, Lamp::Failed);
    ASSERT_TRUE(row(w, "f2").record);
    EXPECT_EQ(row(w, "f2").record->reason, before.reason);
    EXPECT_EQ(row(w, "f2").record->entries, before.entries);
    EXPECT_EQ(row(w, "f2").record->start, before.start);
    EXPECT_EQ(cell(w, "f2", SiteTableModel::Reason).toStdString(), before.reason);
}

}  // namespace
}  // namespace st::app
