// The climate sensor's Thies ASCII path: the command line on the wire, where
// an answer ends, the exchange with its timing row, the check value, and the
// decoding of the "SN" answer and telegram 4.
//
// Every exchange lets about a second pass before it looks for the answer,
// so the exchange tables run their rows side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "climate_test_frames.h"
#include "common/link.h"
#include "common/tcp_transport.h"
#include "concurrent.h"
#include "cut_reason.h"
#include "fake_peer.h"
#include "sensors/climate/climate_ascii_link.h"
#include "sensors/climate/climate_ascii_telegram.h"
#include "test_support.h"

namespace st::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct ExchangeResult {
    ClimateAsciiMessage answer;
    std::string request;  // what the peer received up to the carriage return
    bool closed = false;  // the tool closed the connection after the exchange
    int connections = 0;
    long long elapsed_ms = 0;
    bool client_clean = false;  // nothing left connected afterwards
    int trace_lines = 0;        // events the transport reported to a traffic trace
};

using Answer = std::function<void(PeerConnection&)>;

ExchangeResult run_exchange(const ClimateAsciiMessage& command, Answer answer, int timeout_ms,
                            bool peer_closes = false) {
    ExchangeResult r;
    std::promise<void> script_done;
    FakePeer peer([&](PeerConnection& c) {
        r.request = c.read_until('\r');
        if (answer) answer(c);
        r.closed = peer_closes || c.wait_closed(5000);
        script_done.set_value();
    });
    TcpTransport transport;
    transport.set_target({"127.0.0.1", peer.port()});
    transport.set_traffic_observer([&r](const TrafficEvent&) { ++r.trace_lines; });
    const auto start = Clock::now();
    r.answer = climate_ascii_exchange(transport, command, climate_ascii_timing(timeout_ms)).message;
    r.elapsed_ms = ms_since(start);
    r.client_clean = !transport.is_open();
    if (peer.connections() > 0) script_done.get_future().wait_for(std::chrono::seconds(6));
    peer.stop();
    r.connections = peer.connections();
    return r;
}

void expect_failed_answer(const ClimateAsciiMessage& a) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.row_address, 0);
    EXPECT_EQ(a.id, "??");
    EXPECT_EQ(a.content, "");
    EXPECT_EQ(a.checksum, 0);
}

TEST(ClimateAsciiLink, CommandLinesOnTheWire) {
    struct Row {
        const char* name;
        ClimateAsciiMessage command;
        std::string wire;
    };
    ClimateAsciiMessage custom;
    custom.row_address = 99;
    custom.id = "XY";
    custom.content = "a\xE9";  // one byte per character, also above 127
    const std::vector<Row> rows = {
        {"telegram 4 to address 1", climate_ascii_telegram4_request(1), std::string("01TR4\r")},
        {"serial number to address 7", climate_ascii_serial_request(7), std::string("07SN\r")},
        {"address 0", climate_ascii_serial_request(0), std::string("00SN\r")},
        {"address 99 with a Latin-1 parameter", custom, std::string("99XYa\xE9\r")},
    };
    std::vector<std::future<ExchangeResult>> runs;
    for (const auto& row : rows) {
        runs.push_back(std::async(std::launch::async, [&row] {
            return run_exchange(
                row.command, [](PeerConnection& c) { c.write("!ok\r"); }, 5000);
        }));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const ExchangeResult r = runs[i].get();
        EXPECT_EQ(r.request, rows[i].wire);
        EXPECT_TRUE(r.answer.ok);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.client_clean);
    }
}

TEST(ClimateAsciiLink, AddressAbove99IsNotSent) {
    const ExchangeResult r = run_exchange(climate_ascii_serial_request(100), nullptr, 5000);
    expect_failed_answer(r.answer);
    EXPECT_EQ(r.connections, 0);
    EXPECT_LT(r.elapsed_ms, 100);
}

