// A serial port and its settings written as one address text, and read back.
#include <gtest/gtest.h>

#include "common/serial_line.h"

namespace st {
namespace {

// Each row is read into a line and written out again, so reading and writing are held to the same
// form.
TEST(SerialLine, EndpointTextsReadBack) {
    struct Row {
        const char* text;
        const char* device;
        int baud;
        int data_bits;
        SerialLine::Parity parity;
        int stop_bits;
        const char* written;  // how the line writes itself again
    };
    // The first row names no settings and gets 9600 8N1, which the written text then spells out.
    // The other rows must come back letter for letter.
    const Row rows[] = {
        {"serial:/dev/ttyUSB0", "/dev/ttyUSB0", 9600, 8, SerialLine::Parity::None, 1, "serial:/dev/ttyUSB0@9600-8N1"},
        {"serial:/dev/ttyUSB0@19200-7E1", "/dev/ttyUSB0", 19200, 7, SerialLine::Parity::Even, 1,
         "serial:/dev/ttyUSB0@19200-7E1"},
        {"serial:/dev/ttyS1@115200-8O2", "/dev/ttyS1", 115200, 8, SerialLine::Parity::Odd, 2,
         "serial:/dev/ttyS1@115200-8O2"},
        // a device name with '@' in it: the settings are after the last one
        {"serial:/dev/serial/by-id/usb-a@b-if00@4800-8N1", "/dev/serial/by-id/usb-a@b-if00", 4800, 8,
         SerialLine::Parity::None, 1, "serial:/dev/serial/by-id/usb-a@b-if00@4800-8N1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        const auto line = parse_serial_endpoint(row.text, error);
        // The optional is dereferenced below, so a row that cannot be read ends the test here.
        ASSERT_TRUE(line.has_value()) << error;
        EXPECT_EQ(line->device, row.device);
        EXPECT_EQ(line->baud, row.baud);
        EXPECT_EQ(line->data_bits, row.data_bits);
        EXPECT_EQ(line->parity, row.parity);
        EXPECT_EQ(line->stop_bits, row.stop_bits);
        EXPECT_EQ(line->endpoint_text(), row.written);
    }
}

TEST(SerialLine, RefusesWhatNoPortCanBeSetTo) {
    struct Row {
        const char* text;
        const char* why;  // a part of the message
    };
    // Two kinds of refusal: 6 data bits or 3 stop bits fit the form and get a message about the
    // value, while an unknown parity letter, a missing baud rate or a trailing character breaks
    // the form itself. An "@" right after the prefix leaves the device name empty.
    const Row rows[] = {
        {"/dev/ttyUSB0", "not a serial port"},
        {"serial:", "no serial port named"},
        {"serial:@9600-8N1", "no serial port named"},
        {"serial:/dev/ttyUSB0@9601-8N1", "baud rate 9601 is not one of 300, 600"},
        {"serial:/dev/ttyUSB0@9600-6N1", "data bits must be 7 or 8"},
        {"serial:/dev/ttyUSB0@9600-8N3", "stop bits must be 1 or 2"},
        {"serial:/dev/ttyUSB0@9600-8X1", "not of the form BAUD-DPS"},
        {"serial:/dev/ttyUSB0@9600", "not of the form BAUD-DPS"},
        {"serial:/dev/ttyUSB0@-8N1", "not of the form BAUD-DPS"},
        {"serial:/dev/ttyUSB0@9600-8N1x", "not of the form BAUD-DPS"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(parse_serial_endpoint(row.text, error).has_value()) << row.text;
        EXPECT_NE(error.find(row.why), std::string::npos) << row.text << ": " << error;
    }
}

TEST(SerialLine, CharacterTimeCountsStartParityAndStopBits) {
    SerialLine line;  // 9600 8N1: 10 bits
    // 10 bits at 9600 baud take 1041.67 microseconds, and the fraction is not cut off: 1042.
    EXPECT_EQ(line.char_time_us(), 1042);
    line.parity = SerialLine::Parity::Even;  // 11 bits
    // 11 / 9600 s is 1145.83 microseconds, given as 1146.
    EXPECT_EQ(line.char_time_us(), 1146);
    line.baud = 115200;
    line.parity = SerialLine::Parity::None;
    // Back to 10 bits without parity: 10 / 115200 s is 86.8 microseconds, given as 87.
    EXPECT_EQ(line.char_time_us(), 87);
    EXPECT_EQ(line.settings_text(), "115200 8N1");
}

}  // namespace
}  // namespace st
