/*
 * Converts serial line settings between text and SerialLine and checks that a port can use them.
 * Parsing goes in two stages: parse_settings checks only the shape of the text, then
 * serial_line_error judges the values, so the two kinds of mistake get different messages. What
 * endpoint_text writes for a usable line, parse_serial_endpoint reads back to an equal one.
 */
#include "common/serial_line.h"

#include <algorithm>
#include <charconv>

namespace st {

namespace {

constexpr std::string_view kPrefix = "serial:";

char parity_letter(SerialLine::Parity parity) {
    switch (parity) {
        case SerialLine::Parity::None: return 'N';
        case SerialLine::Parity::Even: return 'E';
        case SerialLine::Parity::Odd: return 'O';
    }
    return '?';
}

std::string baud_list() {
    std::string out;
    for (const int baud : kSerialBaudRates) out += (out.empty() ? "" : ", ") + std::to_string(baud);
    return out;
}

// "9600-8N1" into `line`; false when it is not of that form.
bool parse_settings(std::string_view text, SerialLine& line) {
    const size_t dash = text.find('-');
    // Exactly three characters must follow the first dash: in "9600-8N1" the dash is at 4 and the
    // size is 8. The fixed indexes into dps below rely on this.
    if (dash == std::string_view::npos || text.size() != dash + 4) return false;
    const std::string_view baud = text.substr(0, dash);
    int value = 0;
    const auto [end, ec] = std::from_chars(baud.data(), baud.data() + baud.size(), value);
    // from_chars stops at the first character it cannot use, so the end is checked too: "96x0"
    // would otherwise pass as 96. A number too large for int fails through ec.
    if (baud.empty() || ec != std::errc() || end != baud.data() + baud.size()) return false;
    line.baud = value;
    const std::string_view dps = text.substr(dash + 1);
    // Only digits are asked for here: "9600-9N1" passes, and serial_line_error then refuses the 9
    // data bits.
    if (dps[0] < '0' || dps[0] > '9' || dps[2] < '0' || dps[2] > '9') return false;
    line.data_bits = dps[0] - '0';
    line.stop_bits = dps[2] - '0';
    switch (dps[1]) {
        case 'N': line.parity = SerialLine::Parity::None; return true;
        case 'E': line.parity = SerialLine::Parity::Even; return true;
        case 'O': line.parity = SerialLine::Parity::Odd; return true;
    }
    return false;
}

}  // namespace

std::string SerialLine::settings_text() const {
    return std::to_string(baud) + " " + std::to_string(data_bits) + parity_letter(parity) + std::to_string(stop_bits);
}

std::string SerialLine::endpoint_text() const {
    return std::string(kPrefix) + device + "@" + std::to_string(baud) + "-" + std::to_string(data_bits) +
           parity_letter(parity) + std::to_string(stop_bits);
}

int SerialLine::char_time_us() const {
    const int bits = 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits;
    // Adding baud - 1 rounds the division up: 9600 8N1 has 10 bits, and 10009599 / 9600 gives 1042
    // where the exact time is 1041.67. A baud rate of zero or less gives 0 instead of a division
    // by it.
    return baud > 0 ? (bits * 1000000 + baud - 1) / baud : 0;
}

bool is_serial_baud_rate(int baud) {
    return std::find(std::begin(kSerialBaudRates), std::end(kSerialBaudRates), baud) != std::end(kSerialBaudRates);
}

const char* parity_name(SerialLine::Parity parity) {
    switch (parity) {
        case SerialLine::Parity::None: return "none";
        case SerialLine::Parity::Even: return "even";
        case SerialLine::Parity::Odd: return "odd";
    }
    return "?";
}

std::optional<SerialLine::Parity> parity_from_name(std::string_view name) {
    if (name == "none") return SerialLine::Parity::None;
    if (name == "even") return SerialLine::Parity::Even;
    if (name == "odd") return SerialLine::Parity::Odd;
    return std::nullopt;
}

bool is_serial_endpoint(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

std::string serial_line_error(const SerialLine& line) {
    if (line.device.empty()) return "no serial port named";
    if (!is_serial_baud_rate(line.baud)) {
        return "baud rate " + std::to_string(line.baud) + " is not one of " + baud_list();
    }
    if (line.data_bits != 7 && line.data_bits != 8) return "data bits must be 7 or 8";
    if (line.stop_bits != 1 && line.stop_bits != 2) return "stop bits must be 1 or 2";
    return {};
}

std::optional<SerialLine> parse_serial_endpoint(std::string_view text, std::string& error) {
    if (!is_serial_endpoint(text)) {
        error = "not a serial port: '" + std::string(text) + "' (serial:DEVICE@BAUD-8N1)";
        return std::nullopt;
    }
    std::string_view rest = text.substr(kPrefix.size());
    SerialLine line;
    // a device path may hold '@' itself: the settings are after the last one
    const size_t at = rest.rfind('@');
    // Without an '@' the defaults of SerialLine stay. A device path that holds '@' therefore needs
    // its settings written out, or its tail is taken for them.
    if (at != std::string_view::npos) {
        if (!parse_settings(rest.substr(at + 1), line)) {
            // a few characters say which part was meant
            error = "serial port settings '" + std::string(rest.substr(at + 1, 24)) +
                    "' are not of the form BAUD-DPS (e.g. 9600-8N1, 19200-7E1)";
            return std::nullopt;
        }
        rest = rest.substr(0, at);
    }
    line.device = std::string(rest);
    // Also empties error on success, so an old message does not outlive it.
    error = serial_line_error(line);
    if (!error.empty()) return std::nullopt;
    return line;
}

}  // namespace st
