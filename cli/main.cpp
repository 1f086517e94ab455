#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <iostream>

#include "cli.h"
#include "plugin.h"

int main(int argc, char** argv) {
    // A closed pipe on stdout ends the printing, not the run: the reports
    // are still written, and the write error is reported at the end.
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) fails a write with EFBIG, which is
    // reported like a full disk, instead of ending the run mid-line.
    ::signal(SIGXFSZ, SIG_IGN);
    // The converter check's HTTP client needs a Qt application object.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    // Called as check_sensortest (the monitoring plugin's name): plugin mode.
    if (argc > 0 && st::cli::plugin_program_name(argv[0])) args.emplace_back("--plugin");
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const st::cli::Console console{
        std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1, [] {
            winsize size{};
            return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? static_cast<int>(size.ws_col)
                                                                                     : 80;
        }};
    return st::cli::run(args, console);
}
