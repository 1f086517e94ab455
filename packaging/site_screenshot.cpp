// Takes the README's picture of the site window: the real window on an X
// server (run under xvfb-run) after a small site has been checked against
// the simulator, a failed device selected, grabbed from the server's own
// pixels.
//   sensortest_site_screenshot OUTPUT.png
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <string>

#include "server.h"
#include "site_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sensortest_site_screenshot OUTPUT.png\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);

    st::sim::Server sim;
    uint16_t port = 0;
    try {
        port = sim.listen("127.0.0.1", 0);
        sim.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sensortest_site_screenshot: simulator: %s\n", e.what());
        return 1;
    }
    // a port nothing listens on: the simulator's, once more, on an address
    // it does not serve
    const std::string p = std::to_string(port);
    const std::string site_text =
        "name,sensor,ip,port,edition\n"
        "Mast 1 light,light sensor,127.0.0.1," +
        p +
        ",standard\n"
        "Mast 1 rain,precipitation monitor,127.0.0.1," +
        p +
        ",standard\n"
        "Mast 1 hygro,hygro-thermo transmitter,127.0.0.1," +
        p +
        ",standard\n"
        "Mast 2 climate,climate sensor,127.0.0.1," +
        p +
        ",standard\n"
        "Mast 2 wind,ISpin sensor,127.0.0.1," +
        p +
        ",standard\n"
        "Gantry visibility,visibility sensor,127.0.0.1," +
        p +
        ",standard\n"
        "Gantry light,light sensor,127.0.0.2," +
        p + ",standard\n";
    QTemporaryDir dir;
    const QString path = dir.filePath("north-junction.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(site_text)) < 0) return 1;
    file.close();

    st::app::SiteWindow window;
    window.run_options.prepare = [](st::TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    window.resize(1100, 620);
    window.move(0, 0);
    window.show();
    if (!window.open_file(path)) return 1;
    window.technician_entry->setText("J. Doe");

    int status = 1;
    QObject::connect(&window, &st::app::SiteWindow::runFinished, &app, [&] {
        window.table->resizeColumnsToContents();
        const int failed = window.model->row_named("Gantry light");
        window.table->selectionModel()->setCurrentIndex(
            window.proxy->mapFromSource(window.model->index(failed, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTimer::singleShot(500, &app, [&] {
            const QPixmap shot = window.screen()->grabWindow(window.winId());
            if (shot.isNull() || !shot.save(output, "PNG")) {
                std::fprintf(stderr, "sensortest_site_screenshot: cannot grab the window into %s\n",
                             qPrintable(output));
                app.exit(1);
                return;
            }
            status = 0;
            app.exit(0);
        });
    });
    QTimer::singleShot(300, &window, &st::app::SiteWindow::run_all);
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "sensortest_site_screenshot: the run did not end within 120 s\n");
        app.exit(1);
    });
    const int code = app.exec();
    sim.stop();
    return code == 0 ? status : code;
}
