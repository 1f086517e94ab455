/*
 * Runs hygro_thermo_test end to end and judges it by what it leaves behind: its return value, the
 * log lines, the pauses between tries and the connections made. The fixture's tests talk to a
 * simulated server whose scenario is picked by name. The others use a refused port, or a scripted
 * peer where the exact answer bytes matter. Recorded pauses and server counts add up over runs, so
 * a test that loops over them clears both before each run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "fake_peer.h"
#include "rtu.h"
#include "sensors/hygro_thermo/hygro_thermo_routine.h"
#include "test_support.h"

namespace st {
namespace {

using testing::as_bytes;
using testing::FakePeer;
using testing::from_hex;
using testing::joined;
using testing::PeerConnection;
using testing::register_answer;
using testing::SimBench;
using testing::TestBench;
using testing::with_crc;
using Lines = std::vector<std::string>;

const std::string kStart = "Start hygro-thermo transmitter test";
const std::string kEnd = "End hygro-thermo transmitter test";
const std::string kNoAnswer = "Error: hygro-thermo transmitter does not respond!";
const std::string kBadAnswer = "Error: Response by the hygro-thermo transmitter incorrectly!";
// One pause follows each failed try, the fourth included, so four failures give four pauses, while
// success on the third try gives only two.
const std::vector<int32_t> kFourPauses = {500, 500, 500, 500};

struct HygroThermoRoutine : ::testing::Test {
    SimBench bench;
    bool run(const std::string& scenario, bool extended) {
        bench.server.set_scenario("hygro_thermo", scenario);
        bench.ctx.extended = extended;
        return hygro_thermo_test(bench.ctx);
    }
};

// An answer with a bad CRC or an exception counts as no answer, whereas seven registers in a valid
// frame count as a wrong one. All three are still tried four times. A status error is a complete
// answer, so it ends the test after one try.
TEST_F(HygroThermoRoutine, VerdictsBySimulatedTransmitter) {
    const Lines passed = {kStart, "Communication OK", "SN: 123456", "hygro-thermo transmitter OK", kEnd};
    const struct {
        const char* scenario;
        bool result;
        Lines lines;
        int tries;
        std::vector<int32_t> pauses;
    } rows[] = {
        {"healthy", true, passed, 1, {}},
        {"healthy-on-third", true, passed, 3, {500, 500}},
        {"status-error",
         false,
         {kStart, "Communication OK", "SN: 123456", "Error: hygro-thermo transmitter reports error!", kEnd},
         1,
         {}},
        {"exception", false, {kStart, kNoAnswer, kEnd}, 4, kFourPauses},
        {"bad-crc", false, {kStart, kNoAnswer, kEnd}, 4, kFourPauses},
        {"short-7-registers", false, {kStart, kBadAnswer, kEnd}, 4, kFourPauses},
    };
    for (const auto& row : rows) {
        // the extended edition adds its lines only to a pass
        for (const bool extended : {false, true}) {
            SCOPED_TRACE(std::string(row.scenario) + (extended ? ", extended" : ""));
            bench.pauses.clear();
            bench.server.reset_stats();
            EXPECT_EQ(run(row.scenario, extended), row.result);
            Lines expected = row.lines;
            if (extended && row.result) {
                // These lines come after kEnd, since they are appended to the whole list of a
                // pass. The temperature is the single nearest to 21.3, shown with 15 significant
                // digits and a decimal comma.
                expected.insert(expected.end(),
                                {"", "detailed information", "temperature: 21,2999992370605", "humidity: 50"});
            }
            // The log is not cleared in this loop, so equality also demands that a run starts with
            // an empty one.
            EXPECT_EQ(bench.log.lines, expected) << joined(bench.log.lines);
            EXPECT_EQ(bench.pauses, row.pauses);
            EXPECT_EQ(bench.server.connections("hygro_thermo"), row.tries);
        }
    }
}

TEST_F(HygroThermoRoutine, AsksAddressOneForEightRegistersAndCountsItsTries) {
    bench.server.set_scenario("hygro_thermo", "healthy-on-third");
    const Outcome outcome = run_check(Kind::HygroThermoTransmitter, bench.ctx);
    EXPECT_EQ(outcome.verdict, Verdict::Pass);
    const std::string request = as_bytes(from_hex("01 04 00 00 00 08 F1 CC"));
    // The server's record runs on over the connections: the same eight bytes three times show that
    // a retry sends the request unchanged.
    EXPECT_EQ(bench.server.received("hygro_thermo"), request + request + request);
    EXPECT_EQ(bench.transport.target().port, bench.port);
    EXPECT_EQ(outcome.tries, 3) << "the connection attempts a monitoring system is shown";
}

TEST_F(HygroThermoRoutine, InputErrorsEndTheTestWithoutConnecting) {
    const struct {
        const char* ip;
        const char* port;
        const char* line;
    } rows[] = {{"1.2.3", nullptr, "Error: Incorrect IP address"}, {nullptr, "65536", "Error: Port error"}};
    for (const auto& row : rows) {
        // Sets a good target again, so that the bad IP of the first row does not carry over and
        // the second fails on its port alone. 65536 is one above the largest TCP port.
        bench.target(bench.port);
        if (row.ip) bench.ctx.ip_text = row.ip;
        if (row.port) bench.ctx.port_text = row.port;
        EXPECT_FALSE(hygro_thermo_test(bench.ctx));
        EXPECT_EQ(bench.log.lines, (Lines{kStart, row.line, kEnd}));
    }
    // Checked after the loop, so the zero covers both rows.
    EXPECT_EQ(bench.server.connections("hygro_thermo"), 0);
    EXPECT_TRUE(bench.pauses.empty());
}

TEST(HygroThermoRoutineLink, UnreachableTransmitterIsTriedFourTimesWithPauses) {
    TestBench bench;
    bench.target(testing::refused_port());
    bench.ctx.extended = true;
    EXPECT_FALSE(hygro_thermo_test(bench.ctx));
    EXPECT_EQ(bench.log.lines, (Lines{kStart, kNoAnswer, kEnd}));
    EXPECT_EQ(bench.pauses, kFourPauses);
}

// Both rows mix the same two kinds of failure in opposite order; if an earlier try decided the
// line, or the worse of the two did, one row would fail.
TEST(HygroThermoRoutineLink, OnlyTheLastTryIsJudged) {
    const auto seven = register_answer({1, 2, 3, 4, 5, 6, 7});
    const auto exception = with_crc(from_hex("01 84 04"));
    const struct {
        const char* name;
        std::vector<uint8_t> early;
        std::vector<uint8_t> last;
        std::string line;
    } rows[] = {
        {"seven registers, then an exception", seven, exception, kNoAnswer},
        {"exceptions, then seven registers", exception, seven, kBadAnswer},
    };
    for (const auto& row : rows) {
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            // Index 0 to 2 gets the early answer, index 3 the last one, which matches the four
            // connections expected below.
            c.write(as_bytes(c.index() < 3 ? row.early : row.last));
            c.wait_closed();
        });
        TestBench bench;
        bench.target(peer.port());
        EXPECT_FALSE(hygro_thermo_test(bench.ctx)) << row.name;
        EXPECT_EQ(bench.log.lines, (Lines{kStart, row.line, kEnd})) << row.name;
        EXPECT_EQ(peer.connections(), 4) << row.name;
    }
}

TEST(HygroThermoRoutineLink, StatusWordsDecideTheVerdict) {
    const struct {
        uint16_t temperature_status;
        uint16_t humidity_status;
        bool result;
    } rows[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}, {0x8000, 0x8000, false}};
    for (const auto& row : rows) {
        // Low word first: 0 and 0x41A0 make 0x41A00000, which is 20.0; 0 and 0x4234 make
        // 0x42340000, which is 45.0; 42 and 0 make serial number 42.
        const auto answer = register_answer({0, 0x41A0, row.temperature_status, 0, 0x4234, row.humidity_status, 42, 0});
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.write(as_bytes(answer));
            c.wait_closed();
        });
        TestBench bench;
        bench.target(peer.port());
        bench.ctx.extended = true;
        EXPECT_EQ(hygro_thermo_test(bench.ctx), row.result);
        Lines expected = {kStart, "Communication OK", "SN: 42"};
        if (row.result) {
            expected.insert(expected.end(), {"hygro-thermo transmitter OK", kEnd, "", "detailed information",
                                             "temperature: 20", "humidity: 45"});
        } else {
            expected.insert(expected.end(), {"Error: hygro-thermo transmitter reports error!", kEnd});
        }
        EXPECT_EQ(bench.log.lines, expected) << joined(bench.log.lines);
    }
}

}  // namespace
}  // namespace st
