// The visibility sensor's commands and the readings taken from its data
// message and status report, as pure functions of the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "sensors/visibility/visibility_messages.h"
#include "test_support.h"

namespace st {
namespace {

using testing::RecordingLog;

// The identifier goes into Poll, OpenId and IdLine; the other rows expect the same bytes whatever
// the identifier. Both sides are compared as hex text, so that returns and the byte 05 can be read
// in a failure.
TEST(VisibilityCommand, EveryKindGivesItsBytes) {
    using C = VisibilityCommand;
    struct Row {
        C kind;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {C::Poll, std::string("\r\x05"
                              "PW A1 0\r")},
        {C::OpenId, "OPEN A1\r"},
        {C::Open, "OPEN\r"},
        {C::Close, "CLOSE\r"},
        {C::Status, "STA\r"},
        {C::Parameters, "PAR\r"},
        {C::Clean, "CLEAN\r"},
        {C::Config, "CONF\r"},
        {C::EmptyLine, "\r"},
        {C::IdLine, "A1\r"},
        {C::Zero, "0\r"},
        // a kind the sensor has no command for is an empty line
        {static_cast<C>(11), "\r"},
        {static_cast<C>(-1), "\r"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(hex_text(visibility_command(r.kind, "A1"), ' '), hex_text(r.bytes, ' '))
            << "kind " << static_cast<int>(r.kind);
    }
    // the poll for "A1" is exactly ten bytes
    EXPECT_EQ(hex_text(visibility_command(C::Poll, "A1"), ' '), "0d 05 50 57 20 41 31 20 30 0d");
}

// Frames the fields as a complete message: seven bytes stand before them with a two-character
// identifier, and three (03, return, line feed) after them.
std::string data_message(std::string_view fields, std::string_view id = "A1") {
    return "\x01PW " + std::string(id) + "\x02" + std::string(fields) + "\x03\r\n";
}

TEST(VisibilityParseData, ReadsTheFieldsAfterStartOfText) {
    struct Row {
        const char* name;
        std::string answer;
        bool com_ok;
        int32_t vis_alarm;
        const char* vis_alarm_msg;
        int32_t hardware;
        const char* hardware_msg;
        int32_t vis_1min;
        int32_t vis_10min;
    };
    // start-of-text at position 20: the codes at 21 and 22, 23 skipped,
    // the visibilities at 24..29 and 30..35
    const std::string at20 = std::string("xxxxxxxxxxxxxxxxA1x\x02") + "23Z   123  4567" + "\x03";
    // find counts from 0, so index 19 is position 20: sixteen x and "A1x" stand before the marker.
    // A miscounted filler would test another position unnoticed.
    ASSERT_EQ(at20.find('\x02'), 19u);
    // Good fields are fifteen characters: alarm digit, hardware digit, one skipped, then two
    // right-aligned numbers of six. "14    800  1200" gives 1, 4, 800 and 1200. Moving the numbers
    // one place left, as in "00 12500 13100 ", puts a blank at the end of each, and the message is
    // refused.
    const std::vector<Row> rows = {
        {"healthy", data_message("00  12500 13100"), true, 0, "No visibility alarm", 0, "No hardware alarm", 12500,
         13100},
        {"alarm 1, backscatter warning", data_message("14    800  1200"), true, 1, "Visibility alarm 1", 4,
         "Backscatter warning", 800, 1200},
        {"alarm 3, backscatter alarm", data_message("33     50    60"), true, 3, "Visibility alarm 3", 3,
         "Backscatter alarm", 50, 60},
        {"hardware error", data_message("01  20000 20000"), true, 0, "No visibility alarm", 1, "Hardware error", 20000,
         20000},
        {"start-of-text at 20", at20, true, 2, "Visibility alarm 2", 3, "Backscatter alarm", 123, 4567},
        {"identifier in lower case", data_message("20    900  1000", "a1"), true, 2, "Visibility alarm 2", 0,
         "No hardware alarm", 900, 1000},
        {"codes outside the tables", data_message("97  10000 10000"), true, 9, "", 7, "", 10000, 10000},
        {"first start-of-text counts",
         data_message("20    900  1000\x02"
                      "33     50    60"),
         true, 2, "Visibility alarm 2", 0, "No hardware alarm", 900, 1000},
        {"another sensor's message", data_message("00  12500 13100", "B7"), false, 0, "", 0, "", 0, 0},
        {"no answer", "", false, 0, "", 0, "", 0, 0},
        // messages that cannot be judged are no data message
        {"no start-of-text", "\x01PW A1 00  12500 13100\x03", false, 0, "", 0, "", 0, 0},
        {"ends inside the ten-minute field",
         "\x01PW A1\x02"
         "00  12500 1310",
         false, 0, "", 0, "", 0, 0},
        {"readings missing (slashes)", data_message("00   ////  ////"), false, 0, "", 0, "", 0, 0},
        {"blank alarm code", data_message(" 0  12500 13100"), false, 0, "", 0, "", 0, 0},
        {"letter as hardware code", data_message("0E  12500 13100"), false, 0, "", 0, "", 0, 0},
        {"trailing blank in a visibility", data_message("00 12500 13100 "), false, 0, "", 0, "", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + hex_text(r.answer, ' '));
        const VisibilityData d = visibility_parse_data(r.answer, "A1");
        EXPECT_EQ(d.ok, r.com_ok);
        // A refused message is judged by ok alone; the zeros and empty texts in its row are not
        // compared.
        if (!r.com_ok) continue;
        EXPECT_EQ(d.vis_alarm, r.vis_alarm);
        // A digit without a text is still a valid reading: codes 9 and 7 keep their numbers, ok
        // stays true and both texts are empty.
        EXPECT_EQ(d.vis_alarm_text, r.vis_alarm_msg);
        EXPECT_EQ(d.hardware_state, r.hardware);
        EXPECT_EQ(d.hardware_state_text, r.hardware_msg);
        EXPECT_EQ(d.visibility_1min, r.vis_1min);
        EXPECT_EQ(d.visibility_10min, r.vis_10min);
    }
}

TEST(VisibilityParseData, SurvivesAnyBytes) {
    // every cut of a good message, and random bytes around the markers
    const std::string good = data_message("12  12500 13100");
    for (size_t n = 0; n <= good.size(); ++n) {
        const auto d = visibility_parse_data(good.substr(0, n), "A1");
        // The whole message has 7 + 15 + 3 = 25 bytes. Cuts from 22 on hold every digit and are
        // accepted, so the closing 03 and line end are not required; at 21 the last digit is
        // missing and the message is refused.
        EXPECT_EQ(d.ok, n >= good.size() - 3) << "cut at " << n;
    }
    // The fixed seed gives the same 2000 inputs on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string alphabet = std::string("A1a\x02\x01\x03 0123456789/$-+x\xff");
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 39, which takes in the empty answer and ones longer than a full
        // message.
        std::string s(rng() % 40, '\0');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        const auto d = visibility_parse_data(s, "A1");
        if (d.ok) {
            // Random bytes may form a valid message by chance, so acceptance is no failure; the
            // text must then match the number beside it.
            EXPECT_EQ(d.vis_alarm_text, visibility_alarm_text(d.vis_alarm));
        }
    }
}

const std::string kReport =
    "PWD STATUS\r\n"
    "VAISALA PWD22 V 1.08 2007-03-02 SN:H3450012 ID STRING: A1\r\n"
    "SIGNAL     0.02 OFFSET   140.08\r\n"
    "HOOD HEATERS OFF\r\n"
    "HARDWARE : OK\r\n";

TEST(VisibilityParseStatus, TakesEachPartAndLogsTheHardwarePart) {
    struct Row {
        const char* name;
        std::string report;
        // Goes into response_ok before the parse, as the caller's word on whether the line opened.
        // The parse may turn it to false but never to true: a complete report with false here
        // stays false.
        bool line_opened;
        bool com_ok;
        // Expected after the parse: true only if the line opened and the serial, version, signal
        // and hardware markers were all found. A hardware fault does not clear it, as "TRANSMITTER
        // ERROR" shows; that is hardware_ok's part.
        bool response_ok;
        // Up to eight characters after "SN:". Its presence alone decides com_ok in these rows.
        const char* serial;
        // Five characters after "V ", whatever they are: "1.08 " keeps its blank, and "V 1.
        // SIGNAL" gives "1. SI".
        const char* version;
        const char* hardware;  // nullptr: marker missing, nothing logged
        bool hardware_ok;
        // Runs from "SIGNAL" to the end of the report, so it includes the hardware part; empty
        // without that marker.
        std::string messages;
    };
    const std::vector<Row> rows = {
        {"complete", kReport, true, true, true, "H3450012", "1.08 ", "OK\r\n", true,
         "SIGNAL     0.02 OFFSET   140.08\r\nHOOD HEATERS OFF\r\nHARDWARE : OK\r\n"},
        {"line did not open", kReport, false, true, false, "H3450012", "1.08 ", "OK\r\n", true,
         "SIGNAL     0.02 OFFSET   140.08\r\nHOOD HEATERS OFF\r\nHARDWARE : OK\r\n"},
        {"no serial marker", "V 2.00 SIGNAL 1 HARDWARE : OK", true, false, false, "", "2.00 ", "OK", true,
         "SIGNAL 1 HARDWARE : OK"},
        {"no signal part", "SN:ABCDEFGH V 2.00 HARDWARE : OK", true, true, false, "ABCDEFGH", "2.00 ", "OK", true, ""},
        {"no version marker", "SN:ABCDEFGH SIGNAL 1 HARDWARE : OK", true, true, false, "ABCDEFGH", "", "OK", true,
         "SIGNAL 1 HARDWARE : OK"},
        {"no hardware marker", "SN:ABCDEFGH V 2.00 SIGNAL 1", true, true, false, "ABCDEFGH", "2.00 ", nullptr, false,
         "SIGNAL 1"},
        {"hardware fault", "SN:ABCDEFGH V 2.00 SIGNAL 1 HARDWARE : TRANSMITTER ERROR", true, true, true, "ABCDEFGH",
         "2.00 ", "TRANSMITTER ERROR", false, "SIGNAL 1 HARDWARE : TRANSMITTER ERROR"},
        // "OK" is looked for anywhere in the hardware part, in any letter case
        {"ok in lower case", "SN:ABCDEFGH V 2.00 SIGNAL 1 HARDWARE : ok", true, true, true, "ABCDEFGH", "2.00 ", "ok",
         true, "SIGNAL 1 HARDWARE : ok"},
        {"ok inside a word", "SN:ABCDEFGH V 2.00 SIGNAL 1 HARDWARE : BROKEN", true, true, true, "ABCDEFGH", "2.00 ",
         "BROKEN", true, "SIGNAL 1 HARDWARE : BROKEN"},
        // parts that would run past the end are cut there
        {"cut at the end", "V 1. SIGNAL HARDWARE : SN:H12", true, true, true, "H12", "1. SI", "SN:H12", false,
         "SIGNAL HARDWARE : SN:H12"},
        {"hardware marker at the very end", "SN:ABCDEFGH V 2.00 SIGNAL 1 HARDWARE :", true, true, true, "ABCDEFGH",
         "2.00 ", "", false, "SIGNAL 1 HARDWARE :"},
        {"empty report", "", true, false, false, "", "", nullptr, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + hex_text(r.report, ' '));
        RecordingLog log;
        VisibilityStatus s;
        s.response_ok = r.line_opened;
        visibility_parse_status(r.report, s, log);
        EXPECT_EQ(s.connected, r.com_ok);
        EXPECT_EQ(s.response_ok, r.response_ok);
        EXPECT_EQ(s.serial, r.serial);
        EXPECT_EQ(s.software_version, r.version);
        // A null pointer must not reach std::string, so a missing marker is compared as empty
        // text.
        EXPECT_EQ(s.hardware, r.hardware ? r.hardware : "");
        EXPECT_EQ(s.hardware_ok, r.hardware_ok);
        EXPECT_EQ(s.messages, r.messages);
        // Null and empty differ here: without the marker nothing is logged, but a marker at the
        // very end still logs one empty line.
        if (r.hardware) {
            EXPECT_EQ(log.lines, std::vector<std::string>{r.hardware});
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(VisibilityParseStatus, DeviceTextReachesTheLogAsUtf8) {
    RecordingLog log;
    VisibilityStatus s;
    s.response_ok = true;
    // The literal is split before the C, which would otherwise count as a hex digit of \xB0.
    visibility_parse_status(
        "SN:ABCDEFGH V 2.00 SIGNAL HARDWARE : OK 25\xB0"
        "C",
        s, log);
    // The status keeps the sensor's single byte B0 as received; only the logged line is converted,
    // to the two bytes C2 B0 of the UTF-8 degree sign.
    EXPECT_EQ(s.hardware,
              "OK 25\xB0"
              "C");
    EXPECT_EQ(log.lines, std::vector<std::string>{"OK 25°C"});
}

}  // namespace
}  // namespace st
