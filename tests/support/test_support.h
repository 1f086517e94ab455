#pragma once
// What most tests need: a log that records, a context around it, and the
// simulator on a free loopback port.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/routine_context.h"
#include "server.h"

namespace st::testing {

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
    TcpClient tcp;
    HttpClient http;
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

}  // namespace st::testing
