#pragma once
// Monitoring-plugin mode of sensortest-cli (--plugin, or the program called
// as check_sensortest): one check for a monitoring system that schedules it.
// stdout carries a status line with performance data, then the report as
// long output; the exit status is the monitoring state.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace st::cli {

inline constexpr int kPluginOk = 0;
inline constexpr int kPluginWarning = 1;
inline constexpr int kPluginCritical = 2;
inline constexpr int kPluginUnknown = 3;

// Called under this name, the program runs in plugin mode.
inline constexpr std::string_view kPluginProgramName = "check_sensortest";
// Whole-check bound when --timeout is not given: below the 60 s after which
// Nagios and Icinga 2 kill a check, so the report so far still reaches them.
inline constexpr int kPluginDefaultTimeoutS = 55;

// True when `args` ask for plugin mode: --plugin as an option, not as the
// value of another ("--title --plugin").
bool plugin_requested(const std::vector<std::string>& args);
// True when the program name (argv[0], any directory) implies plugin mode.
bool plugin_program_name(std::string_view argv0);

// Runs one check in plugin mode (arguments without the program name;
// --plugin may be among them). Returns the monitoring state 0..3. With
// handle_signals, SIGINT or SIGTERM (an engine ending the check) cancels the
// test: the check ends UNKNOWN with the report so far.
// The converter check's page comes from `converter_http_port` (tests: their own server).
int run_plugin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool handle_signals = false,
               int converter_http_port = 80);

}  // namespace st::cli
