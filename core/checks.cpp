/*
 * Ties each sensor kind to its description and routine in one table, and turns a routine run into
 * a finished Outcome. Front ends get a kind from text through the parse functions, then pass it to
 * run_check with a TestContext. The routine reports through that context, which run_check clears
 * beforehand and reads afterwards for lines, faults and times. Exceptions leaving the routine
 * become verdicts on the way, so the later steps only have to settle the verdict, the failure line
 * and the reason.
 */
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

// Null for a kind whose index falls outside the table, which routine_for and run_check test for
// before using the entry.
const Entry* entry(Kind kind) {
    const int index = index_of(kind);
    return index >= 0 && index < kKindCount ? &kChecks[index] : nullptr;
}

}  // namespace

// Indexes the table directly, so the kind must have an entry; default_port_for inherits this
// precondition.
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

// Empty text counts as no number, which also keeps text.size() - 1 in parse_sensor_kind from
// wrapping around.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<Kind> parse_sensor_kind(std::string_view text) {
    if (all_digits(text)) {
        // any number of leading zeros, then at most one digit
        const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
        // "06" leaves "6" and gives kind 6. "000" has no other digit, so the minimum keeps its
        // last zero and gives kind 0. "10" leaves two digits and is refused without any conversion
        // that could overflow.
        const std::string_view digits = text.substr(first);
        if (digits.size() == 1) return kind_at(digits[0] - '0');
        return std::nullopt;
    }
    return selector_kind(text);
}

// Meant for text already refused: it does not parse again, so a valid index would be reported as
// out of range too.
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
        case Verdict::PassWithWarnings: return "pass with warnings";
        case Verdict::Fail: return "fail";
        case Verdict::Cancelled: return "cancelled";
        case Verdict::NotRun: return "not run";
    }
    // Reached only by a value that is none of the enumerators; it reads as a failure, not as a
    // pass.
    return "fail";
}

namespace {

// Maps the three ways a routine can end to a verdict. Cancelled needs its own handler because it
// does not derive from std::exception. The progress scope sits outside the try block, so it is
// still alive while the handlers add their lines.
Verdict run_routine(const Entry& e, TestContext& ctx) {
    const ProgressScope progress(ctx, e.info->worst_case_ms);
    try {
        return e.routine(ctx) ? Verdict::Pass : Verdict::Fail;
    } catch (const Cancelled&) {
        ctx.add_line("Test cancelled");
        ctx.add_line(end_line(*e.info));
        ctx.outcome.failure_line = "Test cancelled";
        return Verdict::Cancelled;
    } catch (const std::exception& ex) {
        // An error that no link turned into a failed try ends the test
        // here, failed, with one line saying why.
        ctx.outcome.failure_line = std::string("Error: test aborted: ") + ex.what();
        ctx.add_line(ctx.outcome.failure_line);
        return Verdict::Fail;
    }
}

}  // namespace

Outcome run_check(Kind kind, TestContext& ctx) {
    const Entry* e = entry(kind);
    if (e == nullptr) {
        Outcome none;
        none.reason = none.failure_line = "no such sensor kind";
        return none;
    }
    // Binding null would hide a cancellation the thread already has, so without one in the context
    // the current one is bound again.
    const CancelScope scope(ctx.cancellation != nullptr ? ctx.cancellation : current_cancellation());
    // A context may have served an earlier check; its faults, times and lines must not show up in
    // this result.
    ctx.outcome = {};
    ctx.failure_cause.clear();
    ctx.standing_fault = {};
    ctx.attempt_times.clear();
    ctx.pause_times.clear();
    // The transport's open count is not reset here, so the tries are a difference: 3 before and 5
    // after make 2.
    const int opens_before = ctx.transport.opens();
    const auto start = std::chrono::steady_clock::now();
    const Verdict verdict = run_routine(*e, ctx);
    Outcome outcome = std::move(ctx.outcome);
    // Leaves the context with a defined, empty outcome after the move. The failure cause and
    // standing fault stay in the context and are read further down.
    ctx.outcome = {};
    outcome.verdict = verdict;
    outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.tries = ctx.transport.opens() - opens_before;
    const auto since_start = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
    };
    for (const auto t : ctx.attempt_times) outcome.attempts_ms.push_back(since_start(t));
    for (const auto& [from, to] : ctx.pause_times) outcome.pauses_ms.push_back({since_start(from), since_start(to)});
    // Warnings survive only on this path. Everything below handles a failed or cancelled test.
    if (outcome.verdict == Verdict::Pass) {
        if (!outcome.warnings.empty()) outcome.verdict = Verdict::PassWithWarnings;
        return outcome;
    }
    // a check can also fail on what it otherwise reports as warnings
    if (outcome.failure_line.empty() && !outcome.warnings.empty()) outcome.failure_line = outcome.warnings.front();
    if (outcome.failure_line.empty()) outcome.failure_line = "test failed";
    // Must come after the first warning has had its chance to become the failure line.
    outcome.warnings.clear();
    if (outcome.verdict == Verdict::Cancelled) {
        outcome.reason = "cancelled";
        return outcome;
    }
    // text of another device or service is named against the kind tested
    const auto name_kind = [&](Fault& fault) {
        if (fault.code == FaultCode::NotThisKind && fault.detail.empty()) fault.detail = e->info->wording;
    };
    // Has to precede fault_words, which builds the cause from the standing fault including its
    // detail.
    name_kind(ctx.standing_fault);
    for (Fault& fault : outcome.faults) name_kind(fault);
    // A cause the routine set itself takes precedence over the words for the standing fault.
    outcome.cause = !ctx.failure_cause.empty() ? ctx.failure_cause : fault_words(ctx.standing_fault);
    // the report line without its "Error: " prefix reads well after "failed — "
    constexpr std::string_view kPrefix = "Error: ";
    const std::string_view line = outcome.failure_line;
    // With no cause, "Error: test aborted: timeout" gives the reason "test aborted: timeout",
    // while failure_line keeps its prefix.
    outcome.reason = !outcome.cause.empty()                      ? outcome.cause
                     : line.substr(0, kPrefix.size()) == kPrefix ? std::string(line.substr(kPrefix.size()))
                                                                 : outcome.failure_line;
    return outcome;
}

}  // namespace st
