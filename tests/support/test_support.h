#pragma once
// What most tests need: a log that records, a context around it, the
// simulator on a free loopback port, a client aimed at a loopback peer, and
// timing bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "common/routine_context.h"
#include "common/tcp_transport.h"
#include "server.h"

namespace st::testing {

// `count` consecutive loopback addresses (at most 4096) from 127.R.S.1 on,
// R and S drawn at random, so tests that listen on many addresses rarely
// meet each other or anything else. Callers bind port 0 there and draw
// again when binding fails; nothing is assumed free.
struct LoopbackRange {
    std::string first;
    std::string last;
    std::vector<std::string> addresses;
};
LoopbackRange random_loopback_range(size_t count);

// Timing bounds. A wait the code mandates lasts at least its time, less
// kClockSlackMs (the loops count whole milliseconds), and at most its time
// plus a margin for a loaded or sanitizer-instrumented machine. Tests that
// check such bounds are in suites named *Timing, which CTest labels `timing`
// and runs alone (tests/CMakeLists.txt).
inline constexpr long long kClockSlackMs = 10;
inline constexpr long long kLateMarginMs = 500;
// A stopped check ends within this: the stop button's promise to the user.
// Cancellation itself takes milliseconds; the rest is room for a loaded or
// sanitizer-instrumented machine.
inline constexpr long long kStopWithinMs = 200;
// Whether `elapsed_ms` lies in [mandated - slack, mandated + margin).
::testing::AssertionResult took(long long elapsed_ms, long long mandated_ms, long long margin_ms = kLateMarginMs);

class RecordingLog : public LogSink {
public:
    void clear() override {
        lines.clear();
        ++clears;
    }
    void add(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
    int clears = 0;
};

// A context whose pauses are recorded instead of slept (set
// `sleep_pauses` to really wait).
struct TestBench {
    TestBench();
    RecordingLog log;
    TcpTransport transport;
    TestContext ctx;
    std::vector<int32_t> pauses;
    bool sleep_pauses = false;
    // Points the context at 127.0.0.1:port.
    void target(uint16_t port);
};

// The simulator on 127.0.0.1 with a free port, running for the fixture's life.
struct SimBench : TestBench {
    SimBench();
    ~SimBench();
    sim::Server server;
    uint16_t port = 0;
};

// Milliseconds since `start` on the monotonic clock.
long long ms_since(std::chrono::steady_clock::time_point start);

// Joins lines with "\n" for readable failure messages.
std::string joined(const std::vector<std::string>& lines);

// The text of a PDF file as pdftotext (poppler-utils) extracts it, table
// rows kept on their lines; throws std::runtime_error when it cannot.
// In drawing order instead with `PdfText::AsDrawn` (a cell's wrapped lines
// one after the other).
enum class PdfText { Layout, AsDrawn };
std::string pdf_text(const std::string& path, PdfText order = PdfText::Layout);

// What `promtool check metrics` (Debian's prometheus package) says of the
// exposition `text`: its exit status (0: accepted) and what it printed.
// Nothing when promtool is not installed.
struct PromtoolVerdict {
    int status = -1;
    std::string said;
};
std::optional<PromtoolVerdict> promtool_check(const std::string& text);

}  // namespace st::testing

namespace st {
// Runs a check and says whether it passed.
bool run_routine(Kind kind, TestContext& ctx);
}  // namespace st
