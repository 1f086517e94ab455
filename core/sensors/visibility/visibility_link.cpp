#include "sensors/visibility/visibility_link.h"

#include <chrono>

#include "common/cancel.h"

namespace st {

namespace {

// A test cancelled inside the status query may have left the operator line
// open, and the sensor answers no polls while it is: one "CLOSE" on a
// connection of its own, not cancellable, bounded by the connect time and
// one more for the write. Its answer is not waited for.
void close_operator_line(Transport& transport) noexcept {
    try {
        const CancelScope uncancelled(nullptr);
        if (transport.open(kVisibilityTiming.connect_ms).ok()) {
            const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kVisibilityTiming.connect_ms);
            transport.write(visibility_command(VisibilityCommand::Close, ""), deadline);
        }
    } catch (...) {
        // closing is a courtesy to the sensor: nothing may stop the cancel
    }
    transport.close();
}

}  // namespace

Result<std::string> visibility_exchange(Transport& transport, std::string_view command) {
    Reception answer = exchange(transport, command, never_complete, kVisibilityTiming);
    // the answer has no end of its own: the window closes on it (or the
    // line drops), and whatever came counts
    switch (answer.fault.status) {
        case LinkStatus::TimedOut:
        case LinkStatus::HungUp:
        case LinkStatus::Broken: break;
        default: return {std::nullopt, std::move(answer.fault)};
    }
    if (answer.received.size() < 2) return {std::nullopt, std::move(answer.fault)};
    // the window closed on an answer: nothing went wrong
    return {std::move(answer.received), {}};
}

VisibilityPoll visibility_read_data(Transport& transport, std::string_view id) {
    Result<std::string> answer = visibility_exchange(transport, visibility_command(VisibilityCommand::Poll, id));
    VisibilityPoll poll{visibility_parse_data(answer.value.value_or(std::string()), id), std::move(answer.fault)};
    if (answer.value && !poll.data.ok) poll.fault = foreign_answer(transport, *answer.value);
    return poll;
}

VisibilityReport visibility_read_status(Transport& transport, LogSink& log, std::string_view id) {
    VisibilityReport out;
    VisibilityStatus& status = out.status;
    status.response_ok = true;
    const auto send = [&](VisibilityCommand command) {
        Result<std::string> answer = visibility_exchange(transport, visibility_command(command, id));
        out.exchanges.push_back(std::move(answer.fault));
        return std::move(answer.value);
    };

    // The operator line opens on one connection, answers "STA" on the next
    // and is closed on a third: it lives in the sensor, not in the link.
    try {
        std::string report = send(VisibilityCommand::OpenId).value_or(std::string());
        if (report.find("OPENED") != std::string::npos) {
            if (auto sta = send(VisibilityCommand::Status)) report = std::move(*sta);
        } else {
            status.response_ok = false;
        }

        visibility_parse_status(report, status, log);

        // Closed whatever happened, also when the opening was not confirmed,
        // so the sensor does not stay in operator mode.
        send(VisibilityCommand::Close);
    } catch (const Cancelled&) {
        // a stopped test leaves the sensor as it found it
        close_operator_line(transport);
        throw;
    }
    return out;
}

}  // namespace st
