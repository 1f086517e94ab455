// Takes the screenshot of the AppStream metainfo: the real window on an X
// server (run under xvfb-run), after a light sensor test against the
// simulator has passed, grabbed from the server's own pixels.
//   sensortest_screenshot OUTPUT.png
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <string>

#include "main_window.h"
#include "server.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sensortest_screenshot OUTPUT.png\n");
        return 2;
    }
    // The picture shows the window as X11 draws it, not an offscreen copy.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);

    // The light sensor's usual port where one of these loopback addresses
    // has it free, else any port.
    st::sim::Server sim;
    std::string address;
    uint16_t port = 0;
    for (const char* candidate : {"127.0.0.1", "127.0.1.20", "127.42.0.20"}) {
        try {
            port = sim.listen(candidate, 9000);
            address = candidate;
            break;
        } catch (const std::exception&) {}
    }
    try {
        if (address.empty()) {
            address = "127.0.0.1";
            port = sim.listen(address, 0);
        }
        sim.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sensortest_screenshot: simulator: %s\n", e.what());
        return 1;
    }

    st::app::MainWindow window({});
    window.move(0, 0);
    window.show();
    window.sensor_selector->setCurrentIndex(0);
    window.ip_entry->setText(QString::fromStdString(address));
    window.port_entry->setText(QString::number(port));

    int status = 1;
    QObject::connect(&window, &st::app::MainWindow::testFinished, &app, [&](bool passed) {
        if (!passed) {
            std::fprintf(stderr, "sensortest_screenshot: the test against the simulator failed\n");
            app.exit(1);
            return;
        }
        // let the last log lines and the lamp be painted
        QTimer::singleShot(500, &app, [&] {
            const QPixmap shot = window.screen()->grabWindow(window.winId());
            if (shot.isNull() || !shot.save(output, "PNG")) {
                std::fprintf(stderr, "sensortest_screenshot: cannot grab the window into %s\n", qPrintable(output));
                app.exit(1);
                return;
            }
            status = 0;
            app.exit(0);
        });
    });
    QTimer::singleShot(300, &window, &st::app::MainWindow::start_check);
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "sensortest_screenshot: no verdict within 60 s\n");
        app.exit(1);
    });
    const int code = app.exec();
    sim.stop();
    return code == 0 ? status : code;
}
