// The ISpin link's and test's waits, measured: the answer deadline, the
// connect time-out, the pauses between tries.
// Bounds are the mandated times with margins; these tests run serially.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "checks.h"
#include "common/tcp_transport.h"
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

TEST(IspinTiming, AnswerDeadlineEndsEveryWait) {
    struct Row {
        const char* name;
        IspinSettings settings;
        int header_after_ms;  // -1: never
        int rest_after_ms;    // after the header
        bool result;
        long long min_ms, max_ms;
    };
    const Row rows[] = {
        {"answer well inside the deadline", {1, 400}, 50, 0, true, 40, 390},
        {"answer after the deadline", {1, 400}, 700, 0, false, 400, 650},
        {"begun in time, complete after the deadline", {1, 400}, 50, 650, false, 400, 650},
        // silence costs the answer time and no wait more
        {"silence, short answer time", {1, 100}, -1, 0, false, 100 - 10, 340},
        {"silence", {1, 150}, -1, 0, false, 150 - 10, 450},
        // the largest setting neither overflows nor turns into "no wait"
        {"largest setting", {1, 0xFFFFFFFF}, 50, 0, true, 40, 1000},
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
    TcpTransport transport;
    transport.set_target({"127.0.0.1", hanging.port()});
    ModbusTcpClient client = ispin_client(transport, {1, 400});
    const auto start = Clock::now();
    EXPECT_FALSE(ispin_read_holding_registers(client, 41100, 1).ok());
    EXPECT_GE(ms_since(start), 950);
    EXPECT_LT(ms_since(start), 2000);
}

TEST(IspinTiming, PausesAreSleptWithoutTheHook) {
    testing::TestBench bench;
    bench.target(testing::refused_port());
    bench.ctx.pause_hook = nullptr;
    const auto start = Clock::now();
    EXPECT_FALSE(run_routine(Kind::ISpinSensor, bench.ctx));
    EXPECT_GE(ms_since(start), 4 * 250);
    EXPECT_LT(ms_since(start), 4 * 250 + 1500);
}

}  // namespace
}  // namespace st
