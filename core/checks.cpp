#include "checks.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "common/cancel.h"
#include "converter/converter_check.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "sensors/hygro_thermo/hygro_thermo_routine.h"
#include "sensors/ispin/ispin_routine.h"
#include "sensors/light/light_sensor_routine.h"
#include "sensors/precipitation/precipitation_monitor_routine.h"
#include "sensors/visibility/visibility_sensor_routine.h"

namespace st {

namespace {

struct Entry {
    const RoutineInfo* info;
    Routine routine;
};

// In the order of the selector.
const Entry kChecks[kKindCount] = {
    {&kLightSensorInfo, light_sensor_test},           {&kPrecipitationMonitorInfo, precipitation_monitor_test},
    {&kHygroThermoInfo, hygro_thermo_test},           {&kClimateSensorInfo, climate_sensor_test},
    {&kVisibilitySensorInfo, visibility_sensor_test}, {&kISpinSensorInfo, ispin_test},
    {&kConverterTestInfo, converter_check},
};

const Entry* entry(Kind kind) {
    const int index = index_of(kind);
    return index >= 0 && index < kKindCount ? &kChecks[index] : nullptr;
}

}  // namespace

const RoutineInfo& routine_info(Kind kind) { return *kChecks[index_of(kind)].info; }

Routine routine_for(Kind kind) {
    const Entry* e = entry(kind);
    return e != nullptr ? e->routine : nullptr;
}

std::optional<Kind> selector_kind(std::string_view entry_text) {
    for (const Entry& e : kChecks) {
        if (entry_text == e.info->selector_entry) return e.info->kind;
    }
    return std::nullopt;
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<Kind> parse_sensor_kind(std::string_view text) {
    if (all_digits(text)) {
        // any number of leading zeros, then at most one digit
        const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
        const std::string_view digits = text.substr(first);
        if (digits.size() == 1) return kind_at(digits[0] - '0');
        return std::nullopt;
    }
    return selector_kind(text);
}

std::string sensor_kind_error(std::string_view text) {
    const std::string quoted = "'" + std::string(text) + "'";
    if (all_digits(text)) return "sensor index " + quoted + " is not 0 to " + std::to_string(kKindCount - 1);
    std::string choices;
    for (int i = 0; i < kKindCount; ++i) {
        if (i > 0) choices += ", ";
        choices += kChecks[i].info->selector_entry;
    }
    return (text.empty() ? std::string("the sensor is empty") : "unknown sensor " + quoted) + " (an index 0 to " +
           std::to_string(kKindCount - 1) + " or one of: " + choices + ")";
}

const char* default_port_for(Kind kind) { return routine_info(kind).default_port; }

const char* verdict_text(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "pass";
        case Verdict::Fail: return "fail";
        case Verdict::Cancelled: return "cancelled";
    }
    return "fail";
}

std::string seconds_words(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

namespace {

// The Modbus exception codes a sensor may answer with.
const char* modbus_exception_name(int code) {
    switch (code) {
        case 1: return "illegal function";
        case 2: return "illegal data address";
        case 3: return "illegal data value";
        case 4: return "server device failure";
        case 5: return "acknowledge";
        case 6: return "server device busy";
        case 8: return "memory parity error";
        case 10: return "gateway path unavailable";
        case 11: return "gateway target device failed to respond";
    }
    return "unknown exception";
}

}  // namespace

std::string invalid_answer_words(std::string_view reason) {
    constexpr std::string_view kException = "exception ";
    if (reason.substr(0, kException.size()) == kException) {
        const std::string_view digits = reason.substr(kException.size());
        if (!digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            const int code = std::stoi(std::string(digits));
            return "Modbus exception " + std::to_string(code) + " (" + modbus_exception_name(code) + ")";
        }
    }
    struct Word {
        std::string_view reason;
        const char* words;
    };
    static constexpr Word kWords[] = {
        {"NAK", "a NAK"},
        {"bad checksum", "a bad checksum"},
        {"bad CRC", "a bad CRC"},
        {"foreign unit", "the address of a foreign unit"},
        {"unit identifier", "the address of a foreign unit"},
        {"wrong length", "a wrong length"},
        {"length", "a wrong length"},
        {"byte count", "a wrong byte count"},
        {"wrong byte count", "a wrong byte count"},
        {"exception answer", "a Modbus exception"},
        {"too long", "an answer too long"},
        {"no end character", "an answer without its end character"},
        {"unreadable checksum", "an unreadable checksum"},
    };
    for (const Word& w : kWords) {
        if (reason == w.reason) return w.words;
    }
    return "an answer that is not valid (" + std::string(reason) + ")";
}

std::string link_cause(const Transport& transport) {
    const StepResult& failure = transport.last_failure();
    if (failure.ok()) return {};
    const std::string where = transport.target().text();
    const auto within = [&](const char* fallback) {
        return failure.waited_ms > 0 ? " within " + seconds_words(failure.waited_ms) : std::string(fallback);
    };
    const std::string detail = failure.detail.empty() ? std::string() : ": " + failure.detail;
    switch (failure.status) {
        case LinkStatus::Ok: break;
        case LinkStatus::Refused: return "connection refused by " + where;
        case LinkStatus::ConnectTimedOut:
            return "no connection to " + where + within(" in time") + " (address unreachable, wrong network?)";
        case LinkStatus::ConnectFailed: return "no connection to " + where + detail;
        case LinkStatus::WriteFailed: return "request to " + where + " not sent" + detail;
        case LinkStatus::Silent:
            return "connected to " + where + ", but no byte" + within(" in time") +
                   " (wrong port, sensor off, wrong bus address?)";
        case LinkStatus::TimedOut: return where + " began to answer, but the answer did not end in time";
        case LinkStatus::HungUp: return where + " closed the connection before the answer was complete";
        case LinkStatus::Broken: return "connection to " + where + " broken" + detail;
        case LinkStatus::Invalid: return where + " answered with " + invalid_answer_words(failure.detail);
    }
    return {};
}

namespace {

Verdict run_routine(const Entry& e, TestContext& ctx) {
    const ProgressScope progress(ctx, e.info->worst_case_ms);
    try {
        return e.routine(ctx) ? Verdict::Pass : Verdict::Fail;
    } catch (const Cancelled&) {
        ctx.add_line("Test cancelled");
        ctx.add_line(end_line(*e.info));
        ctx.failure_line = "Test cancelled";
        return Verdict::Cancelled;
    } catch (const std::exception& ex) {
        // An error that no link turned into a failed try ends the test
        // here, failed, with one line saying why.
        ctx.failure_line = std::string("Error: test aborted: ") + ex.what();
        ctx.add_line(ctx.failure_line);
        return Verdict::Fail;
    }
}

}  // namespace

Outcome run_check(Kind kind, TestContext& ctx) {
    Outcome outcome;
    const Entry* e = entry(kind);
    if (e == nullptr) {
        outcome.reason = outcome.failure_line = "no such sensor kind";
        return outcome;
    }
    const CancelScope scope(ctx.cancellation != nullptr ? ctx.cancellation : current_cancellation());
    ctx.failure_line.clear();
    ctx.warnings.clear();
    ctx.failure_cause.clear();
    ctx.transport.clear_failure();
    ctx.http_requests = 0;
    ctx.serial_number.clear();
    ctx.attempt_times.clear();
    ctx.pause_times.clear();
    const int opens_before = ctx.transport.opens();
    const auto start = std::chrono::steady_clock::now();
    outcome.verdict = run_routine(*e, ctx);
    outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.tries = ctx.transport.opens() - opens_before + ctx.http_requests;
    outcome.serial_number = ctx.serial_number;
    const auto since_start = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
    };
    for (const auto t : ctx.attempt_times) outcome.attempts_ms.push_back(since_start(t));
    for (const auto& [from, to] : ctx.pause_times) outcome.pauses_ms.push_back({since_start(from), since_start(to)});
    if (outcome.verdict == Verdict::Pass) {
        outcome.warnings = ctx.warnings;
        return outcome;
    }
    // a check can also fail on what it otherwise reports as warnings
    if (ctx.failure_line.empty() && !ctx.warnings.empty()) ctx.failure_line = ctx.warnings.front();
    outcome.failure_line = ctx.failure_line.empty() ? "test failed" : ctx.failure_line;
    if (outcome.verdict == Verdict::Cancelled) {
        outcome.reason = "cancelled";
        return outcome;
    }
    outcome.cause = !ctx.failure_cause.empty() ? ctx.failure_cause : link_cause(ctx.transport);
    // the report line without its "Error: " prefix reads well after "failed — "
    constexpr std::string_view kPrefix = "Error: ";
    const std::string_view line = outcome.failure_line;
    outcome.reason = !outcome.cause.empty()                      ? outcome.cause
                     : line.substr(0, kPrefix.size()) == kPrefix ? std::string(line.substr(kPrefix.size()))
                                                                 : outcome.failure_line;
    return outcome;
}

}  // namespace st
