// The command-line contract of a single check, run in-process.
#include "cli.h"

#include <gtest/gtest.h>

#include "cli_runner.h"
#include "fake_peer.h"
#include "server.h"
#include "version.h"

namespace st::cli {
namespace {

using testing::joined_args;
using testing::Result;
using testing::run_cli;

TEST(Cli, UsageErrorsGiveOneLineAndStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--ip", "127.0.0.1"},
        {"--sensor", "0"},
        {"--sensor", "7", "--ip", "127.0.0.1"},
        {"--sensor", "-1", "--ip", "127.0.0.1"},
        {"--sensor", "Light sensor", "--ip", "127.0.0.1"},
        {"--sensor", "0", "--ip"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--colour"},
        {"--sensor", "0", "--sensor", "1", "--ip", "127.0.0.1"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--format", "xml"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--extended=yes"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--progress=1"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--json", "out.json"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--jobs", "4"},
        {"--site", "site.csv", "--sensor", "0"},
        {"--site", "site.csv", "--format", "json"},
        {"--site", "site.csv", "--jobs", "0"},
        {"--site", "site.csv", "--jobs", "513"},
        {"--site", "site.csv", "--jobs", "many"},
        {"--site", "site.csv", "--traffic"},
        {"--site="},
        {"--sensor", "0", "--ip", "127.0.0.1", "\x1B[2J"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(joined_args(args));
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_TRUE(r.out.empty());
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.rfind("sensortest-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
    }
}

TEST(Cli, HelpAndVersion) {
    const Result help = run_cli({"--help"});
    EXPECT_EQ(help.status, kExitPass);
    EXPECT_NE(help.out.find("--sensor KIND"), std::string::npos);
    EXPECT_NE(help.out.find("--site FILE"), std::string::npos);
    EXPECT_NE(help.out.find("\"hygro-thermo transmitter\""), std::string::npos);
    const Result version = run_cli({"--version"});
    EXPECT_EQ(version.status, kExitPass);
    EXPECT_EQ(version.out, std::string("sensortest-cli ") + kVersion + "\n");
    EXPECT_EQ(version.out, "sensortest-cli 1.0.1\n");
}

TEST(Cli, BadIpIsTheRoutinesOwnReport) {
    for (const char* sensor : {"0", "light sensor"}) {
        const Result r = run_cli({"--sensor", sensor, "--ip", "1.2.3"});
        EXPECT_EQ(r.status, kExitFail);
        EXPECT_EQ(r.out, "Start light sensor test\nError: Incorrect IP address\nEnd light sensor test\n");
        EXPECT_TRUE(r.err.empty());
    }
    const Result port = run_cli({"--sensor", "Converter test", "--ip", "127.0.0.1", "--port=0"});
    EXPECT_EQ(port.status, kExitFail);
    EXPECT_EQ(port.out, "Start converter test\nError: Port error\nEnd converter test\n");
}

TEST(Cli, DefaultPortFollowsTheSensorKindAndTrafficGoesToStderr) {
    // Nothing listens on the loopback address 127.0.0.2 in the tests, so
    // the connection attempts show up in the trace and fail fast.
    const Result ispin = run_cli({"--sensor", "ISpin sensor", "--ip", "127.0.0.2", "--traffic"});
    EXPECT_EQ(ispin.status, kExitFail);
    EXPECT_NE(ispin.err.find("127.0.0.2:10502"), std::string::npos) << ispin.err;
    EXPECT_EQ(ispin.out.rfind("Start ISpin sensor test\n", 0), 0u) << ispin.out;

    const Result hygro = run_cli({"--sensor", "2", "--ip", "127.0.0.2", "--traffic"});
    EXPECT_NE(hygro.err.find("127.0.0.2:9000"), std::string::npos) << hygro.err;

    const Result quiet = run_cli({"--sensor", "2", "--ip", "127.0.0.2", "--port", "9001"});
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

TEST(Cli, TrafficShowsBytesAsHexAndText) {
    st::testing::FakePeer peer([](st::testing::PeerConnection& p) {
        p.read_for(100);
        p.write("0000;\r");
    });
    const Result r = run_cli({"--sensor", "1", "--ip", "127.0.0.1", "--port", peer.port_text(), "--traffic"});
    EXPECT_NE(r.err.find("write 127.0.0.1:" + peer.port_text()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hex:  30 30 54 52"), std::string::npos) << r.err;  // "00TR..."
    EXPECT_NE(r.err.find("text: 00TR00004<13>"), std::string::npos) << r.err;
}

// The tool's main job, headless: every sensor kind against the simulator.
TEST(Cli, EverySensorKindPassesAgainstTheSimulator) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    const struct {
        const char* sensor;
        const char* last_line;
    } cases[] = {
        {"light sensor", "End light sensor test"},
        {"precipitation monitor", "End precipitation monitor test"},
        {"hygro-thermo transmitter", "End hygro-thermo transmitter test"},
        {"climate sensor", "End climate sensor test"},
        {"visibility sensor", "End visibility sensor test"},
        {"ISpin sensor", "End ISpin sensor test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensor);
        const Result r = run_cli({"--sensor", c.sensor, "--ip", "127.0.0.1", "--port", std::to_string(port)});
        EXPECT_EQ(r.status, kExitPass) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("\n") + c.last_line + "\n"), std::string::npos) << r.out;
    }
    // the converter's page comes from the simulator's port here, not port 80
    const Result r = run_cli({"--sensor", "6", "--ip", "127.0.0.1", "--extended"}, {}, testing::quick_seams(port));
    EXPECT_EQ(r.status, kExitPass) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Start converter test\nConverter detected\nEnd converter test\n \nDetailed information\n", 0),
              0u)
        << r.out;
    server.stop();
}

}  // namespace
}  // namespace st::cli
