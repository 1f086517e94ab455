// The climate sensor's Thies ASCII path: the command line on the wire, the
// byte collection up to the first carriage return with its deadline, the
// check value, and the decoding of the "SN" answer and telegram 4.
//
// Every exchange spends about a second in its wait steps before the first
// byte is read, so the exchange tables run their rows side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "climate_test_frames.h"
#include "common/tcp_client.h"
#include "fake_peer.h"
#include "sensors/climate/cs_com.h"
#include "sensors/climate/cs_telegram.h"

namespace st::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct ExchangeResult {
    CS_com_message answer;
    std::string request;  // what the peer received up to the carriage return
    bool closed = false;  // the tool closed the connection after the exchange
    int connections = 0;
    long long elapsed_ms = 0;
    bool client_clean = false;  // nothing left connected or buffered afterwards
    int trace_lines = 0;        // events the client reported to a traffic trace
};

using Answer = std::function<void(PeerConnection&)>;

ExchangeResult run_exchange(const CS_com_message& command, Answer answer, uint32_t timeout_ms,
                            int read_timeout_ms = 10000, bool peer_closes = false) {
    ExchangeResult r;
    std::promise<void> script_done;
    FakePeer peer([&](PeerConnection& c) {
        r.request = c.read_until('\r');
        if (answer) answer(c);
        r.closed = peer_closes || c.wait_closed(5000);
        script_done.set_value();
    });
    TcpClient tcp;
    tcp.Host = "127.0.0.1";
    tcp.Port = peer.port();
    tcp.ReadTimeout = read_timeout_ms;
    tcp.set_observer([&r](const TrafficEvent&) { ++r.trace_lines; });
    const auto start = Clock::now();
    r.answer = cs_com_exchange(tcp, command, timeout_ms);
    r.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    r.client_clean = !tcp.Connected() && tcp.InputBufferIsEmpty();
    if (peer.connections() > 0) script_done.get_future().wait_for(std::chrono::seconds(6));
    peer.stop();
    r.connections = peer.connections();
    return r;
}

void expect_failed_answer(const CS_com_message& a) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.zeiladresse, 0);
    EXPECT_EQ(a.ID, "??");
    EXPECT_EQ(a.inhalt, "");
    EXPECT_EQ(a.checksum, 0);
}

