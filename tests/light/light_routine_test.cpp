// The light sensor test end to end: against the simulator's light sensor in
// both editions, and against a scripted sensor for single readings.
#include <gtest/gtest.h>

#include "checks.h"
#include "light_wire.h"
#include "sensors/light/light_sensor_routine.h"
#include "test_support.h"

namespace st {
namespace {

using testing::joined;
using testing::requests_in;
using testing::SimBench;

using Lines = std::vector<std::string>;

// What one run of the light sensor test leaves behind, copied out so that it outlives the bench.
// run_against_sim fills it by position, so the members must keep this order.
struct RoutineRun {
    bool passed;
    Lines lines;
    std::vector<std::string> requests;  // "zaAA", "baAC", ...
    std::vector<int32_t> pauses;
};

// Builds a fresh bench for each call, so that lines, requests and pauses belong to this run alone.
// The scenario has to be set before the test starts, because the simulator answers according to
// it.
RoutineRun run_against_sim(const std::string& scenario, bool extended) {
    SimBench bench;
    bench.server.set_scenario("light", scenario);
    bench.ctx.extended = extended;
    const bool passed = light_sensor_test(bench.ctx);
    // requests_in drops the tool's own acknowledgements and cuts each remaining frame to
    // destination, sender and identifier: a frame starting with 0 and then "zaAA#165{$}" becomes
    // "zaAA".
    return {passed, bench.log.lines, requests_in(bench.server.received("light")), bench.pauses};
}

// The block the extended edition appends for the healthy scenario: 14 lines, the first one empty.
// The time line follows from the MJD line: day 60000 is 25.02.2023 and the fraction ,5 is half a
// day, hence 12:00:00.
const Lines kDetails = {
    "",
    "detailed information",
    "sensitivity: 1,25",
    "latitude: 50",
    "longitude: 8",
    "MJD: 60000,5",
    "time: 25.02.2023;12:00:00",
    "shadow detected: FALSE",
    "measured light D1: 12,5",
    "measured light D2: 13",
    "measured light D3: 12,75",
    "measured light D4: 12,25",
    "direct light: 250",
    "temperature: 21,5",
};

// The editions differ in two ways: the extended one also sends AB between AA and AC, and it writes
// the details after the end line rather than inside the report.
TEST(LightSensorTest, HealthySensorPassesInBothEditions) {
    const Lines report = {"Start light sensor test", "Communication OK", "ID: 4711", "Light sensor OK",
                          "End light sensor test"};
    {
        SCOPED_TRACE("standard edition");
        const auto run = run_against_sim("healthy", false);
        EXPECT_TRUE(run.passed);
        EXPECT_EQ(run.lines, report) << joined(run.lines);
        // identification to all stations, then the sensor's own address
        EXPECT_EQ(run.requests, (std::vector<std::string>{"zaAA", "baAC"}));
        // The 100 is a pause between two successful requests, not after the last: two requests
        // give one pause, the three of the extended edition give two.
        EXPECT_EQ(run.pauses, (std::vector<int32_t>{100}));
    }
    {
        SCOPED_TRACE("extended edition");
        const auto run = run_against_sim("healthy", true);
        Lines expected = report;
        expected.insert(expected.end(), kDetails.begin(), kDetails.end());
        EXPECT_TRUE(run.passed);
        EXPECT_EQ(run.lines, expected) << joined(run.lines);
        EXPECT_EQ(run.requests, (std::vector<std::string>{"zaAA", "baAB", "baAC"}));
        EXPECT_EQ(run.pauses, (std::vector<int32_t>{100, 100}));
    }
}

// Checks report, verdict, retries and pauses together. In the "nak" case the link writes a refused
// request a second time within one attempt, so four attempts at AC put eight "baAC" on the wire
// but cause four pauses of 250.
TEST(LightSensorTest, VerdictsOfTheSimulatedFaults) {
    // One pause of 250 follows each of the four failed attempts, the last included. In
    // "late-answer" two failures give 250 twice, and the success then gives the usual 100.
    const std::vector<int32_t> four_failures = {250, 250, 250, 250};
    const std::vector<std::string> four_aa = {"zaAA", "zaAA", "zaAA", "zaAA"};
    const struct {
        const char* scenario;
        bool extended;
        bool passed;
        Lines tail;  // lines after "Start light sensor test"
        std::vector<std::string> requests;
        std::vector<int32_t> pauses;
    } cases[] = {
        {"gps-warning",
         false,
         true,
         {"Communication OK", "ID: 4711", "Warning: No valid GPS signal!", "Light sensor OK", "End light sensor test"},
         {"zaAA", "baAC"},
         {100}},
        // a fault ends the report before any detail, even in the extended edition
        {"sensor-error",
         true,
         false,
         {"Communication OK", "ID: 4711", "Error: light sensor reports error!", "End light sensor test"},
         {"zaAA", "baAB", "baAC"},
         {100, 100}},
        // the broadcast needs no acknowledgement, so only the addressed request meets the refusals
        {"nak",
         false,
         false,
         {"Error: light sensor does not respond!", "End light sensor test"},
         {"zaAA", "baAC", "baAC", "baAC", "baAC", "baAC", "baAC", "baAC", "baAC"},
         {100, 250, 250, 250, 250}},
        {"bad-checksum",
         false,
         false,
         {"Error: light sensor does not respond!", "End light sensor test"},
         four_aa,
         four_failures},
        {"hang-up",
         true,
         false,
         {"Error: light sensor does not respond!", "End light sensor test"},
         four_aa,
         four_failures},
        {"undecodable",
         false,
         false,
         {"Error: Response by the light sensor incorrectly!", "End light sensor test"},
         four_aa,
         four_failures},
        // answers the identification only at the third request, then goes on
        {"late-answer",
         false,
         true,
         {"Communication OK", "ID: 4711", "Light sensor OK", "End light sensor test"},
         {"zaAA", "zaAA", "zaAA", "baAC"},
         {250, 250, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto run = run_against_sim(c.scenario, c.extended);
        // The start line is the same in every case, so the table holds just what comes after it.
        Lines expected = {"Start light sensor test"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(run.passed, c.passed);
        EXPECT_EQ(run.lines, expected) << joined(run.lines);
        EXPECT_EQ(run.requests, c.requests);
        EXPECT_EQ(run.pauses, c.pauses);
    }
}

// The ports 0 and 65536 lie directly outside the valid range of 1 to 65535. The addresses fail for
// a missing fourth part and for a leading zero in the last one.
TEST(LightSensorTest, InputErrorsEndTheTestWithoutConnecting) {
    const struct {
        const char* ip;
        const char* port;
        const char* line;
    } cases[] = {
        {"1.2.3", "9000", "Error: Incorrect IP address"},
        {"127.0.0.01", "9000", "Error: Incorrect IP address"},
        {"127.0.0.1", "0", "Error: Port error"},
        {"127.0.0.1", "65536", "Error: Port error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + ":" + c.port);
        SimBench bench;
        bench.ctx.ip_text = c.ip;
        bench.ctx.port_text = c.port;
        EXPECT_FALSE(light_sensor_test(bench.ctx));
        EXPECT_EQ(bench.log.lines, (Lines{"Start light sensor test", c.line, "End light sensor test"}));
        // No connection and no pause show that the input is judged before the first attempt, so a
        // wrong entry costs no retries.
        EXPECT_EQ(bench.server.connections("light"), 0);
        EXPECT_TRUE(bench.pauses.empty());
    }
}

TEST(LightSensorTest, TalksToTheEnteredAddressOneConnectionPerRequest) {
    SimBench bench;
    const Outcome outcome = run_check(Kind::LightSensor, bench.ctx);
    EXPECT_EQ(outcome.verdict, Verdict::Pass);
    EXPECT_EQ(bench.transport.target().host, "127.0.0.1");
    EXPECT_EQ(bench.transport.target().port, bench.port);
    // The two requests of the standard edition, AA and AC, open a connection each, and tries
    // counts the same two.
    EXPECT_EQ(bench.server.connections("light"), 2);
    EXPECT_EQ(outcome.tries, 2) << "the connection attempts a monitoring system is shown";
}

// The "time: " line stays empty when the sensor's MJD is no date.
TEST(LightSensorTest, TimeLineOfTheReportedDate) {
    // The MJD text is echoed as the sensor sent it, while the time line is calculated from it:
    // 51544 is 01.01.2000 and ,75 of a day is 18 hours.
    const struct {
        const char* mjd;
        const char* mjd_line;
        const char* time_line;
    } cases[] = {
        {"60000,5", "MJD: 60000,5", "time: 25.02.2023;12:00:00"},
        {"51544,75", "MJD: 51544,75", "time: 01.01.2000;18:00:00"},
        {"99999999", "MJD: 99999999", "time: "},
        {"-1000000", "MJD: -1000000", "time: "},
        {"1E300", "MJD: 1E300", "time: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mjd);
        // Keys are request identifiers, values the content of the answer. The last two fields of
        // AB are 5 and 6, so that temperature and direct light cannot be mixed up unnoticed.
        testing::ScriptedLightSensor sensor({
            {"AA", "12;0;0;0"},
            {"AB", std::string("1;0;0;0;0;") + c.mjd + ";0;0;0;0;1;0;1;2;3;4;5;6"},
            {"AC", "0;0;0;0;0;0;0;0;0;0;0;0;0;0"},
        });
        testing::TestBench bench;
        bench.target(sensor.port());
        bench.ctx.extended = true;
        EXPECT_TRUE(light_sensor_test(bench.ctx));
        const Lines& l = bench.log.lines;
        // Five report lines come first, then the 14 detail lines, so detail number n, counted from
        // 0, is at l[5 + n]: the MJD line is number 5 and stands at l[10].
        ASSERT_EQ(l.size(), 5u + 14u) << joined(l);
        EXPECT_EQ(l[2], "ID: 12");
        EXPECT_EQ(l[10], c.mjd_line);
        EXPECT_EQ(l[11], c.time_line);
        EXPECT_EQ(l[12], "shadow detected: TRUE");
        EXPECT_EQ(l[17], "direct light: 6");
        EXPECT_EQ(l[18], "temperature: 5");
        // The sensor is stopped before its record is taken, so the list covers the whole
        // conversation.
        EXPECT_EQ(requests_in(sensor.stop_and_take_received()), (std::vector<std::string>{"zaAA", "baAB", "baAC"}));
    }
}

}  // namespace
}  // namespace st
