/*
 * Writes the host and service definitions of a monitoring engine from a site file. run_emit reads
 * the file, engine_names turns addresses and device names into names the engine accepts, and
 * emit_icinga2 or emit_nagios groups them by host and builds the whole text as one string. The
 * list of names runs parallel to the devices of the file, and the functions rely on one index
 * fitting both. Errors are gathered before anything is written, so the output stream gets a full
 * configuration or nothing.
 */
#include "emit.h"

#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include "checks.h"
#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/serial_line.h"
#include "common/visible_text.h"
#include "version.h"

namespace st::cli {

namespace {

// Nagios' stock illegal_object_name_chars, ';' (the external commands'
// separator, and a comment in its object files) and '\' (an escape).
constexpr std::string_view kNagiosRefused = "`~!$%^&*|'\"<>?,()=;\\";

// A quoted string of the Icinga 2 configuration language.
std::string icinga_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // A quote or backslash would end the string early or change the next character, so each
        // gets a backslash before it: a"b becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The port as the plugin takes it: decimal digits (the site file also
// takes the port entry's other forms, "$2328").
std::string port_number(const SiteDevice& d) { return std::to_string(try_str_to_int(d.port).value_or(0)); }

// The file name without its folder and last extension: "sites/north.csv" gives "north". The hosts
// and the apply rule both take the name from here, and the rule finds its hosts by comparing the
// two.
std::string site_name(const SiteFile& file) { return std::filesystem::path(file.path).stem().string(); }

// The devices of each host, in file order; hosts in the order of their
// first device.
std::vector<std::pair<std::string, std::vector<size_t>>> by_host(const std::vector<EngineNames>& names) {
    std::vector<std::pair<std::string, std::vector<size_t>>> hosts;
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < names.size(); ++i) {
        // hosts.size() is the position the host will have if it is new; if it is known, emplace
        // leaves the old position in place. Addresses A, B, A give A with devices 0 and 2, and B
        // with device 1.
        const auto [at, added] = index.emplace(names[i].host, hosts.size());
        if (added) hosts.push_back({names[i].host, {}});
        hosts[at->second].second.push_back(i);
    }
    return hosts;
}

// The comment sign is put before each line, so one text serves both formats: " *" inside the block
// comment for Icinga 2, "#" for Nagios. The path has its control characters shown, since a line
// break in it would end a "#" comment.
std::string header(const char* comment, const SiteFile& file, size_t hosts, bool passive) {
    const std::string c = comment;
    return c + " Written by sensortest-cli " + kVersion + " --emit from the site file " +
           visible_text(file.path, Tabs::Show) + ":\n" + c + " " + std::to_string(file.devices.size()) +
           " devices behind " + std::to_string(hosts) +
           " converters, one host per converter address and a service per\n" + c +
           " device. The services of one host share its converter's lock: their\n" + c +
           " checks wait for each other, one connection per address and port.\n" +
           (passive ? c + " Passive: a site run (sensortest-cli --site ... --icinga2-api or\n" + c +
                          " --nagios-command-file) submits the results; none for 30 minutes\n" + c +
                          " makes a service UNKNOWN.\n"
                    : std::string());
}

void icinga2_host(std::string& out, const SiteFile& file, const std::vector<EngineNames>& names,
                  const std::pair<std::string, std::vector<size_t>>& host) {
    // front() needs at least one device, which by_host ensures: it adds a host together with its
    // first device.
    const SiteDevice& first = file.devices[host.second.front()];
    out += "\nobject Host " + icinga_string(host.first) +
           " {\n  check_command = \"dummy\"\n  address = " + icinga_string(first.ip) +
           "\n  vars.sensortest_site = " + icinga_string(site_name(file)) + "\n";
    // Each device becomes a dictionary entry under its service name. The apply rule that
    // emit_icinga2 writes loops over these entries and makes one service from each, so the
    // variable names here and there must agree.
    for (const size_t i : host.second) {
        const SiteDevice& d = file.devices[i];
        out += "  vars.sensortest_devices[" + icinga_string(names[i].service) +
               "] = {\n    sensortest_sensor = " + icinga_string(routine_info(d.kind).selector_entry) + "\n";
        // A serial endpoint has no TCP port, so the variable is left out for it.
        if (!is_serial_endpoint(d.ip)) out += "    sensortest_port = " + port_number(d) + "\n";
        if (d.extended) out += "    sensortest_extended = true\n";
        out += "  }\n";
    }
    out += "}\n";
}

}  // namespace

