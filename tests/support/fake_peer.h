#pragma once
// A scripted device on loopback: listens on 127.0.0.1 (a free port), runs
// the script once per accepted connection, in order, on its own thread.
// Scripts speak real bytes; every read has a deadline. A script that raises
// ends only its connection: the error fails the running test (and is kept
// in script_errors()), and the peer goes on with the next connection.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
    // Up to and including the byte sequence `end` (an HTTP request head:
    // "\r\n\r\n"), or what came before the deadline.
    std::string read_until(std::string_view end, int timeout_ms = 3000);
    // Everything that arrives within `wait_ms`.
    std::string read_for(int wait_ms);
    // True when the tool closed its side within the time.
    bool wait_closed(int timeout_ms = 3000);
    void write(std::string_view bytes);
    // The device takes its time before its next bytes; ends early when the
    // peer is stopped.
    void pause(int ms);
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
    // The connections made before this call (other than earlier probes),
    // every one of them counted: it
    // connects once itself and waits (at most timeout_ms) until the script
    // has run for that connection too, which, as the script runs one
    // connection after another, it does only after every earlier one. For
    // a script that ends without waiting for bytes.
    int connections_before_probe(int timeout_ms = 3000);
    // Waits until `count` runs of the script have ended (returned or
    // raised), at most timeout_ms. What the script recorded up to its end
    // is then safe to read.
    bool wait_finished(int count = 1, int timeout_ms = 5000);
    // What raised scripts said, one entry per connection.
    std::vector<std::string> script_errors() const;
    void stop();

private:
    void run();
    void finish(std::string error);
    Script script_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    int probes_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable finished_changed_;
    int finished_ = 0;
    std::vector<std::string> errors_;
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
