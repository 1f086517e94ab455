/*
 * Collects what a running routine does and finds, and passes progress to the observer.
 * ProgressScope resets the progress, then listens to the transport, whose phases arrive through
 * report_phase until the scope ends. Faults, warnings, readings and times gather in the context
 * beside the report lines.
 */
#include "common/routine_context.h"

#include <utility>

#include "common/tools.h"

namespace st {

void TestContext::report_phase(Phase phase) {
    if (progress.phase == phase) return;
    progress.phase = phase;
    if (on_progress) on_progress(progress);
}

void TestContext::report_try(int try_number, int tries) {
    if (progress.try_number == try_number && progress.tries == tries) return;
    progress.try_number = try_number;
    progress.tries = tries;
    if (on_progress) on_progress(progress);
}

// Compares the pointers, not the texts, so the same literal should be passed each time.
void TestContext::report_protocol(const char* protocol) {
    if (progress.protocol == protocol) return;
    progress.protocol = protocol;
    if (on_progress) on_progress(progress);
}

void TestContext::report_time_left(int32_t ms) {
    progress.latest_end = Progress::Clock::now() + std::chrono::milliseconds(ms);
    if (on_progress) on_progress(progress);
}

void TestContext::add_reading(std::string name, double value, std::string unit) {
    outcome.readings.push_back({std::move(name), value, std::move(unit)});
}

ProgressScope::ProgressScope(TestContext& ctx, int32_t worst_case_ms) : ctx_(ctx) {
    const auto now = Progress::Clock::now();
    // Set and reported directly, because report_phase would drop Starting as a repeat of the
    // default phase.
    ctx.progress = Progress{Phase::Starting, 0, 0, now, now + std::chrono::milliseconds(worst_case_ms)};
    if (ctx.on_progress) ctx.on_progress(ctx.progress);
    ctx.transport.set_activity_observer([&ctx](Phase phase) {
        // every connection attempt, also one right after another (repeated
        // phases are reported once)
        if (phase == Phase::Connecting) ctx.note_attempt();
        ctx.report_phase(phase);
    });
}

ProgressScope::~ProgressScope() {
    // The observer holds a reference to the context, so it is removed before the scope ends.
    ctx_.transport.set_activity_observer({});
    // Cleared without a report of their own; the Finished report carries the zeros.
    ctx_.progress.try_number = 0;
    ctx_.progress.tries = 0;
    ctx_.report_phase(Phase::Finished);
}

void TestContext::warn(const std::string& line) {
    add_line(line);
    outcome.warnings.push_back(line);
}

void TestContext::add_failure(const std::string& line) {
    add_line(line);
    if (outcome.failure_line.empty()) outcome.failure_line = line;
}

bool TestContext::note_exchange(const Fault& fault) {
    // Stored before the check, so a good exchange clears the earlier fault. It also stays current
    // once the list of faults is full.
    standing_fault = fault;
    if (fault.ok()) return true;
    if (outcome.faults.size() < kMaxMoments) outcome.faults.push_back(fault);
    return false;
}

void TestContext::note_attempt() {
    if (attempt_times.size() < kMaxMoments) attempt_times.push_back(Progress::Clock::now());
}

void TestContext::pause(int32_t ms) {
    report_phase(Phase::Pausing);
    // Taken after the report, so time spent in the observer does not count as pause.
    const auto from = Progress::Clock::now();
    // noted also when a stop ends the pause
    struct Note {
        TestContext& ctx;
        Progress::Clock::time_point from;
        ~Note() {
            if (ctx.pause_times.size() < kMaxMoments) ctx.pause_times.emplace_back(from, Progress::Clock::now());
        }
    } note{*this, from};
    // The hook replaces the wait only; the phase and the times are recorded either way.
    if (pause_hook) {
        pause_hook(ms);
    } else {
        wait_ms(ms);
    }
}

}  // namespace st
