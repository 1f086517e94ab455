#pragma once
// The serial-port transport: a sensor on a USB–RS-485/RS-232 adapter on the
// technician's laptop, without a converter. Opening the port is the
// "connection": the line is set to the chosen settings in raw mode, the
// port is locked for this check alone (flock, and TIOCEXCL against other
// programs), and the stale input is dropped, so no byte from before can
// pass for an answer. Every wait is a poll on the port and the calling
// thread's cancellation, as on TCP.
//
// Written on the terminal interface (termios) directly: libserialport
// refuses a port it cannot find in sysfs, which every pseudo-terminal is
// (the simulator's, socat's); the window lists the ports with it.
#include <atomic>
#include <string>

#include "common/serial_line.h"
#include "common/transport.h"

namespace st {

class SerialTransport final : public Transport {
public:
    explicit SerialTransport(SerialLine line);
    ~SerialTransport() override;

    bool is_open() const noexcept override { return fd_ >= 0; }
    bool fixed_target() const noexcept override { return true; }
    int char_time_us() const noexcept override { return line_.char_time_us(); }
    const SerialLine& line() const { return line_; }

    // How the port is opened (open(2) by default). Tests on a machine where
    // they run as root, to whom every device node is open, refuse the open
    // through it.
    using OpenDevice = int (*)(const char* path, int flags);
    static void set_open_device(OpenDevice open_device) noexcept;

protected:
    StepResult do_open(int timeout_ms) override;
    StepResult do_write(std::string_view bytes, SteadyClock::time_point deadline) override;
    ReadState do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                           std::string& error) override;
    void do_close() noexcept override;

private:
    StepResult open_failed(const std::string& why, int fd);
    std::string configure(int fd) const;
    std::string gone_words() const;

    SerialLine line_;
    int fd_ = -1;
};

// The program holding a port open, as "minicom (process 1234)", or empty
// when none can be found (another user's processes are not readable).
std::string serial_port_holder(const std::string& device);

}  // namespace st
