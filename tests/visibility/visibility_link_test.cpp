// The visibility sensor link against scripted sensors on loopback: the
// answer window of the exchange (its timing row), and the OPEN / STA / CLOSE
// sequence of the status query over three connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/tcp_transport.h"
#include "common/text.h"
#include "concurrent.h"
#include "fake_peer.h"
#include "sensors/visibility/visibility_link.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using testing::RecordingLog;
using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

void aim(Transport& transport, uint16_t port) { transport.set_target({"127.0.0.1", port}); }

// Puts the answer in hex, so control bytes show in a failure, and keeps an empty answer apart from
// none.
std::string show(const std::optional<std::string>& answer) {
    return answer ? "\"" + hex_text(*answer, ' ') + "\"" : "no answer";
}

// What a scripted sensor saw on each connection, in order.
class Received {
public:
    void add(std::string bytes) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(bytes));
    }
    // Returns a copy made under the lock, so the caller can compare it while a handler may still
    // be adding.
    std::vector<std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

TEST(VisibilityExchangeTiming, TakesWhatArrivesWithinTheAnswerWindow) {
    const std::string command = "OPEN A1\r";
    struct Row {
        const char* name;
        std::function<void(PeerConnection&)> answer;  // after the command came
        std::optional<std::string> expected;
        // The exchange lasts its answer window (one second, or two when the
        // first bytes come in the second); up to the margin more, unless the
        // row says less.
        long long window_ms;
        // The accepted time is [window - 10, window + margin). With 1400 and 300 the exchange must
        // end from 1390 to under 1700 ms, which is when that row's sensor sends its second piece.
        long long margin_ms;
        bool peer_closes = false;
    };
    const std::vector<Row> rows = {
        {"pieces within the first second",
         [](PeerConnection& p) {
             // The pieces come at about 100 and 700 ms, so an exchange that returned on the first
             // bytes would give only "A1 ".
             p.pause(100);
             p.write("A1 ");
             p.pause(600);
             p.write("LINE OPENED\r\n");
         },
         "A1 LINE OPENED\r\n", 1000, 500},
        // after the first second one read takes what is there, later bytes are lost
        {"first bytes in the second second",
         [](PeerConnection& p) {
             p.pause(1400);
             p.write("AB");
             p.pause(300);
             p.write("CD");
         },
         "AB", 1400, 300},
        {"answer only after two seconds",
         [](PeerConnection& p) {
             p.pause(2300);
             p.write("A1 LINE OPENED\r\n");
         },
         std::nullopt, 2000, 300},  // less: the answer comes at 2300
        {"a single byte", [](PeerConnection& p) { p.write(">"); }, std::nullopt, 1000, 500},
        {"two bytes", [](PeerConnection& p) { p.write("OK"); }, "OK", 1000, 500},
        {"answer, then the line drops",
         [](PeerConnection& p) {
             // The answer must outlive the drop, and the window still runs its full second: the
             // row expects 1000 ms although the line is gone at once.
             p.write("LINE CLOSED\r\n");
             p.close();
         },
         "LINE CLOSED\r\n", 1000, 500, true},
        {"line drops without answer", [](PeerConnection& p) { p.close(); }, std::nullopt, 1000, 500, true},
        {"bytes of every code survive",
         [](PeerConnection& p) {
             // The length 4 keeps the zero byte, at which a plain literal would end. The split
             // keeps the C from being read as a further hex digit of \xB0.
             p.write(
                 std::string("\xB0"
                             "C\x00\xFF",
                             4));
         },
         std::string("\xB0"
                     "C\x00\xFF",
                     4),
         1000, 500},
        // a flooding line is no sensor answer, and the collected bytes stay capped
        {"flood beyond the cap",
         [](PeerConnection& p) { p.write(std::string(kVisibilityTiming.max_answer_bytes + 4096, 'x')); }, std::nullopt,
         1000, 500},
    };

    struct Outcome {
        std::optional<std::string> answer;
        long long ms;
        std::vector<std::string> received;
        int connections;
        bool closed_by_tool;
    };
    const auto outcomes = testing::run_concurrently(rows.size(), [&](size_t i) {
        // Declared, like the flag below, before the peer whose handler refers to them: locals are
        // destroyed in reverse order, so both outlive the peer.
        Received received;
        bool closed_by_tool = false;  // on the first connection; a second one is counted below
        FakePeer peer([&](PeerConnection& p) {
            received.add(p.read(command.size()));
            rows[i].answer(p);
            // Where the sensor itself closes there is no close by the client to wait for, so the
            // mark is set without waiting. Otherwise the client has 3000 ms to end the connection.
            const bool by_tool = rows[i].peer_closes || p.wait_closed(3000);
            if (p.index() == 0) closed_by_tool = by_tool;
        });
        TcpTransport transport;
        aim(transport, peer.port());
        const auto start = Clock::now();
        Outcome o;
        o.answer = visibility_exchange(transport, command).value;
        o.ms = ms_since(start);
        // The wait stands first, so the handler's flag is read only after it has succeeded. Its
        // 4000 ms outlast the 3000 ms the handler may spend on the close.
        o.closed_by_tool = peer.wait_finished(1, 4000) && closed_by_tool;
        o.received = received.items();
        o.connections = peer.connections();
        return o;
    });

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(show(o.answer), show(r.expected));
        EXPECT_TRUE(took(o.ms, r.window_ms, r.margin_ms));
        // One connection means the exchange does not try again, not even after a silent window or
        // a dropped line.
        EXPECT_EQ(o.connections, 1);
        EXPECT_EQ(o.received, std::vector<std::string>{command});
        EXPECT_TRUE(o.closed_by_tool) << "the exchange must end its connection";
    }
}

