#pragma once
// One simulated device on a pseudo-terminal: the workshop bench without an
// adapter. The tool opens the terminal's path as it would /dev/ttyUSB0; the
// device's answers come paced at the line's speed, one character time per
// byte, and its requests cost their line time before the device sees them
// whole. When the tool opens the port at other settings than the device's
// line (a wrong baud rate or stop bits), the device's bytes reach it
// garbled, as on a real line. A pseudo-terminal has no parity and always 8
// data bits, so those settings cannot differ on it.
//
// A serial line has no connection to close: a reply that would close one
// is sent, and the line stays. The terminal stays open until stop(); a
// process that ends takes it away, as an unplugged adapter does.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/serial_line.h"
#include "device.h"

namespace st::sim {

class PtyPlayer {
public:
    // Opens the pseudo-terminal; raises std::runtime_error when it cannot.
    // `line.device` is not used.
    PtyPlayer(const DeviceKind& kind, std::string scenario, SerialLine line);
    ~PtyPlayer();
    PtyPlayer(const PtyPlayer&) = delete;
    PtyPlayer& operator=(const PtyPlayer&) = delete;

    // The path the tool opens ("/dev/pts/3").
    const std::string& path() const { return path_; }
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    void start();
    // Stops playing and closes the terminal (the tool's port is gone).
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        Clock::time_point when;
        char byte;
    };

    void run();
    void take_request(std::string_view in);
    void send_due();
    bool settings_differ() const;
    void log(const std::string& line) const;

    const DeviceKind& kind_;
    std::string scenario_;
    SerialLine line_;
    std::unique_ptr<Device> device_;
    int master_ = -1;
    int slave_ = -1;  // held open, so the terminal lives between the tool's opens
    int stop_fd_ = -1;
    std::string path_;
    std::deque<Due> out_;
    Clock::time_point line_free_{};  // when the device's last byte is out
    std::function<void(const std::string&)> log_;
    std::thread thread_;
};

}  // namespace st::sim
