/*
 * Turns a transport that hands over bytes as they arrive into reads of an exact count. Received
 * bytes collect in input_, whether read or connected fetched them, and read takes them off the
 * front. connect has to come first, since it sets the target and drops the bytes and the closed
 * mark of an earlier connection.
 */
#include "wire_client.h"

#include "common/errors.h"

namespace st::testing {

void WireClient::connect() {
    transport_.set_target({host, port});
    input_.clear();
    peer_closed_ = false;
    const StepResult r = transport_.open(connect_timeout_ms);
    if (!r.ok()) throw IoError("connect to " + transport_.target().text() + " failed: " + r.detail);
}

bool WireClient::connected() {
    if (!transport_.is_open()) return false;
    if (!peer_closed_ && transport_.read_some(input_, 64 * 1024, SteadyClock::now()) == ReadState::Closed) {
        peer_closed_ = true;
    }
    return !peer_closed_ || !input_.empty();
}

void WireClient::write(std::string_view bytes) {
    const StepResult r = transport_.write(bytes, SteadyClock::now() + std::chrono::milliseconds(read_timeout_ms));
    if (!r.ok()) throw IoError("write failed: " + r.detail);
}

void WireClient::read(std::string& into, size_t count) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(read_timeout_ms);
    while (input_.size() < count) {
        // Tested only while bytes are still short, so what a peer sent before closing can be read
        // to the end.
        if (peer_closed_) throw IoError("connection closed by peer");
        switch (transport_.read_some(input_, 64 * 1024, deadline)) {
            case ReadState::Data: break;
            case ReadState::Timeout:
                if (SteadyClock::now() >= deadline) throw IoError("read time-out");
                break;
            case ReadState::Closed: peer_closed_ = true; break;
            case ReadState::Broken: throw IoError("connection broken");
        }
    }
    into.append(input_, 0, count);
    input_.erase(0, count);
}

}  // namespace st::testing
