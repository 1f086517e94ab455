/*
 * Runs the precipitation monitor check against a simulated server or a scripted peer and compares
 * its result, log lines, pauses and connection counts with exact expectations. The bench owns the
 * context handed to the check and collects what the check logs and how long it asks to pause.
 * Fixture cases pick a scenario on the bench's own server; the link cases build a bench themselves
 * and point it at a refused port or at a FakePeer. Pauses and server counts add up over runs,
 * while the log is compared whole after each run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "fake_peer.h"
#include "sensors/precipitation/precipitation_monitor_routine.h"
#include "telegram4.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::joined;
using testing::PeerConnection;
using testing::SimBench;
using testing::Telegram4;
using testing::TestBench;
using Lines = std::vector<std::string>;

const std::string kStart = "Start precipitation monitor test";
const std::string kEnd = "End precipitation monitor test";
const std::string kNoAnswer = "Error: precipitation monitor does not respond!";
const std::string kBadAnswer = "Error: Response by the precipitation monitor incorrectly!";

struct PrecipitationRoutine : ::testing::Test {
    SimBench bench;
    // Scenario and edition stay set on the bench after the call, so both are set anew here for
    // each run.
    bool run(const std::string& scenario, bool extended) {
        bench.server.set_scenario("precipitation", scenario);
        bench.ctx.extended = extended;
        return precipitation_monitor_test(bench.ctx);
    }
};

TEST_F(PrecipitationRoutine, VerdictsBySimulatedMonitor) {
    const Lines passed = {kStart, "Communication OK", "SN: 4711", "Precipitation monitor OK", kEnd};
    // The last line, "raw", heads the answer itself, which the loop takes off the log before
    // comparing.
    const Lines details = {"", "detailed information", "1m Metar: -DZ", "1m intensity: 000.125 mm/h", "raw"};
    const struct {
        const char* scenario;
        bool result;
        Lines lines;
        int tries;
        // A pause follows each failed try, the last one included: a pass on the third try leaves
        // two, four failures leave four. The error flag comes in a valid answer, so it fails at
        // once without another try.
        std::vector<int32_t> pauses;
    } rows[] = {
        {"healthy", true, passed, 1, {}},
        {"warning-flags", true, passed, 1, {}},
        {"healthy-on-third", true, passed, 3, {1000, 1000}},
        {"error-flag",
         false,
         {kStart, "Communication OK", "SN: 4711", "Error: precipitation monitor reports error!", kEnd},
         1,
         {}},
        {"bad-checksum", false, {kStart, kBadAnswer, kEnd}, 4, {1000, 1000, 1000, 1000}},
    };
    for (const auto& row : rows) {
        // the extended edition adds its block only to a pass
        for (const bool extended : {false, true}) {
            SCOPED_TRACE(std::string(row.scenario) + (extended ? ", extended" : ""));
            // Without clearing both, the extended run would be counted on top of the plain one.
            bench.pauses.clear();
            bench.server.reset_stats();
            EXPECT_EQ(run(row.scenario, extended), row.result);
            Lines expected = row.lines;
            Lines got = bench.log.lines;
            if (extended && row.result) {
                expected.insert(expected.end(), details.begin(), details.end());
                // the raw answer closes the block; its content is checked below
                ASSERT_FALSE(got.empty());
                EXPECT_EQ(got.back().substr(0, 1), "\x02");
                got.pop_back();
            }
            EXPECT_EQ(got, expected) << joined(bench.log.lines);
            EXPECT_EQ(bench.pauses, row.pauses);
            EXPECT_EQ(bench.server.connections("precipitation"), row.tries);
        }
    }
}

TEST_F(PrecipitationRoutine, RawLineIsTheAnswerAsReceived) {
    EXPECT_TRUE(run("healthy", true));
    const std::string raw = bench.log.lines.back();
    // The length is settled first because front() and back() on an empty string are undefined.
    ASSERT_GE(raw.size(), 2212u - 2);
    EXPECT_EQ(raw.front(), '\x02');
    EXPECT_EQ(raw.back(), '\r');
    // Nine characters: the start character and the eight of "00;4711;". The literal is split
    // because a hex escape takes in the hex digits that follow it, so the zeros would otherwise
    // become part of \x02.
    EXPECT_EQ(raw.substr(0, 9),
              "\x02"
              "00;4711;");
    EXPECT_EQ(bench.server.received("precipitation"), "00TR00004\r");
}

TEST_F(PrecipitationRoutine, TalksToTheEnteredAddressAndCountsItsTries) {
    bench.server.set_scenario("precipitation", "healthy-on-third");
    // Goes through run_check, whose outcome also carries the tries: two failed ones and the third
    // that passes.
    const Outcome outcome = run_check(Kind::PrecipitationMonitor, bench.ctx);
    EXPECT_EQ(outcome.verdict, Verdict::Pass);
    EXPECT_EQ(bench.transport.target().host, "127.0.0.1");
    EXPECT_EQ(bench.transport.target().port, bench.port);
    EXPECT_EQ(outcome.tries, 3) << "the connection attempts a monitoring system is shown";
}

TEST_F(PrecipitationRoutine, InputErrorsEndTheTestWithoutConnecting) {
    // A null ip or port leaves the valid value set by bench.target, so each row has one wrong
    // input.
    const struct {
        const char* ip;
        const char* port;
        const char* line;
    } rows[] = {{"1.2.3", nullptr, "Error: Incorrect IP address"},
                {"127.0.0.01", nullptr, "Error: Incorrect IP address"},
                {nullptr, "0", "Error: Port error"},
                {nullptr, "80a", "Error: Port error"}};
    for (const auto& row : rows) {
        // Sets address and port back to valid ones; otherwise the bad IP of the second row would
        // still be there when the port rows run.
        bench.target(bench.port);
        if (row.ip) bench.ctx.ip_text = row.ip;
        if (row.port) bench.ctx.port_text = row.port;
        EXPECT_FALSE(precipitation_monitor_test(bench.ctx));
        EXPECT_EQ(bench.log.lines, (Lines{kStart, row.line, kEnd}));
    }
    // Counted once over all four rows, so a connection made by a single one would show.
    EXPECT_EQ(bench.server.connections("precipitation"), 0);
    EXPECT_TRUE(bench.pauses.empty());
}

TEST(PrecipitationRoutineLink, UnreachableMonitorIsTriedFourTimesWithPauses) {
    TestBench bench;
    bench.target(testing::refused_port());
    // The extended edition is on, yet the log must hold no details block, as the check fails.
    bench.ctx.extended = true;
    EXPECT_FALSE(precipitation_monitor_test(bench.ctx));
    EXPECT_EQ(bench.log.lines, (Lines{kStart, kNoAnswer, kEnd}));
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{1000, 1000, 1000, 1000}));
}

TEST(PrecipitationRoutineLink, OnlyTheLastTryIsJudged) {
    // tries 1-3 get one kind of failure, try 4 the other: the verdict names
    // the fourth
    const std::string bad = Telegram4{.checksum_delta = 1}.bytes();
    const struct {
        const char* name;
        std::string early;
        std::string last;
        std::string line;
    } rows[] = {
        {"wrong telegram, then no line", bad, "\r", kNoAnswer},
        {"no line, then wrong telegram", "\r", bad, kBadAnswer},
    };
    for (const auto& row : rows) {
        FakePeer peer([&](PeerConnection& c) {
            c.read_until('\r');
            // The index starts at 0: connections 0 to 2 are tries 1 to 3, connection 3 is the last
            // try.
            c.write(c.index() < 3 ? row.early : row.last);
        });
        TestBench bench;
        bench.target(peer.port());
        EXPECT_FALSE(precipitation_monitor_test(bench.ctx)) << row.name;
        EXPECT_EQ(bench.log.lines, (Lines{kStart, row.line, kEnd})) << row.name;
        EXPECT_EQ(peer.connections(), 4) << row.name;
    }
}

TEST(PrecipitationRoutineLink, TelegramWithNoiseAroundItPasses) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        c.write("noise" + Telegram4{}.bytes());
    });
    TestBench bench;
    bench.target(peer.port());
    bench.ctx.extended = true;
    EXPECT_TRUE(precipitation_monitor_test(bench.ctx));
    // The raw line keeps the noise before the start character and ends at the CR; answer() leaves
    // out the LF and end character that bytes() sends after it.
    EXPECT_EQ(bench.log.lines.back(), "noise" + Telegram4{}.answer());
}

}  // namespace
}  // namespace st
