// winsock2.h before windows.h, as Winsock wants
#include <winsock2.h>

#include <windows.h>

#include <QCoreApplication>
#include <filesystem>
#include <io.h>
#include <iostream>

#include "cli.h"
#include "plugin.h"

namespace {

// A console that draws the status line's escapes, or false when stderr is
// no console (a pipe, a file).
bool console_with_escapes(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
    ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

int console_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

}  // namespace

int main(int argc, char** argv) {
    // the plugin's name lookup needs Winsock from the start
    WSADATA winsock{};
    ::WSAStartup(MAKEWORD(2, 2), &winsock);
    // reports and lines go out as they are: "\n", never "\r\n"
    ::_setmode(1, 0x8000 /* _O_BINARY */);
    ::_setmode(2, 0x8000);
    // The converter check's HTTP client needs a Qt application object.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    // Called as check_sensortest (the monitoring plugin's name): plugin mode.
    // (as check_sensortest.exe, in any folder)
    if (argc > 0 && st::cli::plugin_program_name(std::filesystem::path(argv[0]).stem().string())) {
        args.emplace_back("--plugin");
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const bool out_console = console_with_escapes(STD_OUTPUT_HANDLE);
    const bool err_console = console_with_escapes(STD_ERROR_HANDLE);
    const st::cli::Console console{std::cout, std::cerr, out_console, err_console, [] { return console_columns(); }};
    return st::cli::run(args, console);
}
