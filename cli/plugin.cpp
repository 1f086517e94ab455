#include "plugin.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "checks.h"
#include "common/cancel.h"
#include "common/command_line.h"
#include "common/routine_context.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "engine/check_record.h"
#include "signals.h"
#include "version.h"

namespace st::cli {

namespace {

constexpr const char* kUsage =
    "Usage: check_sensortest --sensor KIND --ip IP [--port PORT] [--extended] [--timeout SECONDS]\n"
    "       sensortest-cli --plugin --sensor KIND --ip IP [--port PORT] [--extended] [--timeout SECONDS]\n";

void help(std::ostream& out) {
    out << "check_sensortest " << kVersion << "\n"
        << "Checks one sensor over the network for a monitoring system (Nagios, Icinga,\n"
           "Naemon, ...): a status line with performance data, then the test report.\n\n"
        << kUsage
        << "\n"
           "  --sensor KIND        index 0 to 6 (leading zeros allowed) or the sensor type\n"
           "                       text exactly:\n";
    for (int i = 0; i < kRoutineCount; ++i) {
        out << "                         " << i << "  \"" << routine_info(i)->selector_entry << "\"\n";
    }
    out << "  --ip IP              IP address of the converter or device\n"
           "  --port PORT          TCP port (default 10502 for \"ISpin sensor\", otherwise 9000)\n"
           "  --extended           extended edition: detailed readings after the report\n"
           "  -t, --timeout SECONDS\n"
           "                       bound of the whole check (default "
        << kPluginDefaultTimeoutS
        << "); when it passes, the test is\n"
           "                       cancelled and the check ends UNKNOWN with the report so far\n"
           "  --plugin             plugin mode (implied by the name check_sensortest)\n"
           "  -h, --help           this text\n"
           "  -V, --version        program version\n"
           "\n"
           "A value may also follow its option after '=' (--port=9000). Blanks and tabs\n"
           "around KIND, IP and PORT are dropped; an empty PORT fails the check with\n"
           "\"Port error\", as the window's empty port entry does.\n"
           "\n"
           "Exit status: 0 OK (passed), 1 WARNING (passed with a warning line in the\n"
           "report), 2 CRITICAL (failed), 3 UNKNOWN (usage error, time-out, internal error;\n"
           "also after --help and --version).\n"
           "Performance data: time (seconds the check took), tries (TCP connection\n"
           "attempts; the converter check's one HTTP request counts as one).\n";
}

// Plugin output must not carry '|' except before the performance data, nor
// control characters from devices.
std::string plugin_text(std::string_view text) {
    std::string safe = visible_text(text, Tabs::Show);
    std::string out;
    out.reserve(safe.size());
    for (const char c : safe) {
        if (c == '|') {
            out += "\xC2\xA6";  // U+00A6 BROKEN BAR
        } else {
            out += c;
        }
    }
    return out;
}

int usage_error(std::ostream& out, const std::string& message) {
    out << "SENSORTEST UNKNOWN - " << plugin_text(message) << "\n" << kUsage;
    return kPluginUnknown;
}

// Requests the cancellation once `limit` has passed, unless the check ends
// first (destruction).
class Deadline {
public:
    Deadline(Cancellation& cancellation, std::chrono::milliseconds limit)
        : thread_([this, &cancellation, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_cv_.wait_for(lock, limit, [this] { return ended_; })) {
                  expired_ = true;
                  cancellation.request();
              }
          }) {}
    ~Deadline() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    bool expired_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string without_prefix(const std::string& line) {
    for (const std::string_view prefix : {"Error: ", "Warning: "}) {
        if (starts_with(line, prefix)) return line.substr(prefix.size());
    }
    return line;
}

struct StatusLine {
    int state = kPluginUnknown;
    std::string reason;
};

// The monitoring state and its reason, from the check's outcome.
StatusLine status_line(const CheckRecord& record, const RoutineInfo& info, const std::string& internal_error,
                       bool timed_out, int timeout_s) {
    StatusLine s;
    if (!internal_error.empty()) {
        s.reason = "internal error: " + internal_error;
    } else if (record.verdict == Verdict::Cancelled) {
        s.reason = timed_out ? "check timed out after " + std::to_string(timeout_s) + " s" : "check cancelled";
    } else if (record.verdict == Verdict::Fail) {
        s.state = kPluginCritical;
        s.reason = without_prefix(record.reason);
    } else if (!record.warnings.empty()) {
        s.state = kPluginWarning;
        for (const auto& line : record.warnings) {
            if (!s.reason.empty()) s.reason += "; ";
            s.reason += without_prefix(line);
        }
    } else {
        s.state = kPluginOk;
        s.reason = info.pass_line;
    }
    return s;
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%03lld", ms / 1000, ms % 1000);
    return buffer;
}

}  // namespace

bool plugin_requested(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--plugin") return true;
    }
    return false;
}

