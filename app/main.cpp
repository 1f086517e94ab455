#include <QApplication>
#include <cstring>
#include <iostream>

#include "main_window.h"
#include "site_window.h"
#include "version.h"

int main(int argc, char** argv) {
    // Answered before any window system is needed (also without a display).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "sensortest " << st::kVersion << "\n";
        return 0;
    }
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    // "--site FILE" (or "--site=FILE") opens the site window with the file;
    // the other arguments are the main window's
    QString site;
    bool site_asked = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--site") && i + 1 < arguments.size()) {
            site = arguments[i + 1];
            arguments.remove(i, 2);
            site_asked = true;
            break;
        }
        if (arguments[i].startsWith(QLatin1String("--site="))) {
            site = arguments[i].mid(7);
            arguments.remove(i);
            site_asked = true;
            break;
        }
    }
    st::app::MainWindow window(arguments);
    window.show();
    if (site_asked) window.open_site(site);
    return app.exec();
}