TEST(VisibilityExchangeTiming, RefusedConnectionGivesNoAnswerAtOnce) {
    TcpTransport transport;
    aim(transport, testing::refused_port());
    const auto start = Clock::now();
    EXPECT_EQ(visibility_exchange(transport, "STA\r").value, std::nullopt);
    // With a mandated time of 0 only the margin counts: the refusal must come back in under 500
    // ms.
    EXPECT_TRUE(took(ms_since(start), 0));
}

TEST(VisibilityExchangeTiming, GivesUpConnectingAfterOneSecond) {
    testing::HangingPort hanging;

    TcpTransport transport;
    aim(transport, hanging.port());
    const auto start = Clock::now();
    EXPECT_EQ(visibility_exchange(transport, "STA\r").value, std::nullopt);
    // With the default margin the attempt must last from 990 to under 1500 ms, so it is neither
    // cut short nor left to a longer system time-out.
    EXPECT_TRUE(took(ms_since(start), 1000));
}

// Holds the markers the status is read from: "SN:" leads to the serial H3450012, and what follows
// "HARDWARE : " up to the end, "OK\r\n", is the expected log line.
const std::string kReport =
    "PWD STATUS\r\n"
    "VAISALA PWD22 V 1.08 2007-03-02 SN:H3450012 ID STRING: A1\r\n"
    "SIGNAL     0.02 OFFSET   140.08\r\n"
    "HARDWARE : OK\r\n";

