#pragma once
// Running sensortest-cli in the tests: in-process with chosen terminal
// facts, or the real program on pipes or on a pseudo-terminal.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace st::cli::testing {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// A terminal on both streams, or neither.
struct Streams {
    bool terminal = false;
    int columns = 80;
};

// Retry pauses are skipped, so a check that fails all its tries takes no
// seconds; the converter page comes from `converter_port` when given.
Seams quick_seams(int converter_port = 0);

// In-process; on a terminal stdout and stderr both land in `out`.
Result run_cli(const std::vector<std::string>& args, Streams streams = {}, const Seams& seams = quick_seams());

// The program itself. On Pipes stdout and stderr are read apart; on Pty
// both go to one pseudo-terminal (raw, `columns` wide) and come back in
// `out`. `while_running` is called whenever output arrived, with the
// process id and stdout so far, until the program ends (deadline 20 s).
enum class Wiring { Pipes, Pty };
Result run_program(const std::vector<std::string>& args, Wiring wiring,
                   const std::function<void(pid_t, const std::string& out)>& while_running = {}, int columns = 60);

// What a terminal shows after `bytes`: carriage return, line feed and
// "erase to end of line" (ESC [ K) are carried out, tabs move to the next
// multiple of 8. Any other control
// character or escape sequence is listed in `unexpected`.
std::vector<std::string> screen_after(std::string_view bytes, std::vector<std::string>* unexpected);

// Joins the arguments for messages.
std::string joined_args(const std::vector<std::string>& args);

}  // namespace st::cli::testing
