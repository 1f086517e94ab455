#include "cli.h"

#include <ctime>
#include <iomanip>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "checks.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "engine/check_record.h"
#include "engine/visible_text.h"
#include "plugin.h"
#include "signals.h"
#include "site_command.h"
#include "version.h"

namespace st::cli {

namespace {

constexpr const char* kUsage =
    "usage: sensortest-cli --sensor KIND --ip IP [--port PORT] [--extended] [--traffic] [--format text|json]\n"
    "       sensortest-cli --site FILE [--jobs N] [--json FILE] [--junit FILE] [--report-dir DIR] [--extended]\n";

void help(std::ostream& out) {
    out << kUsage
        << "\n"
           "Checks one sensor over the network and prints the test report, or checks\n"
           "every device of a site file.\n"
           "\n"
           "  --sensor KIND    index 0 to 6 or the sensor type text exactly:\n";
    for (int i = 0; i < kRoutineCount; ++i) {
        out << "                     " << i << "  \"" << routine_info(i)->selector_entry << "\"\n";
    }
    out << "  --ip IP          IP address of the converter or device\n"
           "  --port PORT      TCP port (default 10502 for \"ISpin sensor\", otherwise 9000)\n"
           "  --extended       extended edition: detailed readings after the report\n"
           "                   (with --site: for devices whose edition is left empty)\n"
           "  --traffic        trace every connect, write, received chunk and disconnect\n"
           "                   on stderr, as hex and text (with --format json or --json:\n"
           "                   in the JSON instead)\n"
           "  --format FORMAT  text (default): the report lines; json: one JSON object\n"
           "  --progress       a progress line on stderr even when it is not a terminal\n"
           "\n"
           "  --site FILE      CSV with the header name,sensor,ip,port,edition; one line\n"
           "                   per device (see README)\n"
           "  --jobs N         checks at once (default: one per address and port, at most 512);\n"
           "                   devices on the same address and port always wait for each other\n"
           "  --json FILE      one JSON object per device (JSON Lines)\n"
           "  --junit FILE     JUnit XML for CI servers\n"
           "  --report-dir DIR one text report per device\n"
           "\n"
           "  --plugin         monitoring-plugin mode: one status line with performance\n"
           "                   data, then the report (see --plugin --help)\n"
           "\n"
           "  --help           this text\n"
           "  --version        program version\n"
           "\n"
           "On a terminal, control characters from devices are shown as visible symbols;\n"
           "into a pipe or file every report entry goes exactly as logged, one per line.\n"
           "\n"
           "Exit status: 0 passed (all passed), 1 failed (any failed), 2 usage or file\n"
           "error, 130 cancelled (SIGINT or SIGTERM; a second one ends at once).\n";
}

int usage_error(std::ostream& err, const std::string& message) {
    err << "sensortest-cli: " << message << " (try --help)\n";
    return kExitUsage;
}

std::string clock_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::ostringstream s;
    s << std::put_time(&tm, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << ms;
    return s.str();
}

std::string trace_text(const TrafficEvent& e) {
    std::ostringstream s;
    s << clock_text(e.when) << ' ' << traffic_kind_name(e.kind) << ' ' << visible_text(e.host) << ':' << e.port;
    if (!e.message.empty()) s << ' ' << visible_text(e.message);
    if (!e.data.empty()) {
        s << " (" << e.data.size() << " bytes)\n    hex:  " << hex_dump(e.data) << "\n    text: " << printable(e.data);
    }
    s << '\n';
    return s.str();
}

// On a terminal the lines as the window shows them, made visible; anywhere
// else the entry exactly as logged.
std::string entry_text(const std::string& entry, bool terminal) {
    if (!terminal) return entry + "\n";
    std::string out;
    for (const auto& line : entry_lines(entry)) out += visible_text(line) + "\n";
    return out;
}

const std::set<std::string> kValueOptions = {"--sensor", "--ip",   "--port",  "--format",    "--site",
                                             "--jobs",   "--json", "--junit", "--report-dir"};
const std::set<std::string> kFlags = {"--extended", "--traffic", "--progress"};

struct CommandLine {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool has(const std::string& name) const { return values.count(name) > 0 || flags.count(name) > 0; }
    std::string value(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

Screen::Status status_mode(const CommandLine& cmd, const Console& console) {
    if (console.err_is_terminal) return Screen::Status::Line;
    return cmd.has("--progress") ? Screen::Status::Lines : Screen::Status::Off;
}

int run_single(const CommandLine& cmd, int index, const Console& console, const Seams& seams) {
    const bool json = cmd.value("--format") == "json";
    const bool traffic = cmd.has("--traffic");

    Cancellation cancel;
    std::optional<SignalCancel> on_signal;
    if (seams.handle_signals) on_signal.emplace(cancel);
    Screen screen(console, status_mode(cmd, console));

    CheckRequest request;
    request.index = index;
    request.ip_text = cmd.value("--ip");
    request.port_text = cmd.has("--port") ? cmd.value("--port") : default_port_for_index(index);
    request.extended = cmd.has("--extended");
    request.record_traffic = traffic && json;
    request.converter_http_port = seams.converter_http_port;

    std::mutex progress_mutex;
    Progress latest;
    latest.started = Progress::Clock::now();

    CheckHooks hooks;
    hooks.cancellation = &cancel;
    hooks.prepare = seams.prepare;
    hooks.on_progress = [&](const Progress& p) {
        const std::lock_guard lock(progress_mutex);
        const auto started = latest.started;
        latest = p;
        if (latest.started == Progress::Clock::time_point{}) latest.started = started;
    };
    if (!json) hooks.on_entry = [&](const std::string& e) { screen.out(entry_text(e, console.out_is_terminal)); };
    if (traffic && !json) hooks.on_traffic = [&](const TrafficEvent& e) { screen.err(trace_text(e)); };
    screen.tick([&] {
        const std::lock_guard lock(progress_mutex);
        const std::string key = std::string(phase_text(latest.phase)) + " " + std::to_string(latest.try_number);
        return std::make_pair(progress_text(latest, Progress::Clock::now()), key);
    });

    const CheckRecord record = run_one(request, hooks);
    screen.finish();
    if (json) screen.out(json_line(to_json(record)));
    switch (record.verdict) {
        case Verdict::Pass: return kExitPass;
        case Verdict::Fail: return kExitFail;
        case Verdict::Cancelled: return kExitCancelled;
    }
    return kExitFail;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Console console{out, err};
    return run(args, console);
}

int run(const std::vector<std::string>& args, const Console& console, const Seams& seams) {
    std::ostream& out = console.out;
    std::ostream& err = console.err;
    if (plugin_requested(args)) return run_plugin(args, out, err, seams.handle_signals);
    CommandLine cmd;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help(out);
            return kExitPass;
        }
        if (a == "--version") {
            out << "sensortest-cli " << kVersion << "\n";
            return kExitPass;
        }
        // --name=value or --name value
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = eq == std::string::npos ? a : a.substr(0, eq);
        if (kFlags.count(name) > 0) {
            if (eq != std::string::npos) return usage_error(err, name + " takes no value");
            cmd.flags.insert(name);
        } else if (kValueOptions.count(name) > 0) {
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else {
                if (i + 1 >= args.size()) return usage_error(err, "missing value after " + a);
                value = args[++i];
            }
            if (!cmd.values.emplace(name, value).second) return usage_error(err, name + " given twice");
        } else {
            return usage_error(err, "unknown argument '" + visible_text(a) + "'");
        }
    }
    const std::string format = cmd.has("--format") ? cmd.value("--format") : "text";
    if (format != "text" && format != "json") {
        return usage_error(err, "unknown format '" + visible_text(format) + "' (text or json)");
    }

