/*
 * Runs the checks of a whole site file and turns the results into lines, report files, passive
 * deliveries and an exit status. run_site() refuses bad input and unusable outputs before the run
 * starts, then hands each finished device to the report files, the passive sender and the screen,
 * in that order. RunReports is shared by the normal end and by the last words after a second
 * signal, which can overlap, so its locks and flags let the commissioning report and the error
 * messages go out once.
 */
#include "site_command.h"

#include <QJsonDocument>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>

#include "common/visible_text.h"
#include "engine/commissioning_report.h"
#include "engine/report_files.h"
#include "engine/reports.h"
#include "engine/site_file.h"
#include "engine/site_run.h"
#include "helper_process.h"
#include "passive.h"
#include "signals.h"
#include "version.h"

namespace st::cli {

namespace {

// How long the run's end waits for the engines to take the last results;
// the rest stay in the spool.
constexpr std::chrono::seconds kPassiveWait{15};

// The columns of device_line() are separated by tabs, so the text put into them goes through here
// with Tabs::Show.
std::string field(std::string_view text) { return visible_text(text, Tabs::Show); }

std::string seconds_text(std::chrono::milliseconds ms) {
    // Rounds to the nearest tenth: 1249 ms gives 12 tenths, "1.2 s", and 1250 ms gives 13, "1.3
    // s".
    const long long tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

bool wants_commissioning_report(const SiteCommand& command) {
    return !command.html_path.empty() || !command.pdf_path.empty();
}

// The commissioning report of what has finished; "PATH: why" per file that
// could not be written.
std::vector<std::string> write_commissioning_report(const SiteCommand& command, std::vector<DeviceResult> results,
                                                    std::chrono::system_clock::time_point started,
                                                    std::chrono::milliseconds wall_time) {
    std::vector<std::string> errors;
    if (!wants_commissioning_report(command)) return errors;
    CommissioningReport report;
    // Without a title, a site file "plant/hall2.csv" gives the title "hall2".
    report.title = command.title.empty() ? std::filesystem::path(command.path).stem().string() : command.title;
    report.technician = command.technician;
    report.notes = command.notes;
    report.location = command.location;
    report.work_order = command.work_order;
    report.tool_version = kVersion;
    report.started = started;
    report.time_zone = local_time_zone();
    report.wall_time = wall_time;
    report.with_traffic = command.traffic;
    report.devices = std::move(results);
    std::string error;
    if (!command.html_path.empty() && !write_commissioning_html(report, command.html_path, error)) {
        errors.push_back(error);
    }
    // The PDF is tried even when the HTML failed, so one bad path does not cost the other report.
    // The helper program gets the report as compact JSON.
    if (!command.pdf_path.empty()) {
        const QByteArray json = QJsonDocument(to_json(report)).toJson(QJsonDocument::Compact);
        if (auto why = run_pdf_helper(pdf_helper_path(), command.pdf_path, json)) {
            errors.push_back(visible_text(*why, Tabs::Show));
        }
    }
    return errors;
}

// Every output, checked before the first connection; nothing is emptied
// yet. The problems in the command line's words.
std::vector<std::string> output_problems(const SiteCommand& command, const ReportPaths& paths, const SiteFile& file) {
    std::vector<std::string> problems = prepare_outputs(paths, report_file_names(file.devices));
    // A missing helper is found here rather than after a long run, when the results would already
    // be waiting for their PDF.
    if (!command.pdf_path.empty()) {
        const std::string helper = pdf_helper_path();
        if (!can_run(helper)) {
            problems.push_back("cannot write " + visible_text(command.pdf_path, Tabs::Show) +
                               ": PDF reports need the sensortest package (the window's), which brings " +
                               visible_text(helper, Tabs::Show));
        }
    }
    return problems;
}

// The reports of a run. The commissioning report is written once: after
// the run, or by the last words after a second signal, whichever comes
// first.
class RunReports {
public:
    // Keeps references to the command and the error stream, so both must outlive this object.
    RunReports(const SiteCommand& command, const ReportPaths& paths, const SiteFile& file, std::ostream& err)
        : files(paths, std::filesystem::path(command.path).stem().string(), file.devices),
          command_(command),
          err_(err) {}

    std::chrono::milliseconds wall_so_far() const {
        // Taken from the steady clock, so setting the system clock during a run does not change
        // the duration; `started` holds the calendar time for the reports.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     steady_started_);
    }
    void write_commissioning(std::vector<DeviceResult> results, std::chrono::milliseconds wall) {
        // The lock is held through the writing. A second caller therefore waits until the report
        // is complete before it returns, which matters when that caller is about to end the
        // process.
        const std::lock_guard lock(commissioning_mutex_);
        if (commissioning_written_) return;
        commissioning_written_ = true;
        commissioning_errors_ = write_commissioning_report(command_, std::move(results), started, wall);
    }
    // Says what could not be written, once (the run's end and the last
    // words after a second signal both ask); true when everything was.
    bool report_errors() {
        // Held until the messages are out, so the second caller returns only after they are
        // printed, with the same answer as the first. commissioning_mutex_ is taken inside this
        // lock and never the other way round, so the two cannot deadlock.
        const std::lock_guard reporting(report_mutex_);
        if (reported_) return errors_reported_ == 0;
        std::vector<std::string> errors = files.errors();
        {
            const std::lock_guard lock(commissioning_mutex_);
            errors.insert(errors.end(), commissioning_errors_.begin(), commissioning_errors_.end());
        }
        for (const auto& e : errors) err_ << "sensortest-cli: cannot write " << e << "\n";
        reported_ = true;
        errors_reported_ = errors.size();
        return errors.empty();
    }
    // A second signal does not wait for the running checks, but what has
    // finished is in the reports.
    void abandon() {
        // One duration is taken for all reports. The errors come last because report_errors()
        // collects them only once and would miss those of a later write; the flush is needed
        // because the process ends right after this, without the usual cleanup.
        const auto wall = wall_so_far();
        files.abandon(wall);
        write_commissioning(files.results(), wall);
        report_errors();
        err_.flush();
    }

    SiteReports files;
    const std::chrono::system_clock::time_point started = std::chrono::system_clock::now();

private:
    const SiteCommand& command_;
    std::ostream& err_;
    const std::chrono::steady_clock::time_point steady_started_ = std::chrono::steady_clock::now();
    std::mutex commissioning_mutex_;
    bool commissioning_written_ = false;
    std::vector<std::string> commissioning_errors_;
    std::mutex report_mutex_;
    bool reported_ = false;
    size_t errors_reported_ = 0;
};

SiteOptions site_options(const SiteCommand& command, const SiteFile& file, const Seams& seams, Cancellation& cancel) {
    SiteOptions options;
    // The descriptor limit caps the default as well as a requested number: 500 jobs asked for with
    // room for 200 run as 200.
    options.jobs = std::min(command.jobs > 0 ? command.jobs : default_jobs(file.devices, seams.converter_http_port),
                            jobs_the_descriptors_allow());
    options.record_traffic = command.traffic;
    options.cancellation = &cancel;
    options.converter_http_port = seams.converter_http_port;
    options.prepare = seams.prepare;
    options.start_worker = seams.start_worker;
    return options;
}

}  // namespace

std::string device_line(const DeviceResult& r) {
    std::string line = field(r.device.name) + "\t" + field(r.record.selector_entry) + "\t" +
                       field(tested_ip(r.record)) + ":" + field(tested_port(r.record)) + "\t" +
                       verdict_text(r.record.verdict) + "\t" + std::to_string(r.record.duration.count()) + " ms";
    // a failure in a technician's words; a cancelled device as its report
    // says; a pass with warnings with its warning lines
    const std::string failing = r.record.verdict == Verdict::Cancelled          ? r.record.failure_line
                                : r.record.verdict == Verdict::PassWithWarnings ? warning_words(r.record)
                                                                                : r.record.reason;
    // A device with nothing to explain has five columns; the sixth is added only when there is
    // text for it.
    if (!failing.empty()) line += "\t" + field(failing);
    return line + "\n";
}

// Returns the exit status of the whole run. The order of the local objects matters: they are
// destroyed in reverse, so the signal handlers go before the cancellation and the reports they
// use, and the passive sender goes before the screen it writes to.
int run_site(const SiteCommand& command, const Console& console, const Seams& seams) {
    std::ostream& err = console.err;
    const SiteFile file = read_site_file(command.path, command.extended);
    if (!file.ok()) {
        for (const auto& e : file.errors) err << visible_text(error_text(file, e)) << "\n";
        return kExitUsage;
    }
    // Filled by position, and the values are all strings, so two swapped paths would still
    // compile.
    const ReportPaths paths{command.path,      command.json_path, command.junit_path,     command.report_dir,
                            command.html_path, command.pdf_path,  command.prometheus_path};
    // The problems are collected and printed together, so the user can correct them in one go.
    const std::vector<std::string> problems = output_problems(command, paths, file);
    for (const auto& p : problems) err << "sensortest-cli: " << p << "\n";
    if (!problems.empty()) return kExitUsage;
    Screen screen(console, command.status);
    PassiveSender passive(command.passive, [&](const std::string& line) { screen.err(line + "\n"); });
    if (command.passive.wanted()) {
        const std::vector<std::string> refused = passive.start(file);
        for (const auto& p : refused) err << "sensortest-cli: " << visible_text(p) << "\n";
        if (!refused.empty()) return kExitUsage;
    }

    RunReports reports(command, paths, file, err);
    if (!reports.files.start(reports.started)) {
        reports.report_errors();
        return kExitUsage;
    }
    Cancellation cancel;
    std::optional<SignalCancel> on_signal;
    // Installed only after the report files have started, because abandon() works on them.
    if (seams.handle_signals) on_signal.emplace(cancel, [&] { reports.abandon(); });

    SiteRun run(file.devices, site_options(command, file, seams, cancel));
    run.on_started = [&](const SiteDevice& d) { reports.files.started(d); };
    // the device's reports are on disk before its line is shown
    run.on_finished = [&](const DeviceResult& r) {
        reports.files.finished(r);
        passive.submit(r);
        screen.out(device_line(r));
    };
    screen.tick([&] {
        const SiteProgress p = run.progress();
        // The number of finished devices is the key, so in Lines mode a new line appears only when
        // that number has changed, not at every tick.
        return std::make_pair(site_progress_text(p), std::to_string(p.done));
    });
    const std::vector<DeviceResult> results = run.run();
    // Taken before the reports are written, so the time spent writing them and waiting for passive
    // delivery is not counted.
    const auto wall = reports.wall_so_far();
    // Stops the ticker, whose callback reads `run`, before `run` goes out of scope. screen.out()
    // still works afterwards but draws no status line.
    screen.finish();
    reports.files.finish(results, wall);
    // Does nothing if the last words have already written this report.
    reports.write_commissioning(results, wall);

    const SiteProgress p = run.progress();
    screen.out("total: " + std::to_string(p.total) + " devices, " + counts_words(p) + ", " + seconds_text(wall) + "\n");

    const bool delivered_or_kept = passive.finish(std::chrono::steady_clock::now() + kPassiveWait);
    // report_errors() stands first so that its messages are printed even when the delivery failed;
    // the other way round, && would skip it.
    const bool written = reports.report_errors() && delivered_or_kept;
    // a signal after the last check (while the reports were written) still
    // says the run was cancelled
    if (p.cancelled > 0 || p.not_run > 0 || cancel.requested()) return kExitCancelled;
    if (!written) return kExitUsage;
    return p.failed > 0 ? kExitFail : kExitPass;
}

}  // namespace st::cli
