// sensortest-sim as a program: its options, a site played from a range with
// rules and a scenario file, and a clean stop on its signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/errors.h"
#include "test_support.h"
#include "version.h"
#include "wire_client.h"

namespace st {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ms_since;

// The program on a child process, its output read through pipes with
// deadlines. Killed if the test leaves it running.
struct SimProcess : testing::ChildProcess {
    explicit SimProcess(const std::vector<std::string>& args) : ChildProcess(SENSORTEST_SIM_PROGRAM, args) {}
};

// The port in the program's first "listening on ADDRESS:PORT" line.
uint16_t reported_port(const std::string& out) {
    // A text without the phrase leaves at as npos; the newline search then starts past the end and
    // gives npos too, so the check below returns 0 for it.
    const size_t at = out.find("listening on ");
    const size_t end = out.find('\n', at);
    // A line whose newline has not arrived yet also gives 0, so a port cut short in the pipe is
    // not taken for a whole one. Callers treat 0 as failure.
    if (at == std::string::npos || end == std::string::npos) return 0;
    const std::string line = out.substr(at, end - at);
    unsigned port = 0;
    std::sscanf(line.c_str() + line.rfind(':') + 1, "%u", &port);
    return static_cast<uint16_t>(port);
}

// Each row starts a process of its own and expects exit code 2, one prefixed line on the error
// output and nothing on the standard output.
TEST(SimProgram, RefusesBadOptionsWithUsageErrors) {
    // a scenario file that is not a file is refused, never waited for
    const std::string fifo = "/tmp/sim_program_test_fifo_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    // A program that simply opened it would hang and miss the exit deadline below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Has to be a named string that lives as long as the table: its row keeps just the c_str()
    // pointer.
    const std::string fifo_message = "cannot read " + fifo + ": is a FIFO, not a file";
    const struct {
        std::vector<std::string> args;
        // Searched for as a part of the error output, so a row may leave out the program's prefix
        // and whatever follows.
        const char* message;
    } rows[] = {
        {{"--listen", "127.0.0.1"}, "expected ADDRESS:PORT or FIRST-LAST:PORT"},
        {{"--listen", "127.0.0.1-127.0.255.255:9000"}, "at most 4096 addresses per range"},
        {{"--scenario", "light=no-such"}, "unknown scenario 'no-such' for light"},
        {{"--every", "0:*=silence"}, "--every: bad N in '0:*=silence': '0' is not a whole number from 1 to 1000000"},
        {{"--every", "10:light=flood"}, "no scenario 'flood' for light"},
        {{"--scenario-file", "/nonexistent/site.csv"}, "cannot read /nonexistent/site.csv"},
        {{"--scenario-file", fifo}, fifo_message.c_str()},
        {{"--scenario-file", "/tmp"}, "cannot read /tmp: is a folder, not a file"},
        {{"--scenario-file", "/dev/zero"}, "cannot read /dev/zero: is a device, not a file"},
        {{"--max-connections", "0"}, "--max-connections: '0' is not a whole number from 1 to 1024"},
        {{"--max-connections", "many"}, "--max-connections: 'many' is not a whole number from 1 to 1024"},
        {{"--max-connections", "+8"}, "--max-connections: '+8' is not a whole number from 1 to 1024"},
        {{"--listen", "127.0.0.1:65536"}, "--listen: bad port in '127.0.0.1:65536': '65536' is not a whole number"},
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"--listen=127.0.0.1"}, "--listen: expected ADDRESS:PORT or FIRST-LAST:PORT, got '127.0.0.1'"},
        {{"--every"}, "missing value after '--every'"},
        {{"--list=all"}, "unexpected value after '--list'"},
        {{"-x"}, "unknown argument '-x'"},
        {{"127.0.0.1:9000"}, "unknown argument '127.0.0.1:9000'"},
        {{"--scenario=light\nx"}, "--scenario needs KIND=NAME, got 'light\u240Ax'"},
    };
    for (const auto& r : rows) {
        // Rows such as "--frobnicate" hold a single argument, hence the size check before the
        // second is named.
        SCOPED_TRACE(r.args.front() + " " + (r.args.size() > 1 ? r.args[1] : ""));
        SimProcess sim(r.args);
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(sim.wait_exit(10000), 2);
        EXPECT_NE(sim.err().find(r.message), std::string::npos) << sim.err();
        // one line
        EXPECT_EQ(sim.err().rfind("sensortest-sim: ", 0), 0u) << sim.err();
        EXPECT_EQ(sim.err().find('\n'), sim.err().size() - 1) << sim.err();
        EXPECT_EQ(sim.out(), "");
    }
    ::unlink(fifo.c_str());
}

TEST(SimProgram, SaysItsVersion) {
    for (const char* flag : {"--version", "-V"}) {
        SimProcess sim({flag});
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(sim.wait_exit(10000), 0);
        EXPECT_EQ(sim.out(), std::string("sensortest-sim ") + kVersion + "\n");
    }
}

