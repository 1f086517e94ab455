#include "sensors/visibility/visibility_link.h"

namespace st {

std::optional<std::string> visibility_exchange(Transport& transport, std::string_view command) {
    const Reception answer = exchange(transport, command, never_complete, kVisibilityTiming);
    // the answer has no end of its own: the window closes on it (or the
    // line drops), and whatever came counts
    switch (answer.status) {
        case LinkStatus::TimedOut:
        case LinkStatus::HungUp:
        case LinkStatus::Broken: break;
        default: return std::nullopt;
    }
    if (answer.received.size() < 2) return std::nullopt;
    transport.clear_failure();  // the window closed on an answer: nothing went wrong
    return answer.received;
}

VisibilityData visibility_read_data(Transport& transport, std::string_view id) {
    const auto answer = visibility_exchange(transport, visibility_command(VisibilityCommand::Poll, id));
    return visibility_parse_data(answer.value_or(std::string()), id);
}

VisibilityStatus visibility_read_status(Transport& transport, LogSink& log, std::string_view id) {
    VisibilityStatus status;
    status.response_ok = true;

    // The operator line opens on one connection, answers "STA" on the next
    // and is closed on a third: it lives in the sensor, not in the link.
    std::string report =
        visibility_exchange(transport, visibility_command(VisibilityCommand::OpenId, id)).value_or(std::string());
    if (report.find("OPENED") != std::string::npos) {
        if (auto sta = visibility_exchange(transport, visibility_command(VisibilityCommand::Status, id))) {
            report = std::move(*sta);
        }
    } else {
        status.response_ok = false;
    }

    visibility_parse_status(report, status, log);

    // Closed whatever happened, also when the opening was not confirmed, so
    // the sensor does not stay in operator mode.
    visibility_exchange(transport, visibility_command(VisibilityCommand::Close, id));
    return status;
}

}  // namespace st
