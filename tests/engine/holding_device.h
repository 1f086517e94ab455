#pragma once
// A device on loopback that serves any number of connections at once and
// notices when the tool has two of them open at the same time.
//
// Each connection: the request up to its CR, then the answer after
// `hold_ms` (a slow serial line behind a converter), then it waits for the
// tool to close. When a connection is accepted, every earlier connection
// the tool has not closed yet counts as an overlap: the tool closes before
// it connects again, and on loopback its FIN is queued before its next SYN,
// so a connection still open at that moment really was open at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace st::testing {

// Connections open at once over several devices.
struct SharedCount {
    std::atomic<int> open{0};
    std::atomic<int> max_open{0};
};

class HoldingDevice {
public:
    HoldingDevice(int hold_ms, std::string answer, SharedCount* shared = nullptr);
    ~HoldingDevice();
    HoldingDevice(const HoldingDevice&) = delete;
    HoldingDevice& operator=(const HoldingDevice&) = delete;

    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    int connections() const { return accepted_.load(); }
    int overlaps() const { return overlaps_.load(); }
    // Every request received, in order of arrival.
    std::vector<std::string> requests() const;

private:
    struct Conn {
        int fd;
        std::string input;
        bool answered = false;
        std::chrono::steady_clock::time_point answer_at{};
        bool request_seen = false;
    };
    void run();
    void close_conn(size_t i);

    int hold_ms_;
    std::string answer_;
    SharedCount* shared_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> overlaps_{0};
    std::vector<Conn> conns_;  // the device thread's own
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace st::testing
