// sensortest-sim: plays every sensor kind on loopback so the tool can be
// tried without hardware.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage(std::ostream& out) {
    out << "usage: sensortest-sim [--listen ADDRESS:PORT]... [--scenario KIND=NAME]... [--verbose]\n"
           "       sensortest-sim --list\n"
           "\n"
           "Plays the sensors of sensortest on loopback. The sensor kind is recognised from\n"
           "the first bytes of each connection, so one port serves every kind.\n"
           "Without --listen: 127.0.0.1:9000, 127.0.0.1:10502 and 127.0.0.1:80 (the\n"
           "converter's web page; skipped with a warning when it cannot be bound).\n";
}

[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "sensortest-sim: " << message << " (see --help)\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, uint16_t>> listens;
    std::vector<std::pair<std::string, std::string>> scenarios;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--list") {
            for (const auto& k : st::sim::device_kinds()) {
                std::cout << k.name << ":";
                for (const auto& s : k.scenarios) std::cout << " " << s;
                std::cout << "\n";
            }
            return 0;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--listen") {
            const std::string v = value();
            const auto colon = v.rfind(':');
            if (colon == std::string::npos) usage_error("--listen needs ADDRESS:PORT, got '" + v + "'");
            long port = -1;
            try {
                size_t used = 0;
                port = std::stol(v.substr(colon + 1), &used);
                if (used != v.size() - colon - 1) port = -1;
            } catch (const std::exception&) {
            }
            if (port < 0 || port > 65535) usage_error("bad port in '" + v + "'");
            listens.emplace_back(v.substr(0, colon), static_cast<uint16_t>(port));
        } else if (arg == "--scenario") {
            const std::string v = value();
            const auto eq = v.find('=');
            if (eq == std::string::npos) usage_error("--scenario needs KIND=NAME, got '" + v + "'");
            scenarios.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {
            usage_error("unknown argument '" + arg + "'");
        }
    }

    st::sim::Server server;
    for (const auto& [kind, name] : scenarios) {
        try {
            server.set_scenario(kind, name);
        } catch (const std::invalid_argument& e) {
            usage_error(e.what());
        }
    }
    if (verbose) server.set_log([](const std::string& line) { std::cerr << "sensortest-sim: " << line << "\n"; });

    const bool defaults = listens.empty();
    if (defaults) listens = {{"127.0.0.1", 9000}, {"127.0.0.1", 10502}, {"127.0.0.1", 80}};
    int bound = 0;
    for (const auto& [address, port] : listens) {
        try {
            const uint16_t p = server.listen(address, port);
            std::cout << "sensortest-sim: listening on " << address << ":" << p << std::endl;
            ++bound;
        } catch (const std::exception& e) {
            std::cerr << "sensortest-sim: " << e.what() << "\n";
            if (!defaults || port != 80) return 1;
        }
    }
    if (bound == 0) return 1;

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    server.start();
    while (!g_stop) ::pause();
    server.stop();
    return 0;
}
