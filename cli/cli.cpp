#include "cli.h"

#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "checks.h"
#include "common/routine_context.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "version.h"

namespace st::cli {

namespace {

constexpr const char* kUsage =
    "usage: sensortest-cli --sensor KIND --ip IP [--port PORT] [--extended] [--traffic]\n";

void help(std::ostream& out) {
    out << kUsage
        << "\n"
           "Checks one sensor over the network and prints the test report.\n"
           "\n"
           "  --sensor KIND  index 0 to 6 or the sensor type text exactly:\n";
    for (int i = 0; i < kRoutineCount; ++i) {
        out << "                   " << i << "  \"" << routine_info(i)->selector_entry << "\"\n";
    }
    out << "  --ip IP        IP address of the converter or device\n"
           "  --port PORT    TCP port (default 10502 for \"ISpin sensor\", otherwise 9000)\n"
           "  --extended     extended edition: detailed readings after the report\n"
           "  --traffic      trace every connect, write, received chunk and disconnect\n"
           "                 on stderr, as hex and text\n"
           "  --help         this text\n"
           "  --version      program version\n"
           "\n"
           "Exit status: 0 sensor passed, 1 sensor failed, 2 usage error.\n";
}

class StreamLog : public LogSink {
public:
    explicit StreamLog(std::ostream& out) : out_(out) {}
    void clear() override {}
    void add(const std::string& entry) override {
        for (const auto& line : entry_lines(entry)) out_ << terminal_safe(line) << '\n';
        out_ << std::flush;
    }

private:
    std::ostream& out_;
};

std::string clock_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::ostringstream s;
    s << std::put_time(&tm, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << ms;
    return s.str();
}

int usage_error(std::ostream& err, const std::string& message) {
    err << "sensortest-cli: " << message << " (try --help)\n";
    return kExitUsage;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string sensor, ip, port;
    bool have_sensor = false, have_ip = false, have_port = false;
    bool extended = false, traffic = false;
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
        if (a == "--extended") {
            extended = true;
        } else if (a == "--traffic") {
            traffic = true;
        } else if (a == "--sensor" || a == "--ip" || a == "--port") {
            if (i + 1 >= args.size()) return usage_error(err, "missing value after " + a);
            const std::string& v = args[++i];
            if (a == "--sensor") {
                if (have_sensor) return usage_error(err, "--sensor given twice");
                sensor = v;
                have_sensor = true;
            } else if (a == "--ip") {
                if (have_ip) return usage_error(err, "--ip given twice");
                ip = v;
                have_ip = true;
            } else {
                if (have_port) return usage_error(err, "--port given twice");
                port = v;
                have_port = true;
            }
        } else {
            return usage_error(err, "unknown argument '" + a + "'");
        }
    }
    if (!have_sensor) return usage_error(err, "--sensor is required");
    if (!have_ip) return usage_error(err, "--ip is required");

    int index = -1;
    if (sensor.size() == 1 && sensor[0] >= '0' && sensor[0] < '0' + kRoutineCount) {
        index = sensor[0] - '0';
    } else {
        index = selector_index(sensor);
    }
    if (index < 0) return usage_error(err, "unknown sensor kind '" + sensor + "'");

    StreamLog log(out);
    TcpClient tcp;
    HttpClient http;
    if (traffic) {
        tcp.set_observer([&err](const TrafficEvent& e) {
            err << clock_text(e.when) << ' ' << traffic_kind_name(e.kind) << ' ' << e.host << ':' << e.port;
            if (!e.message.empty()) err << ' ' << e.message;
            if (!e.data.empty()) {
                err << " (" << e.data.size() << " bytes)\n    hex:  " << hex_dump(e.data)
                    << "\n    text: " << printable(e.data);
            }
            err << '\n' << std::flush;
        });
    }
    TestContext ctx(log, tcp, http);
    ctx.ip_text = ip;
    ctx.port_text = have_port ? port : default_port_for_index(index);
    ctx.halvoran_mode = extended;
    return run_routine(index, ctx) ? kExitPass : kExitFail;
}

}  // namespace st::cli
