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
    std::string safe = terminal_safe(text);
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

// Collects the report lines as they are written.
class ReportLog : public LogSink {
public:
    void clear() override { lines.clear(); }
    void add(const std::string& entry) override {
        for (auto& line : entry_lines(entry)) lines.push_back(std::move(line));
    }
    std::vector<std::string> lines;
};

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

bool is_warning_line(int routine, std::string_view line) {
    for (const auto& w : warning_lines()) {
        if (w.routine == routine && line == w.line) return true;
    }
    return false;
}

// The report up to its end line (the extended edition's readings follow it).
std::vector<std::string> verdict_part(const std::vector<std::string>& report, const RoutineInfo& info) {
    const std::string end = end_line(info);
    std::vector<std::string> part;
    for (const auto& line : report) {
        if (line == end) break;
        part.push_back(line);
    }
    return part;
}

std::string without_prefix(const std::string& line) {
    for (const std::string_view prefix : {"Error: ", "Warning: "}) {
        if (starts_with(line, prefix)) return line.substr(prefix.size());
    }
    return line;
}

// The short reason of a failed test: its first error line (or the routine's
// own line for no answer, a wrong answer or a fault), else its first
// warning line, else the visibility sensor's alarm or hardware message.
std::string failure_reason(const std::vector<std::string>& part, const RoutineInfo& info) {
    for (const auto& line : part) {
        auto is = [&line](const char* own) { return *own != '\0' && line == own; };
        if (starts_with(line, "Error: ") || is(info.no_answer_line) || is(info.bad_answer_line) ||
            is(info.fault_line)) {
            return without_prefix(line);
        }
    }
    for (const std::string_view prefix : {"Warning: ", "Visibility message: ", "Hardware message: "}) {
        for (const auto& line : part) {
            if (starts_with(line, prefix)) return without_prefix(line);
        }
    }
    return "test failed";
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%03lld", ms / 1000, ms % 1000);
    return buffer;
}

}  // namespace

const std::vector<WarningLine>& warning_lines() {
    // Every line a test writes while it still passes that says the sensor is
    // not quite right. A warning line in a failed report changes nothing:
    // the check is CRITICAL anyway.
    static const std::vector<WarningLine> kLines = {
        {0, "Warning: No valid GPS signal!"},
        {3, "Warning: climate reports an error"},
        {3, "Warning: climate sensor not ready!"},
        {5, "Warning: ISpin sensor not ready"},
    };
    return kLines;
}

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

    ReportLog log;
    TcpClient tcp;
    HttpClient http;
    int tries = 0;
    tcp.set_observer([&tries](const TrafficEvent& e) {
        if (e.kind == TrafficEvent::Kind::Connect || e.kind == TrafficEvent::Kind::ConnectFailed) ++tries;
    });
    TestContext ctx(log, tcp, http);
    ctx.ip_text = field("ip");
    // "--port ''" is the empty entry (the routine's "Port error"); only no
    // --port at all is the sensor kind's default
    ctx.port_text = cmd.has("port") ? field("port") : default_port_for_index(index);
    ctx.halvoran_mode = cmd.has("extended");
    Cancellation cancellation;
    ctx.cancellation = &cancellation;
    std::optional<SignalCancel> on_signal;
    if (handle_signals) on_signal.emplace(cancellation);

    const auto started = std::chrono::steady_clock::now();
    Verdict verdict = Verdict::Fail;
    std::string internal_error;
    bool timed_out = false;
    {
        Deadline deadline(cancellation, std::chrono::seconds(timeout_s));
        try {
            verdict = run_check(index, ctx);
        } catch (const std::exception& e) {
            internal_error = e.what();
            err << "check_sensortest: internal error: " << e.what() << "\n";
        }
        timed_out = deadline.expired();
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The converter check fetches its page once, by HTTP, once its inputs
    // pass; its TCP client stays unused.
    if (index == index_of(Kind::ConverterTest) && is_valid_ip(ctx.ip_text) && is_valid_port(ctx.port_text)) tries += 1;

    const std::vector<std::string> part = verdict_part(log.lines, info);
    int state = kPluginUnknown;
    std::string reason;
    if (!internal_error.empty()) {
        reason = "internal error: " + internal_error;
    } else if (verdict == Verdict::Cancelled) {
        reason = timed_out ? "check timed out after " + std::to_string(timeout_s) + " s" : "check cancelled";
    } else if (verdict == Verdict::Fail) {
        state = kPluginCritical;
        reason = failure_reason(part, info);
    } else {
        state = kPluginOk;
        reason = info.pass_line;
        std::string warnings;
        for (const auto& line : part) {
            if (!is_warning_line(index, line)) continue;
            if (!warnings.empty()) warnings += "; ";
            warnings += without_prefix(line);
        }
        if (!warnings.empty()) {
            state = kPluginWarning;
            reason = warnings;
        }
    }

    static constexpr const char* kStateText[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    out << "SENSORTEST " << kStateText[state] << " - "
        << plugin_text(std::string(info.selector_entry) + " " + ctx.ip_text + ":" + ctx.port_text + " " + reason)
        << " | time=" << seconds_text(elapsed) << "s;;;0 tries=" << tries << ";;;0\n";
    for (const auto& line : log.lines) out << plugin_text(line) << '\n';
    out << std::flush;
    return state;
}

}  // namespace st::cli
