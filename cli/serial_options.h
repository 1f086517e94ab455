#pragma once
// The options that name a serial port instead of an address and a port:
// --serial DEVICE [--baud N] [--parity none|even|odd] [--data-bits 7|8]
// [--stop-bits 1|2], 9600 8N1 unless given. A single check and plugin mode
// read them alike.
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/routine_frame.h"

namespace st::cli {

// The option lines, for a program's option table.
std::vector<CommandLineOption> serial_options();

// The port and its settings as an address text ("serial:/dev/ttyUSB0@9600-8N1"),
// or nothing without --serial. `error` says why the options cannot be used
// (settings without --serial, a bad value, a check that cannot use a port).
std::optional<std::string> serial_endpoint(const CommandLine& cmd, Kind kind, std::string& error);

}  // namespace st::cli