    if (cmd.has("--site")) {
        for (const char* single : {"--sensor", "--ip", "--port"}) {
            if (cmd.has(single)) return usage_error(err, std::string(single) + " cannot be used with --site");
        }
        if (format == "json") return usage_error(err, "a site run writes JSON with --json FILE, not --format json");
        if (cmd.has("--traffic") && !cmd.has("--json")) {
            return usage_error(err, "--traffic with --site goes into the --json report; name one");
        }
        SiteCommand site;
        site.path = cmd.value("--site");
        site.json_path = cmd.value("--json");
        site.junit_path = cmd.value("--junit");
        site.report_dir = cmd.value("--report-dir");
        site.extended = cmd.has("--extended");
        site.traffic = cmd.has("--traffic");
        site.status = status_mode(cmd, console);
        if (cmd.has("--jobs")) {
            const std::string jobs = cmd.value("--jobs");
            const bool digits =
                !jobs.empty() && jobs.size() <= 4 && jobs.find_first_not_of("0123456789") == std::string::npos;
            site.jobs = digits ? std::stoi(jobs) : 0;
            if (site.jobs < 1 || site.jobs > kMaxJobs) {
                return usage_error(err, "--jobs must be a number from 1 to " + std::to_string(kMaxJobs));
            }
        }
        for (const char* named : {"--site", "--json", "--junit", "--report-dir"}) {
            if (cmd.has(named) && cmd.value(named).empty())
                return usage_error(err, std::string(named) + " needs a name");
        }
        return run_site(site, console, seams);
    }

    for (const char* site_only : {"--jobs", "--json", "--junit", "--report-dir"}) {
        if (cmd.has(site_only)) return usage_error(err, std::string(site_only) + " needs --site");
    }
    if (!cmd.has("--sensor")) return usage_error(err, "--sensor is required");
    if (!cmd.has("--ip")) return usage_error(err, "--ip is required");
    const std::string sensor = cmd.value("--sensor");
    const int index = sensor_kind_index(sensor);
    if (index < 0) return usage_error(err, "unknown sensor kind '" + visible_text(sensor) + "'");
    return run_single(cmd, index, console, seams);
}

}  // namespace st::cli
