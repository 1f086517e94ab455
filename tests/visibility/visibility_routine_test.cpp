// The visibility sensor test end to end against the simulated sensor, in
// both editions: the report lines, the verdict, the cycles with their
// pauses and the commands the sensor received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "common/cancel.h"
#include "common/visible_text.h"
#include "concurrent.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::joined;
using testing::SimBench;

const std::string kPoll = std::string(
    "\r\x05"
    "PW A1 0\r");
const std::string kStatusQuery = "OPEN A1\rSTA\rCLOSE\r";
const std::string kSignalOnward =
    "SIGNAL     0.02 OFFSET   140.08 DRIFT    -0.03\r\n"
    "REC. BACKSCATTER   1389 CHANGE        0\r\n"
    "TR. BACKSCATTER    -1.2 CHANGE      0.0\r\n"
    "LEDI   3.2 AMBL   -0.2\r\n"
    "VBB  12.5 P12  11.6 M12 -11.7\r\n"
    "TS   24.2 TB   26.2\r\n"
    "TDRD  856 DRD   883 DRY  875.7\r\n"
    "BL   81 TEMP   25.00\r\n"
    "HOOD HEATERS OFF\r\n";

std::vector<std::string> detail_block(const std::string& hardware_part, const std::string& vis_message,
                                      const std::string& hardware_message) {
    return {"",
            "detailed information",
            "Serial number: H3450012",
            "Software version: 1.08 ",
            "Status message: " + kSignalOnward + "HARDWARE : " + hardware_part + "\r\n",
            " ",
            "Visibility 1min: 12500m",
            "Visibility 10min: 13100m",
            "Visibility message: " + vis_message,
            "Hardware message: " + hardware_message};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(VisibilitySensorTest, ReportsEachScenarioOfTheSensor) {
    struct Row {
        const char* scenario;
        bool extended;
        bool result;
        std::vector<std::string> lines;
        std::vector<int32_t> pauses;
        std::string received;  // every command the sensor got, in order
    };
    const std::string start = "Start visibility sensor test";
    const std::string end = "End visibility sensor test";
    const std::vector<Row> rows = {
        {"healthy",
         false,
         true,
         {start, "OK\r\n", "Communication OK", "SN: H3450012", "visibility sensor OK", end},
         {1000},
         kPoll + kStatusQuery},
        {"healthy",
         true,
         true,
         std::vector<std::string>{start, "OK\r\n", "Communication OK", "SN: H3450012", "visibility sensor OK", end} +
             detail_block("OK", "No visibility alarm", "No hardware alarm"),
         {1000},
         kPoll + kStatusQuery},
        {"visibility-alarm-2",
         false,
         false,
         {start, "OK\r\n", "Communication OK", "SN: H3450012", "Visibility message: Visibility alarm 2", end},
         {1000},
         kPoll + kStatusQuery},
        // a failed verdict still shows the detailed block
        {"unknown-hardware-code",
         true,
         false,
         std::vector<std::string>{start, "OK\r\n", "Communication OK", "SN: H3450012", "Hardware message: ", end} +
             detail_block("OK", "No visibility alarm", ""),
         {1000},
         kPoll + kStatusQuery},
        {"hardware-error",
         false,
         false,
         {start, "TRANSMITTER ERROR\r\n", "Communication OK", "SN: H3450012", "Hardware message: Hardware error",
          "visibility sensor not OK", end},
         {1000},
         kPoll + kStatusQuery},
        {"incomplete-report",
         true,
         false,
         {start, "OK\r\n", "Error: Response by the visibility sensor incorrectly!", end},
         {1000},
         kPoll + kStatusQuery},
        // the line never opens: no STA, but CLOSE each time; the answer to
        // OPEN holds no status report, so the status query repeats in the
        // remaining cycles and the sensor counts as silent
        {"no-opened",
         true,
         false,
         {start, "Error: visibility sensor does not respond!", end},
         {1000, 1000, 1000, 1000},
         kPoll + times("OPEN A1\rCLOSE\r", 3)},
        // the data message comes only in the fourth cycle: no status query
        {"warming-up",
         false,
         false,
         {start, "Error: visibility sensor does not respond!", end},
         {1000, 1000, 1000, 1000},
         times(kPoll, 4)},
        // answers after more than two seconds are lost: the full time-out case
        {"late-answer",
         true,
         false,
         {start, "Error: visibility sensor does not respond!", end},
         {1000, 1000, 1000, 1000},
         times(kPoll, 4)},
    };

    struct Outcome {
        bool result;
        std::vector<std::string> lines;
        std::vector<int32_t> pauses;
        std::string received;
        int log_clears;
    };
    const auto outcomes = testing::run_concurrently(rows.size(), [&](size_t i) {
        SimBench bench;
        bench.server.set_scenario("visibility", rows[i].scenario);
        bench.ctx.extended = rows[i].extended;
        Outcome o;
        o.result = run_routine(Kind::VisibilitySensor, bench.ctx);
        o.lines = bench.log.lines;
        o.pauses = bench.pauses;
        o.received = bench.server.received("visibility");
        o.log_clears = bench.log.clears;
        return o;
    });

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(std::string(r.scenario) + (r.extended ? ", extended edition" : ", standard edition"));
        EXPECT_EQ(o.result, r.result);
        EXPECT_EQ(joined(o.lines), joined(r.lines));
        EXPECT_EQ(o.pauses, r.pauses);
        EXPECT_EQ(o.received, r.received);
        EXPECT_EQ(o.log_clears, 1);
    }
}

