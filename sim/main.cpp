// sensortest-sim: plays every sensor kind on loopback so the tool can be
// tried without hardware, from one device up to a whole site.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/plain_file.h"
#include "common/visible_text.h"
#include "pty_player.h"
#include "server.h"
#include "site.h"
#include "version.h"

namespace {

using st::sim::address_text;

// A scenario file names a few hundred addresses at most.
constexpr size_t kMaxScenarioFileBytes = 4 * 1024 * 1024;

// Used both to parse the command line and to print the help table. The names are looked up again
// as plain strings further down, so renaming an option means changing those lookups too.
const std::vector<st::CommandLineOption> kOptions = {
    {.names = {"listen"},
     .value_name = "ADDRESS[-LAST]:PORT",
     .repeatable = true,
     .help = "listen on ADDRESS, or on every address of the inclusive\n"
             "range (at most 4096 per range); port 0: a free one"},
    {.names = {"scenario"},
     .value_name = "KIND=NAME",
     .repeatable = true,
     .help = "every address plays NAME as KIND (the site's scenario)"},
    {.names = {"every"},
     .value_name = "N:KIND=NAME",
     .repeatable = true,
     .help = "the N-th, 2N-th, ... address, counted over all --listen\n"
             "addresses in order, each address once"},
    {.names = {"scenario-file"},
     .value_name = "FILE",
     .repeatable = true,
     .help = "lines ADDRESS[-LAST],KIND,SCENARIO; # starts a comment"},
    // the last one counts
    {.names = {"max-connections"},
     .value_name = "N",
     .repeatable = true,
     .help = "connections served at once (default 64, at most 1024;\n"
             "more wait to be accepted); each holds at most 1 MiB"},
    {.names = {"pty"},
     .value_name = "KIND[=NAME]",
     .repeatable = true,
     .help = "plays KIND (scenario NAME) on a pseudo-terminal, as on a\n"
             "serial port; prints its path. Without --listen no TCP"},
    {.names = {"baud"},
     .value_name = "N",
     .help = "the --pty line's baud rate (default 9600; 8N1): the answers\n"
             "come paced at it"},
    {.names = {"verbose", "v"}, .help = "what the server does, on stderr"},
    {.names = {"list"}, .help = "the kinds and their scenarios", .group_start = true},
    {.names = {"help", "h"}, .help = "this text"},
    {.names = {"version", "V"}, .help = "program version"},
};

// The option table comes from kOptions, but the synopsis and the text on precedence are written by
// hand and must be kept in step with it.
void usage(std::ostream& out) {
    out << "usage: sensortest-sim [--listen ADDRESS[-LAST]:PORT]... [--scenario KIND=NAME]...\n"
           "                      [--every N:KIND=NAME]... [--scenario-file FILE]...\n"
           "                      [--max-connections N] [--verbose]\n"
           "       sensortest-sim --pty KIND[=NAME]... [--baud N] [--listen ...]\n"
           "       sensortest-sim --list | --help | --version\n"
           "\n"
           "Plays the sensors of sensortest on loopback. The sensor kind is recognised from\n"
           "the first bytes of each connection, so one port serves every kind.\n"
           "Without --listen: 127.0.0.1:9000, 127.0.0.1:10502 and 127.0.0.1:80 (the\n"
           "converter's web page; skipped with a warning when it cannot be bound).\n"
           "\n"
        << st::options_help(kOptions, 27)
        << "\n"
           "A site: each address of a --listen range is a device of its own (on Linux all\n"
           "of 127.0.0.0/8 is local). What an address plays, from weakest to strongest:\n"
           "--scenario, --every, --scenario-file. Later options win over earlier ones of\n"
           "the same strength. KIND \"*\" in --every and in the file means every kind\n"
           "that knows the scenario.\n"
           "Example, 500 devices of which every tenth is silent:\n"
           "  sensortest-sim --listen 127.0.20.1-127.0.21.244:9000 --every '10:*=silence'\n"
           "One thread serves every address; an idle site takes no processor time.\n"
           "Stops on SIGINT or SIGTERM.\n";
}

// One line, whatever the arguments held: their control characters are shown.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "sensortest-sim: " << st::visible_text(message, st::Tabs::Show) << " (see --help)\n";
    // Status 2 marks a wrong command line; failures while running end with 1. std::exit() does not
    // unwind the stack, so the catch blocks around the callers never see this, and destructors of
    // local objects do not run.
    std::exit(2);
}

// Whether some kind (or the named one) knows the scenario.
bool known(const std::string& kind, const std::string& scenario) {
    // "*" searches all kinds. An unknown kind gives false just like an unknown scenario, so the
    // callers' one message covers both.
    for (const auto& k : st::sim::device_kinds()) {
        if (kind != "*" && k.name != kind) continue;
        if (std::find(k.scenarios.begin(), k.scenarios.end(), scenario) != k.scenarios.end()) return true;
    }
    return false;
}

