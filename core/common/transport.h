#pragma once
// The transport under every sensor link: one connection at a time to one
// target, opened, written, read and closed. Framing is not its business:
// the link layer above it (common/link.h) decides when an answer is
// complete. A transport implements four small primitives; what every
// transport needs besides them (the traffic trace, the progress of the
// running test, the count of connection attempts) lives here, once.
//
// Results are values (Fault); only a cancelled test leaves a call by
// the exception Cancelled (common/cancel.h), and every wait of an
// implementation must watch the calling thread's cancellation.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/fault.h"
#include "common/progress.h"

namespace st {

using SteadyClock = std::chrono::steady_clock;

// One line of the wire trace: what went over the connection, and when.
struct TrafficEvent {
    enum class Kind { Connect, ConnectFailed, Write, Receive, Disconnect, PeerClosed, Error };
    Kind kind;
    std::chrono::system_clock::time_point when;
    std::string host;
    int port = 0;
    std::string data;      // bytes written or received
    std::string message;   // error text
    std::string endpoint;  // the target's text: "host:port", or a serial port with its settings
};
using TrafficObserver = std::function<void(const TrafficEvent&)>;
const char* traffic_kind_name(TrafficEvent::Kind kind);

// Where a transport connects: an IPv4 address and a TCP port for the TCP
// transport; for a serial port the device path as the host, no port, and
// the line's settings ("9600 8N1").
struct Target {
    Target() = default;
    Target(std::string target_host, int target_port, std::string line_settings = {})
        : host(std::move(target_host)), port(target_port), line(std::move(line_settings)) {}

    std::string host;
    int port = 0;
    std::string line;
    // "10.0.0.21:9000", "/dev/ttyUSB0 at 9600 8N1"
    std::string text() const { return line.empty() ? host + ":" + std::to_string(port) : host + " at " + line; }
};

// What opening or writing came to (a fault of status Ok when it went well).
using StepResult = Fault;

enum class ReadState { Data, Timeout, Closed, Broken };

class Transport {
public:
    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void set_target(Target target) { target_ = std::move(target); }
    const Target& target() const { return target_; }

    void set_traffic_observer(TrafficObserver observer) { traffic_ = std::move(observer); }
    // Told when the transport starts connecting, sending or waiting (the
    // progress of the running test); repeats are not filtered.
    void set_activity_observer(std::function<void(Phase)> observer) { activity_ = std::move(observer); }

    // Opens a fresh connection to the target (a connection left open is
    // closed first). Gives up after `timeout_ms`.
    StepResult open(int timeout_ms);
    // Writes every byte, by `deadline` at the latest.
    StepResult write(std::string_view bytes, SteadyClock::time_point deadline);
    // Waits until bytes came or `deadline` passed; appends at most `room`
    // bytes that came to `into`. Never waits when room is 0.
    ReadState read_some(std::string& into, size_t room, SteadyClock::time_point deadline);
    // Closes; never fails. Closing a closed transport does nothing.
    void close() noexcept;
    virtual bool is_open() const noexcept = 0;
    // A transport aimed once for good (a serial port): the routine's address
    // and port entries neither aim nor check it.
    virtual bool fixed_target() const noexcept { return false; }
    // The time one character takes on the line, in microseconds; 0 where
    // bytes do not go one after another at a baud rate (TCP).
    virtual int char_time_us() const noexcept { return 0; }

    // Connection attempts since the transport was made: the tries a
    // monitoring system is shown.
    int opens() const { return opens_; }

protected:
    virtual StepResult do_open(int timeout_ms) = 0;
    virtual StepResult do_write(std::string_view bytes, SteadyClock::time_point deadline) = 0;
    virtual ReadState do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                                   std::string& error) = 0;
    virtual void do_close() noexcept = 0;

    void trace(TrafficEvent::Kind kind, std::string_view data = {}, std::string message = {}) noexcept;

private:
    void activity(Phase phase) noexcept;

    Target target_;
    TrafficObserver traffic_;
    std::function<void(Phase)> activity_;
    int opens_ = 0;
};

// The system's TCP transport: TcpTransport on POSIX (tcp_transport.h),
// WinsockTransport on Windows (winsock_transport.h).
std::unique_ptr<Transport> make_tcp_transport();

// Milliseconds from now to `deadline`, rounded up, 0 when it has passed.
int ms_until(SteadyClock::time_point deadline);

}  // namespace st
