// The serial transport of the Windows edition: COM ports are not driven
// yet, so opening one fails with that reason and the check says so.
#include "common/serial_transport.h"

namespace st {

std::string serial_port_holder(const std::string&) { return {}; }

void SerialTransport::set_open_device(OpenDevice) noexcept {}

SerialTransport::SerialTransport(SerialLine line) : line_(std::move(line)) {
    set_target({line_.device, 0, line_.settings_text()});
}

SerialTransport::~SerialTransport() = default;

StepResult SerialTransport::open_failed(const std::string& why, int) {
    const std::string detail = "cannot open " + line_.device + ": " + why;
    trace(TrafficEvent::Kind::ConnectFailed, {}, detail);
    return {LinkStatus::ConnectFailed, detail};
}

std::string SerialTransport::configure(int) const { return {}; }

std::string SerialTransport::gone_words() const { return {}; }

StepResult SerialTransport::do_open(int) { return open_failed("serial ports are not supported on Windows yet", -1); }

StepResult SerialTransport::do_write(std::string_view, SteadyClock::time_point) {
    return {LinkStatus::WriteFailed, "not open"};
}

ReadState SerialTransport::do_read_some(std::string&, size_t, SteadyClock::time_point, std::string& error) {
    error = "not open";
    return ReadState::Broken;
}

void SerialTransport::do_close() noexcept {}

}  // namespace st