TEST(ClimateAsciiLink, RefusedConnectionFailsAtOnce) {
    TcpTransport transport;
    transport.set_target({"127.0.0.1", refused_port()});
    const auto start = Clock::now();
    expect_failed_answer(climate_ascii_exchange(transport, climate_ascii_serial_request(1)).message);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

const char* state_name(FrameCut::State s) {
    switch (s) {
        case FrameCut::State::Incomplete: return "incomplete";
        case FrameCut::State::Complete: return "complete";
        case FrameCut::State::Invalid: return "invalid";
    }
    return "?";
}

TEST(ClimateAsciiAnswer, CutAtTheFirstCarriageReturn) {
    struct Row {
        const char* name;
        std::string hex;
        FrameCut::State state;
        size_t length = 0;
        std::string reason = {};
    };
    using S = FrameCut::State;
    const std::string cap_without_cr(2 * kClimateAsciiMaxAnswerBytes, '7');  // 0x77 bytes
    const std::vector<Row> rows = {
        {"serial number answer", "21 30 31 53 4E 31 32 0D", S::Complete, 8},
        {"nothing yet", "", S::Incomplete},
        {"bytes after the carriage return are not part of it", "41 2A 0D 42 0D 0A", S::Complete, 3},
        {"a lone carriage return is a frame of one byte", "0D", S::Complete, 1},
        {"every byte value but the carriage return waits", "00 02 2A FF 0A 03", S::Incomplete},
        {"one byte short of the cap waits", cap_without_cr.substr(0, 2 * kClimateAsciiMaxAnswerBytes - 2),
         S::Incomplete},
        {"the cap without carriage return", cap_without_cr, S::Invalid, 0, "too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FrameCut cut = cut_climate_ascii_answer(from_hex(row.hex));
        EXPECT_STREQ(state_name(cut.state), state_name(row.state));
        EXPECT_EQ(cut.length, row.length);
        EXPECT_EQ(cut_reason(cut), row.reason);
    }
    // every shorter piece of a telegram waits for the rest
    const std::string telegram = thies_telegram(std::vector<std::string>(16, "12"));
    for (size_t n = 0; n < telegram.size(); ++n) {
        EXPECT_EQ(cut_climate_ascii_answer(telegram.substr(0, n)).state, S::Incomplete) << "first " << n << " bytes";
    }
    EXPECT_EQ(cut_climate_ascii_answer(telegram).length, telegram.size());
}

TEST(ClimateAsciiLinkTiming, LooksForTheAnswerOnlyAfterAboutASecond) {
    // The sensor answers over its serial line: the link lets 1010 ms pass
    // after the send before it looks, however early the answer came; an
    // answer that comes later is taken when it comes; the answer time counts
    // from the send.
    struct Row {
        const char* name;
        int answer_after_ms;  // -1: never
        bool ok;
        long long mandated_ms;
    };
    const std::vector<Row> rows = {
        {"answer at once", 0, true, 1010},
        {"answer after half a second", 500, true, 1010},
        {"answer after 1.5 s", 1500, true, 1500},
        {"silent sensor: the answer time", -1, false, 2500},
    };
    struct Outcome {
        bool ok;
        long long ms;
    };
    const auto outcomes = run_concurrently(rows.size(), [&rows](size_t i) {
        const int after = rows[i].answer_after_ms;
        const ExchangeResult r = run_exchange(
            climate_ascii_serial_request(1),
            [after](PeerConnection& c) {
                if (after < 0) return;
                c.pause(after);
                c.write("!01SN06123456\r");
            },
            2500);
        return Outcome{r.answer.ok, r.elapsed_ms};
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(outcomes[i].ok, rows[i].ok);
        EXPECT_TRUE(took(outcomes[i].ms, rows[i].mandated_ms));
    }
}

TEST(ClimateAsciiLinkTiming, AnswersAndTheirDeadlines) {
    struct Row {
        const char* name;
        Answer answer;
        int timeout_ms;
        bool ok;
        std::string content;
        int32_t checksum;
        long long min_ms;
        long long max_ms;
        bool peer_closes = false;
        int max_trace_lines = 0;  // 0: not checked
    };
    const std::string long_answer = std::string(kClimateAsciiMaxAnswerBytes - 1, 'x') + "\r";
    const std::vector<Row> rows = {
        // the bytes after the first carriage return are never taken
        {"check value up to the last star, spaces collapsed",
         [](PeerConnection& c) {
             c.write(
                 std::string("\x02"
                             "A  B*3\r"
                             "tail*\r",
                             14));
         },
         5000, true,
         "\x02"
         "A B*3\r",
         0x41 ^ 0x20 ^ 0x20 ^ 0x42, 1000, 4000},
        {"no star gives check value 0", [](PeerConnection& c) { c.write("!01SN   12345678\r"); }, 5000, true,
         "!01SN 12345678\r", 0, 1000, 4000},
        {"check value runs to the last of several stars", [](PeerConnection& c) { c.write("xA*B*\r"); }, 5000, true,
         "xA*B*\r", 'A' ^ '*' ^ 'B', 1000, 4000},
        {"answer arriving byte by byte",
         [](PeerConnection& c) {
             for (char ch : std::string("!a*b\r")) {
                 c.write(std::string(1, ch));
                 std::this_thread::sleep_for(std::chrono::milliseconds(30));
             }
         },
         5000, true, "!a*b\r", 'a', 1000, 4000},
        {"answer as long as the cap", [long_answer](PeerConnection& c) { c.write(long_answer); }, 5000, true,
         long_answer, 0, 1000, 4000},
        {"a lone carriage return is no answer", [](PeerConnection& c) { c.write("\r"); }, 5000, false, "", 0, 1000,
         4000},
        // every wait ends with the answer time, counted from the send
        {"no carriage return ends at the time-out", [](PeerConnection& c) { c.write("abc"); }, 1500, false, "", 0, 1500,
         1500 + 400},
        // a device that hung up is not polled for the rest of the time: the
        // trace shows connect, write, the close, disconnect
        {"peer closes without answering", [](PeerConnection& c) { c.close(); }, 1500, false, "", 0, 1500, 1500 + 400,
         true, 5},
        {"a flood without carriage return is cut off before the time-out",
         [](PeerConnection& c) { c.write(std::string(64 * 1024, 'x')); }, 8000, false, "", 0, 1000, 4000},
    };
    std::vector<std::future<ExchangeResult>> runs;
    for (const auto& row : rows) {
        runs.push_back(std::async(std::launch::async, [&row] {
            return run_exchange(climate_ascii_serial_request(1), row.answer, row.timeout_ms, row.peer_closes);
        }));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const ExchangeResult r = runs[i].get();
        if (row.ok) {
            EXPECT_TRUE(r.answer.ok);
            EXPECT_EQ(r.answer.content, row.content);
            EXPECT_EQ(r.answer.checksum, row.checksum);
            EXPECT_EQ(r.answer.row_address, 0);
            EXPECT_EQ(r.answer.id, "??");
        } else {
            expect_failed_answer(r.answer);
        }
        EXPECT_GE(r.elapsed_ms, row.min_ms);
        EXPECT_LE(r.elapsed_ms, row.max_ms);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.client_clean);
        EXPECT_EQ(r.connections, 1);
        if (row.max_trace_lines > 0) {
            EXPECT_LE(r.trace_lines, row.max_trace_lines);
        }
    }
}

// --- decoding ---

// An answer as the link hands it over: the telegram bytes run through the
// same record building as received bytes.
ClimateAsciiMessage answer_of(const std::string& bytes) { return climate_ascii_answer_from_bytes(bytes); }

const std::vector<std::string> kValues = {"05.5",  "180",     "+021.3",   "045.6",     "1013.2",     "012345",
                                          "180",   "001.250", "61",       "+53.55000", "+009.00033", "0012",
                                          "+35.2", "160.4",   "15.03.24", "09:30:15"};

// Sixteen values whose last one is padded so that the decoded telegram
// (with its appended line feed and ETX) has `length` characters.
std::string telegram_of_length(size_t length) {
    std::vector<std::string> values(16, "1");
    // STX + 15 * "1 " + last + " *HH" + LF ETX
    values.back() = std::string(length - 1 - 30 - 4 - 2, '2');
    return thies_telegram(values);
}

std::vector<std::string> fields(const ClimateTelegram4& r) {
    return {r.wind_speed,           r.wind_direction, r.temperature, r.rel_humidity, r.air_pressure, r.brightness_max,
            r.brightness_direction, r.rain_intensity, r.rain_status, r.latitude,     r.longitude,    r.height,
            r.sun_elevation,        r.sun_azimuth,    r.date,        r.time};
}

TEST(ClimateTelegram, SixteenValuesInOrder) {
    const ClimateTelegram4 r = climate_ascii_decode_telegram4(answer_of(thies_telegram(kValues)));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.ready);
    std::vector<std::string> expected = kValues;
    expected[0] = "\x02" + expected[0];  // the first value keeps the STX
    EXPECT_EQ(fields(r), expected);
    EXPECT_EQ(r.address, 0);
    EXPECT_EQ(r.serial_number, "");
    EXPECT_FALSE(r.connected);
}

TEST(ClimateTelegram, ChecksThatRefuseOrAccept) {
    const std::string good = thies_telegram(kValues);
    auto with_check = [](std::string t, const std::string& digits, int32_t computed) {
        ClimateAsciiMessage a = answer_of(t.replace(t.size() - 3, 2, digits));
        a.checksum = computed;
        return a;
    };
    auto flagged = kValues;
    flagged[4] = "FFFF.F";
    // the check part " *HH" is a piece of its own, so fourteen values make
    // fifteen pieces
    auto fourteen = kValues;
    fourteen.resize(14);

    struct Row {
        const char* name;
        ClimateAsciiMessage answer;
        bool ok;
        bool ready;
    };
    const std::vector<Row> rows = {
        {"no STX", answer_of(good.substr(1)), false, false},
        {"no carriage return",
         [&] {
             ClimateAsciiMessage a = answer_of(good);
             a.content.pop_back();
             return a;
         }(),
         false, false},
        {"carriage return before the STX", answer_of("\r" + good), false, false},
        {"53 characters", answer_of(telegram_of_length(53)), false, false},
        {"54 characters", answer_of(telegram_of_length(54)), true, true},
        {"120 characters", answer_of(telegram_of_length(120)), true, true},
        {"121 characters", answer_of(telegram_of_length(121)), false, false},
        {"check digits 3A match 58", with_check(good, "3A", 58), true, true},
        {"check digits 3a match 58", with_check(good, "3a", 58), true, true},
        {"check digits differ from the check value", with_check(good, "3B", 58), false, false},
        {"check digits that are no hexadecimal number", with_check(good, "G1", 0xF1), false, false},
        {"an F only among the check digits", with_check(good, "F0", 0xF0), true, true},
        {"an F among the values", answer_of(thies_telegram(flagged)), true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ClimateTelegram4 r = climate_ascii_decode_telegram4(row.answer);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.ready, row.ready);
        if (!row.ok) {
            EXPECT_EQ(r.wind_speed, "");
        }
    }

    // fewer than sixteen pieces pass every check but the count: the fields
    // found stay
    const std::string short_telegram = thies_telegram(fourteen);
    const ClimateTelegram4 r = climate_ascii_decode_telegram4(answer_of(short_telegram));
    EXPECT_FALSE(r.ok);
    std::vector<std::string> expected = fourteen;
    expected[0] = "\x02" + expected[0];
    expected.push_back(short_telegram.substr(short_telegram.size() - 4, 3) + "\n\x03");  // the check part
    expected.push_back("");
    EXPECT_EQ(fields(r), expected);
}

TEST(ClimateTelegram, ArbitraryBytesNeverPassTheCheckDigits) {
    // every byte value, odd lengths, stars and check digits in odd places:
    // two check digits can never stand for a check value above 255, so no
    // such answer may decode; the serial number is at most 8 characters
    std::string bytes;
    for (int i = 0; i < 600; ++i) {
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
        for (size_t cut : {bytes.size() / 3, bytes.size()}) {
            ClimateAsciiMessage a = answer_of(bytes.substr(0, cut) + "\r");
            EXPECT_LE(climate_ascii_decode_serial(a).size(), 8u);
            a.checksum += 256;
            EXPECT_FALSE(climate_ascii_decode_telegram4(a).ok) << "first " << cut << " bytes";
        }
    }
}

TEST(ClimateTelegram, SerialNumberCharacters6To13) {
    struct Row {
        std::string content;
        std::string sn;
    };
    const std::vector<Row> rows = {
        {"!01SN12345678\r", "12345678"},
        {"!01SN123456789\r", "12345678"},
        {"!01SN1234", "1234"},
        {"!01SN", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        ClimateAsciiMessage a;
        a.content = row.content;
        EXPECT_EQ(climate_ascii_decode_serial(a), row.sn) << "answer text '" << row.content << "'";
    }
}

}  // namespace
}  // namespace st::testing
