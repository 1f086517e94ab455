// The windows' layout on a laptop's screen (an offscreen screen of
// 1366 × 768): the site window's columns fit what they show and twenty rows
// and more are in view; what it remembers comes back in the next window;
// the main window's status line shows a long text whole at the designed
// size; every window opens inside the screen.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "fake_peer.h"
#include "serial_port_dialog.h"
#include "site_window.h"
#include "traffic_window.h"
#include "window_driver.h"
#include "window_placement.h"

namespace st::app {
namespace {

using namespace st::app::testing;

struct LayoutFixture : ::testing::Test {
    QTemporaryDir dir;
    // each test starts from nothing remembered (the process's settings are
    // in a folder of its own, see the test main)
    void SetUp() override { window_settings()->clear(); }
    QString write(const QString& name, const std::string& content) const {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(content));
        return path;
    }
    static QRect screen_room() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

int visible_rows(const QTableView* table) { return table->viewport()->height() / table->rowHeight(0); }

TEST_F(LayoutFixture, TheScreenIsALaptops) {
    // the test's own screen, from its configuration file
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
}

// A site of 40 devices with long names, checked against ports nothing
// listens on: at the laptop's full screen the headers and the names,
// kinds and reasons are shown whole, and more than twenty rows are in view.
TEST_F(LayoutFixture, SiteWindowColumnsFitTheirContentsAndTwentyRowsShow) {
    const std::string refused = std::to_string(st::testing::refused_port());
    std::string text = "name,sensor,ip,port\n";
    for (int i = 1; i <= 40; ++i) {
        text += "Gantry " + std::to_string(i) + " north carriageway visibility,hygro-thermo transmitter,127.0.0.1," +
                refused + "\n";
    }
    SiteWindow w;
    w.run_options.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    ASSERT_TRUE(w.open_file(write("long.csv", text)));
    w.setGeometry(screen_room());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSignalSpy finished(&w, &SiteWindow::runFinished);
    w.action_run_all->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    ASSERT_EQ(w.model->row(0).lamp, Lamp::Failed);

    const QHeaderView* header = w.table->horizontalHeader();
    for (int c = 0; c < SiteTableModel::ColumnCount; ++c) {
        SCOPED_TRACE(w.model->headerData(c, Qt::Horizontal).toString().toStdString());
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));  // the header not cut
    }
    for (const int c : {SiteTableModel::Name, SiteTableModel::Sensor, SiteTableModel::Reason}) {
        SCOPED_TRACE(w.model->headerData(c, Qt::Horizontal).toString().toStdString());
        const QString shown = w.model->index(0, c).data().toString();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_GE(header->sectionSize(c), w.table->fontMetrics().horizontalAdvance(shown)) << shown.toStdString();
    }
    EXPECT_GE(visible_rows(w.table), 20);
    // the details pane folds away for the whole height
    const int before = visible_rows(w.table);
    w.splitter->setSizes({w.splitter->height(), 0});
    QTest::qWait(0);
    EXPECT_TRUE(w.details->visibleRegion().isEmpty());
    EXPECT_GT(visible_rows(w.table), before);
}

