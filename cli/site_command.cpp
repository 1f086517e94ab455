#include "site_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "passive.h"
#include "signals.h"
#include "version.h"

extern char** environ;

namespace st::cli {

namespace {

// Descriptors a check holds at most: its socket, the HTTP client's, the
// worker thread's event wake-up, and some to spare.
constexpr rlim_t kDescriptorsPerJob = 4;
constexpr rlim_t kDescriptorsReserved = 64;
// How long the run's end waits for the engines to take the last results;
// the rest stay in the spool.
constexpr std::chrono::seconds kPassiveWait{15};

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

bool wants_commissioning_report(const SiteCommand& command) {
    return !command.html_path.empty() || !command.pdf_path.empty();
}

// Runs the PDF helper with the report's JSON on its standard input. Returns
// "PATH: why" when no PDF was written.
std::optional<std::string> run_pdf_helper(const std::string& helper, const std::string& pdf_path,
                                          const QByteArray& json) {
    int input[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return pdf_path + ": " + std::strerror(errno);
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(input[0]);
        ::close(input[1]);
        return pdf_path + ": " + std::strerror(code);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // a session of its own: Ctrl+C at the terminal goes to the terminal's
    // process group, and the run that gets it still writes its reports
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // "--": a PDF named "-x" is a file name to the helper, never an option
    std::string program = helper, names = "--", target = pdf_path;
    char* argv[] = {program.data(), names.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(errors[0]);
        return pdf_path + ": cannot start " + helper + ": " + std::strerror(spawned);
    }
    // the helper reads all of its input before it writes anything
    const char* data = json.constData();
    size_t left = static_cast<size_t>(json.size());
    while (left > 0) {
        const ssize_t n = ::write(input[1], data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the helper ended early; its status says why
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(input[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (said.size() < 64 * 1024) said.append(buffer, static_cast<size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // its own last word "sensortest-pdf: cannot write PATH: why"; anything
    // else it printed is Qt's
    constexpr std::string_view kPrefix = "sensortest-pdf: cannot write ";
    const size_t at = said.rfind(kPrefix);
    if (at != std::string::npos) {
        const size_t end = said.find('\n', at);
        return said.substr(at + kPrefix.size(),
                           end == std::string::npos ? std::string::npos : end - at - kPrefix.size());
    }
    return pdf_path + ": the PDF writer " + helper +
           (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                              : " was ended by signal " + std::to_string(WTERMSIG(status)));
}

// The commissioning report of what has finished; "PATH: why" per file that
// could not be written.
std::vector<std::string> write_commissioning_report(const SiteCommand& command, std::vector<DeviceResult> results,
                                                    std::chrono::system_clock::time_point started,
                                                    std::chrono::milliseconds wall_time) {
    std::vector<std::string> errors;
    if (!wants_commissioning_report(command)) return errors;
    CommissioningReport report;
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
    if (!command.pdf_path.empty()) {
        const std::string helper = pdf_helper_path();
        if (::access(helper.c_str(), X_OK) != 0) {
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
    RunReports(const SiteCommand& command, const ReportPaths& paths, const SiteFile& file, std::ostream& err)
        : files(paths, std::filesystem::path(command.path).stem().string(), file.devices),
          command_(command),
          err_(err) {}

    std::chrono::milliseconds wall_so_far() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     steady_started_);
    }
    void write_commissioning(std::vector<DeviceResult> results, std::chrono::milliseconds wall) {
        const std::lock_guard lock(commissioning_mutex_);
        if (commissioning_written_) return;
        commissioning_written_ = true;
        commissioning_errors_ = write_commissioning_report(command_, std::move(results), started, wall);
    }
    // Says what could not be written, once (the run's end and the last
    // words after a second signal both ask); true when everything was.
    bool report_errors() {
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

std::string pdf_helper_path() {
    if (const char* named = std::getenv("SENSORTEST_PDF_HELPER"); named != nullptr && *named != '\0') return named;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = ec ? std::filesystem::path(".") : self.parent_path();
    const std::filesystem::path installed = dir / ".." / "libexec" / "sensortest" / "sensortest-pdf";
    if (::access(installed.c_str(), X_OK) == 0) return installed.lexically_normal().string();
    // in the build tree, the helper is built beside the CLI's folder
    const std::filesystem::path built = dir / ".." / "pdf" / "sensortest-pdf";
    if (::access(built.c_str(), X_OK) == 0) return built.lexically_normal().string();
    // neither: where the window's package would install it
    return installed.lexically_normal().string();
}

std::string device_line(const DeviceResult& r) {
    std::string line = field(r.device.name) + "\t" + field(r.record.selector_entry) + "\t" +
                       field(tested_ip(r.record)) + ":" + field(tested_port(r.record)) + "\t" +
                       verdict_text(r.record.verdict) + "\t" + std::to_string(r.record.duration.count()) + " ms";
    // a failure in a technician's words; a cancelled device as its report
    // says; a pass with warnings with its warning lines
    const std::string failing = r.record.verdict == Verdict::Cancelled          ? r.record.failure_line
                                : r.record.verdict == Verdict::PassWithWarnings ? warning_words(r.record)
                                                                                : r.record.reason;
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
    const ReportPaths paths{command.path,      command.json_path, command.junit_path,     command.report_dir,
                            command.html_path, command.pdf_path,  command.prometheus_path};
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
        return std::make_pair(site_progress_text(p), std::to_string(p.done));
    });
    const std::vector<DeviceResult> results = run.run();
    const auto wall = reports.wall_so_far();
    screen.finish();
    reports.files.finish(results, wall);
    reports.write_commissioning(results, wall);

    const SiteProgress p = run.progress();
    screen.out("total: " + std::to_string(p.total) + " devices, " + counts_words(p) + ", " + seconds_text(wall) + "\n");

    const bool delivered_or_kept = passive.finish(std::chrono::steady_clock::now() + kPassiveWait);
    const bool written = reports.report_errors() && delivered_or_kept;
    // a signal after the last check (while the reports were written) still
    // says the run was cancelled
    if (p.cancelled > 0 || p.not_run > 0 || cancel.requested()) return kExitCancelled;
    if (!written) return kExitUsage;
    return p.failed > 0 ? kExitFail : kExitPass;
}

}  // namespace st::cli
