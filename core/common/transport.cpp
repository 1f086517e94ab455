/*
 * Wraps the do_ functions of a concrete transport with what is common to them: state checks,
 * progress phases, traffic events and the endpoint in failed results. A caller opens, then writes
 * and reads until a deadline, then closes; open() closes an earlier connection itself. Observers
 * are optional, and their exceptions stop here.
 */
#include "common/transport.h"

#include <climits>

namespace st {

const char* traffic_kind_name(TrafficEvent::Kind kind) {
    switch (kind) {
        case TrafficEvent::Kind::Connect: return "connect";
        case TrafficEvent::Kind::ConnectFailed: return "connect failed";
        case TrafficEvent::Kind::Write: return "write";
        case TrafficEvent::Kind::Receive: return "receive";
        case TrafficEvent::Kind::Disconnect: return "disconnect";
        case TrafficEvent::Kind::PeerClosed: return "peer closed";
        case TrafficEvent::Kind::Error: return "error";
    }
    return "?";
}

int ms_until(SteadyClock::time_point deadline) {
    // Rounds up, so 0.3 ms left becomes 1; rounded down to 0, waits would return at once and a
    // caller's loop would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A passed deadline gives 0, not a negative number, which poll would take as wait without end.
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void Transport::trace(TrafficEvent::Kind kind, std::string_view data, std::string message) noexcept {
    // the bytes are copied only for an observer
    if (!traffic_) return;
    // Copying the data can throw as well as the observer; in a noexcept function either would end
    // the program.
    try {
        traffic_(TrafficEvent{kind, std::chrono::system_clock::now(), target_.host, target_.port, std::string(data),
                              std::move(message), target_.text()});
    } catch (...) {
        // a failing trace must not change what the link does
    }
}

void Transport::activity(Phase phase) noexcept {
    if (!activity_) return;
    try {
        activity_(phase);
    } catch (...) {
        // progress is for the user's eyes; it must not change what the link does
    }
}

StepResult Transport::open(int timeout_ms) {
    // do_open may overwrite the handle of an open connection, so the old one is closed first,
    // which also traces its Disconnect.
    close();
    ++opens_;
    activity(Phase::Connecting);
    StepResult result = do_open(timeout_ms);
    if (result.status == LinkStatus::ConnectTimedOut) result.waited_ms = timeout_ms;
    if (!result.ok()) result.endpoint = target_.text();
    return result;
}

StepResult Transport::write(std::string_view bytes, SteadyClock::time_point deadline) {
    if (!is_open()) {
        StepResult result{LinkStatus::WriteFailed, "not connected"};
        result.endpoint = target_.text();
        return result;
    }
    activity(Phase::Sending);
    // An exception from do_write, such as Cancelled, passes through: neither Write nor Error is
    // traced, though some bytes may have gone out.
    StepResult result = do_write(bytes, deadline);
    if (result.ok()) {
        trace(TrafficEvent::Kind::Write, bytes);
    } else {
        trace(TrafficEvent::Kind::Error, {}, result.detail);
        result.endpoint = target_.text();
    }
    return result;
}

ReadState Transport::read_some(std::string& into, size_t room, SteadyClock::time_point deadline) {
    if (!is_open()) return ReadState::Closed;
    // A full buffer returns Timeout at once, without waiting, so a caller must make room before it
    // tries again.
    if (room == 0) return ReadState::Timeout;
    activity(Phase::Waiting);
    // Marks the old end of `into`: if it held 10 bytes and 4 arrive, only those 4 are traced.
    const size_t before = into.size();
    std::string error;
    const ReadState state = do_read_some(into, room, deadline, error);
    switch (state) {
        case ReadState::Data: trace(TrafficEvent::Kind::Receive, std::string_view(into).substr(before)); break;
        // The transport stays open after the peer closed or the link broke; the caller still has
        // to call close().
        case ReadState::Closed: trace(TrafficEvent::Kind::PeerClosed); break;
        case ReadState::Broken: trace(TrafficEvent::Kind::Error, {}, error); break;
        case ReadState::Timeout: break;
    }
    return state;
}

void Transport::close() noexcept {
    // Makes repeated calls harmless and gives one Disconnect event for each open connection.
    if (!is_open()) return;
    do_close();
    trace(TrafficEvent::Kind::Disconnect);
}

}  // namespace st