TEST(ClimateAsciiLink, CommandLinesOnTheWire) {
    struct Row {
        const char* name;
        CS_com_message command;
        std::string wire;
    };
    CS_com_message custom;
    custom.zeiladresse = 99;
    custom.ID = "XY";
    custom.inhalt = "a\xE9";  // one byte per character, also above 127
    const std::vector<Row> rows = {
        {"telegram 4 to address 1", cs_request_tr_00004(1), std::string("01TR4\r")},
        {"serial number to address 7", cs_request_sn(7), std::string("07SN\r")},
        {"address 0", cs_request_sn(0), std::string("00SN\r")},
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
    const ExchangeResult r = run_exchange(cs_request_sn(100), nullptr, 5000);
    expect_failed_answer(r.answer);
    EXPECT_EQ(r.connections, 0);
    EXPECT_LT(r.elapsed_ms, 100);
}

TEST(ClimateAsciiLink, RefusedConnectionFailsAtOnce) {
    TcpClient tcp;
    tcp.Host = "127.0.0.1";
    tcp.Port = refused_port();
    const auto start = Clock::now();
    expect_failed_answer(cs_com_exchange(tcp, cs_request_sn(1), 10000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST(ClimateAsciiLinkTiming, AnswersAndTheirDeadlines) {
    struct Row {
        const char* name;
        Answer answer;
        uint32_t timeout_ms;
        int read_timeout_ms;
        bool ok;
        std::string inhalt;
        int32_t checksum;
        long long min_ms;
        long long max_ms;
        bool peer_closes = false;
        int max_trace_lines = 0;  // 0: not checked
    };
    const std::string long_answer = std::string(kCsMaxAnswerBytes - 1, 'x') + "\r";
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
         5000, 10000, true,
         "\x02"
         "A B*3\r",
         0x41 ^ 0x20 ^ 0x20 ^ 0x42, 1000, 4000},
        {"no star gives check value 0", [](PeerConnection& c) { c.write("!01SN   12345678\r"); }, 5000, 10000, true,
         "!01SN 12345678\r", 0, 1000, 4000},
        {"check value runs to the last of several stars", [](PeerConnection& c) { c.write("xA*B*\r"); }, 5000, 10000,
         true, "xA*B*\r", 'A' ^ '*' ^ 'B', 1000, 4000},
        {"answer arriving byte by byte",
         [](PeerConnection& c) {
             for (char ch : std::string("!a*b\r")) {
                 c.write(std::string(1, ch));
                 std::this_thread::sleep_for(std::chrono::milliseconds(30));
             }
         },
         5000, 10000, true, "!a*b\r", 'a', 1000, 4000},
        {"answer as long as the cap", [long_answer](PeerConnection& c) { c.write(long_answer); }, 5000, 10000, true,
         long_answer, 0, 1000, 4000},
        {"a lone carriage return is no answer", [](PeerConnection& c) { c.write("\r"); }, 5000, 10000, false, "", 0,
         1000, 4000},
        // the exchange's time-out is checked between bytes; a blocked read
        // adds up to one read time-out
        {"no carriage return ends at the time-out", [](PeerConnection& c) { c.write("abc"); }, 1500, 200, false, "", 0,
         1500, 1500 + 10 + 200 + 400},
        // a device that hung up is not polled for the rest of the time: the
        // trace shows connect, write, the close, the failed read, disconnect
        {"peer closes without answering", [](PeerConnection& c) { c.close(); }, 1500, 10000, false, "", 0, 1500,
         1500 + 400, true, 5},
        {"a flood without carriage return is cut off before the time-out",
         [](PeerConnection& c) { c.write(std::string(64 * 1024, 'x')); }, 8000, 10000, false, "", 0, 1000, 4000},
    };
    std::vector<std::future<ExchangeResult>> runs;
    for (const auto& row : rows) {
        runs.push_back(std::async(std::launch::async, [&row] {
            return run_exchange(cs_request_sn(1), row.answer, row.timeout_ms, row.read_timeout_ms, row.peer_closes);
        }));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const ExchangeResult r = runs[i].get();
        if (row.ok) {
            EXPECT_TRUE(r.answer.ok);
            EXPECT_EQ(r.answer.inhalt, row.inhalt);
            EXPECT_EQ(r.answer.checksum, row.checksum);
            EXPECT_EQ(r.answer.zeiladresse, 0);
            EXPECT_EQ(r.answer.ID, "??");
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
CS_com_message answer_of(const std::string& bytes) { return cs_answer_from_bytes(bytes); }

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

std::vector<std::string> fields(const tr_00004_short_cs& r) {
    return {r.windspeed,     r.winddirection, r.temperature, r.relHumidity, r.airPressure, r.brightnessMax,
            r.dirBrightness, r.rainIntensity, r.rainStatus,  r.Breitengrad, r.Laengengrad, r.Hoehe,
            r.Elev_sonne,    r.Azimut_sonne,  r.Date,        r.time};
}

TEST(ClimateTelegram, SixteenValuesInOrder) {
    const tr_00004_short_cs r = cs_decode_tr_00004_short(answer_of(thies_telegram(kValues)));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.cs_ready);
    std::vector<std::string> expected = kValues;
    expected[0] = "\x02" + expected[0];  // the first value keeps the STX
    EXPECT_EQ(fields(r), expected);
    EXPECT_EQ(r.address, 0);
    EXPECT_EQ(r.SN, "");
    EXPECT_FALSE(r.ConOk);
}

TEST(ClimateTelegram, ChecksThatRefuseOrAccept) {
    const std::string good = thies_telegram(kValues);
    auto with_check = [](std::string t, const std::string& digits, int32_t computed) {
        CS_com_message a = answer_of(t.replace(t.size() - 3, 2, digits));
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
        CS_com_message answer;
        bool ok;
        bool ready;
    };
    const std::vector<Row> rows = {
        {"no STX", answer_of(good.substr(1)), false, false},
        {"no carriage return",
         [&] {
             CS_com_message a = answer_of(good);
             a.inhalt.pop_back();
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
        const tr_00004_short_cs r = cs_decode_tr_00004_short(row.answer);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.cs_ready, row.ready);
        if (!row.ok) {
            EXPECT_EQ(r.windspeed, "");
        }
    }

    // fewer than sixteen pieces pass every check but the count: the fields
    // found stay
    const std::string short_telegram = thies_telegram(fourteen);
    const tr_00004_short_cs r = cs_decode_tr_00004_short(answer_of(short_telegram));
    EXPECT_FALSE(r.ok);
    std::vector<std::string> expected = fourteen;
    expected[0] = "\x02" + expected[0];
    expected.push_back(short_telegram.substr(short_telegram.size() - 4, 3) + "\n\x03");  // the check part
    expected.push_back("");
    EXPECT_EQ(fields(r), expected);
}

TEST(ClimateTelegram, DecoderSurvivesArbitraryBytes) {
    // every byte value, odd lengths, stars and check digits in odd places
    std::string bytes;
    for (int i = 0; i < 600; ++i) {
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
        for (size_t cut : {bytes.size() / 3, bytes.size()}) {
            CS_com_message a = answer_of(bytes.substr(0, cut) + "\r");
            (void)cs_decode_tr_00004_short(a);
            (void)cs_decode_sn(a);
        }
    }
    SUCCEED();
}

TEST(ClimateTelegram, SerialNumberCharacters6To13) {
    struct Row {
        std::string inhalt;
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
        CS_com_message a;
        a.inhalt = row.inhalt;
        EXPECT_EQ(cs_decode_sn(a), row.sn) << "answer text '" << row.inhalt << "'";
    }
}

}  // namespace
}  // namespace st::testing
