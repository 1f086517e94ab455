#pragma once
// A serial port and its line settings, as a technician names them: the
// device path, the baud rate, data bits, parity and stop bits ("9600 8N1").
// Written as one text wherever an address can be typed:
// serial:/dev/ttyUSB0@9600-8N1 (the settings may be left out: 9600 8N1).
#include <optional>
#include <string>
#include <string_view>

namespace st {

struct SerialLine {
    enum class Parity { None, Even, Odd };
    std::string device;
    int baud = 9600;
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_bits = 1;

    // "9600 8N1"
    std::string settings_text() const;
    // "serial:/dev/ttyUSB0@9600-8N1": the form of an address field
    std::string endpoint_text() const;
    // The time one character takes on the line (start bit, data bits,
    // parity bit, stop bits), in microseconds, rounded up.
    int char_time_us() const;
    bool operator==(const SerialLine&) const = default;
};

// The baud rates a port can be set to.
inline constexpr int kSerialBaudRates[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                           38400, 57600, 115200, 230400, 460800, 921600};
bool is_serial_baud_rate(int baud);

// "none", "even", "odd" and back.
const char* parity_name(SerialLine::Parity parity);
std::optional<SerialLine::Parity> parity_from_name(std::string_view name);

// Whether an address text names a serial port ("serial:" in front).
bool is_serial_endpoint(std::string_view text);
// The port and settings of "serial:DEVICE[@BAUD-DPS]" (D data bits 7 or 8,
// P parity N, E or O, S stop bits 1 or 2); nothing with `error` set to why
// not ("serial port '...': baud rate 9601 is not one of 300, ..., 921600").
std::optional<SerialLine> parse_serial_endpoint(std::string_view text, std::string& error);
// Why a line's settings cannot be used, or empty when they can.
std::string serial_line_error(const SerialLine& line);

}  // namespace st