TEST(VisibilityReadStatus, OpensAsksAndAlwaysCloses) {
    // The answer of the sensor on each connection, by command; a missing
    // command is not answered (the line drops at once).
    struct Row {
        const char* name;
        std::string open_answer;
        std::string sta_answer;
        std::vector<std::string> commands;
        // Expected status.connected. It follows the serial number, not the opening of the line:
        // the banner with "SN:H3450012" but no "OPENED" gives true here and false in response_ok.
        bool com_ok;
        bool response_ok;
        std::string serial;
        // The hardware part is logged with its line end, if it has one: kReport gives "OK\r\n",
        // while the answer to OPEN that stands in for a lost report ends in plain "OK".
        std::vector<std::string> log;
    };
    const std::vector<Row> rows = {
        {"line opens, report follows",
         "A1 LINE OPENED FOR OPERATOR COMMANDS\r\n",
         kReport,
         {"OPEN A1\r", "STA\r", "CLOSE\r"},
         true,
         true,
         "H3450012",
         {"OK\r\n"}},
        // without "OPENED" no STA goes out, but CLOSE does
        {"banner without OPENED",
         "SN:H3450012 V 1.08 LINE BUSY\r\n",
         kReport,
         {"OPEN A1\r", "CLOSE\r"},
         true,
         false,
         "H3450012",
         {}},
        {"no answer to OPEN", "", kReport, {"OPEN A1\r", "CLOSE\r"}, false, false, "", {}},
        {"opened in lower case is not opened",
         "a1 line opened\r\n",
         kReport,
         {"OPEN A1\r", "CLOSE\r"},
         false,
         false,
         "",
         {}},
        // a lost status report leaves the answer to OPEN as the report
        {"STA unanswered",
         "A1 LINE OPENED V 1.08 SN:H3450012 SIGNAL 0 HARDWARE : OK",
         "",
         {"OPEN A1\r", "STA\r", "CLOSE\r"},
         true,
         true,
         "H3450012",
         {"OK"}},
    };

    struct Outcome {
        VisibilityStatus status;
        std::vector<std::string> log;
        std::vector<std::string> commands;
    };
    const auto outcomes = testing::run_concurrently(rows.size(), [&](size_t i) {
        const Row& r = rows[i];
        Received received;
        FakePeer peer([&](PeerConnection& p) {
            const std::string command = p.read_until('\r');
            // Recorded before the answer or the drop, so the command is in the list by the time
            // the client learns how its exchange went.
            received.add(command);
            const std::string answer = command == "OPEN A1\r" ? r.open_answer
                                       : command == "STA\r"   ? r.sta_answer
                                       : command == "CLOSE\r" ? std::string("LINE CLOSED\r\n")
                                                              : std::string();
            if (answer.empty()) return;
            p.write(answer);
            p.wait_closed(3000);
        });
        TcpTransport transport;
        aim(transport, peer.port());
        RecordingLog log;
        Outcome o;
        o.status = visibility_read_status(transport, log, "A1").status;
        o.log = log.lines;
        o.commands = received.items();
        return o;
    });

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(o.commands, r.commands);
        EXPECT_EQ(o.status.connected, r.com_ok);
        EXPECT_EQ(o.status.response_ok, r.response_ok);
        EXPECT_EQ(o.status.serial, r.serial);
        EXPECT_EQ(o.log, r.log);
    }
}

TEST(VisibilityReadData, PollsOnceAndReadsTheAnswer) {
    Received received;
    FakePeer peer([&](PeerConnection& p) {
        // Exactly the length of the poll for "A1": one return, one byte 05, the seven characters
        // "PW A1 0" and a closing return.
        received.add(p.read(10));
        // The literal is split after \x02 because the digits 20 would otherwise be taken as part
        // of the hex escape.
        p.write(
            "\x01PW A1\x02"
            "20    900  1000\x03\r\n");
        p.wait_closed(3000);
    });
    TcpTransport transport;
    aim(transport, peer.port());
    const VisibilityData d = visibility_read_data(transport, "A1").data;
    EXPECT_TRUE(d.ok);
    // The fields "20    900  1000" split into alarm 2, hardware 0, one skipped character, then two
    // numbers six characters wide: "   900" and "  1000".
    EXPECT_EQ(d.vis_alarm, 2);
    EXPECT_EQ(d.vis_alarm_text, "Visibility alarm 2");
    EXPECT_EQ(d.visibility_1min, 900);
    EXPECT_EQ(d.visibility_10min, 1000);
    // The handler adds one entry per connection, so a single entry also shows that the poll was
    // not repeated.
    EXPECT_EQ(received.items(), std::vector<std::string>{std::string("\r\x05"
                                                                     "PW A1 0\r")});

    TcpTransport refused;
    aim(refused, testing::refused_port());
    EXPECT_FALSE(visibility_read_data(refused, "A1").data.ok);
}

}  // namespace
}  // namespace st
