// Takes the README's picture of the site window: the real window on an X
// server of a laptop's 1366 × 768 (run under xvfb-run), filling the screen
// as a maximised window does, after a site of 21 devices has been checked
// against the simulator (one passes with a warning, two fail, one row
// cannot run), a failed device selected, grabbed from the server's own
// pixels. Nothing remembered from another run is used.
//   xvfb-run -a -s "-screen 0 1366x768x24" sensortest_site_screenshot OUTPUT.png
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <string>

#include "server.h"
#include "site_window.h"

namespace {

// Masts 1 to 3 on the healthy address, mast 4 on the one whose light sensor
// warns and whose hygro-thermo transmitter answers with bad CRCs, a gantry
// light where nothing listens, and a spare whose port is edited out of range.
std::string site_text(uint16_t port) {
    const std::string p = std::to_string(port);
    const char* const kinds[][2] = {{"light", "light sensor"},
                                    {"rain", "precipitation monitor"},
                                    {"hygro", "hygro-thermo transmitter"},
                                    {"climate", "climate sensor"},
                                    {"wind", "ISpin sensor"}};
    std::string text = "name,sensor,ip,port,edition\n";
    for (int mast = 1; mast <= 3; ++mast) {
        for (const auto& k : kinds) {
            text += "Mast " + std::to_string(mast) + " " + k[0] + "," + k[1] + ",127.0.0.1," + p + ",standard\n";
        }
    }
    for (const auto& k : {kinds[0], kinds[1], kinds[2]}) {
        text += std::string("Mast 4 ") + k[0] + "," + k[1] + ",127.0.0.3," + p + ",standard\n";
    }
    text += "Gantry visibility,visibility sensor,127.0.0.1," + p + ",standard\n";
    text += "Gantry light,light sensor,127.0.0.2," + p + ",standard\n";
    text += "Spare light,light sensor,127.0.0.1," + p + ",standard\n";
    return text;
}

// Selects the device, waits for the window to be painted and grabs it.
void grab_when_painted(QApplication& app, st::app::SiteWindow& window, const QString& output, int& status) {
    const int failed = window.model->row_named("Mast 4 hygro");
    window.table->selectionModel()->setCurrentIndex(window.proxy->mapFromSource(window.model->index(failed, 0)),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTimer::singleShot(500, &app, [&app, &window, output, &status] {
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        if (shot.isNull() || !shot.save(output, "PNG")) {
            std::fprintf(stderr, "sensortest_site_screenshot: cannot grab the window into %s\n", qPrintable(output));
            app.exit(1);
            return;
        }
        status = 0;
        app.exit(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sensortest_site_screenshot OUTPUT.png\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    // the window as it first opens, not as a developer's last run left it
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));

    st::sim::Server sim;
    uint16_t port = 0;
    try {
        port = sim.listen("127.0.0.1", 0);
        sim.listen("127.0.0.3", port);
        sim.set_address_scenario("127.0.0.3", "light", "gps-warning");
        sim.set_address_scenario("127.0.0.3", "hygro_thermo", "bad-crc");
        sim.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sensortest_site_screenshot: simulator: %s\n", e.what());
        return 1;
    }
    const QString path = dir.filePath("north-junction.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(site_text(port))) < 0) return 1;
    file.close();

    st::app::SiteWindow window;
    window.run_options.prepare = [](st::TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    window.setGeometry(window.screen()->availableGeometry());
    window.show();
    if (!window.open_file(path)) return 1;
    window.model->setData(window.model->index(window.model->row_named("Spare light"), st::app::SiteTableModel::Port),
                          "90000");
    window.title_entry->setText("North junction");
    window.technician_entry->setText("J. Doe");

    int status = 1;
    QObject::connect(&window, &st::app::SiteWindow::runFinished, &app,
                     [&] { grab_when_painted(app, window, output, status); });
    QTimer::singleShot(300, &window, &st::app::SiteWindow::run_all);
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "sensortest_site_screenshot: the run did not end within 120 s\n");
        app.exit(1);
    });
    const int code = app.exec();
    sim.stop();
    return code == 0 ? status : code;
}
