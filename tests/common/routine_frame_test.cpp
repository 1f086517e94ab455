// The frame every routine shares: start line, input checks and their lines,
// client set-up, tries and pauses, and the runner's guard.
#include "common/routine_frame.h"

#include <gtest/gtest.h>

#include "checks.h"
#include "common/errors.h"
#include "test_support.h"

namespace st {
namespace {

using testing::TestBench;
using V = std::vector<std::string>;

// The first and last log lines of a routine; a run refused for its entries must still write both,
// with the error between them.
struct Wording {
    Kind kind;
    const char* start;
    const char* end;
};
const Wording kWordings[] = {
    {Kind::LightSensor, "Start light sensor test", "End light sensor test"},
    {Kind::PrecipitationMonitor, "Start precipitation monitor test", "End precipitation monitor test"},
    {Kind::HygroThermoTransmitter, "Start hygro-thermo transmitter test", "End hygro-thermo transmitter test"},
    {Kind::ClimateSensor, "Start climate sensor test", "End climate sensor test"},
    {Kind::VisibilitySensor, "Start visibility sensor test", "End visibility sensor test"},
    {Kind::ISpinSensor, "Start ISpin sensor test", "End ISpin sensor test"},
    {Kind::ConverterTest, "Start converter test", "End converter test"},
};

TEST(TestFrame, EveryRoutineRejectsABadIpBeforeTouchingTheNetwork) {
    for (const auto& w : kWordings) {
        // A fresh bench for each routine keeps the counts of clears and pauses from adding up over
        // the loop.
        TestBench bench;
        std::vector<TrafficEvent::Kind> traffic;
        bench.transport.set_traffic_observer([&](const TrafficEvent& e) { traffic.push_back(e.kind); });
        // A line left from an earlier run must be gone afterwards. The exact comparison below
        // would fail with it still there, and the count of clears shows that the log was emptied
        // once, not again before the end line.
        bench.log.lines = {"previous report"};
        bench.ctx.ip_text = "1.2.3";
        EXPECT_FALSE(run_routine(w.kind, bench.ctx));
        EXPECT_EQ(bench.log.lines, (V{w.start, "Error: Incorrect IP address", w.end})) << index_of(w.kind);
        EXPECT_EQ(bench.log.clears, 1) << index_of(w.kind);
        EXPECT_TRUE(traffic.empty()) << index_of(w.kind);
        EXPECT_TRUE(bench.pauses.empty()) << index_of(w.kind);
    }
}

// Only the port is changed here, so the bench's own IP address has to pass its check for the port
// error to be reached. The values sit just outside the range 1 to 65535, or are no number: a
// trailing blank already spoils \"80 \".
TEST(TestFrame, EveryRoutineRejectsABadPort) {
    for (const auto& w : kWordings) {
        for (const char* port : {"0", "65536", "80 ", ""}) {
            TestBench bench;
            bench.ctx.port_text = port;
            EXPECT_FALSE(run_routine(w.kind, bench.ctx));
            EXPECT_EQ(bench.log.lines, (V{w.start, "Error: Port error", w.end}))
                << index_of(w.kind) << " '" << port << "'";
        }
    }
}

TEST(TestFrame, AimsTheTransportAtTheEntries) {
    TestBench bench;
    bench.ctx.ip_text = "1.2.3.0";  // red in the window, yet accepted by the test
    bench.ctx.port_text = "$50";
    // begin_test() is called without the runner, so the log holds the start line alone; the end
    // line is not its work. The port entry goes through the integer reader's hexadecimal notation,
    // $50 being 5 * 16 = 80.
    ASSERT_TRUE(begin_test(bench.ctx, routine_info(Kind::LightSensor)));
    EXPECT_EQ(bench.transport.target().host, "1.2.3.0");
    EXPECT_EQ(bench.transport.target().port, 80);
    EXPECT_EQ(bench.log.lines, V{"Start light sensor test"});
}

TEST(TestFrame, TriesPauseAfterEveryFailureIncludingTheLast) {
    TestBench bench;
    int calls = 0;
    // The counter only rises from 0, so this try never succeeds and all four are used up. Four
    // failures give four pauses, the last one with no try after it.
    EXPECT_FALSE(run_tries(bench.ctx, 4, 250, [&] { return ++calls < 0; }));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250, 250, 250}));

    TestBench second;
    // Both lambdas share this counter. Left at 4, it would go on to 5 and the comparison with 2
    // could not succeed.
    calls = 0;
    // The first try fails and is followed by a pause; the second succeeds and returns at once,
    // which leaves a single pause of 1000.
    EXPECT_TRUE(run_tries(second.ctx, 4, 1000, [&] { return ++calls == 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(second.pauses, (std::vector<int32_t>{1000}));
}

// Compared letter by letter because the wording is not uniform: the pass lines of the hygro-thermo
// transmitter and the visibility sensor begin in lower case, the other sensors' in upper case.
// Building them from one pattern would break some of them.
TEST(TestFrame, SharedLinesAreExact) {
    const struct {
        Kind kind;
        const char* pass;
        const char* no_answer;
        const char* bad_answer;
    } cases[] = {
        {Kind::LightSensor, "Light sensor OK", "Error: light sensor does not respond!",
         "Error: Response by the light sensor incorrectly!"},
        {Kind::PrecipitationMonitor, "Precipitation monitor OK", "Error: precipitation monitor does not respond!",
         "Error: Response by the precipitation monitor incorrectly!"},
        {Kind::HygroThermoTransmitter, "hygro-thermo transmitter OK",
         "Error: hygro-thermo transmitter does not respond!",
         "Error: Response by the hygro-thermo transmitter incorrectly!"},
        {Kind::ClimateSensor, "Climate sensor OK", "Error: climate sensor does not respond!",
         "Error: Response by the climate sensor incorrectly!"},
        {Kind::VisibilitySensor, "visibility sensor OK", "Error: visibility sensor does not respond!",
         "Error: Response by the visibility sensor incorrectly!"},
        {Kind::ISpinSensor, "ISpin sensor OK", "Error: ISpin sensor does not respond!",
         "Error: Response by the ISpin sensor incorrectly!"},
    };
    for (const auto& c : cases) {
        const RoutineInfo& info = routine_info(c.kind);
        EXPECT_STREQ(info.pass_line, c.pass);
        EXPECT_STREQ(info.no_answer_line, c.no_answer);
        EXPECT_STREQ(info.bad_answer_line, c.bad_answer);
    }
    // The converter test has no row in the table above; of its shared lines only the pass line is
    // checked here.
    EXPECT_STREQ(routine_info(Kind::ConverterTest).pass_line, "Converter detected");
}

// Selector texts are matched exactly, upper and lower case included, so \"Converter test\" is
// found and \"converter test\" is not. Indexes run from 0 to 6; a value on either side gives an
// empty optional, not the nearest routine.
TEST(Runner, SelectorTextsAndUnknownIndexes) {
    EXPECT_EQ(selector_kind("light sensor"), Kind::LightSensor);
    EXPECT_EQ(selector_kind("Converter test"), Kind::ConverterTest);
    EXPECT_EQ(selector_kind("converter test"), std::nullopt);
    EXPECT_EQ(selector_kind(""), std::nullopt);
    EXPECT_EQ(kind_at(6), Kind::ConverterTest);
    EXPECT_EQ(kind_at(7), std::nullopt);
    EXPECT_EQ(kind_at(-1), std::nullopt);
    EXPECT_STREQ(default_port_for(Kind::ISpinSensor), "10502");
    EXPECT_STREQ(default_port_for(Kind::LightSensor), "9000");

    TestBench bench;
    // The casts make kinds that no routine has. The runner must turn them away before it clears
    // the log or writes a start line, so an earlier report would survive such a call.
    EXPECT_FALSE(run_routine(static_cast<Kind>(7), bench.ctx));
    EXPECT_FALSE(run_routine(static_cast<Kind>(-1), bench.ctx));
    EXPECT_TRUE(bench.log.lines.empty());
    EXPECT_EQ(bench.log.clears, 0);
}

}  // namespace
}  // namespace st
