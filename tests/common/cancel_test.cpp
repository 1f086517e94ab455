// Stopping a running test: every kind, at every wait a silent device can
// hold it in, ends within 100 ms with "Test cancelled" and its end line.
// Also the progress a retrying test reports.
#include "common/cancel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "checks.h"
#include "common/tools.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using testing::TestBench;

// The mandated reaction time, and room for a loaded machine or a sanitizer
// build between the request and the routine's return.
constexpr long long kCancelMs = 100;
constexpr long long kMarginMs = 400;

// Runs one check on its own thread and tells when it reached a phase.
class RunningCheck {
public:
    RunningCheck(TestBench& bench, Kind kind, Phase until) : bench_(bench) {
        bench.ctx.cancellation = &cancel_;
        bench.ctx.on_progress = [this, until](const Progress& p) {
            std::lock_guard lock(mutex_);
            phases_.push_back(p.phase);
            if (p.phase == until) reached_ = true;
            cv_.notify_all();
        };
        thread_ = std::thread([this, kind] {
            verdict_ = run_check(kind, bench_.ctx).verdict;
            std::lock_guard lock(mutex_);
            done_ = true;
            cv_.notify_all();
        });
    }
    ~RunningCheck() {
        cancel_.request();
        if (thread_.joinable()) thread_.join();
    }

    bool wait_reached(int timeout_ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return reached_ || done_; }) &&
               reached_;
    }
    // Cancels and returns the milliseconds until the routine returned.
    long long cancel_and_time() {
        const auto start = std::chrono::steady_clock::now();
        cancel_.request();
        thread_.join();
        return testing::ms_since(start);
    }
    Verdict verdict() const { return verdict_; }
    std::vector<Phase> phases() {
        std::lock_guard lock(mutex_);
        return phases_;
    }

private:
    TestBench& bench_;
    Cancellation cancel_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Phase> phases_;
    bool reached_ = false;
    bool done_ = false;
    Verdict verdict_ = Verdict::Pass;
    std::thread thread_;
};

enum class Hold { Connect, Answer, HangUp, Pause };
const char* hold_name(Hold h) {
    switch (h) {
        case Hold::Connect: return "connect";
        case Hold::Answer: return "answer";
        case Hold::HangUp: return "hang-up";
        case Hold::Pause: return "pause";
    }
    return "?";
}

TEST(CancellationTiming, EveryKindStopsAtEveryWaitASilentDeviceHoldsItIn) {
    // a device that accepts, reads and never answers
    FakePeer silent([](PeerConnection& c) { c.wait_closed(120000); });
    // a device that takes the request and hangs up (the links sit out their
    // answer time-outs then)
    FakePeer hanging_up([](PeerConnection& c) {
        c.read_for(50);
        c.close();
    });
    testing::HangingPort hanging;
    const uint16_t refused = testing::refused_port();

    for (const Kind kind : kKinds) {
        if (kind == Kind::ConverterTest) continue;
        for (Hold hold : {Hold::Connect, Hold::Answer, Hold::HangUp, Hold::Pause}) {
            SCOPED_TRACE(std::string(routine_info(kind).selector_entry) + " held at " + hold_name(hold));
            TestBench bench;
            bench.sleep_pauses = true;
            const Phase phase = hold == Hold::Connect ? Phase::Connecting
                                : hold == Hold::Pause ? Phase::Pausing
                                                      : Phase::Waiting;
            bench.target(hold == Hold::Connect  ? hanging.port()
                         : hold == Hold::Answer ? silent.port()
                         : hold == Hold::HangUp ? hanging_up.port()
                                                : refused);
            RunningCheck run(bench, kind, phase);
            ASSERT_TRUE(run.wait_reached(30000));
            // let the routine settle into the wait it reported (for a device
            // that hangs up: past the hang-up)
            wait_ms(hold == Hold::HangUp ? 150 : 20);
            const long long took = run.cancel_and_time();
            EXPECT_LE(took, kCancelMs + kMarginMs);
            EXPECT_EQ(run.verdict(), Verdict::Cancelled);
            ASSERT_GE(bench.log.lines.size(), 3u);
            const auto n = bench.log.lines.size();
            EXPECT_EQ(bench.log.lines[0], start_line(routine_info(kind)));
            EXPECT_EQ(bench.log.lines[n - 2], "Test cancelled");
            EXPECT_EQ(bench.log.lines[n - 1], end_line(routine_info(kind)));
            EXPECT_EQ(run.phases().back(), Phase::Finished);
        }
    }
}

TEST(Cancellation, ACheckCancelledBeforeItStartsWritesItsStartAndEnd) {
    TestBench bench;
    Cancellation cancel;
    cancel.request();
    bench.ctx.cancellation = &cancel;
    bench.target(testing::refused_port());
    EXPECT_EQ(run_check(Kind::PrecipitationMonitor, bench.ctx).verdict, Verdict::Cancelled);
    EXPECT_EQ(bench.log.lines, (std::vector<std::string>{"Start precipitation monitor test", "Test cancelled",
                                                         "End precipitation monitor test"}));
    EXPECT_FALSE(run_routine(Kind::PrecipitationMonitor, bench.ctx));
}

TEST(Progress, ARetryingDeviceReportsEachTryItsPhasesAndTheLatestEnd) {
    // the hygro-thermo transmitter on a port that refuses: four tries, each
    // connecting, then pausing
    TestBench bench;
    bench.target(testing::refused_port());
    std::vector<Progress> seen;
    bench.ctx.on_progress = [&](const Progress& p) { seen.push_back(p); };
    const auto before = Progress::Clock::now();
    EXPECT_EQ(run_check(Kind::HygroThermoTransmitter, bench.ctx).verdict, Verdict::Fail);

    std::vector<std::string> steps;
    for (const auto& p : seen) {
        steps.push_back(std::string(phase_text(p.phase)) +
                        (p.tries > 0 ? " " + std::to_string(p.try_number) + "/" + std::to_string(p.tries) : ""));
    }
    // a new try is announced in the phase the one before left off
    const std::vector<std::string> expected{
        "starting",
        "starting 1/4",
        "connecting 1/4",
        "pausing before the next try 1/4",
        "pausing before the next try 2/4",
        "connecting 2/4",
        "pausing before the next try 2/4",
        "pausing before the next try 3/4",
        "connecting 3/4",
        "pausing before the next try 3/4",
        "pausing before the next try 4/4",
        "connecting 4/4",
        "pausing before the next try 4/4",
        "pausing before the next try",
        "finished",
    };
    EXPECT_EQ(steps, expected) << testing::joined(steps);
    for (const auto& p : seen) {
        EXPECT_GE(p.started, before);
        EXPECT_EQ(p.latest_end - p.started,
                  std::chrono::milliseconds(routine_info(Kind::HygroThermoTransmitter).worst_case_ms));
    }
}

}  // namespace
}  // namespace st
