#include <QApplication>
#include <cstring>
#include <iostream>
#include <optional>

#include "main_window.h"
#include "site_window.h"
#include "system_process.h"
#include "version.h"

int main(int argc, char** argv) {
    // Answered before any window system is needed (also without a display).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "sensortest " << st::kVersion << "\n";
        return 0;
    }
    // a file-size limit (ulimit -f) makes a save or an export fail with its
    // error shown, instead of ending the window with the work in it
    st::sys::ignore_file_size_limit();
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    // "--site FILE" opens the site window with the file; the other
    // arguments are the main window's
    const std::optional<QString> site = st::app::take_site_argument(arguments);
    st::app::MainWindow window(arguments);
    window.show();
    if (site) window.open_site(*site);
    return app.exec();
}