TEST(SimProgram, TakesValuesAfterAnEqualsSignOrAsTheNextArgument) {
    const auto range = testing::random_loopback_range(2);
    // "--scenario=light=nak" has an equals sign in its value too, so the option must be split at
    // the first one. The limit is given twice, once in each form, and that must not be refused;
    // which of the two counts is not checked here.
    SimProcess sim({"--listen=" + range.first + "-" + range.last + ":0", "--scenario=light=nak", "--every",
                    "2:*=silence", "--max-connections=8", "--max-connections", "16", "-v"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.wait_for_output("(2 addresses)\n", 10000)) << sim.out() << sim.err();
    // Reaching this point shows that the options were accepted; the signal then ends a program
    // that would otherwise go on listening.
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    EXPECT_NE(sim.err().find("stopping"), std::string::npos) << "-v is --verbose\n" << sim.err();
}

TEST(SimProgram, PlaysASiteFromARangeWithRulesAndAFile) {
    // twenty stations: every tenth silent, the file makes the third's
    // converter another model and the twentieth's (silent by the rule) healthy
    const auto range = testing::random_loopback_range(20);
    // Indexes count from 0: a[2] is the third station, a[9] the tenth and a[19] the twentieth.
    const auto& a = range.addresses;
    const std::string file = ::testing::TempDir() + "sim_site_" + std::to_string(::getpid()) + ".csv";
    {
        // The inner block closes the stream, which flushes the lines to disk before the program is
        // started and reads them.
        std::ofstream f(file);
        f << "# address,kind,scenario\n" << a[2] << ",converter,wrong-model\n" << a[19] << ",converter,healthy\n";
    }
    SimProcess sim({"--listen", range.first + "-" + range.last + ":0", "--every", "10:*=silence", "--scenario-file",
                    file, "--verbose"});
    ASSERT_TRUE(sim.started());
    // Waits for the end of the line, newline included, so that reported_port() finds it whole.
    ASSERT_TRUE(sim.wait_for_output("(20 addresses)\n", 10000)) << sim.out() << sim.err();
    const uint16_t port = reported_port(sim.out());
    ASSERT_NE(port, 0) << sim.out();
    // Port 0 lets the system choose, and a single port is reported for the whole range. The full
    // comparison also shows that --verbose adds nothing to the standard output.
    EXPECT_EQ(sim.out(), "sensortest-sim: listening on " + range.first + "-" + range.last + ":" + std::to_string(port) +
                             " (20 addresses)\n");

    // what each station's converter says first, within a deadline
    auto status_line = [&](const std::string& address, int wait_ms) {
        testing::WireClient c;
        c.host = address;
        c.port = port;
        c.connect_timeout_ms = 5000;
        c.read_timeout_ms = wait_ms;
        // Connecting and writing stay outside the try: a station that cannot be reached throws out
        // of the test and fails it, instead of passing for a silent one.
        c.connect();
        c.write("GET /deviceinfo.htm HTTP/1.1\r\n\r\n");
        std::string answer;
        try {
            // A read that fails or times out ends the collecting, and whatever came until then is
            // returned: the empty string for a silent station.
            c.read(answer, 12);
            while (answer.find("</html>") == std::string::npos) c.read(answer, 1);
        } catch (const IoError&) {}
        return answer;
    };
    EXPECT_NE(status_line(a[0], 3000).find("FL COMSERVER BASIC"), std::string::npos);
    EXPECT_NE(status_line(a[2], 3000).find("FL COMSERVER UNI"), std::string::npos);
    // The rule for every tenth matches this station as well, so an answer here proves that a line
    // of the file outranks --every.
    EXPECT_NE(status_line(a[19], 3000).find("FL COMSERVER BASIC"), std::string::npos);
    // the simulated converter answers within 10 ms: twenty times that is silence
    EXPECT_EQ(status_line(a[9], 200), "");

    sim.signal(SIGTERM);
    // The log is searched after the exit, when the program can add no more to it.
    EXPECT_EQ(sim.wait_exit(5000), 0);
    // std::pair deduces const char* for each literal whatever its length, so the four pairs share
    // one type and fit in one initializer list.
    for (const auto& [address, scenario] : {std::pair{a[0], "healthy"}, std::pair{a[2], "wrong-model"},
                                            std::pair{a[9], "silence"}, std::pair{a[19], "healthy"}}) {
        // The silent station is listed too: it recognises the request and logs it, though it sends
        // no answer.
        EXPECT_NE(sim.err().find(address + ":" + std::to_string(port) + ": connection recognised as converter (" +
                                 scenario + ")"),
                  std::string::npos)
            << address << "\n"
            << sim.err();
    }
    std::remove(file.c_str());
}

TEST(SimProgram, WarnsOfFileLinesNoListenedAddressMatches) {
    const auto range = testing::random_loopback_range(1);
    const std::string file = ::testing::TempDir() + "sim_stray_" + std::to_string(::getpid()) + ".csv";
    {
        std::ofstream f(file);
        f << "127.0.0.7,light,nak\n";
    }
    // A stray line is worth a warning, not a refusal: the program must still listen and later exit
    // with 0.
    SimProcess sim({"--listen", range.first + ":0", "--scenario-file", file});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.wait_for_output("listening on", 10000)) << sim.err();
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    EXPECT_NE(sim.err().find(file + ":1: no listened address in this range"), std::string::npos) << sim.err();
    std::remove(file.c_str());
}

TEST(SimProgramTiming, StopsCleanlyOnASignalAsSoonAsItListens) {
    // A stop signal that comes right after start-up, before any wait began,
    // still ends the program cleanly and at once.
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(sig));
        // The moment between the listening line and the first wait is short, so one round could
        // miss it; each round starts a new process.
        for (int round = 0; round < 5; ++round) {
            SimProcess sim({"--listen", "127.0.0.1:0"});
            ASSERT_TRUE(sim.started());
            // Does not wait for the newline, so that the signal goes out as early as possible.
            ASSERT_TRUE(sim.wait_for_output("listening on", 10000)) << sim.err();
            sim.signal(sig);
            const auto start = Clock::now();
            EXPECT_EQ(sim.wait_exit(5000), 0) << sim.err();
            EXPECT_TRUE(testing::took(ms_since(start), 0));
        }
    }
}

}  // namespace
}  // namespace st
