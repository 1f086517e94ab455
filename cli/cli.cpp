/*
 * Turns command-line arguments into one sensor check, a site run, engine configuration or plugin
 * mode, and the outcome into an exit status. run hands plugin calls on and gives the rest to
 * run_command, which parses them against the table of command_options and refuses combinations
 * that make no sense before any check starts. A site run goes through run_site_command to run_site
 * or run_emit; a single check goes through run_single, whose hooks pass entries, traffic and
 * progress to a Screen while run_one works. At the end run flushes standard output, and a failure
 * there changes the status.
 */
#include "cli.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "checks.h"
#include "common/command_line.h"
#include "common/plain_file.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/visible_text.h"
#include "emit.h"
#include "engine/check_record.h"
#include "passive.h"
#include "plugin.h"
#include "serial_options.h"
#include "signals.h"
#include "site_command.h"
#include "version.h"

namespace st::cli {

const char* const kPortOptionHelp = "TCP port (default 10502 for \"ISpin sensor\", otherwise 9000)";

// Each kind gives one line, its index_of number and its selector entry in quotes. A kind added to
// kKinds shows up here by itself, but the range 0 to 6 in the first line is fixed text and has to
// be changed by hand.
std::string sensor_option_help() {
    std::string text = "index 0 to 6 (leading zeros allowed) or the\nsensor type text exactly:";
    for (const Kind kind : kKinds) {
        text += "\n  " + std::to_string(index_of(kind)) + "  \"" + routine_info(kind).selector_entry + "\"";
    }
    return text;
}

namespace {

// The serial port's options after --port.
std::vector<CommandLineOption> with_serial_options(std::vector<CommandLineOption> table) {
    // The table passed in must hold an entry whose first name is "port": the insertion point is
    // one past it, and without such an entry there would be no valid place to insert.
    const auto port = std::find_if(table.begin(), table.end(), [](const auto& o) { return o.names[0] == "port"; });
    const std::vector<CommandLineOption> serial = serial_options();
    table.insert(port + 1, serial.begin(), serial.end());
    return table;
}

}  // namespace

// The options of a single check and of a site run, with their help.
const std::vector<CommandLineOption>& command_options() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The parser, the help and the --emit check read this same table: an option added here
    // is accepted and listed at once, but still needs its place in the checks on which options go
    // together.
    static const std::vector<CommandLineOption> kOptions = with_serial_options({
        {.names = {"sensor"}, .value_name = "KIND", .help = sensor_option_help()},
        {.names = {"ip"}, .value_name = "IP", .help = "IP address of the converter or device"},
        {.names = {"port"}, .value_name = "PORT", .help = kPortOptionHelp},
        {.names = {"extended"},
         .help = "extended edition: detailed readings after the report\n"
                 "(with --site: for devices whose edition is left empty)"},
        {.names = {"traffic"},
         .help = "trace every connect, write, received chunk and disconnect\n"
                 "on stderr, as hex and text (with --format json or --json:\n"
                 "in the JSON instead)"},
        {.names = {"format"},
         .value_name = "FORMAT",
         .help = "text (default): the report lines; json: one JSON object"},
        {.names = {"progress"}, .help = "a progress line on stderr even when it is not a terminal"},

        {.names = {"site"},
         .value_name = "FILE",
         .help = "CSV with the header name,sensor,ip,port,edition,notes;\none line per device (see README)",
         .group_start = true},
        {.names = {"jobs"},
         .value_name = "N",
         .help = "checks at once (default: one per address and port, at most 512);\n"
                 "devices on the same address and port always wait for each other"},
        {.names = {"json"}, .value_name = "FILE", .help = "one JSON object per device (JSON Lines)"},
        {.names = {"junit"}, .value_name = "FILE", .help = "JUnit XML for CI servers"},
        {.names = {"report-dir"}, .value_name = "DIR", .help = "one text report per device"},
        {.names = {"html"},
         .value_name = "FILE",
         .help = "the commissioning report: one self-contained HTML file\n"
                 "(summary, timeline, devices, the lines of failed ones)"},
        {.names = {"pdf"}, .value_name = "FILE", .help = "the same as PDF (needs the sensortest package)"},
        {.names = {"prometheus"},
         .value_name = "FILE",
         .help = "results and readings for node_exporter's textfile\ncollector (FILE.prom in its folder)"},
        {.names = {"title"},
         .value_name = "TEXT",
         .help = "the site's name in the report (default: the site file's\nname without extension)"},
        {.names = {"technician"}, .value_name = "TEXT", .help = "who checked the site, for the report"},
        {.names = {"location"}, .value_name = "TEXT", .help = "where the site is, for the report"},
        {.names = {"work-order"}, .value_name = "TEXT", .help = "the order the work is done under, for the report"},
        {.names = {"notes"},
         .value_name = "TEXT",
         .help = "remarks, for the report (with --traffic the report gets\nthe traffic too)"},

        {.names = {"emit"},
         .value_name = "ENGINE",
         .help = "icinga2 or nagios: the engine's hosts and services for the\n"
                 "site's devices on stdout, one host per converter; no check runs",
         .group_start = true},
        {.names = {"passive"}, .help = "with --emit: services that take a site run's results\n(no active checks)"},
        {.names = {"icinga2-api"},
         .value_name = "URL",
         .help = "each device's result to this Icinga 2 as it finishes\n(https://HOST:5665), with the next three"},
        {.names = {"icinga2-user"},
         .value_name = "NAME",
         .help = "the API user (permission actions/process-check-result)"},
        {.names = {"icinga2-password-file"},
         .value_name = "FILE",
         .help = "its password, the file's first line (else\n$SENSORTEST_ICINGA2_PASSWORD)"},
        {.names = {"icinga2-ca"}, .value_name = "FILE", .help = "the engine's CA certificate (default: the system's)"},
        {.names = {"nagios-command-file"},
         .value_name = "FILE",
         .help = "each device's result to Nagios' external command file"},
        {.names = {"spool"},
         .value_name = "FILE",
         .help = "results the engines did not take, delivered by the next run\n"
                 "(needed with --icinga2-api and --nagios-command-file)"},

        {.names = {"plugin"},
         .help = "monitoring-plugin mode: one status line with performance\n"
                 "data, then the report (see --plugin --help)",
         .group_start = true},

        {.names = {"help", "h"}, .help = "this text", .group_start = true},
        {.names = {"version"}, .help = "program version"},
    });
    return kOptions;
}

