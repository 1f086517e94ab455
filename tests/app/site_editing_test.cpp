// Editing a site in its window, offscreen: Duplicate selects the copies
// alone; deleting asks when it takes more than one device and is undone
// with the devices' results; a cell edit is undone; rows that cannot run
// are marked why and the rest of the site runs; Save writes an empty port
// as the file left it.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <gtest/gtest.h>

#include "fake_peer.h"
#include "server.h"
#include "site_window.h"
#include "site_window_support.h"

namespace st::app {
namespace {

using testing::run_and_wait;

struct EditingFixture : testing::SiteFilesFixture {
    static std::string bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(unreadable)");
    }
};

std::vector<std::string> names(const SiteWindow& w) {
    std::vector<std::string> out;
    for (const SiteRow& r : w.model->rows()) out.push_back(r.device.name);
    return out;
}

std::vector<std::string> selected_names(const SiteWindow& w) {
    std::vector<std::string> out;
    for (const QModelIndex& i : w.table->selectionModel()->selectedRows()) {
        out.push_back(w.model->row(w.proxy->mapToSource(i).row()).device.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void select(SiteWindow& w, const std::vector<std::string>& rows) {
    w.table->clearSelection();
    for (const std::string& name : rows) {
        const QModelIndex at = w.proxy->mapFromSource(w.model->index(w.model->row_named(name), 0));
        w.table->selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

std::string reason(const SiteWindow& w, const std::string& name) {
    return w.model->index(w.model->row_named(name), SiteTableModel::Reason).data().toString().toStdString();
}

// The first visible message box's button `which`, pressed as soon as the
// box is up (a modal question runs its own loop).
void answer_next_question(QMessageBox::StandardButton which, QString* asked) {
    QTimer::singleShot(0, [which, asked] {
        if (!QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000))
            return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        *asked = box->text();
        box->button(which)->click();
    });
}

// A run of three devices (two pass, one fails), then duplicates, deletes
// and their undoing: the copies alone are selected, a delete of several is
// asked about, and undo brings the devices back where they were with the
// results they had.
TEST_F(EditingFixture, DuplicateSelectsTheCopiesAndDeleteIsAskedAndUndone) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    const QString site = write("e.csv",
                               "name,sensor,ip,port\n"
                               "a,0,127.0.0.1," +
                                   port + "\nb,1,127.0.0.1," + port + "\nc,0,127.0.0.1," +
                                   std::to_string(st::testing::refused_port()) + "\n");
    SiteWindow w;
    w.run_options.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    ASSERT_TRUE(w.open_file(site));
    const auto own_question = w.confirm_delete;
    EXPECT_FALSE(w.action_undo->isEnabled());
    ASSERT_TRUE(run_and_wait(w, w.action_run_all));
    server.stop();
    ASSERT_EQ(w.model->row(0).lamp, Lamp::Passed);
    ASSERT_EQ(w.model->row(2).lamp, Lamp::Failed);
    const auto started = [&](const std::string& name) { return w.model->row(w.model->row_named(name)).record->start; };
    const auto a_start = started("a");
    const auto c_start = started("c");

    // the standard keys, in an Edit menu
    EXPECT_EQ(w.action_undo->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(w.action_redo->shortcut(), QKeySequence(QKeySequence::Redo));
    QStringList menus;
    for (QAction* m : w.menuBar()->actions()) menus << m->text();
    EXPECT_TRUE(menus.contains("&Edit")) << menus.join(' ').toStdString();

    select(w, {"a", "c"});
    w.action_duplicate->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "a 2", "b", "c", "c 2"}));
    EXPECT_EQ(selected_names(w), (std::vector<std::string>{"a 2", "c 2"}));
    EXPECT_EQ(w.model->row(1).lamp, Lamp::NotRun);  // a copy has no result

    // more than one: asked, and No deletes nothing
    int asked = 0;
    bool answer = false;
    w.confirm_delete = [&](int count) {
        asked = count;
        return answer;
    };
    w.action_delete->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(w.model->rowCount(), 5);
    answer = true;
    w.action_delete->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "b", "c"}));

    // one alone is not asked about
    asked = 0;
    select(w, {"b"});
    w.action_delete->trigger();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "c"}));

    // the window's own question names the count; Yes deletes
    w.confirm_delete = own_question;
    QString question;
    answer_next_question(QMessageBox::Yes, &question);
    select(w, {"a", "c"});
    w.action_delete->trigger();
    EXPECT_TRUE(question.contains("Delete the 2 selected devices?")) << question.toStdString();
    EXPECT_EQ(w.model->rowCount(), 0);

    // undone step by step: back where they were, with their results
    w.action_undo->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(w.model->row(0).lamp, Lamp::Passed);
    EXPECT_EQ(w.model->row(1).lamp, Lamp::Failed);
    EXPECT_EQ(started("a"), a_start);
    EXPECT_EQ(started("c"), c_start);
    EXPECT_FALSE(reason(w, "c").empty());
    w.action_undo->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(w.model->row(1).lamp, Lamp::Passed);
    w.action_undo->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "a 2", "b", "c", "c 2"}));
    EXPECT_EQ(w.action_undo->text(), "&Undo duplicating");
    w.action_undo->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(w.action_undo->isEnabled());
    // and redone
    w.action_redo->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "a 2", "b", "c", "c 2"}));
    EXPECT_EQ(w.action_redo->text(), "&Redo deleting 2 devices");
    w.action_redo->trigger();
    EXPECT_EQ(names(w), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(w.model->row(0).lamp, Lamp::Passed);
}

