#include <QApplication>
#include <cstring>
#include <iostream>

#include "main_window.h"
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
    st::app::MainWindow window(arguments);
    window.show();
    return app.exec();
}
