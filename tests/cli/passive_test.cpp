// A site run's results for the monitoring engines: the names the engines
// take, the Nagios command line, the spool, and the sender against a real
// named pipe, read as Nagios reads its command file.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "emit.h"
#include "passive.h"

namespace st::cli {
namespace {

namespace fs = std::filesystem;

SiteFile site(const std::string& rows) { return parse_site_file("site.csv", "name,sensor,ip,port\n" + rows); }

TEST(EngineNames, EachEngineRefusesItsOwnCharactersAndTwoThatBecomeOneNameAreAnError) {
    struct Case {
        Engine engine;
        std::string name, service;
    };
    // Each refused character becomes one underscore and nothing is merged: in "North (roof); a=b"
    // the ")" and the ";" give two in a row. For Icinga2 only the "!" is replaced here, while
    // brackets, braces, "#", "@" and non-ASCII letters pass unchanged for Nagios.
    for (const auto& c : std::vector<Case>{
             {Engine::Icinga2, "North (roof), 2", "North (roof), 2"},
             {Engine::Icinga2, "Mast!1", "Mast_1"},
             {Engine::Nagios, "North (roof); a=b", "North _roof__ a_b"},
             {Engine::Nagios, "Wind \"top\" 'x' \\ $USER1$", "Wind _top_ _x_ _ _USER1_"},
             {Engine::Nagios, "Mäst 1/2 #3 [a] {b} :c @d", "Mäst 1/2 #3 [a] {b} :c @d"},
         }) {
        EXPECT_EQ(engine_object_name(c.engine, c.name), c.service) << c.name;
    }

    // the same host: one service name for two devices; another host: none
    const SiteFile file = site(
        "Mast (1),0,10.0.0.1,9000\nMast )1(,0,10.0.0.1,9001\nMast [1],0,10.0.0.2,9000\n"
        "Mast _1_,0,10.0.0.2,9001\n");
    ASSERT_TRUE(file.ok());
    std::vector<std::string> errors;
    // The same error list serves both engines, so it has to be seen empty before the Nagios call
    // adds to it.
    const auto icinga = engine_names(Engine::Icinga2, file, errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(icinga.size(), 4u);
    // The names come back in the order of the site's devices, with the device's address as the
    // host.
    EXPECT_EQ(icinga[1].host, "10.0.0.1");
    EXPECT_EQ(icinga[1].service, "Mast )1(");
    engine_names(Engine::Nagios, file, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "site.csv:3: the name 'Mast )1(' is the service 'Mast _1_' in the engine, as 'Mast (1)' on line 2 is; "
              "rename one");
}

TEST(Emit, PortsAsThePluginTakesThemAndSerialPortsWithout) {
    // $2328 is hexadecimal for 9000, the decimal form both outputs must carry. The serial row
    // leaves its port column empty.
    const SiteFile file = site("Hex,0,10.0.0.1,$2328\nSerial,0,serial:/dev/ttyUSB0@9600-8N1,\n");
    ASSERT_TRUE(file.ok());
    std::vector<std::string> errors;
    const std::string nagios = emit_nagios(file, engine_names(Engine::Nagios, file, errors), false);
    EXPECT_NE(nagios.find("check_sensortest!light sensor!-p 9000\n"), std::string::npos) << nagios;
    EXPECT_NE(nagios.find("host_name               serial:/dev/ttyUSB0@9600-8N1\n"), std::string::npos);
    // The line break straight after the last "!" shows that the serial device's port argument is
    // empty, not "-p" without a number.
    EXPECT_NE(nagios.find("check_sensortest!light sensor!\n"), std::string::npos);
    const std::string icinga = emit_icinga2(file, engine_names(Engine::Icinga2, file, errors), true);
    EXPECT_NE(icinga.find("sensortest_port = 9000\n"), std::string::npos) << icinga;
    // The search starts at Serial's own entry, because the entry of Hex before it does hold a
    // port.
    EXPECT_EQ(icinga.find("sensortest_port", icinga.find("[\"Serial\"]")), std::string::npos);
    EXPECT_TRUE(errors.empty());
}

// A fixed result where only the long output varies. The status holds a single backslash, so that
// escaping shows in the command line, and the end time has a fraction that the command's time
// stamp must not show.
PassiveResult result_with(std::vector<std::string> long_output) {
    PassiveResult r;
    r.id = "1-2-3";
    r.engine = Engine::Nagios;
    r.host = "10.0.0.1";
    r.service = "North light";
    r.state = 2;
    r.status = "SENSORTEST CRITICAL - light sensor 10.0.0.1:9000 path C:\\x";
    r.perfdata = "time=0.130s;;;0 tries=2;;;0";
    r.long_output = std::move(long_output);
    r.start = 1797573363.5;
    r.end = 1797573364.25;
    return r;
}

TEST(NagiosCommand, OneLineWithTheLongOutputAsNagiosReadsItCutToFitOneWrite) {
    // A write of up to PIPE_BUF bytes to a pipe is atomic, so commands of that size from several
    // writers can't mix. Line breaks inside the output travel as the two characters \n, and a real
    // backslash is doubled to stay distinct from them.
    const std::string line = nagios_command(result_with({"Start light sensor test", "a\\b"}), PIPE_BUF);
    EXPECT_EQ(line,
              "[1797573364] PROCESS_SERVICE_CHECK_RESULT;10.0.0.1;North light;2;SENSORTEST CRITICAL - light sensor "
              "10.0.0.1:9000 path C:\\\\x|time=0.130s;;;0 tries=2;;;0\\nStart light sensor test\\na\\\\b\n");

    // a long report gives way line by line and says how much is missing
    const std::vector<std::string> report(200, std::string(40, 'x'));
    const std::string cut = nagios_command(result_with(report), PIPE_BUF);
    EXPECT_LE(cut.size(), size_t{PIPE_BUF});
    // The only real line break is the last character; an earlier one would split the command in
    // two.
    EXPECT_EQ(cut.find('\n'), cut.size() - 1);
    size_t included = 0;
    // Each report line takes 42 bytes with its \n, so all 200 need 8400, and at a PIPE_BUF of 4096
    // fewer than 98 fit. Stepping on by 2 keeps the search from finding the same line again.
    for (size_t at = 0; (at = cut.find("\\n" + report[0], at)) != std::string::npos; at += 2) ++included;
    EXPECT_GT(included, 50u);
    // The number in the closing note must agree with the lines counted above, so that included and
    // missing ones add up to 200.
    EXPECT_EQ(cut.substr(cut.rfind("\\n(")), "\\n(" + std::to_string(200 - included) + " more lines of the report)\n");
}

TEST(Perfdata, ItemsApartAtBlanksOutsideQuotedLabels) {
    // Two blanks in a row separate the items without producing an empty one between them.
    EXPECT_EQ(perfdata_items("time=0.1s;;;0  tries=2;;;0"), (std::vector<std::string>{"time=0.1s;;;0", "tries=2;;;0"}));
    EXPECT_EQ(perfdata_items("'wind speed'=3m/s;5 t=1"), (std::vector<std::string>{"'wind speed'=3m/s;5", "t=1"}));
    EXPECT_TRUE(perfdata_items("").empty());
}

TEST(Spool, ALineReadsBackAsItsResultAndAnythingElseIsNoResult) {
    const PassiveResult r = result_with({"Start", "End"});
    const auto back = read_spool_line(spool_line(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(spool_line(*back), spool_line(r));
    EXPECT_EQ(back->long_output, r.long_output);
    const std::string line = spool_line(r);
    // In turn: a line cut in half, JSON that is no object, an empty line, an engine other than the
    // two known here, and state 4, past the plugin states 0 to 3.
    for (const std::string& bad : {line.substr(0, line.size() / 2), std::string("[]"), std::string(),
                                   std::string(R"({"id":"1","engine":"zabbix","host":"h","service":"s","state":0})"),
                                   std::string(R"({"id":"1","engine":"nagios","host":"h","service":"s","state":4})")}) {
        EXPECT_FALSE(read_spool_line(bad)) << bad;
    }
}

// A named pipe read as Nagios reads its command file: whole lines, until
// `want` lines came or the deadline passed.
struct CommandPipe {
    std::string path;
    int fd = -1;
    // Only creates the pipe. Until open_for_reading() is called it has no reader, and a
    // non-blocking open for writing then fails, which is how a test plays an absent Nagios.
    explicit CommandPipe(std::string p) : path(std::move(p)) { EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); }
    ~CommandPipe() {
        if (fd >= 0) ::close(fd);
    }
    // O_NONBLOCK lets the open return at once; otherwise it would wait until some process opens
    // the pipe for writing.
    void open_for_reading() { fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    // May return fewer lines than wanted once the time is up, or more if one read brings them.
    // Text after the last line break is dropped on return.
    std::vector<std::string> lines(size_t want, std::chrono::milliseconds limit) const {
        std::string data;
        std::vector<std::string> out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of 100 ms so that the deadline is looked at again even if nothing
            // arrives. The result needs no check, as the read below yields nothing when no data is
            // there.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            char buffer[8192];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) data.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = data.find('\n')) != std::string::npos; data.erase(0, end + 1)) {
                out.push_back(data.substr(0, end));
            }
        }
        return out;
    }
};

struct PassiveSenderTest : ::testing::Test {
    // The process ID in the name keeps test processes running at the same time out of each other's
    // spool and pipe.
    fs::path dir = fs::temp_directory_path() / ("passive_test_" + std::to_string(::getpid()));
    std::mutex said_mutex;
    std::vector<std::string> said;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    PassiveOptions options() const {
        PassiveOptions o;
        o.nagios_file = (dir / "nagios.cmd").string();
        o.spool_path = (dir / "spool.jsonl").string();
        return o;
    }
    // The returned function writes into this fixture, so a sender must not outlive it. The lock
    // covers calls from another thread; the tests read the messages only after the sender's block
    // has ended.
    std::function<void(const std::string&)> say() {
        return [this](const std::string& line) {
            const std::lock_guard lock(said_mutex);
            said.push_back(line);
        };
    }
    std::string spool() const {
        std::ifstream in(dir / "spool.jsonl");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

DeviceResult finished(const SiteFile& file, size_t i, Verdict verdict, const std::string& reason) {
    DeviceResult r;
    r.device = file.devices[i];
    r.record.kind = r.device.kind;
    r.record.selector_entry = "light sensor";
    r.record.ip_text = r.device.ip;
    r.record.port_text = r.device.port;
    r.record.verdict = verdict;
    r.record.reason = reason;
    r.record.started = true;
    r.record.tries = 1;
    r.record.duration = std::chrono::milliseconds(130);
    r.record.entries = {"Start light sensor test", "Error: " + reason, "End light sensor test"};
    return r;
}

TEST_F(PassiveSenderTest, NagiosAwayKeepsEveryResultAndTheNextRunDeliversThemFirst) {
    const SiteFile file = site("North light,0,10.0.0.1,9000\nSouth light,0,10.0.0.2,9000\n");
    CommandPipe pipe(options().nagios_file);
    // a line a killed run left half written
    std::ofstream(dir / "spool.jsonl") << R"({"id":"0-1-1","engine":"nag)";
    {
        // nobody reads the pipe: Nagios is away
        PassiveSender sender(options(), say());
        ASSERT_TRUE(sender.start(file).empty());
        sender.submit(finished(file, 0, Verdict::Fail, "light sensor reports error!"));
        sender.submit(finished(file, 1, Verdict::Cancelled, "cancelled"));  // not the device's state
        sender.submit(finished(file, 1, Verdict::Fail, "no answer"));
        // True although neither result reached Nagios: both are in the spool by then.
        EXPECT_TRUE(sender.finish(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
    const std::string spooled = spool();
    // Two lines from three submitted results: the cancelled one is not kept, and the half-written
    // line from before is gone too.
    EXPECT_EQ(std::count(spooled.begin(), spooled.end(), '\n'), 2) << spooled;
    // The absent reader is reported once for the run, not once for each result.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "sensortest-cli: Nagios' command file " + options().nagios_file +
                           ": nobody reads it (is Nagios running?); results not delivered wait in " +
                           options().spool_path + " for the next run");
    EXPECT_EQ(said[1], "sensortest-cli: " + options().spool_path + ": 1 lines that are no result dropped");
    EXPECT_EQ(said[2], "sensortest-cli: 2 results not delivered to Nagios' command file " + options().nagios_file +
                           "; they wait in " + options().spool_path);

    said.clear();
    // The reader has to be open before the sender starts. It stays open, so the commands wait in
    // the pipe's buffer until they are read after finish().
    pipe.open_for_reading();
    ASSERT_GE(pipe.fd, 0);
    {
        PassiveSender sender(options(), say());
        ASSERT_TRUE(sender.start(file).empty());
        sender.submit(finished(file, 0, Verdict::Pass, ""));
        EXPECT_TRUE(sender.finish(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
    auto lines = pipe.lines(3, std::chrono::seconds(10));
    ASSERT_EQ(lines.size(), 3u);
    // a service's results in their order (the engine keeps the last);
    // those of others may come between
    std::stable_partition(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(";North light;") != std::string::npos; });
    const std::string command = "] PROCESS_SERVICE_CHECK_RESULT;";
    EXPECT_NE(lines[0].find(command + "10.0.0.1;North light;2;SENSORTEST CRITICAL - light sensor 10.0.0.1:9000 "
                                      "light sensor reports error!|time=0.130s;;;0 tries=1;;;0\\nStart light "
                                      "sensor test\\nError: light sensor reports error!\\nEnd light sensor test"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(command + "10.0.0.1;North light;0;SENSORTEST OK - "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(command + "10.0.0.2;South light;2;"), std::string::npos) << lines[2];
    EXPECT_TRUE(said.empty()) << said[0];
    // With everything delivered the spool file itself is removed, not just emptied.
    EXPECT_FALSE(fs::exists(dir / "spool.jsonl"));
}

TEST_F(PassiveSenderTest, ASecondRunOnTheSpoolIsRefusedAndSiteErrorsNameTheLine) {
    const SiteFile file = site("North light,0,10.0.0.1,9000\n");
    // Stays alive to the end of the test and so keeps the spool in use for both senders below.
    PassiveSender first(options(), say());
    ASSERT_TRUE(first.start(file).empty());
    PassiveSender second(options(), say());
    EXPECT_EQ(second.start(file), std::vector<std::string>{options().spool_path + ": in use by another run"});

    // the names come first: nothing else is tried
    PassiveSender third(options(), say());
    // The spool is still taken here, yet only the name clash is reported, which shows the order of
    // the checks. The semicolon and the comma both become an underscore, giving "a_b" twice on one
    // host.
    EXPECT_EQ(third.start(site("a;b,0,10.0.0.1,9000\n\"a,b\",0,10.0.0.1,9001\n")),
              std::vector<std::string>{"site.csv:3: the name 'a,b' is the service 'a_b' in the engine, as 'a;b' on "
                                       "line 2 is; rename one"});
}

}  // namespace
}  // namespace st::cli