// Replaces each refused character by '_' and keeps the length. For Nagios "Room 1; east" becomes
// "Room 1_ east", while Icinga 2 keeps it, as '!' alone is refused there. Different names can
// become equal this way, which engine_names checks for.
std::string engine_object_name(Engine engine, std::string_view name) {
    const std::string_view refused = engine == Engine::Icinga2 ? std::string_view("!") : kNagiosRefused;
    std::string out(name);
    for (char& c : out) {
        if (refused.find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

// Gives one entry per device, in file order. Two devices clash when host and service are both
// equal after the replacement: "a;b" and "a,b" on one address are both "a_b" for Nagios. The error
// is reported for the later device and names the line of the earlier one.
std::vector<EngineNames> engine_names(Engine engine, const SiteFile& file, std::vector<std::string>& errors) {
    std::vector<EngineNames> names;
    std::map<std::pair<std::string, std::string>, const SiteDevice*> taken;
    for (const SiteDevice& d : file.devices) {
        EngineNames n{engine_object_name(engine, d.ip), engine_object_name(engine, d.name)};
        const auto [at, added] = taken.emplace(std::make_pair(n.host, n.service), &d);
        if (!added) {
            errors.push_back(
                error_text(file, {d.line, "the name '" + visible_text(d.name, Tabs::Show) + "' is the service '" +
                                              visible_text(n.service, Tabs::Show) + "' in the engine, as '" +
                                              visible_text(at->second->name, Tabs::Show) + "' on line " +
                                              std::to_string(at->second->line) + " is; rename one"}));
        }
        // Added for a clashing device too, so that the index still fits file.devices and the loop
        // can go on to report further clashes.
        names.push_back(std::move(n));
    }
    return names;
}

std::string emit_icinga2(const SiteFile& file, const std::vector<EngineNames>& names, bool passive) {
    const auto hosts = by_host(names);
    std::string out = "/*\n" + header(" *", file, hosts.size(), passive) +
                      " * Needs the CheckCommand \"sensortest\" (sensortest.conf) and a Service\n"
                      " * template \"generic-service\".\n */\n";
    for (const auto& host : hosts) icinga2_host(out, file, names, host);
    out +=
        "\napply Service for (device_name => device in host.vars.sensortest_devices) {\n"
        "  import \"generic-service\"\n\n"
        "  display_name = device_name\n"
        "  vars += device\n"
        "  /* the lock of the converter its checks share */\n"
        "  vars.sensortest_lock = host.address\n";
    // Passive services get no checks of their own, and a single result decides their state. The
    // 30m here is the same span as the 1800 seconds in emit_nagios and the 30 minutes named in the
    // header, so the three belong together.
    out += passive ? "  check_command = \"passive\"\n"
                     "  enable_active_checks = false\n"
                     "  max_check_attempts = 1\n"
                     "  /* freshness: without a result for this long, UNKNOWN */\n"
                     "  check_interval = 30m\n"
                   : "  check_command = \"sensortest\"\n"
                     "  check_interval = 5m\n"
                     "  retry_interval = 1m\n";
    out += "\n  assign where host.vars.sensortest_site == " + icinga_string(site_name(file)) + "\n}\n";
    return out;
}

// Nagios has no counterpart here to the apply rule, so each device gets its own service block
// after the host it belongs to. host is already free of refused characters, while the address line
// and the lock use the value from the site file.
std::string emit_nagios(const SiteFile& file, const std::vector<EngineNames>& names, bool passive) {
    const auto hosts = by_host(names);
    std::string out = header("#", file, hosts.size(), passive) +
                      "# Needs sensortest.cfg (check_sensortest, sensortest-service) and the stock\n"
                      "# templates generic-host and generic-service.\n";
    for (const auto& [host, devices] : hosts) {
        out += "\ndefine host {\n    use                     generic-host\n    host_name               " + host +
               "\n    address                 " + file.devices[devices.front()].ip +
               "\n    max_check_attempts      3\n    check_period            24x7\n"
               "    contact_groups          admins\n    notification_interval   0\n}\n";
        for (const size_t i : devices) {
            const SiteDevice& d = file.devices[i];
            // Builds the last argument of the check command: "-p 9000 --extended" for an extended
            // device on port 9000, "--extended" alone for an extended serial one, and nothing for
            // a plain serial one. The blank is added when a port stands before it.
            std::string options = is_serial_endpoint(d.ip) ? std::string() : "-p " + port_number(d);
            if (d.extended) options += options.empty() ? "--extended" : " --extended";
            out += "define service {\n    use                     sensortest-service\n    host_name               " +
                   host + "\n    service_description     " + names[i].service + "\n    check_command           " +
                   (passive ? std::string("check_sensortest_stale")
                            : "check_sensortest!" + std::string(routine_info(d.kind).selector_entry) + "!" + options) +
                   "\n    _SENSORTEST_LOCK        " + d.ip + "\n";
            if (passive) {
                out +=
                    "    active_checks_enabled   0\n    passive_checks_enabled  1\n"
                    "    max_check_attempts      1\n    check_freshness         1\n"
                    "    freshness_threshold     1800\n";
            }
            out += "}\n";
        }
    }
    return out;
}

// Names are worked out only when the file was read without errors, and the text is written only
// when the names are free of clashes as well. Otherwise all errors found go to err, one per line,
// and the status is 2.
int run_emit(const std::string& site_path, Engine engine, bool passive, std::ostream& out, std::ostream& err) {
    const SiteFile file = read_site_file(site_path);
    std::vector<std::string> errors;
    for (const auto& e : file.errors) errors.push_back(error_text(file, e));
    if (errors.empty()) {
        const std::vector<EngineNames> names = engine_names(engine, file, errors);
        if (errors.empty()) {
            out << (engine == Engine::Icinga2 ? emit_icinga2(file, names, passive) : emit_nagios(file, names, passive));
            return 0;
        }
    }
    for (const auto& e : errors) err << visible_text(e) << "\n";
    return 2;
}

}  // namespace st::cli
