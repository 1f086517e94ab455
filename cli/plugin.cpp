/*
 * Runs one sensor check the way a monitoring plugin must: a status line on the output stream and a
 * state from 0 to 3 as the return value. run_plugin parses the arguments, lets three readers fill
 * a PluginCheck, and stops with UNKNOWN at the first reason they return. run_within_timeout then
 * resolves a host name if need be and runs the check under one deadline that covers both steps. A
 * shared Cancellation is how the deadline and a signal stop the work. The resulting PluginRun goes
 * to write_result, which turns it into text and state.
 */
#include "plugin.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "checks.h"
#include "cli.h"
#include "common/cancel.h"
#include "common/command_line.h"
#include "common/endpoint_lock.h"
#include "common/routine_context.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "converter/converter_check.h"
#include "engine/check_record.h"
#include "plugin_result.h"
#include "serial_options.h"
#include "signals.h"
#include "version.h"

namespace st::cli {

namespace {

// Printed after each refused command line and inside the help text, so it has to stay short and
// agree with the option tables below.
constexpr const char* kUsage =
    "Usage: check_sensortest --sensor KIND -H ADDRESS [-p PORT] [-w RANGE] [-c RANGE]\n"
    "                        [--warningx LABEL=RANGE]... [--criticalx LABEL=RANGE]...\n"
    "                        [-t SECONDS[:STATE]] [-v] [--extended]\n"
    "       check_sensortest --sensor KIND --serial DEVICE [--baud N] [--parity P] [...]\n"
    "       sensortest-cli --plugin --sensor KIND -H ADDRESS [...]\n";

// The options after the device's.
std::vector<CommandLineOption> other_plugin_options() {
    // The first name of each entry is the one the readers below ask for with has(), value() or
    // values(); renaming it here means renaming it there. The "x" options are repeatable because
    // each use names one reading.
    return {
        {.names = {"warning", "w"},
         .value_name = "RANGE",
         .help = "WARNING when the check's time in seconds is outside RANGE"},
        {.names = {"critical", "c"},
         .value_name = "RANGE",
         .help = "CRITICAL when the check's time in seconds is outside RANGE\n"
                 "(the sensor's own verdict first: the thresholds only\n"
                 "make a state worse)"},
        {.names = {"warningx"},
         .value_name = "LABEL=RANGE",
         .repeatable = true,
         .help = "WARNING when the reading LABEL (its performance data\n"
                 "label: air_temperature, visibility_1min, ...) is outside\n"
                 "RANGE; once per reading; implies --extended"},
        {.names = {"criticalx"},
         .value_name = "LABEL=RANGE",
         .repeatable = true,
         .help = "CRITICAL when the reading LABEL is outside RANGE"},
        {.names = {"timeout", "t"},
         .value_name = "SECONDS[:STATE]",
         .help = "bound of the whole check, host name lookup included\n"
                 "(default " +
                 std::to_string(kPluginDefaultTimeoutS) +
                 "); when it passes, the test is cancelled and\n"
                 "the check ends in STATE (ok, warning, critical or\n"
                 "unknown, or 0 to 3; default critical)"},
        {.names = {"verbose", "v"},
         .help = "the test report as long output (without -v: the status\nline alone, and a line when the check "
                 "waited for\nanother check of its port)"},
        {.names = {"extended"}, .help = "extended edition: detailed readings after the report"},
        {.names = {"plugin"}, .help = "plugin mode (implied by the name check_sensortest)"},
        {.names = {"help", "h"}, .help = "this text"},
        {.names = {"version", "V"}, .help = "program version"},
    };
}

// The whole option table, built on the first call and kept for the life of the program, so callers
// may hold the reference or its address. Initialisation of a local static happens once even with
// several threads.
const std::vector<CommandLineOption>& plugin_options() {
    static const std::vector<CommandLineOption> kOptions = [] {
        std::vector<CommandLineOption> table = {
            {.names = {"sensor"}, .value_name = "KIND", .help = sensor_option_help()},
            {.names = {"hostname", "H", "ip"},
             .value_name = "ADDRESS",
             .help = "IPv4 address of the converter or device, or a host name\n"
                     "(resolved once to an IPv4 address); or a serial port\n"
                     "as serial:/dev/ttyUSB0@9600-8N1"},
            {.names = {"port", "p"}, .value_name = "PORT", .help = kPortOptionHelp},
        };
        // The order of appending is the order of the table that options_help receives: the device
        // first, then the serial settings, then the rest.
        for (auto& option : serial_options()) table.push_back(std::move(option));
        for (auto& option : other_plugin_options()) table.push_back(std::move(option));
        return table;
    }();
    return kOptions;
}

void help(std::ostream& out) {
    out << "check_sensortest " << kVersion << "\n"
        << "Checks one sensor over the network for a monitoring system (Nagios, Icinga,\n"
           "Naemon, ...): a status line with performance data; with -v the test report\n"
           "as long output.\n\n"
        << kUsage << "\n"
        << options_help(plugin_options(), 23)
        << "\n"
           "RANGE as in every monitoring plugin: 10 (outside 0 to 10), 10: (below 10),\n"
           "~:10 (above 10), 10:20 (outside 10 to 20), @10:20 (inside 10 to 20); a\n"
           "reading's numbers may have a sign (air_temperature=-10:35).\n"
           "A value may also follow its option after '=' (--port=9000). Blanks and tabs\n"
           "around KIND and ADDRESS are dropped. ADDRESS is four decimal numbers with\n"
           "dots (127.0.0.1) or a host name; PORT and SECONDS are decimal digits.\n"
           "\n"
           "Exit status: 0 OK (passed), 1 WARNING (passed with a warning line in the\n"
           "report, or the time outside the warning range), 2 CRITICAL (failed, or the\n"
           "time outside the critical range), 3 UNKNOWN (argument error, bad address or\n"
           "port, host name not found, cancelled, internal error; also after --help and\n"
           "--version). A time-out ends in its STATE.\n"
           "A threshold on a reading the check did not give makes an OK check UNKNOWN.\n"
           "Performance data: time (seconds the check took, with the thresholds), tries\n"
           "(TCP connection attempts; the converter check's one HTTP request counts as one),\n"
           "then each reading of the extended edition under its name, with its thresholds\n"
           "(units of measurement only where the plugin guidelines have one: ms, %).\n";
}

// The message goes to the same stream as a result, since a monitoring system shows a plugin's
// standard output. It can quote what the user typed, so it passes through plugin_text first. The
// return value is for run_plugin to hand on as the state.
int usage_error(std::ostream& out, const std::string& message) {
    out << "SENSORTEST UNKNOWN - " << plugin_text(message) << "\n" << kUsage;
    return kPluginUnknown;
}

// Requests the cancellation once `limit` has passed, unless the check ends
// first (destruction).
class Deadline {
public:
    // The thread keeps a reference to the cancellation, so the caller's object must outlive this
    // one; the destructor's join guarantees that the thread is gone by then.
    Deadline(Cancellation& cancellation, std::chrono::milliseconds limit)
        : thread_([this, &cancellation, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              // Returns the predicate's value: true when the check ended first, false when the
              // limit passed. A spurious wake-up goes back to waiting. A limit of zero or less
              // does not wait and expires at once.
              if (!ended_cv_.wait_for(lock, limit, [this] { return ended_; })) {
                  // Set before the request and under the same lock. A check that returns because
                  // of this cancellation therefore finds expired() true, and its end is reported
                  // as a time-out rather than as a plain cancellation.
                  expired_ = true;
                  cancellation.request();
              }
          }) {}
    // Ends the wait early, so a check that takes 2 of its 10 seconds does not hold the program for
    // the other 8.
    ~Deadline() {
        {
            // Changing the flag under the lock keeps the notification from falling between the
            // thread's test of the flag and its sleep; a missed one would make the join wait for
            // the full limit.
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Has to be asked while the object still exists, after the check has returned. Taking the lock
    // also waits for a thread that is just marking the expiry.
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

// "ok", "warning", "critical", "unknown" (any case) or 0 to 3.
std::optional<int> parse_state(std::string_view text) {
    // The position is the state, so the order must follow the kPlugin constants, which run from 0
    // for OK to 3 for UNKNOWN.
    static constexpr const char* kNames[] = {"ok", "warning", "critical", "unknown"};
    for (int state = kPluginOk; state <= kPluginUnknown; ++state) {
        const std::string_view name = kNames[state];
        // The sizes are compared first because std::equal reads as many characters from the name
        // as the text has.
        const bool same_name =
            text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                // Only the typed text is lowered, so the names in the table must be lower case.
                // The cast is needed because tolower() is undefined for negative char values.
                return std::tolower(static_cast<unsigned char>(a)) == b;
            });
        // Numbers match as exact text: "2" gives critical, while "02" and "+2" give nothing.
        if (same_name || text == std::to_string(state)) return state;
    }
    return std::nullopt;
}

// An empty text passes too, so read_device also refuses an empty address by this test.
bool all_digits_and_dots(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Letters, digits, '-', '_' and dots, no empty label: what a host name may be.
bool host_name_like(std::string_view text) {
    // 253 characters is the longest host name DNS can carry. A leading dot or two dots in a row
    // would mean an empty label; a single dot at the end is let through, as in a fully qualified
    // name.
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
}

// What inet_aton() (and so the system's name lookup) takes for an IPv4
// address: also hexadecimal and octal parts, and fewer than four of them.
bool system_reads_as_address(const std::string& text) {
    in_addr address{};
    return ::inet_aton(text.c_str(), &address) != 0;
}

// Cancelled and TimedOut carry no text; NotFound carries the resolver's reason, which ends up in
// the status line.
struct Lookup {
    enum class Outcome { Address, NotFound, TimedOut, Cancelled } outcome = Outcome::TimedOut;
    std::string text;  // the address, or why there is none
};

// A host name to its first IPv4 address. getaddrinfo() has no deadline: it
// runs on a thread of its own, which is left behind (and ends by itself)
// when the deadline passes or the check is cancelled first.
Lookup look_up(const std::string& name, std::chrono::steady_clock::time_point deadline,
               const Cancellation& cancellation) {
    // Everything both threads touch lives here, owned by a shared_ptr. If look_up returns early,
    // the detached thread still writes into valid memory, and the last owner frees it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        Lookup result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, name] {
        // Only IPv4 is asked for, which is what makes the cast to sockaddr_in below valid. Naming
        // a socket type avoids one entry per type for the same address.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
        Lookup result;
        // Success with an empty list is handled as not found, with a text of its own, because
        // gai_strerror(0) would not describe a failure.
        if (rc == 0 && found != nullptr) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            result = {Lookup::Outcome::Address, text};
        } else {
            result = {Lookup::Outcome::NotFound, rc == 0 ? "no IPv4 address" : ::gai_strerror(rc)};
        }
        if (found != nullptr) ::freeaddrinfo(found);
        // Locked only now, after the slow lookup, so that the waiting side can keep checking for
        // cancellation and the deadline in the meantime.
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
        shared->done_cv.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(shared->mutex);
    // The finished flag is tested first, so an answer that arrives together with the deadline
    // still counts. After it, cancellation goes before the time-out.
    while (!shared->done) {
        if (cancellation.requested()) return {Lookup::Outcome::Cancelled, {}};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return {Lookup::Outcome::TimedOut, {}};
        // a signal's cancellation is a flag: looked at every 20 ms
        shared->done_cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
    // Copied while the lock is still held; the local lock is released only after the return value
    // has been made.
    return shared->result;
}

// Index 0 is warning and 1 is critical, here as in the ranges and texts of the thresholds. With
// "x" appended, the same names give the options for single readings.
constexpr const char* kThresholdNames[] = {"warning", "critical"};

// What the command line asks of one check.
struct PluginCheck {
    Kind kind = Kind::LightSensor;
    std::string host;
    // True when no name lookup is needed: a dotted IPv4 address, or a serial port.
    bool numeric_host = false;
    // Stays empty for a serial port; otherwise it is the checked number written out again.
    std::string port;
    int converter_http_port = 80;
    int timeout_s = kPluginDefaultTimeoutS;
    int timeout_state = kPluginCritical;
    PluginThresholds thresholds;
};

// --timeout SECONDS[:STATE]; the reason it is refused, or empty.
std::string read_timeout(const CommandLine& cmd, PluginCheck& check) {
    const auto v = cmd.value("timeout");
    if (!v) return {};
    // With "30:warning" the colon is at 2, giving the seconds "30" and the state text "warning".
    // Without a colon, find() gives npos and substr() takes the whole text, so the state keeps its
    // default.
    const auto colon = v->find(':');
    const std::string seconds = v->substr(0, colon);
    constexpr int kMaxTimeoutS = 86400;
    const std::optional<int> value = whole_number(seconds, 1, kMaxTimeoutS);
    if (!value) return "--timeout: " + not_a_whole_number(seconds, 1, kMaxTimeoutS) + " (seconds)";
    check.timeout_s = *value;
    if (colon != std::string::npos) {
        // "30:" leaves an empty state text, which matches no name or number and is refused instead
        // of falling back to the default.
        const auto state = parse_state(std::string_view(*v).substr(colon + 1));
        if (!state) return "--timeout state must be ok, warning, critical or unknown, got '" + *v + "'";
        check.timeout_state = *state;
    }
    return {};
}

// -w and -c; the reason one is refused, or empty.
std::string read_thresholds(const CommandLine& cmd, PluginCheck& check) {
    // Each pass handles one level, first the range for the check's time, then every LABEL=RANGE of
    // that level. The first bad value ends the reading, and nothing stored up to then is used,
    // because the caller stops on a reason.
    for (int i = 0; i < 2; ++i) {
        if (const auto v = cmd.value(kThresholdNames[i])) {
            check.thresholds.ranges[i] = parse_range(*v);
            if (!check.thresholds.ranges[i]) {
                return "--" + std::string(kThresholdNames[i]) +
                       " needs a range of seconds (10, 10:, ~:10, 10:20, @10:20), got '" + *v + "'";
            }
            check.thresholds.texts[i] = range_text(*v);
        }
        for (const auto& v : cmd.values(std::string(kThresholdNames[i]) + "x")) {
            if (std::string why = add_reading_threshold(check.thresholds, i, v); !why.empty()) return why;
        }
    }
    return {};
}

// The sensor kind, address and port. A configuration mistake is no sensor
// failure: the reason it is refused (UNKNOWN before any check), or empty.
// A device on a serial port: --serial and its settings, or the port's
// address text after -H ("serial:/dev/ttyUSB0@9600-8N1"). The reason it is
// refused, or empty.
std::string read_serial_device(const CommandLine& cmd, PluginCheck& check) {
    std::string error;
    // No endpoint has two meanings: with an error the serial settings are bad, without one
    // --serial was not given and the device came as text after -H.
    if (const auto endpoint = serial_endpoint(cmd, check.kind, error)) {
        if (cmd.has("hostname")) return "-H (--hostname) cannot be used with --serial";
        check.host = *endpoint;
    } else if (error.empty() && check.kind == Kind::ConverterTest) {
        error = kConverterNotSerial;
    } else if (error.empty()) {
        // Called for its error only; check.host already holds the address text from read_device
        // and stays as typed apart from the outer blanks.
        parse_serial_endpoint(check.host, error);
    }
    // Tested after the endpoint, so with both a port and a bad setting it is the port that gets
    // reported.
    if (cmd.has("port")) return "a serial port takes no --port";
    // A serial device has no name to resolve; this makes run_within_timeout skip the lookup and
    // pass the text on unchanged.
    check.numeric_host = true;
    return error;
}

// Reads the kind first, because the serial settings and the default port depend on it. Needs
// --sensor and one of -H or --serial before any value is taken, since the field helper
// dereferences the value without testing it.
std::string read_device(const CommandLine& cmd, PluginCheck& check) {
    if (!cmd.has("sensor")) return "--sensor is required";
    if (!cmd.has("hostname") && !cmd.has("serial")) return "-H (--hostname) is required";
    // the device fields as the site file reads them: blanks and tabs around dropped
    const auto field = [&cmd](std::string_view name) { return std::string(without_blanks_around(*cmd.value(name))); };
    const std::string sensor = field("sensor");
    const std::optional<Kind> kind = parse_sensor_kind(sensor);
    if (!kind) return sensor_kind_error(sensor);
    check.kind = *kind;

    check.host = cmd.has("hostname") ? field("hostname") : std::string();
    if (cmd.has("serial") || is_serial_endpoint(check.host)) return read_serial_device(cmd, check);
    // The device is on the network here, so only the error matters: a problem that serial_endpoint
    // reports with the serial options refuses the command line rather than being ignored.
    if (std::string error; serial_endpoint(cmd, check.kind, error), !error.empty()) return error;
    if (check.host.find(':') != std::string::npos) {
        return "'" + check.host + "' is an IPv6 address; the sensors are reached over IPv4";
    }
    // Four decimal numbers, or a name. What the system would read as an
    // address in another form ("127.1", "0x7f.1", "017.0.0.1", "2130706433")
    // is neither: it is refused, not looked up.
    check.numeric_host = is_valid_ip(check.host);
    // Each test catches its own forms: "127.1" and "2130706433" consist of digits and dots,
    // "0x7f.1" is taken by inet_aton(), and a text such as "my host" fails as a name.
    if (!check.numeric_host &&
        (all_digits_and_dots(check.host) || system_reads_as_address(check.host) || !host_name_like(check.host))) {
        return "bad IPv4 address or host name '" + check.host + "'";
    }
    // decimal digits, and the status line shows the number
    const std::string port = cmd.value("port").value_or(default_port_for(*kind));
    // Has its own message, since quoting an empty or blank port as a bad one would show the user
    // nothing.
    if (without_blanks_around(port).empty()) return "the port is empty";
    const std::optional<int> number = whole_number(port, 1, 65535);
    if (!number) return "bad port '" + port + "' (1 to 65535)";
    check.port = std::to_string(*number);
    return {};
}

// How the check went, within its time-out.
struct PluginRun {
    // Not filled in when lookup_error is set, so run_plugin has to look at that first and must not
    // pass such a run to write_result.
    CheckRecord record;
    std::string ip_text;       // the address checked (a host name resolved)
    std::string lookup_error;  // the host name was not found
    std::string internal_error;
    bool timed_out = false;
    std::chrono::steady_clock::duration elapsed{};
};

// Returns early only for a name that was not found. A time-out or cancellation during the lookup
// still yields a record, so those cases get a normal status line with the configured state.
PluginRun run_within_timeout(const PluginCheck& check, bool extended, bool handle_signals, std::ostream& err) {
    CheckRequest request;
    request.kind = check.kind;
    request.ip_text = check.host;
    request.port_text = check.port;
    request.extended = extended;
    request.converter_http_port = check.converter_http_port;
    // One flag for the lookup, the check, the signal handler and the deadline. It is declared
    // before the objects that refer to it and so is destroyed after them.
    Cancellation cancellation;
    CheckHooks hooks;
    hooks.cancellation = &cancellation;
    std::optional<SignalCancel> on_signal;
    if (handle_signals) on_signal.emplace(cancellation);

    PluginRun run;
    // Taken before the lookup, so time spent on the name counts against the time-out and in the
    // reported time.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(check.timeout_s);
    bool address_known = check.numeric_host;
    if (!check.numeric_host) {
        const Lookup lookup = look_up(check.host, deadline, cancellation);
        if (lookup.outcome == Lookup::Outcome::NotFound) {
            run.lookup_error = "host name '" + check.host + "' not found: " + lookup.text;
            return run;
        }
        run.timed_out = lookup.outcome == Lookup::Outcome::TimedOut;
        address_known = lookup.outcome == Lookup::Outcome::Address;
        if (address_known) request.ip_text = lookup.text;
    }
    // The resolved address, or still the host name when the lookup timed out or was cancelled.
    run.ip_text = request.ip_text;
    // Gives the result a usable record in the cases where run_one does not run or throws; a normal
    // return replaces it.
    run.record = unstarted_record(request);
    if (address_known && !cancellation.requested()) {
        // The check gets what the lookup left: of 10 seconds with 1.5 used, 8500 ms remain.
        // Rounding up to whole milliseconds keeps the limit from passing before the deadline
        // itself.
        Deadline limit(cancellation,
                       std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        try {
            run.record = run_one(request, hooks);
        } catch (const std::exception& e) {
            // The text is kept for the status line as well as written to the error stream, so an
            // exception still ends in a plugin result instead of ending the program.
            run.internal_error = e.what();
            err << "check_sensortest: internal error: " << e.what() << "\n";
        }
        // Read inside the block, while the Deadline exists, and after the catch so that it also
        // holds for a check that threw.
        run.timed_out = limit.expired();
    }
    // the check's time is its own: a wait for another check of the port is not the device's
    run.elapsed = std::chrono::steady_clock::now() - started - run.record.endpoint_wait.waited;
    return run;
}

// The status line (with the time thresholds applied) and, with -v, the
// report as long output.
int write_result(std::ostream& out, const PluginCheck& check, const PluginRun& run, bool verbose) {
    PluginFacts facts;
    // A pointer into the caller's run, which stays alive for the whole call.
    facts.record = &run.record;
    // A serial device or one that was contacted is named from its record. Otherwise the address
    // and port asked for are shown, for example when the lookup timed out.
    facts.where = run.record.serial || run.record.contacted ? endpoint_text(run.record)
                                                            : run.ip_text + ":" + run.record.port_text;
    facts.internal_error = run.internal_error;
    facts.timed_out = run.timed_out;
    facts.timeout_s = check.timeout_s;
    facts.timeout_state = check.timeout_state;
    facts.elapsed = run.elapsed;
    const PluginResult result = plugin_result(facts, check.thresholds);
    write_plugin_result(out, result, verbose);
    return result.state;
}

}  // namespace

bool plugin_requested(const std::vector<std::string>& args) {
    // the options of both modes are known, so that the value of either's
    // option is never taken for the switch
    return switch_given("plugin", args, {&command_options(), &plugin_options()});
}

// Only the part after the last slash counts, so "/opt/plugins/check_sensortest" and a bare
// "check_sensortest" both match; the comparison is exact.
bool plugin_program_name(std::string_view argv0) {
    const auto slash = argv0.rfind('/');
    return argv0.substr(slash == std::string_view::npos ? 0 : slash + 1) == kPluginProgramName;
}

int run_plugin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool handle_signals,
               int converter_http_port) {
    const CommandLine cmd(plugin_options(), args);
    // Argument errors come before --help and --version, so a wrong option next to --help gives the
    // usage error, not the help.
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
    PluginCheck check;
    check.converter_http_port = converter_http_port;
    // The readers share one signature and run in this order, so with several mistakes on the
    // command line only the first one is reported.
    for (const auto read : {read_timeout, read_thresholds, read_device}) {
        if (const std::string why = read(cmd, check); !why.empty()) return usage_error(out, why);
    }
    // the readings are those of the extended edition's detail block
    const bool extended = cmd.has("extended") || !check.thresholds.readings.empty();
    const PluginRun run = run_within_timeout(check, extended, handle_signals, err);
    if (!run.lookup_error.empty()) {
        // no check ran and the command line was right: the status line alone
        out << "SENSORTEST UNKNOWN - " << plugin_text(run.lookup_error) << "\n" << std::flush;
        return kPluginUnknown;
    }
    // The state returned here is the plugin's exit status; -v changes only how much is written,
    // not the state.
    return write_result(out, check, run, cmd.has("verbose"));
}

}  // namespace st::cli