TEST(VisibilitySensorTest, UnreachableSensorIsPolledFourTimes) {
    testing::TestBench bench;
    bench.target(testing::refused_port());
    bench.ctx.extended = true;
    EXPECT_FALSE(run_routine(Kind::VisibilitySensor, bench.ctx));
    EXPECT_EQ(joined(bench.log.lines),
              joined({"Start visibility sensor test", "Error: visibility sensor does not respond!",
                      "End visibility sensor test"}));
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{1000, 1000, 1000, 1000}));
    // one connection attempt per poll, at the port entered
    EXPECT_EQ(bench.transport.opens(), 4);
    EXPECT_EQ(bench.transport.target().port, std::stoi(bench.ctx.port_text));
}

TEST(VisibilitySensorTest, InputErrorsEndTheTestWithoutTouchingTheSensor) {
    struct Row {
        const char* ip;
        const char* port;  // nullptr: the simulator's port
        const char* error;
    };
    const std::vector<Row> rows = {
        {"1.2.3", nullptr, "Error: Incorrect IP address"},
        {"127.0.0.1", "0", "Error: Port error"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ip) + " / " + (r.port ? r.port : "simulator"));
        SimBench bench;
        bench.ctx.ip_text = r.ip;
        if (r.port) bench.ctx.port_text = r.port;
        bench.ctx.extended = true;
        EXPECT_FALSE(run_routine(Kind::VisibilitySensor, bench.ctx));
        EXPECT_EQ(joined(bench.log.lines),
                  joined({"Start visibility sensor test", r.error, "End visibility sensor test"}));
        EXPECT_TRUE(bench.pauses.empty());
        EXPECT_EQ(bench.server.connections("visibility"), 0);
    }
}

// A stopped check leaves the sensor as it found it. Stopped at each change
// of phase of a healthy check (from the on-progress call, so at a known
// point), the next check of the same sensor passes: a stop between "OPEN"
// and "CLOSE" must not leave the operator line open, which would keep the
// sensor from answering polls.
TEST(VisibilitySensorTest, ACheckStoppedAtAnyPhaseLeavesTheSensorAnsweringPolls) {
    size_t changes = 0;
    {
        SimBench bench;
        Phase last = Phase::Finished;
        bench.ctx.on_progress = [&](const Progress& p) {
            if (p.phase != last && p.phase != Phase::Finished) ++changes;
            last = p.phase;
        };
        ASSERT_TRUE(run_routine(Kind::VisibilitySensor, bench.ctx));
    }
    ASSERT_GE(changes, 10u);

    struct Outcome {
        Verdict cancelled;
        bool next_passed;
        std::string received;
    };
    const auto outcomes = testing::run_concurrently(changes, [&](size_t stop_at) {
        SimBench bench;
        Cancellation cancel;
        bench.ctx.cancellation = &cancel;
        size_t seen = 0;
        Phase last = Phase::Finished;
        bench.ctx.on_progress = [&](const Progress& p) {
            if (p.phase != last && p.phase != Phase::Finished && seen++ == stop_at) cancel.request();
            last = p.phase;
        };
        Outcome o;
        o.cancelled = run_check(Kind::VisibilitySensor, bench.ctx).verdict;
        testing::TestBench next;
        next.target(bench.port);
        o.next_passed = run_routine(Kind::VisibilitySensor, next.ctx);
        o.received = bench.server.received("visibility");
        return o;
    });
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE("stopped at phase change " + std::to_string(i) + ", the sensor received " +
                     visible_text(outcomes[i].received));
        EXPECT_EQ(outcomes[i].cancelled, Verdict::Cancelled);
        EXPECT_TRUE(outcomes[i].next_passed);
    }
}

}  // namespace
}  // namespace st

namespace st {
namespace {

// "At most … left" is an upper bound every time it is reported: the
// check, its pauses included, never runs past it. A sensor that never
// confirms the operator line keeps the test cycling to the end.
TEST(VisibilityProgressTiming, TimeLeftIncludesEveryPauseToCome) {
    SimBench bench;
    bench.server.set_scenario("visibility", "no-opened");
    bench.sleep_pauses = true;
    std::vector<Progress::Clock::time_point> latest_ends;
    bench.ctx.on_progress = [&](const Progress& p) {
        if (p.phase != Phase::Finished) latest_ends.push_back(p.latest_end);
    };
    EXPECT_FALSE(run_routine(Kind::VisibilitySensor, bench.ctx));
    const auto ended = Progress::Clock::now();
    ASSERT_FALSE(latest_ends.empty());
    for (size_t i = 0; i < latest_ends.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_GE(latest_ends[i] + std::chrono::milliseconds(testing::kClockSlackMs), ended);
    }
}

}  // namespace
}  // namespace st
