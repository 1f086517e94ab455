/*
 * Turns the serial port options into a single endpoint text. The settings start from SerialLine's
 * defaults, each given option replaces one, and the finished line is checked as a whole before it
 * becomes text.
 */
#include "serial_options.h"

#include "common/serial_line.h"
#include "converter/converter_check.h"

namespace st::cli {

namespace {

constexpr const char* kSettingOptions[] = {"baud", "parity", "data-bits", "stop-bits"};

}  // namespace

std::vector<CommandLineOption> serial_options() {
    return {
        {.names = {"serial"},
         .value_name = "DEVICE",
         .help = "a serial port instead of --ip and --port: the sensor on a\n"
                 "USB-RS-485/RS-232 adapter (/dev/ttyUSB0, /dev/serial/by-id/...)",
         .group_start = true},
        {.names = {"baud"}, .value_name = "N", .help = "the port's baud rate (default 9600)"},
        {.names = {"parity"}, .value_name = "PARITY", .help = "none (default), even or odd"},
        {.names = {"data-bits"}, .value_name = "BITS", .help = "7 or 8 (default 8)"},
        {.names = {"stop-bits"}, .value_name = "BITS", .help = "1 (default) or 2"},
    };
}

// Nothing returned with an empty `error` means that no serial port was asked for; with a text in
// it, the options were refused. `error` must come in empty, because a text already there makes
// even good options fail.
std::optional<std::string> serial_endpoint(const CommandLine& cmd, Kind kind, std::string& error) {
    if (!cmd.has("serial")) {
        for (const char* setting : kSettingOptions) {
            if (cmd.has(setting)) error = dashed(setting) + " is a setting of --serial; name the port";
        }
        return std::nullopt;
    }
    if (kind == Kind::ConverterTest) {
        error = kConverterNotSerial;
        return std::nullopt;
    }
    SerialLine line;
    line.device = *cmd.value("serial");
    const auto number = [&](const char* name, int& into) {
        const auto text = cmd.value(name);
        if (!text) return;
        // One wide range serves all three numbers: --data-bits 9 passes here and goes on to
        // serial_line_error(). A bad number leaves the default in place and sets `error`, which
        // stops the endpoint from being returned.
        const std::optional<int> n = whole_number(*text, 1, 921600);
        if (!n) error = dashed(name) + ": " + not_a_whole_number(*text, 1, 921600);
        into = n.value_or(into);
    };
    number("baud", line.baud);
    number("data-bits", line.data_bits);
    number("stop-bits", line.stop_bits);
    if (const auto parity = cmd.value("parity")) {
        const auto p = parity_from_name(*parity);
        if (!p) error = "--parity: '" + *parity + "' is not none, even or odd";
        line.parity = p.value_or(line.parity);
    }
    // The whole line is checked only when each option could be read, so an earlier message is not
    // replaced.
    if (error.empty()) error = serial_line_error(line);
    if (!error.empty()) return std::nullopt;
    return line.endpoint_text();
}

}  // namespace st::cli