bool plugin_program_name(std::string_view argv0) {
    const auto slash = argv0.rfind('/');
    return argv0.substr(slash == std::string_view::npos ? 0 : slash + 1) == kPluginProgramName;
}

int run_plugin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool handle_signals) {
    static const std::vector<CommandLineOption> kOptions = {
        {{"sensor"}, "KIND"}, {{"ip"}, "IP"},   {{"port"}, "PORT"},  {{"timeout", "t"}, "SECONDS"},
        {{"extended"}, ""},   {{"plugin"}, ""}, {{"help", "h"}, ""}, {{"version", "V"}, ""},
    };
    const CommandLine cmd(kOptions, args);
    if (cmd.unknown_argument()) return usage_error(out, cmd.error() + " in plugin mode");
    if (!cmd.error().empty()) return usage_error(out, cmd.error());
    if (cmd.has("help")) {
        help(out);
        return kPluginUnknown;
    }
    if (cmd.has("version")) {
        out << "check_sensortest " << kVersion << "\n";
        return kPluginUnknown;
    }
    int timeout_s = kPluginDefaultTimeoutS;
    if (const auto v = cmd.value("timeout")) {
        size_t used = 0;
        long value = -1;
        try {
            value = std::stol(*v, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != v->size() || value < 1 || value > 86400) {
            return usage_error(out, "--timeout needs whole seconds from 1 to 86400, got '" + *v + "'");
        }
        timeout_s = static_cast<int>(value);
    }
    if (!cmd.has("sensor")) return usage_error(out, "--sensor is required");
    if (!cmd.has("ip")) return usage_error(out, "--ip is required");
    // the device fields as the site file reads them: blanks and tabs around dropped
    const auto field = [&cmd](std::string_view name) { return std::string(without_blanks_around(*cmd.value(name))); };
    const std::string sensor = field("sensor");
    const std::optional<int> kind = parse_sensor_kind(sensor);
    if (!kind) return usage_error(out, sensor_kind_error(sensor));
    const int index = *kind;
    const RoutineInfo& info = *routine_info(index);

    CheckRequest request;
    request.index = index;
    request.ip_text = field("ip");
    // "--port ''" is the empty entry (the routine's "Port error"); only no
    // --port at all is the sensor kind's default
    request.port_text = cmd.has("port") ? field("port") : std::string(default_port_for_index(index));
    request.extended = cmd.has("extended");
    Cancellation cancellation;
    CheckHooks hooks;
    hooks.cancellation = &cancellation;
    std::optional<SignalCancel> on_signal;
    if (handle_signals) on_signal.emplace(cancellation);

    const auto started = std::chrono::steady_clock::now();
    CheckRecord record = unstarted_record(request);
    std::string internal_error;
    bool timed_out = false;
    {
        Deadline deadline(cancellation, std::chrono::seconds(timeout_s));
        try {
            record = run_one(request, hooks);
        } catch (const std::exception& e) {
            internal_error = e.what();
            err << "check_sensortest: internal error: " << e.what() << "\n";
        }
        timed_out = deadline.expired();
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const StatusLine status = status_line(record, info, internal_error, timed_out, timeout_s);
    const int state = status.state;
    const std::string& reason = status.reason;

    static constexpr const char* kStateText[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    out << "SENSORTEST " << kStateText[state] << " - "
        << plugin_text(std::string(info.selector_entry) + " " + request.ip_text + ":" + record.port_text + " " + reason)
        << " | time=" << seconds_text(elapsed) << "s;;;0 tries=" << record.tries << ";;;0\n";
    for (const auto& entry : record.entries) {
        for (const auto& line : entry_lines(entry)) out << plugin_text(line) << '\n';
    }
    out << std::flush;
    return state;
}

}  // namespace st::cli