// Every kind of cell edit is one step of undo, the row back as it was.
TEST_F(EditingFixture, CellEditsAreUndoneOneByOne) {
    const QString site = write("u.csv", "name,sensor,ip,port,edition,notes\none,0,127.0.0.1,9000,standard,n\n");
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    const SiteDevice before = w.model->row(0).device;
    const struct {
        int column;
        QVariant typed;
    } edits[] = {
        {SiteTableModel::Name, "renamed"}, {SiteTableModel::Sensor, 2},           {SiteTableModel::Address, "10.0.0.9"},
        {SiteTableModel::Port, "4003"},    {SiteTableModel::Edition, "extended"}, {SiteTableModel::Notes, "east"},
    };
    for (const auto& e : edits) ASSERT_TRUE(w.model->setData(w.model->index(0, e.column), e.typed));
    // a refused edit is no step
    EXPECT_FALSE(w.model->setData(w.model->index(0, SiteTableModel::Name), ""));
    EXPECT_EQ(w.undo_stack->count(), 6);
    EXPECT_EQ(w.action_undo->text(), "&Undo edit of renamed");
    for (int i = 0; i < 5; ++i) w.action_undo->trigger();
    EXPECT_EQ(w.model->row(0).device.name, "renamed");
    EXPECT_EQ(w.model->row(0).device.port, default_port_for(Kind::HygroThermoTransmitter));
    w.action_undo->trigger();
    const SiteDevice& back = w.model->row(0).device;
    EXPECT_EQ(back.name, before.name);
    EXPECT_EQ(back.kind, before.kind);
    EXPECT_EQ(back.ip, before.ip);
    EXPECT_EQ(back.port, before.port);
    EXPECT_EQ(back.extended, before.extended);
    EXPECT_EQ(back.notes, before.notes);
    // a new file starts afresh
    ASSERT_TRUE(w.open_file(site));
    EXPECT_FALSE(w.action_undo->isEnabled());
}

