// The ISpin link's and test's waits, measured: the answer deadline checked
// after each poll wait, the connect time-out, the pauses between tries.
// Bounds are the mandated times with margins; these tests run serially.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "checks.h"
#include "fake_peer.h"
#include "ispin_exchange.h"
#include "ispin_wire.h"
#include "test_support.h"

namespace st {
namespace {

using ispin_exchange::OneRequest;
using ispin_exchange::run_one;
using testing::ms_since;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

TEST(IspinTiming, AnswerDeadlineIsCheckedAfterEachPollWait) {
    struct Row {
        const char* name;
        IspinComSettings settings;
        int header_after_ms;  // -1: never
        int rest_after_ms;    // after the header
        bool result;
        long long min_ms, max_ms;
    };
    const Row rows[] = {
        {"answer well inside the deadline", {1, 400, 100}, 50, 0, true, 40, 390},
        {"answer after the deadline", {1, 400, 100}, 700, 0, false, 400, 650},
        {"begun in time, complete after the deadline", {1, 400, 100}, 50, 650, false, 400, 650},
        // a wait longer than the deadline is still waited out in full
        {"silence, poll longer than the deadline", {1, 100, 350}, -1, 0, false, 340, 650},
        // a poll time of 0 waits 1 ms per pass: the deadline still ends it
        {"silence, poll time 0", {1, 150, 0}, -1, 0, false, 150, 450},
        // the largest settings neither overflow nor turn into "no wait"
        {"largest settings", {1, 0xFFFFFFFF, 0xFFFFFFFF}, 50, 0, true, 40, 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const int header_after = r.header_after_ms;
        const int rest_after = r.rest_after_ms;
        // The sensor's own pace is the subject here, so the script sleeps.
        const OneRequest got = run_one(
            [header_after, rest_after](PeerConnection& p, const std::string& q, ispin_exchange::ToolReceived&) {
                if (header_after < 0) return;
                const std::string a = ispin_wire::answer_registers(q, {1});
                std::this_thread::sleep_for(std::chrono::milliseconds(header_after));
                p.write(a.substr(0, 7));
                std::this_thread::sleep_for(std::chrono::milliseconds(rest_after));
                p.write(a.substr(7));
            },
            3, 1, 1, r.settings);
        EXPECT_EQ(got.result, r.result);
        EXPECT_GE(got.took_ms, r.min_ms);
        EXPECT_LT(got.took_ms, r.max_ms);
    }
}

TEST(IspinTiming, ConnectGivesUpAfterOneSecond) {
    testing::HangingPort hanging;
    TcpClient tcp;
    tcp.Host = "127.0.0.1";
    tcp.Port = hanging.port();
    tcp.ConnectTimeout = 0;  // whatever was set before, the block read uses its own
    uint16_t last_id = 0;
    std::vector<uint16_t> dest(1);
    const auto start = Clock::now();
    EXPECT_FALSE(ispin_read_holding_registers(tcp, last_id, {1, 400, 100}, 41100, 1, dest));
    EXPECT_GE(ms_since(start), 950);
    EXPECT_LT(ms_since(start), 2000);
}

TEST(IspinTiming, PausesAreSleptWithoutTheHook) {
    testing::TestBench bench;
    bench.target(testing::refused_port());
    bench.ctx.pause_hook = nullptr;
    const auto start = Clock::now();
    EXPECT_FALSE(run_routine(5, bench.ctx));
    EXPECT_GE(ms_since(start), 4 * 250);
    EXPECT_LT(ms_since(start), 4 * 250 + 1500);
}

}  // namespace
}  // namespace st