// Each listened socket and served connection takes a descriptor; a site may
// need more than the usual soft limit of 1024.
void allow_descriptors(uint64_t needed) {
    rlimit limit{};
    // The limit is only ever raised. 500 addresses with 64 connections need 500 + 64 + 64 = 628
    // descriptors, so a soft limit of 1024 stays; 4096 addresses need 4224 and raise it.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
    // A process may raise its soft limit up to the hard limit without privileges. If that is still
    // too low, the simulator carries on with what it got.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// What the command line asks the simulator to play.
struct SimOptions {
    // Stays empty when no --listen was given; run() then decides between the default addresses and
    // none at all.
    std::vector<st::sim::ListenSpec> listens;
    // Kind and scenario name, only split at this point. run() hands them to the server and reports
    // an std::invalid_argument from there as a usage error.
    std::vector<std::pair<std::string, std::string>> scenarios;
    std::vector<st::sim::EveryRule> rules;
    std::vector<std::pair<std::string, st::sim::ScenarioAssignment>> assignments;  // source, assignment
    size_t max_connections = st::sim::Server::kMaxConnections;
};

// The scenario file's lines, each with "FILE:LINE" for messages.
void read_scenario_file(const std::string& path, SimOptions& o) {
    // The size is capped because the content is held in memory as a whole.
    const st::PlainFile file = st::read_plain_file(path, kMaxScenarioFileBytes);
    if (!file.ok()) {
        usage_error("cannot read " + path + ": " +
                    (file.error_number != 0 ? std::strerror(file.error_number) : file.error));
    }
    std::istringstream in(file.content);
    for (auto& a : st::sim::parse_scenario_lines(in, path)) {
        // Built before the assignment is moved into the list below. It is kept with the assignment
        // because assign_scenarios() may still have to complain about this line much later.
        const std::string source = path + ":" + std::to_string(a.line);
        if (!known(a.kind, a.scenario)) usage_error(source + ": no scenario '" + a.scenario + "' for " + a.kind);
        o.assignments.emplace_back(source, std::move(a));
    }
}

// Each value is read on its own; a parser's complaint names the option.
SimOptions read_options(const st::CommandLine& cmd) {
    SimOptions o;
    // Holds the option being read, so that the one catch block below can name it whichever parser
    // threw. It must be declared outside the try block for that.
    std::string option;
    // Runs a reader over all values of one option. Between different options the order of the
    // calls below counts, not the order on the command line.
    auto each = [&](const char* name, const auto& read) {
        option = st::dashed(name);
        for (const auto& v : cmd.values(name)) read(v);
    };
    try {
        each("listen", [&](const std::string& v) {
            o.listens.push_back(st::sim::parse_listen(v));
            if (o.listens.back().range.size() > st::sim::Server::kMaxRangeAddresses) {
                usage_error("--listen: at most " + std::to_string(st::sim::Server::kMaxRangeAddresses) +
                            " addresses per range");
            }
        });
        each("scenario", [&](const std::string& v) {
            const auto eq = v.find('=');
            if (eq == std::string::npos) usage_error("--scenario needs KIND=NAME, got '" + v + "'");
            // Splits at the first '=', so any further one belongs to the scenario name.
            o.scenarios.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        });
        each("every", [&](const std::string& v) {
            o.rules.push_back(st::sim::parse_every(v));
            if (!known(o.rules.back().kind, o.rules.back().scenario)) {
                usage_error("--every: no scenario '" + o.rules.back().scenario + "' for " + o.rules.back().kind);
            }
        });
        each("scenario-file", [&](const std::string& path) { read_scenario_file(path, o); });
        // Every value is checked, but each overwrites the one before, which is how the last one
        // counts. A value such as 0 throws and is reported below with the option's name.
        each("max-connections", [&](const std::string& v) {
            constexpr int kLimit = static_cast<int>(st::sim::Server::kMaxConnectionsLimit);
            const std::optional<int> n = st::whole_number(v, 1, kLimit);
            if (!n) throw std::invalid_argument(st::not_a_whole_number(v, 1, kLimit));
            o.max_connections = static_cast<size_t>(*n);
        });
    } catch (const std::invalid_argument& e) {
        usage_error(option + ": " + e.what());
    }
    return o;
}

// Listens on every range; returns false when the simulator cannot run (a
// chosen address taken, or none at all bound). Of the defaults, port 80 may
// be missing.
bool listen_all(st::sim::Server& server, const std::vector<st::sim::ListenSpec>& listens, bool defaults) {
    int bound = 0;
    for (const auto& l : listens) {
        const std::string first = address_text(l.range.first);
        try {
            // The returned port is the one printed, because with port 0 it is known only after
            // binding.
            const uint16_t p = server.listen_range(first, address_text(l.range.last), l.port);
            std::cout << "sensortest-sim: listening on " << first;
            if (l.range.size() > 1) std::cout << "-" << address_text(l.range.last);
            std::cout << ":" << p;
            if (l.range.size() > 1) std::cout << " (" << l.range.size() << " addresses)";
            // std::endl flushes, so a script reading through a pipe sees the address at once and
            // can connect.
            std::cout << std::endl;
            ++bound;
        } catch (const std::invalid_argument& e) {
            usage_error(std::string("--listen: ") + e.what());
        } catch (const std::runtime_error& e) {
            std::cerr << "sensortest-sim: " << e.what() << "\n";
            // Among the defaults a failure on port 80 is only reported, while one on 9000 or 10502
            // ends the attempt. With an explicit --listen every failed bind does, port 80
            // included.
            if (!defaults || l.port != 80) return false;
        }
    }
    // An empty list would give false as well, so run() does not call this when only
    // pseudo-terminals are played.
    return bound > 0;
}

// The --every rules count `order`, the addresses in the order listened;
// the file's lines name addresses of `listened`.
void assign_scenarios(st::sim::Server& server, const SimOptions& o, const std::vector<uint32_t>& order,
                      const std::set<uint32_t>& listened) {
    // The rules are applied before the file's lines, and each list in its given order, to produce
    // the precedence promised in the help text.
    for (const auto& rule : o.rules) {
        for (size_t i = 0; i < order.size(); ++i) {
            // The position passed is zero-based, unlike the count in the help text.
            if (rule.matches(i)) server.set_address_scenario(address_text(order[i]), rule.kind, rule.scenario);
        }
    }
    for (const auto& [source, a] : o.assignments) {
        bool any = false;
        // Starts at the first listened address that is not below the range and stops past its end,
        // so a wide range costs only as much as the listened addresses in it. With .1 and .5
        // listened, a line for .3-.9 touches .5 alone.
        for (auto it = listened.lower_bound(a.range.first); it != listened.end() && *it <= a.range.last; ++it) {
            server.set_address_scenario(address_text(*it), a.kind, a.scenario);
            any = true;
        }
        // Only a warning: the other lines still apply. With --pty and no --listen nothing is
        // listened on, so each line of a scenario file ends up here.
        if (!any) std::cerr << "sensortest-sim: " << source << ": no listened address in this range\n";
    }
}

// The devices of --pty, each playing on its pseudo-terminal, their paths
// printed.
std::vector<std::unique_ptr<st::sim::PtyPlayer>> start_ptys(const st::CommandLine& cmd, bool verbose) {
    // One line setting is shared by all --pty devices; without --baud it keeps its default speed.
    st::SerialLine line;
    if (const auto baud = cmd.value("baud")) {
        const std::optional<int> n = st::whole_number(*baud, 1, 921600);
        if (!n || !st::is_serial_baud_rate(*n)) {
            // Puts the refused speed into the line so that serial_line_error() can describe it.
            // The 0 stands in when the text was no number, and then the other message is used.
            line.baud = n.value_or(0);
            usage_error("--baud: " + (n ? st::serial_line_error(line) : st::not_a_whole_number(*baud, 1, 921600)));
        }
        line.baud = *n;
    }
    std::vector<std::unique_ptr<st::sim::PtyPlayer>> players;
    for (const auto& v : cmd.values("pty")) {
        const auto eq = v.find('=');
        // Without '=' eq is npos, and substr() then returns the whole value as the kind.
        const std::string kind_name = v.substr(0, eq);
        const st::sim::DeviceKind* kind = st::sim::find_kind(kind_name);
        if (kind == nullptr) usage_error("--pty: no sensor kind '" + kind_name + "' (see --list)");
        const std::string scenario = eq == std::string::npos ? kind->scenarios.front() : v.substr(eq + 1);
        if (!known(kind->name, scenario)) usage_error("--pty: no scenario '" + scenario + "' for " + kind->name);
        // The constructor opens the pseudo-terminal and throws std::runtime_error if it cannot.
        // Players already started are then stopped by their destructors as the vector unwinds.
        players.push_back(std::make_unique<st::sim::PtyPlayer>(*kind, scenario, line));
        if (verbose) {
            // Has to be set before start(), because the player's thread reads the log function
            // without a lock.
            players.back()->set_log([](const std::string& text) { std::cerr << "sensortest-sim: " << text << "\n"; });
        }
        players.back()->start();
        std::cout << "sensortest-sim: " << kind->name << " (" << scenario << ") on " << players.back()->path() << " at "
                  << line.settings_text() << std::endl;
    }
    return players;
}

// --help, --version, --list: true when one of them was answered.
bool answered_query(const st::CommandLine& cmd) {
    if (cmd.has("help")) {
        usage(std::cout);
    } else if (cmd.has("version")) {
        std::cout << "sensortest-sim " << st::kVersion << "\n";
    } else if (cmd.has("list")) {
        for (const auto& k : st::sim::device_kinds()) {
            std::cout << k.name << ":";
            for (const auto& s : k.scenarios) std::cout << " " << s;
            std::cout << "\n";
        }
    } else {
        return false;
    }
    return true;
}

// Reads everything first, then blocks the stop signals, sets up the devices, starts the server and
// waits. Pseudo-terminal players start their threads during setup, so start_ptys() must stay
// behind the call that blocks the signals.
int run(const std::vector<std::string>& args, const sigset_t& stop_signals) {
    const st::CommandLine cmd(kOptions, args);
    // Comes before the queries, so a command line that does not parse is an error even if it
    // contains --help.
    if (!cmd.error().empty()) usage_error(cmd.error());
    if (answered_query(cmd)) return 0;
    const bool verbose = cmd.has("verbose");
    SimOptions o = read_options(cmd);

    // The stop signals are blocked only now, after the files were read, and
    // before any thread starts, so every thread inherits the mask.
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    st::sim::Server server;
    try {
        server.set_max_connections(o.max_connections);
        // Set in command line order, so that a later --scenario can override an earlier one.
        for (const auto& [kind, name] : o.scenarios) server.set_scenario(kind, name);
    } catch (const std::invalid_argument& e) {
        usage_error(e.what());
    }
    if (verbose) server.set_log([](const std::string& line) { std::cerr << "sensortest-sim: " << line << "\n"; });

    if (cmd.has("baud") && !cmd.has("pty")) usage_error("--baud is the line speed of --pty; name one");
    const auto players = start_ptys(cmd, verbose);
    // The default addresses are for a call that names neither --listen nor --pty. This is decided
    // before the list is filled, since listen_all() needs to know whether port 80 may fail.
    const bool defaults = o.listens.empty() && players.empty();
    if (defaults) {
        const uint32_t local = *st::sim::parse_address("127.0.0.1");
        o.listens = {{{local, local}, 9000}, {{local, local}, 10502}, {{local, local}, 80}};
    }

    // Every address once, in the order listened: what --every counts.
    std::vector<uint32_t> order;
    std::set<uint32_t> listened;
    uint64_t sockets = 0;
    for (const auto& l : o.listens) {
        sockets += l.range.size();
        for (uint64_t a = l.range.first; a <= l.range.last; ++a) {
            // insert() reports true only for an address not seen before, so overlapping ranges
            // keep the position of the first mention.
            if (listened.insert(static_cast<uint32_t>(a)).second) order.push_back(static_cast<uint32_t>(a));
        }
    }
    // Must come before listen_all(), which opens the sockets. The extra 64 leave room for
    // descriptors other than listeners and connections.
    allow_descriptors(sockets + o.max_connections + 64);
    // Returning here also stops the pseudo-terminal players, through their destructors.
    if (!o.listens.empty() && !listen_all(server, o.listens, defaults)) return 1;
    // Done before the server starts, so the first connection already meets the scenario meant for
    // its address.
    assign_scenarios(server, o, order, listened);

    server.start();
    // The stop signals stay blocked in every thread; this thread takes them
    // here, so none can slip by between a check and the wait.
    int signal = 0;
    // sigwait() returns an error number instead of setting errno; on any error the wait is simply
    // repeated.
    while (::sigwait(&stop_signals, &signal) != 0) {}
    if (verbose) std::cerr << "sensortest-sim: " << ::strsignal(signal) << ", stopping\n";
    server.stop();
    // The destructors would stop the players too. Stopping twice does no harm, since stop() skips
    // a joined thread and closed descriptors.
    for (const auto& player : players) player->stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // blocked once the command line and its files are read (run())
    sigset_t stop_signals;
    // A sigset_t has to be initialised before signals are added to it. The same set serves for
    // blocking and for waiting, so the two cannot drift apart.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    try {
        // Skips the program name. std::min() covers an argc of 0, where both ends are argv and the
        // list is empty.
        return run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), stop_signals);
    } catch (const std::exception& e) {
        // Failures during setup arrive here, such as a pseudo-terminal that cannot be opened, and
        // give status 1.
        std::cerr << "sensortest-sim: " << e.what() << "\n";
        return 1;
    }
}