// One row that cannot run keeps nobody else from running: it is marked
// "not run: <why>", counted as not run, exported so; the others run.
TEST_F(EditingFixture, RowsThatCannotRunAreMarkedAndTheRestRun) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    std::string text = "name,sensor,ip,port\n";
    for (const char* name : {"good 1", "good 2", "bad ip", "bad port", "serial with port"}) {
        text += std::string(name) + ",0,127.0.0.1," + port + "\n";
    }
    const QString site = write("bad.csv", text);
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    const struct {
        const char* name;
        int column;
        const char* typed;
        const char* why;
    } bad[] = {
        {"bad ip", SiteTableModel::Address, "10.0.0", "not run: invalid IP address '10.0.0'"},
        {"bad port", SiteTableModel::Port, "70000", "not run: invalid port '70000'"},
        {"serial with port", SiteTableModel::Address, "serial:/dev/ttyUSB9@9600-8N1",
         "not run: a serial port takes no port, but the port is '"},
    };
    for (const auto& b : bad) {
        ASSERT_TRUE(w.model->setData(w.model->index(w.model->row_named(b.name), b.column), b.typed));
    }
    ASSERT_TRUE(run_and_wait(w, w.action_run_all));
    server.stop();
    EXPECT_EQ(w.model->row(w.model->row_named("good 1")).lamp, Lamp::Passed);
    EXPECT_EQ(w.model->row(w.model->row_named("good 2")).lamp, Lamp::Passed);
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(w.model->row(w.model->row_named(b.name)).lamp, Lamp::NotRun);
        EXPECT_FALSE(w.model->row(w.model->row_named(b.name)).record->started);
        EXPECT_EQ(reason(w, b.name).rfind(b.why, 0), 0u) << reason(w, b.name);
    }
    EXPECT_TRUE(w.progress_label->text().startsWith(
        "5 devices: 2 passed, 0 passed with warnings, 0 failed, 0 cancelled, 3 not run"))
        << w.progress_label->text().toStdString();
    // the export says so too
    const QString jsonl = dir.filePath("out.jsonl");
    ASSERT_TRUE(w.export_to(SiteWindow::Export::JsonLines, jsonl));
    const QList<QByteArray> json = QByteArray::fromStdString(bytes(jsonl)).trimmed().split('\n');
    ASSERT_EQ(json.size(), 5);
    EXPECT_EQ(QJsonDocument::fromJson(json[3]).object()["verdict"].toString(), "not run");

    // only rows that cannot run: nothing runs, and the line says so
    w.table->selectionModel()->select(w.proxy->mapFromSource(w.model->index(w.model->row_named("bad ip"), 0)),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.action_run_selected->trigger();
    EXPECT_FALSE(w.running());
    EXPECT_TRUE(w.progress_label->text().startsWith("1 devices: 0 passed")) << w.progress_label->text().toStdString();
}

// An empty port in the file is the kind's default and is written empty
// again (a converter's row does not gain a port 9000); a port written out
// stays as written, and a port typed in the table is written as typed.
TEST_F(EditingFixture, SaveWritesThePortsAsTheFileHadThem) {
    const std::string original =
        "# converters on the poles\n"
        "name,sensor,ip,port,edition,notes\n"
        "pole 1,Converter test,10.0.0.1,,standard,\n"
        "pole 2,Converter test,10.0.0.2,80,standard,\n"
        "pole 3,Converter test,10.0.0.3,9000,standard,\n"
        "# light on pole 1\n"
        "light,light sensor,10.0.0.1,,standard,\n";
    const QString site = write("poles.csv", original);
    SiteWindow w;
    ASSERT_TRUE(w.open_file(site));
    EXPECT_EQ(w.model->row(0).device.port, "9000");  // the kind's default, shown
    QString error;
    ASSERT_TRUE(w.save_to(site, &error)) << error.toStdString();
    EXPECT_EQ(bytes(site), original);

    ASSERT_TRUE(w.model->setData(w.model->index(0, SiteTableModel::Notes), "north"));
    ASSERT_TRUE(w.model->setData(w.model->index(3, SiteTableModel::Port), "9000"));
    ASSERT_TRUE(w.save_to(site, &error)) << error.toStdString();
    std::string edited = original;
    edited.replace(edited.find("10.0.0.1,,standard,\n"), 20, "10.0.0.1,,standard,north\n");
    edited.replace(edited.rfind("10.0.0.1,,standard,"), 19, "10.0.0.1,9000,standard,");
    EXPECT_EQ(bytes(site), edited);
}

}  // namespace
}  // namespace st::app
