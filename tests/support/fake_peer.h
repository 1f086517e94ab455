#pragma once
// A scripted device on loopback: listens on 127.0.0.1 (a free port), runs
// the script once per accepted connection, in order, on its own thread.
// Scripts speak real bytes; every read has a deadline.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace st::testing {

class PeerConnection {
public:
    PeerConnection(int fd, int stop_fd, int index) : fd_(fd), stop_fd_(stop_fd), index_(index) {}
    // Number of this connection, from 0.
    int index() const { return index_; }
    // Exactly n bytes, or fewer when the deadline passes or the tool closes.
    std::string read(size_t n, int timeout_ms = 3000);
    // Up to and including `end`, or what came before the deadline.
    std::string read_until(char end, int timeout_ms = 3000);
    // Everything that arrives within `wait_ms`.
    std::string read_for(int wait_ms);
    // True when the tool closed its side within the time.
    bool wait_closed(int timeout_ms = 3000);
    void write(std::string_view bytes);
    void close();

private:
    int fd_;
    int stop_fd_;
    int index_;
};

class FakePeer {
public:
    using Script = std::function<void(PeerConnection&)>;
    explicit FakePeer(Script script);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    int connections() const { return accepted_.load(); }
    void stop();

private:
    void run();
    Script script_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
uint16_t refused_port();

// A port on 127.0.0.1 where connecting hangs: a listener that never accepts
// and whose accept queue is already full, so the handshake of any further
// connection is dropped and the connect runs into its time-out.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int listen_fd_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
};

}  // namespace st::testing