namespace {

// Written by hand beside the option table: a new option appears in the detailed list by itself,
// but in these lines only when it is added here too.
constexpr const char* kUsage =
    "usage: sensortest-cli --sensor KIND --ip IP [--port PORT] [--extended] [--traffic] [--format text|json]\n"
    "       sensortest-cli --sensor KIND --serial DEVICE [--baud N] [--parity none|even|odd] [--data-bits 7|8]\n"
    "                      [--stop-bits 1|2] [--extended] [--traffic] [--format text|json]\n"
    "       sensortest-cli --site FILE [--jobs N] [--json FILE] [--junit FILE] [--report-dir DIR] [--extended]\n"
    "                      [--traffic] [--html FILE] [--pdf FILE] [--title TEXT] [--technician TEXT] [--notes TEXT]\n"
    "                      [--location TEXT] [--work-order TEXT] [--prometheus FILE]\n"
    "                      [--icinga2-api URL --icinga2-user NAME [--icinga2-password-file FILE]\n"
    "                      [--icinga2-ca FILE]] [--nagios-command-file FILE] [--spool FILE]\n"
    "       sensortest-cli --site FILE --emit icinga2|nagios [--passive]\n";

void help(std::ostream& out) {
    out << kUsage
        << "\n"
           "Checks one sensor over the network or on a serial port and prints the test\n"
           "report, or checks every device of a site file.\n"
           "\n"
        << options_help(command_options(), 19)
        << "\n"
           "A value may also follow its option after '=' (--port=9000). Blanks and tabs\n"
           "around KIND and IP are dropped; PORT is read as the window's port entry\n"
           "reads it (a blank after the number, or an empty PORT, fails the check\n"
           "with \"Port error\").\n"
           "\n"
           "On a terminal, control characters from devices are shown as visible symbols;\n"
           "into a pipe or file every report entry goes exactly as logged, one per line.\n"
           "\n"
           "Exit status: 0 passed (all passed), 1 failed (any failed), 2 usage or file\n"
           "error, 130 cancelled (SIGINT or SIGTERM; a second one ends at once).\n";
}

// One line, whatever the arguments held: their control characters are shown.
int usage_error(std::ostream& err, const std::string& message) {
    err << "sensortest-cli: " << visible_text(message, Tabs::Show) << " (try --help)\n";
    // Returned rather than left to the caller, so that a refusal is one statement: return
    // usage_error(...).
    return kExitUsage;
}

// Local time of day with milliseconds. The fraction is the count since the epoch modulo 1000,
// padded to three digits, so 5007 ms ends in ".007". localtime_r fills the tm given here instead
// of a shared one, so calls on several threads do not disturb each other.
std::string clock_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::ostringstream s;
    s << std::put_time(&tm, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << ms;
    return s.str();
}

// Gives one event as a header line, followed by two indented lines, hex and text, when it carries
// data. The byte count is that of the raw data; the text line converts from Latin-1 first, where
// every byte stands for a character, and then makes control characters visible.
std::string trace_text(const TrafficEvent& e) {
    std::ostringstream s;
    s << clock_text(e.when) << ' ' << traffic_kind_name(e.kind) << ' ' << visible_text(e.endpoint);
    if (!e.message.empty()) s << ' ' << visible_text(e.message);
    if (!e.data.empty()) {
        s << " (" << e.data.size() << " bytes)\n    hex:  " << hex_text(e.data, ' ')
          << "\n    text: " << visible_text(latin1_to_utf8(e.data), Tabs::Show);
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

// "check failed: connection refused by 127.0.0.1:9000", "check
// cancelled"; empty for a pass.
std::string verdict_words(const CheckRecord& record) {
    // A pass gives an empty string, which run_single takes as nothing to say on stderr. A check
    // that did not run is worded as cancelled, in line with the exit status it gets there.
    switch (record.verdict) {
        case Verdict::Pass:
        case Verdict::PassWithWarnings: return {};
        case Verdict::Fail: return "check failed: " + visible_text(record.reason);
        case Verdict::Cancelled:
        case Verdict::NotRun: return "check cancelled";
    }
    // Reached when the verdict is none of the listed values. The switch has no default, which lets
    // a compiler warn about a new verdict that has no case yet.
    return {};
}

// A device field as the site file reads it: blanks and tabs around dropped.
std::optional<std::string> field_value(const CommandLine& cmd, std::string_view name) {
    // An option that was not given stays nullopt, while one given as blanks becomes an empty
    // string, so a caller can tell the two apart.
    const auto v = cmd.value(name);
    if (!v) return std::nullopt;
    return std::string(without_blanks_around(*v));
}

// A terminal on stderr wins over --progress. The option matters when stderr is a pipe or a file,
// where it chooses Lines in place of Off.
Screen::Status status_mode(const CommandLine& cmd, const Console& console) {
    if (console.err_is_terminal) return Screen::Status::Line;
    return cmd.has("progress") ? Screen::Status::Lines : Screen::Status::Off;
}

// Runs one check from arguments that run_command has already tested. The request and the hooks are
// filled first, run_one then works through the check and calls the hooks as it goes, and the
// finished record decides the last output and the exit status. Text output appears during the
// check, JSON output after it.
int run_single(const CommandLine& cmd, Kind kind, const std::optional<std::string>& serial, const Console& console,
               const Seams& seams) {
    const bool json = cmd.value("format") == "json";
    const bool traffic = cmd.has("traffic");

    Cancellation cancel;
    std::optional<SignalCancel> on_signal;
    // The optional keeps the handler in place until this function returns. It is declared after
    // cancel and so is destroyed before the object it refers to.
    if (seams.handle_signals) on_signal.emplace(cancel);
    Screen screen(console, status_mode(cmd, console));

    CheckRequest request;
    request.kind = kind;
    // A serial endpoint takes the place of the address, so the routine finds either in the same
    // field. run_command has refused both together as well as neither.
    request.ip_text = serial.value_or(field_value(cmd, "ip").value_or(""));
    // "--port ''" is the empty entry (the routine's "Port error"); only no
    // --port at all is the sensor kind's default. The text goes to the
    // routine as typed: it accepts a leading blank, a trailing one is a
    // port error, as in the window's port entry.
    request.port_text = cmd.value("port");
    request.extended = cmd.has("extended");
    // Text output prints the traffic as it happens, through on_traffic below. JSON output needs it
    // inside the record, so it is recorded for that format alone.
    request.record_traffic = traffic && json;
    request.converter_http_port = seams.converter_http_port;

    // Guards latest, which the progress hook writes and the tick callback reads; with the lock the
    // two may run on different threads without showing a half-written state.
    std::mutex progress_mutex;
    Progress latest;
    // Set before the check begins, so the progress text has a start time to count from even when
    // no progress has been reported yet.
    latest.started = Progress::Clock::now();

    CheckHooks hooks;
    hooks.cancellation = &cancel;
    hooks.prepare = seams.prepare;
    hooks.on_progress = [&](const Progress& p) {
        const std::lock_guard lock(progress_mutex);
        const auto started = latest.started;
        latest = p;
        // A report may come without a start time, which would otherwise overwrite the known one
        // with the clock's zero point. The earlier value is put back, so the elapsed time goes on
        // counting from the same moment.
        if (latest.started == Progress::Clock::time_point{}) latest.started = started;
    };
    // With JSON no entry hook is set: stdout then carries the one object printed after the check,
    // with no report lines mixed into it.
    if (!json) hooks.on_entry = [&](const std::string& e) { screen.out(entry_text(e, console.out_is_terminal)); };
    if (traffic && !json) hooks.on_traffic = [&](const TrafficEvent& e) { screen.err(trace_text(e)); };
    // The first string is made with the current time and can differ at each tick. The second holds
    // just the phase and the try number, so it changes when a try goes from 1 to 2 but stays the
    // same while time passes within one try.
    screen.tick([&] {
        const std::lock_guard lock(progress_mutex);
        const std::string key = std::string(phase_text(latest.phase)) + " " + std::to_string(latest.try_number);
        return std::make_pair(progress_text(latest, Progress::Clock::now()), key);
    });

    const CheckRecord record = run_one(request, hooks);
    // Comes before the result and the words on stderr are printed, and before progress_mutex and
    // latest go out of scope, since the tick callback refers to both.
    screen.finish();
    if (json) screen.out(json_line(to_json(record)));
    // why, for the person at the terminal; stdout stays the exact report
    if (const std::string waited = endpoint_wait_words(record.endpoint_wait); !waited.empty()) {
        screen.err("sensortest-cli: " + waited + "\n");
    }
    if (const std::string why = verdict_words(record); !why.empty()) screen.err("sensortest-cli: " + why + "\n");
    // Warnings still count as passed, 0, and a check that was not run counts as cancelled, 130, so
    // a script does not take it for a failed sensor.
    switch (record.verdict) {
        case Verdict::Pass:
        case Verdict::PassWithWarnings: return kExitPass;
        case Verdict::Fail: return kExitFail;
        case Verdict::Cancelled:
        case Verdict::NotRun: return kExitCancelled;
    }
    return kExitFail;
}

// --emit ENGINE [--passive]: nothing else of a site run goes with it.
int run_emit_command(const CommandLine& cmd, const std::string& site_path, const std::string& engine,
                     const Console& console) {
    // The name has to match exactly and is tested first, because the choice at the end takes every
    // name other than icinga2 as Nagios.
    if (engine != "icinga2" && engine != "nagios") {
        return usage_error(console.err, "unknown engine '" + engine + "' for --emit (icinga2 or nagios)");
    }
    // Goes through the whole option table rather than a list of refused names, so an option added
    // later is refused with --emit until it is named here. With --emit nagios --json FILE, for
    // example, the loop stops at json.
    for (const auto& option : command_options()) {
        const std::string& name = option.names[0];
        if (name != "site" && name != "emit" && name != "passive" && cmd.has(name)) {
            return usage_error(console.err, dashed(name) + " cannot be used with --emit");
        }
    }
    return run_emit(site_path, engine == "icinga2" ? Engine::Icinga2 : Engine::Nagios, cmd.has("passive"), console.out,
                    console.err);
}

// The engines a site run hands its results to; the reason they are
// refused, or empty.
std::string read_passive_options(const CommandLine& cmd, PassiveOptions& passive) {
    // The values are copied first and checked afterwards, so after a refusal passive may be partly
    // filled and must not be used. An option left out and one given empty both end up as "", which
    // is why the loop below asks cmd.has before it looks at the value.
    passive.icinga2_url = cmd.value("icinga2-api").value_or("");
    passive.icinga2_user = cmd.value("icinga2-user").value_or("");
    passive.icinga2_ca = cmd.value("icinga2-ca").value_or("");
    passive.nagios_file = cmd.value("nagios-command-file").value_or("");
    passive.spool_path = cmd.value("spool").value_or("");
    for (const char* named :
         {"icinga2-api", "icinga2-user", "icinga2-password-file", "icinga2-ca", "nagios-command-file", "spool"}) {
        if (cmd.has(named) && cmd.value(named)->empty()) return dashed(named) + " needs a value";
    }
    if (cmd.has("icinga2-api")) {
        if (passive.icinga2_url.rfind("https://", 0) != 0) return "--icinga2-api needs an https:// URL";
        if (!cmd.has("icinga2-user")) return "--icinga2-api needs --icinga2-user";
        // The file goes before the environment. When it is named but cannot be read, the run is
        // refused instead of falling back to the variable, so a mistyped path does not lead to a
        // different password being used.
        if (const auto file = cmd.value("icinga2-password-file")) {
            const PlainFile read = read_plain_file(*file, 4096);
            if (!read.ok()) return "--icinga2-password-file: " + *file + ": " + read.error;
            // Cuts at the first carriage return or line feed, which drops the line end that
            // editors add. Without either, find_first_of returns npos and substr keeps the whole
            // text.
            passive.icinga2_password = read.content.substr(0, read.content.find_first_of("\r\n"));
        } else if (const char* password = std::getenv("SENSORTEST_ICINGA2_PASSWORD")) {
            passive.icinga2_password = password;
        } else {
            return "--icinga2-api needs --icinga2-password-file or $SENSORTEST_ICINGA2_PASSWORD";
        }
    } else {
        // Without --icinga2-api these would have no effect, so they are refused rather than
        // ignored in silence.
        for (const char* with : {"icinga2-user", "icinga2-password-file", "icinga2-ca"}) {
            if (cmd.has(with)) return dashed(with) + " goes with --icinga2-api";
        }
    }
    if (passive.wanted() && passive.spool_path.empty()) {
        return "results for an engine need --spool FILE (where those not delivered wait)";
    }
    // The reverse case is refused too: without an engine no result could be waiting for delivery.
    if (!passive.wanted() && cmd.has("spool")) return "--spool goes with --icinga2-api or --nagios-command-file";
    return {};
}

namespace {

// A site run (--site): its options checked, then run.
int run_site_command(const CommandLine& cmd, const std::string& site_path, const std::string& format,
                     const Console& console, const Seams& seams) {
    std::ostream& err = console.err;
    // The site file gives sensor, address and port for each device, so options that describe a
    // single device would contradict it.
    for (const char* single : {"sensor", "ip", "port", "serial", "baud", "parity", "data-bits", "stop-bits"}) {
        if (cmd.has(single)) return usage_error(err, dashed(single) + " cannot be used with --site");
    }
    if (format == "json") return usage_error(err, "a site run writes JSON with --json FILE, not --format json");
    // Either commissioning report can hold the traffic and the descriptive texts, and without one
    // of them these options would have nowhere to go. For --traffic a --json file will do as well.
    const bool commissioning = cmd.has("html") || cmd.has("pdf");
    if (cmd.has("traffic") && !cmd.has("json") && !commissioning) {
        return usage_error(err, "--traffic with --site goes into the --json, --html or --pdf report; name one");
    }
    for (const char* words : {"title", "technician", "notes", "location", "work-order"}) {
        if (cmd.has(words) && !commissioning) {
            return usage_error(err, dashed(words) + " goes into the --html or --pdf report; name one");
        }
    }
    // Branches off before the engine options are read, since no check runs and run_emit_command
    // does its own refusing. Getting past this line means that --emit was not given, so --passive
    // is an error on the next one.
    if (const auto engine = cmd.value("emit")) return run_emit_command(cmd, site_path, *engine, console);
    if (cmd.has("passive")) return usage_error(err, "--passive goes with --emit");
    SiteCommand site;
    if (const std::string why = read_passive_options(cmd, site.passive); !why.empty()) {
        return usage_error(err, why);
    }
    site.path = site_path;
    // An output that was not asked for is left as an empty path. A file option given with an empty
    // value would look the same, so the loop before run_site refuses that case.
    site.json_path = cmd.value("json").value_or("");
    site.junit_path = cmd.value("junit").value_or("");
    site.report_dir = cmd.value("report-dir").value_or("");
    site.extended = cmd.has("extended");
    site.traffic = cmd.has("traffic");
    site.html_path = cmd.value("html").value_or("");
    site.pdf_path = cmd.value("pdf").value_or("");
    site.prometheus_path = cmd.value("prometheus").value_or("");
    site.title = cmd.value("title").value_or("");
    site.technician = cmd.value("technician").value_or("");
    site.notes = cmd.value("notes").value_or("");
    site.location = cmd.value("location").value_or("");
    site.work_order = cmd.value("work-order").value_or("");
    site.status = status_mode(cmd, console);
    // Without --jobs the initial value of site.jobs stands. A value such as 0 lies below the range
    // of 1 to kMaxJobs and is refused here, before any check starts.
    if (const auto jobs = cmd.value("jobs")) {
        const std::optional<int> n = whole_number(*jobs, 1, kMaxJobs);
        if (!n) return usage_error(err, "--jobs: " + not_a_whole_number(*jobs, 1, kMaxJobs));
        site.jobs = *n;
    }
    // has() is asked first, so value() is dereferenced just for options that were given. The loop
    // may stand this late because nothing has been opened or written up to here.
    for (const char* named : {"site", "json", "junit", "report-dir", "html", "pdf", "prometheus"}) {
        if (cmd.has(named) && cmd.value(named)->empty()) return usage_error(err, dashed(named) + " needs a name");
    }
    return run_site(site, console, seams);
}

// The options that only a site run takes.
constexpr const char* kSiteOnlyOptions[] = {
    "jobs",
    "json",
    "junit",
    "report-dir",
    "html",
    "pdf",
    "prometheus",
    "title",
    "technician",
    "notes",
    "location",
    "work-order",
    "emit",
    "passive",
    "icinga2-api",
    "icinga2-user",
    "icinga2-password-file",
    "icinga2-ca",
    "nagios-command-file",
    "spool",
};

}  // namespace

// Decides which command the arguments ask for. A parse error comes first, even when --help is
// among the arguments; then come --help and --version, which end with 0 whatever else was given,
// and then the format, which both kinds of run need checked.
int run_command(const std::vector<std::string>& args, const Console& console, const Seams& seams) {
    std::ostream& out = console.out;
    std::ostream& err = console.err;
    const CommandLine cmd(command_options(), args);
    if (!cmd.error().empty()) return usage_error(err, cmd.error());
    if (cmd.has("help")) {
        help(out);
        return kExitPass;
    }
    if (cmd.has("version")) {
        out << "sensortest-cli " << kVersion << "\n";
        return kExitPass;
    }
    const std::string format = cmd.value("format").value_or("text");
    if (format != "text" && format != "json") return usage_error(err, "unknown format '" + format + "' (text or json)");

    // A site run leaves here, so everything below deals with one sensor. The presence of --site
    // decides, whatever its value.
    if (const auto site_path = cmd.value("site")) return run_site_command(cmd, *site_path, format, console, seams);

    // The counterpart of the refusals in run_site_command. An option that concerns site runs alone
    // has to be listed in kSiteOnlyOptions, or a single check would accept it and do nothing with
    // it.
    for (const char* site_only : kSiteOnlyOptions) {
        if (cmd.has(site_only)) return usage_error(err, dashed(site_only) + " needs --site");
    }
    if (!cmd.has("sensor")) return usage_error(err, "--sensor is required");
    if (!cmd.has("ip") && !cmd.has("serial")) return usage_error(err, "--ip (or --serial) is required");
    // Refused even when the value is empty: run_single lets the serial endpoint win, so an address
    // given beside it would be dropped without a word.
    for (const char* tcp : {"ip", "port"}) {
        if (cmd.has(tcp) && cmd.has("serial")) return usage_error(err, dashed(tcp) + " cannot be used with --serial");
    }
    // Can be dereferenced because --sensor was required above. The blanks around it are gone
    // before the kind is parsed, so " 2 " is read as "2".
    const std::string sensor = *field_value(cmd, "sensor");
    const std::optional<Kind> kind = parse_sensor_kind(sensor);
    if (!kind) return usage_error(err, sensor_kind_error(sensor));
    std::string serial_error;
    const std::optional<std::string> serial = serial_endpoint(cmd, *kind, serial_error);
    // The error text decides whether to stop, not a missing endpoint: without --serial there is
    // none, and run_single then takes the address from --ip.
    if (!serial_error.empty()) return usage_error(err, serial_error);
    return run_single(cmd, *kind, serial, console, seams);
}

}  // namespace

// Sets just the two streams. The other members of Console keep their defaults, and so do the
// Seams, which means that signals are handled here too.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Console console{out, err};
    return run(args, console);
}

int run(const std::vector<std::string>& args, const Console& console, const Seams& seams) {
    // Plugin mode is recognised before the arguments meet the option table, and gets them
    // unparsed. It returns directly, so its status is not changed by the flush test below.
    if (plugin_requested(args))
        return run_plugin(args, console.out, console.err, seams.handle_signals, seams.converter_http_port);
    int status = run_command(args, console, seams);
    // a standard output that took nothing (a full disk, a closed pipe)
    // stopped the printing only; now it is said
    if (!console.out.flush()) {
        console.err << "sensortest-cli: cannot write standard output\n";
        // A cancelled run keeps its 130, so the caller can still see that it was stopped.
        if (status != kExitCancelled) status = kExitUsage;
    }
    return status;
}

}  // namespace st::cli
