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

struct Wording {
    int index;
    const char* start;
    const char* end;
};
const Wording kWordings[] = {
    {0, "Start light sensor test", "End light sensor test"},
    {1, "Start precipitation monitor test", "End precipitation monitor test"},
    {2, "Start hygro-thermo transmitter test", "End hygro-thermo transmitter test"},
    {3, "Start climate sensor test", "End climate sensor test"},
    {4, "Start visibility sensor test", "End visibility sensor test"},
    {5, "Start ISpin sensor test", "End ISpin sensor test"},
    {6, "Start converter test", "End converter test"},
};

TEST(TestFrame, EveryRoutineRejectsABadIpBeforeTouchingTheNetwork) {
    for (const auto& w : kWordings) {
        TestBench bench;
        std::vector<TrafficEvent::Kind> traffic;
        bench.transport.set_traffic_observer([&](const TrafficEvent& e) { traffic.push_back(e.kind); });
        bench.log.lines = {"previous report"};
        bench.ctx.ip_text = "1.2.3";
        EXPECT_FALSE(run_routine(w.index, bench.ctx));
        EXPECT_EQ(bench.log.lines, (V{w.start, "Error: Incorrect IP address", w.end})) << w.index;
        EXPECT_EQ(bench.log.clears, 1) << w.index;
        EXPECT_TRUE(traffic.empty()) << w.index;
        EXPECT_TRUE(bench.pauses.empty()) << w.index;
    }
}

TEST(TestFrame, EveryRoutineRejectsABadPort) {
    for (const auto& w : kWordings) {
        for (const char* port : {"0", "65536", "80 ", ""}) {
            TestBench bench;
            bench.ctx.port_text = port;
            EXPECT_FALSE(run_routine(w.index, bench.ctx));
            EXPECT_EQ(bench.log.lines, (V{w.start, "Error: Port error", w.end})) << w.index << " '" << port << "'";
        }
    }
}

TEST(TestFrame, AimsTheTransportAtTheEntries) {
    TestBench bench;
    bench.ctx.ip_text = "1.2.3.0";  // red in the window, yet accepted by the test
    bench.ctx.port_text = "$50";
    ASSERT_TRUE(begin_test(bench.ctx, *routine_info(0)));
    EXPECT_EQ(bench.transport.target().host, "1.2.3.0");
    EXPECT_EQ(bench.transport.target().port, 80);
    EXPECT_EQ(bench.log.lines, V{"Start light sensor test"});
}

TEST(TestFrame, TriesPauseAfterEveryFailureIncludingTheLast) {
    TestBench bench;
    int calls = 0;
    EXPECT_FALSE(run_tries(bench.ctx, 4, 250, [&] { return ++calls < 0; }));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250, 250, 250}));

    TestBench second;
    calls = 0;
    EXPECT_TRUE(run_tries(second.ctx, 4, 1000, [&] { return ++calls == 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(second.pauses, (std::vector<int32_t>{1000}));
}

TEST(TestFrame, SharedLinesAreExact) {
    const struct {
        int index;
        const char* pass;
        const char* no_answer;
        const char* bad_answer;
    } cases[] = {
        {0, "Light sensor OK", "Error: light sensor does not respond!",
         "Error: Response by the light sensor incorrectly!"},
        {1, "Precipitation monitor OK", "Error: precipitation monitor does not respond!",
         "Error: Response by the precipitation monitor incorrectly!"},
        {2, "hygro-thermo transmitter OK", "Error: hygro-thermo transmitter does not respond!",
         "Error: Response by the hygro-thermo transmitter incorrectly!"},
        {3, "Climate sensor OK", "Error: climate sensor does not respond!",
         "Error: Response by the climate sensor incorrectly!"},
        {4, "visibility sensor OK", "Error: visibility sensor does not respond!",
         "Error: Response by the visibility sensor incorrectly!"},
        {5, "ISpin sensor OK", "Error: ISpin sensor does not respond!",
         "Error: Response by the ISpin sensor incorrectly!"},
    };
    for (const auto& c : cases) {
        const RoutineInfo& info = *routine_info(c.index);
        EXPECT_STREQ(info.pass_line, c.pass);
        EXPECT_STREQ(info.no_answer_line, c.no_answer);
        EXPECT_STREQ(info.bad_answer_line, c.bad_answer);
    }
    EXPECT_STREQ(routine_info(6)->pass_line, "Converter detected");
    EXPECT_EQ(routine_info(7), nullptr);
    EXPECT_EQ(routine_info(-1), nullptr);
}

TEST(Runner, SelectorTextsAndUnknownIndexes) {
    EXPECT_EQ(selector_index("light sensor"), 0);
    EXPECT_EQ(selector_index("Converter test"), 6);
    EXPECT_EQ(selector_index("converter test"), -1);
    EXPECT_EQ(selector_index(""), -1);
    EXPECT_STREQ(default_port_for_index(5), "10502");
    EXPECT_STREQ(default_port_for_index(0), "9000");

    TestBench bench;
    EXPECT_FALSE(run_routine(7, bench.ctx));
    EXPECT_FALSE(run_routine(-1, bench.ctx));
    EXPECT_TRUE(bench.log.lines.empty());
    EXPECT_EQ(bench.log.clears, 0);
}

}  // namespace
}  // namespace st