// Size and place, column widths, the splitter and the recent sites come
// back in the next window, as after the program is started again.
TEST_F(LayoutFixture, SiteWindowRemembersItsLayoutInTheNextWindow) {
    const QString north = write("north.csv", "name,sensor,ip\na,0,127.0.0.1\n");
    const QString south = write("south.csv", "name,sensor,ip\nb,0,127.0.0.1\n");
    QRect geometry;
    {
        SiteWindow w;
        ASSERT_TRUE(w.open_file(north));
        ASSERT_TRUE(w.open_file(south));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(QRect(60, 50, 900, 560));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.geometry() == QRect(60, 50, 900, 560); }, 2000));
        geometry = w.geometry();
        w.table->setColumnWidth(SiteTableModel::Name, 333);
        w.splitter->setSizes({w.splitter->height(), 0});  // details folded away
        w.table->sortByColumn(SiteTableModel::Name, Qt::DescendingOrder);
        w.close();
    }
    SiteWindow w;
    EXPECT_EQ(w.geometry(), geometry);
    EXPECT_EQ(w.table->columnWidth(SiteTableModel::Name), 333);
    EXPECT_EQ(w.splitter->sizes().value(1), 0);
    QStringList recent;
    for (QAction* a : w.recent_menu->actions()) recent << a->text();
    EXPECT_EQ(recent, (QStringList{QFileInfo(south).absoluteFilePath(), QFileInfo(north).absoluteFilePath()}));
    w.recent_menu->actions().value(1)->trigger();
    EXPECT_EQ(w.file_path(), north);
    // the widths come back, not a sorting: the rows are in file order
    EXPECT_EQ(w.table->horizontalHeader()->sortIndicatorSection(), -1);
}

// The longest texts the status line shows, a failure naming what answered
// on the port, are shown whole at the designed size: wrapped within the
// strip between the logo and the log, clear of every other control.
TEST_F(LayoutFixture, StatusLineShowsItsWholeTextAtTheDesignedSize) {
    st::testing::FakePeer console([](st::testing::PeerConnection& p) {
        p.write("Serial server setup console\r\nlogin: ");
        p.wait_closed();
    });
    MainWindow w({});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.size(), QSize(641, 476));
    w.port_entry->setText(QString::fromStdString(console.port_text()));
    run_and_wait(w, 60000);
    const QString whole = w.status_line->toolTip();
    ASSERT_TRUE(whole.contains("answered with text that is not")) << whole.toStdString();
    ASSERT_GT(w.status_line->fontMetrics().horizontalAdvance(whole), 430);  // more than one designed line
    EXPECT_EQ(w.status_line->text().toStdString(), whole.toStdString());
    EXPECT_GE(w.status_line->height(), w.status_line->heightForWidth(w.status_line->width()));
    EXPECT_GE(w.status_line->y(), w.logo->geometry().bottom());
    EXPECT_LE(w.status_line->geometry().bottom(), w.log_view->y());
    for (const QWidget* other : std::initializer_list<const QWidget*>{w.logo, w.status_lamp, w.test_status_label,
                                                                      w.stop_button, w.report_button, w.log_view}) {
        EXPECT_FALSE(w.status_line->geometry().intersects(other->geometry())) << other->metaObject()->className();
    }
    // a short one is back on the designed line
    w.start_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.test_running(); }, 5000));
    EXPECT_EQ(w.status_line->geometry(), QRect(120, 131, 430, 18));
    w.stop_check();
}

// Each window opens inside the screen: the site window remembered from a
// larger screen, the traffic window of a main window at the screen's right
// edge, the serial port dialog and a question.
TEST_F(LayoutFixture, EveryWindowOpensOnTheScreen) {
    const QRect room = screen_room();
    const auto inside = [&](const QWidget* window) {
        return room.contains(window->frameGeometry())
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure()
                         << window->metaObject()->className() << " at " << window->frameGeometry().x() << ","
                         << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
                         << window->frameGeometry().height();
    };
    {
        SiteWindow big;
        big.setGeometry(QRect(900, 500, 1900, 1150));  // as on the office's monitor
        big.close();
    }
    SiteWindow site;
    site.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&site));
    EXPECT_TRUE(inside(&site));

    MainWindow w({});
    w.move(room.right() - 700, room.bottom() - 520);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    TrafficWindow* traffic = w.show_traffic();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(traffic));
    EXPECT_TRUE(inside(traffic));

    SerialPortDialog dialog({}, QString(), &w);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(inside(&dialog));
    dialog.reject();

    bool checked = false;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000))
            return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        EXPECT_TRUE(inside(box));
        checked = true;
        box->button(QMessageBox::No)->click();
    });
    site.confirm_delete(2);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace st::app
