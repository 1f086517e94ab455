#include "site_command.h"

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <ostream>

#include "common/visible_text.h"
#include "engine/report_files.h"
#include "engine/reports.h"
#include "engine/site_file.h"
#include "engine/site_run.h"
#include "signals.h"

namespace st::cli {

namespace {

// Descriptors a check holds at most: its socket, the HTTP client's, the
// worker thread's event wake-up, and some to spare.
constexpr rlim_t kDescriptorsPerJob = 4;
constexpr rlim_t kDescriptorsReserved = 64;

// Raises the soft limit of open files as far as allowed and returns the
// workers it allows.
int jobs_the_descriptors_allow() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxJobs;
    if (limit.rlim_cur != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur)) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return kMaxJobs;
    if (limit.rlim_cur <= kDescriptorsReserved + kDescriptorsPerJob) return 1;
    return static_cast<int>(std::min<rlim_t>((limit.rlim_cur - kDescriptorsReserved) / kDescriptorsPerJob, kMaxJobs));
}

std::string field(std::string_view text) { return visible_text(text, Tabs::Show); }

std::string seconds_text(std::chrono::milliseconds ms) {
    const long long tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

std::string device_line(const DeviceResult& r) {
    std::string line = field(r.device.name) + "\t" + field(r.record.selector_entry) + "\t" + field(r.record.ip_text) +
                       ":" + field(r.record.port_text) + "\t" + verdict_text(r.record.verdict) + "\t" +
                       std::to_string(r.record.duration.count()) + " ms";
    // a failure in a technician's words; a cancelled device as its report says
    const std::string failing = r.record.verdict == Verdict::Cancelled ? r.record.failure_line : r.record.reason;
    if (!failing.empty()) line += "\t" + field(failing);
    return line + "\n";
}

int run_site(const SiteCommand& command, const Console& console, const Seams& seams) {
    std::ostream& err = console.err;
    const SiteFile file = read_site_file(command.path, command.extended);
    if (!file.ok()) {
        for (const auto& e : file.errors) err << visible_text(error_text(file, e)) << "\n";
        return kExitUsage;
    }
    // every output is checked before the first connection; nothing is
    // emptied yet
    const ReportPaths paths{command.path, command.json_path, command.junit_path, command.report_dir};
    const std::vector<std::string> problems = prepare_outputs(paths, report_file_names(file.devices));
    for (const auto& p : problems) err << "sensortest-cli: " << p << "\n";
    if (!problems.empty()) return kExitUsage;

    SiteReports reports(paths, std::filesystem::path(command.path).stem().string(), file.devices);
    const auto started = std::chrono::system_clock::now();
    const auto steady_started = std::chrono::steady_clock::now();
    const auto wall_so_far = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steady_started);
    };
    const auto report_errors = [&] {
        const std::vector<std::string> errors = reports.errors();
        for (const auto& e : errors) err << "sensortest-cli: cannot write " << e << "\n";
        return errors.empty();
    };
    if (!reports.start(started)) {
        report_errors();
        return kExitUsage;
    }

    Cancellation cancel;
    std::optional<SignalCancel> on_signal;
    // a second signal does not wait for the running checks, but what has
    // finished is in the reports
    if (seams.handle_signals) {
        on_signal.emplace(cancel, [&] {
            reports.abandon(wall_so_far());
            report_errors();
            err.flush();
        });
    }

    SiteOptions options;
    options.jobs = std::min(command.jobs > 0 ? command.jobs : default_jobs(file.devices, seams.converter_http_port),
                            jobs_the_descriptors_allow());
    options.record_traffic = command.traffic;
    options.cancellation = &cancel;
    options.converter_http_port = seams.converter_http_port;
    options.prepare = seams.prepare;
    options.start_worker = seams.start_worker;
    SiteRun run(file.devices, options);

    Screen screen(console, command.status);
    run.on_started = [&](const SiteDevice& d) { reports.started(d); };
    // the device's reports are on disk before its line is shown
    run.on_finished = [&](const DeviceResult& r) {
        reports.finished(r);
        screen.out(device_line(r));
    };
    screen.tick([&] {
        const SiteProgress p = run.progress();
        return std::make_pair(site_progress_text(p), std::to_string(p.done));
    });
    const std::vector<DeviceResult> results = run.run();
    const auto wall = wall_so_far();
    screen.finish();
    reports.finish(results, wall);

    const SiteProgress p = run.progress();
    screen.out("total: " + std::to_string(p.total) + " devices, " + std::to_string(p.passed) + " passed, " +
               std::to_string(p.failed) + " failed, " + std::to_string(p.cancelled) + " cancelled, " +
               seconds_text(wall) + "\n");

    const bool written = report_errors();
    if (p.cancelled > 0) return kExitCancelled;
    if (!written) return kExitUsage;
    return p.failed > 0 ? kExitFail : kExitPass;
}

}  // namespace st::cli
