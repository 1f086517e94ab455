#pragma once
// sensortest-cli: the test routines without a window, for scripts, remote
// checks and whole sites. Kept apart from main() so the tests can run it
// in-process.
#include <functional>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/routine_context.h"
#include "screen.h"

namespace st::cli {

inline constexpr int kExitPass = 0;
inline constexpr int kExitFail = 1;
inline constexpr int kExitUsage = 2;  // also a site file or report file that cannot be used
// kExitCancelled (130) is in signals.h

// What the tests change; the program leaves these as they are.
struct Seams {
    // The last word on each check's context (the pause hook).
    std::function<void(TestContext&)> prepare;
    // Port of the converter's web page.
    int converter_http_port = 80;
    // SIGINT and SIGTERM cancel the run.
    bool handle_signals = true;
    // Starts a site run's workers (SiteOptions::start_worker).
    std::function<std::thread(int, std::function<void()>)> start_worker;
};

// The help of the options both the single check and plugin mode take.
std::string sensor_option_help();
extern const char* const kPortOptionHelp;
// The options of a single check and of a site run, with their help.
const std::vector<CommandLineOption>& command_options();

// Runs the command line (arguments without the program name) with output
// to streams that are not terminals. Returns the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same, with the terminal facts of the streams.
int run(const std::vector<std::string>& args, const Console& console, const Seams& seams = {});

}  // namespace st::cli
