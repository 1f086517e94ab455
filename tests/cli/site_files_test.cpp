// The files of a site run under what goes wrong in the field: the program
// killed, a second signal, Ctrl+C while the PDF is drawn, a closed pipe, a
// full disk, a file-size limit, a link in the report folder, outputs that
// collide, a second run on the same file, a site file that is not a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>

#include "../engine/holding_device.h"
#include "../precipitation/telegram4.h"
#include "child_process.h"
#include "cli.h"
#include "cli_runner.h"
#include "fake_peer.h"
#include "signals.h"
#include "test_support.h"

namespace st::cli {
namespace {

using testing::Result;
using testing::run_cli;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

Lines lines_of(const std::string& text) {
    Lines out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Every line of a JSON Lines file parsed; a file that does not end in a
// line break, or a line that is not one JSON object, fails the test.
std::vector<QJsonObject> whole_json_lines(const std::string& text) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut: " << text.substr(text.rfind('\n') + 1);
    std::vector<QJsonObject> out;
    for (const auto& line : lines_of(text)) {
        QJsonParseError error{};
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object());
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    }
    return out;
}

// The testcases of a JUnit file, "name verdict" each; the file must be
// well-formed XML.
Lines junit_cases(const std::string& xml_text) {
    QXmlStreamReader xml(QByteArray::fromStdString(xml_text));
    Lines cases;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QStringLiteral("testcase")) {
            cases.push_back(xml.attributes().value("name").toString().toStdString() + " pass");
        } else if (xml.name() == QStringLiteral("failure")) {
            cases.back().replace(cases.back().size() - 4, 4, "fail");
        } else if (xml.name() == QStringLiteral("skipped")) {
            cases.back().replace(cases.back().size() - 4, 4, "cancelled");
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return cases;
}

// The program with stdout on `out_fd` (or read back when -1), stderr read
// back, and in the child RLIMIT_FSIZE at `file_limit` bytes when given
// (what a full disk does to write(): the part that fits is written, then
// ENOSPC-like failure). With `File::SizeSignal` the limit is set as
// `prlimit --fsize` sets it: SIGXFSZ at its default, the program's to
// ignore.
struct Spawned {
    int status = -1;
    std::string out;
    std::string err;
};
enum class Limit { FullDisk, SizeSignal };
Spawned spawn(const std::vector<std::string>& args, int out_fd, rlim_t file_limit = RLIM_INFINITY,
              Limit limit = Limit::FullDisk) {
    st::testing::ChildOptions options;
    options.out_fd = out_fd;
    options.file_size_limit = file_limit;
    options.file_size_signal = limit == Limit::SizeSignal;
    st::testing::ChildProcess program(SENSORTEST_CLI_BINARY, args, options);
    Spawned r;
    r.status = program.finish(60000);
    r.out = program.out();
    r.err = program.err();
    return r;
}

// Temporary files left in `dir`, by name.
Lines temporary_files(const fs::path& dir) {
    Lines left;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().find(".tmp") != std::string::npos) left.push_back(e.path().string());
    }
    return left;
}

// Fast devices, each on its own port, and the site file's text for them.
struct FastDevices {
    std::vector<std::unique_ptr<st::testing::HoldingDevice>> devices;
    std::string csv = "name,sensor,ip,port\n";
    explicit FastDevices(int count) {
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<st::testing::HoldingDevice>(0, st::testing::Telegram4{}.bytes()));
            csv += "d" + std::to_string(i) + ",1,127.0.0.1," + devices.back()->port_text() + "\n";
        }
    }
};

struct SiteFiles : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("site_files_test_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Devices that answer at once, each on its own port, and one that never
// answers: the run is still going when the test acts on it.
struct FastSiteAndAHangingDevice {
    static constexpr int kFast = 4;
    std::vector<std::unique_ptr<st::testing::HoldingDevice>> fast;
    st::testing::HangingPort hanging;
    std::string csv = "name,sensor,ip,port\n";
    FastSiteAndAHangingDevice() {
        for (int i = 0; i < kFast; ++i) {
            fast.push_back(std::make_unique<st::testing::HoldingDevice>(0, st::testing::Telegram4{}.bytes()));
            csv += "fast" + std::to_string(i) + ",1,127.0.0.1," + fast.back()->port_text() + "\n";
        }
        csv += "hanging,1,127.0.0.1," + std::to_string(hanging.port()) + "\n";
    }
};

TEST_F(SiteFiles, AKilledRunKeepsEveryFinishedDeviceInWholeLines) {
    FastSiteAndAHangingDevice devices;
    const std::string site = file("s.csv", devices.csv);
    const std::string json = (dir / "s.jsonl").string();
    const std::string reports = (dir / "r").string();
    int lines_seen = 0;
    const Result r = testing::run_program({"--site", site, "--json", json, "--report-dir", reports},
                                          testing::Wiring::Pipes, [&](pid_t pid, const std::string& out) {
                                              // a device's line is printed after its reports are written
                                              lines_seen = static_cast<int>(std::count(out.begin(), out.end(), '\n'));
                                              if (lines_seen == FastSiteAndAHangingDevice::kFast) ::kill(pid, SIGKILL);
                                          });
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
    const auto records = whole_json_lines(read(json));
    ASSERT_EQ(records.size(), size_t{FastSiteAndAHangingDevice::kFast});
    Lines names;
    for (const auto& o : records) {
        EXPECT_EQ(o["verdict"].toString(), "pass");
        names.push_back(o["name"].toString().toStdString());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Lines{"fast0", "fast1", "fast2", "fast3"}));
    for (const auto& n : names)
        EXPECT_NE(read(fs::path(reports) / (n + ".txt")).find("Verdict: pass"), std::string::npos) << n;
}

TEST_F(SiteFiles, ASecondSignalStillLeavesWholeReportsOfWhatFinished) {
    FastSiteAndAHangingDevice devices;
    const std::string site = file("s.csv", devices.csv);
    const std::string json = (dir / "s.jsonl").string();
    const std::string junit = (dir / "s.xml").string();
    file("s.xml", "the previous run's file");
    const Result r =
        testing::run_program({"--site", site, "--json", json, "--junit", junit}, testing::Wiring::Pipes,
                             [&](pid_t pid, const std::string& out) {
                                 if (std::count(out.begin(), out.end(), '\n') == FastSiteAndAHangingDevice::kFast) {
                                     ::kill(pid, SIGINT);
                                     ::kill(pid, SIGINT);
                                 }
                             });
    EXPECT_EQ(r.status, kExitCancelled) << r.out << r.err;
    const auto records = whole_json_lines(read(json));
    EXPECT_GE(records.size(), size_t{FastSiteAndAHangingDevice::kFast});
    Lines cases = junit_cases(read(junit));
    std::sort(cases.begin(), cases.end());
    EXPECT_EQ(cases, (Lines{"fast0 pass", "fast1 pass", "fast2 pass", "fast3 pass", "hanging cancelled"}));
}

TEST_F(SiteFiles, AClosedPipeEndsThePrintingNotTheRun) {
    std::vector<std::unique_ptr<st::testing::HoldingDevice>> fast;
    std::string csv = "name,sensor,ip,port\n";
    for (int i = 0; i < 3; ++i) {
        fast.push_back(std::make_unique<st::testing::HoldingDevice>(0, st::testing::Telegram4{}.bytes()));
        csv += "d" + std::to_string(i) + ",1,127.0.0.1," + fast.back()->port_text() + "\n";
    }
    const std::string site = file("s.csv", csv);
    const std::string json = (dir / "s.jsonl").string();
    const std::string junit = (dir / "s.xml").string();
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ::close(out_pipe[0]);  // nobody reads: the first line meets a broken pipe
    const Spawned r =
        spawn({"--site", site, "--json", json, "--junit", junit, "--report-dir", (dir / "r").string()}, out_pipe[1]);
    ::close(out_pipe[1]);
    EXPECT_EQ(r.status, kExitUsage) << r.err;
    EXPECT_EQ(r.err, "sensortest-cli: cannot write standard output\n");
    EXPECT_EQ(whole_json_lines(read(json)).size(), 3u);
    EXPECT_EQ(junit_cases(read(junit)), (Lines{"d0 pass", "d1 pass", "d2 pass"}));
    for (const char* name : {"d0.txt", "d1.txt", "d2.txt"}) EXPECT_TRUE(fs::is_regular_file(dir / "r" / name)) << name;
}

TEST_F(SiteFiles, AFullStandardOutputIsAnErrorWithStatus2) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    // a check that fails at once, without a connection that another test's
    // listener could answer
    const Spawned single = spawn({"--sensor", "1", "--ip", "127.0.0", "--format", "json"}, full);
    EXPECT_EQ(single.status, kExitUsage);
    // why the check failed, then why the report could not be given
    EXPECT_EQ(single.err,
              "sensortest-cli: check failed: Incorrect IP address\nsensortest-cli: cannot write standard output\n");
    const Spawned version = spawn({"--version"}, full);
    EXPECT_EQ(version.status, kExitUsage);
    ::close(full);
}

TEST_F(SiteFiles, AFullDiskIsReportedWithThePathAndNoLineIsCut) {
    std::vector<std::unique_ptr<st::testing::HoldingDevice>> fast;
    std::string csv = "name,sensor,ip,port\n";
    for (int i = 0; i < 4; ++i) {
        fast.push_back(std::make_unique<st::testing::HoldingDevice>(0, st::testing::Telegram4{}.bytes()));
        csv += "d" + std::to_string(i) + ",1,127.0.0.1," + fast.back()->port_text() + "\n";
    }
    const std::string site = file("s.csv", csv);
    const std::string json = (dir / "s.jsonl").string();
    const int null_fd = ::open("/dev/null", O_WRONLY);
    // the size of the lines, from a run with room enough
    const Spawned roomy = spawn({"--site", site, "--json", json}, null_fd);
    ASSERT_EQ(roomy.status, kExitPass) << roomy.err;
    const Lines lines = lines_of(read(json));
    ASSERT_EQ(lines.size(), 4u);
    size_t longest = 0;
    for (const auto& l : lines) longest = std::max(longest, l.size() + 1);
    // room for at least one line, never for all of them
    const rlim_t room = longest + longest / 2;
    const Spawned full = spawn({"--site", site, "--json", json}, null_fd, room);
    ::close(null_fd);
    EXPECT_EQ(full.status, kExitUsage);
    EXPECT_EQ(full.err.rfind("sensortest-cli: cannot write " + json + ": ", 0), 0u) << full.err;
    EXPECT_EQ(lines_of(full.err).size(), 1u) << full.err;
    const auto records = whole_json_lines(read(json));
    EXPECT_GE(records.size(), 1u);
    EXPECT_LT(records.size(), 4u);
    // no temporary file is left behind
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// A file-size limit (ulimit -f, prlimit --fsize) fails a write with EFBIG
// where a full disk fails it with ENOSPC: each file that does not fit is
// named once, the run still ends with its total and status 2, the JSON
// Lines keep whole lines and no temporary file is left, the PDF writer's
// included.
TEST_F(SiteFiles, AFileSizeLimitIsAWriteErrorNamingEachFileThatDoesNotFit) {
    const FastDevices fast(4);
    const std::string site = file("s.csv", fast.csv);
    const Lines outputs[] = {{"--json", (dir / "s.jsonl").string()},
                             {"--junit", (dir / "s.xml").string()},
                             {"--html", (dir / "s.html").string()},
#ifdef SENSORTEST_WITH_PDF
                             {"--pdf", (dir / "s.pdf").string()}
#endif
    };
    std::vector<std::string> args = {"--site", site};
    for (const auto& o : outputs) args.insert(args.end(), o.begin(), o.end());
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // the size of each file, from a run with room enough
    const Spawned roomy = spawn(args, null_fd);
    ::close(null_fd);
    ASSERT_EQ(roomy.status, kExitPass) << roomy.err;
    std::map<std::string, uintmax_t> sizes;
    std::vector<uintmax_t> sorted;
    for (const auto& o : outputs) sorted.push_back(sizes[o[1]] = fs::file_size(o[1]));
    std::sort(sorted.begin(), sorted.end());
    size_t line = 0;
    for (const auto& l : lines_of(read(dir / "s.jsonl"))) line = std::max(line, l.size() + 1);
    ASSERT_GT(sorted.back() - sorted[sorted.size() - 2], 1000u) << "the largest file is not the only one left out";
    const struct {
        const char* name;
        rlim_t limit;
    } rows[] = {
        {"room for one line and a half", line + line / 2},
        {"room for every file but the largest", (sorted.back() + sorted[sorted.size() - 2]) / 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& o : outputs) fs::remove(o[1]);
        const Spawned r = spawn(args, -1, row.limit, Limit::SizeSignal);
        EXPECT_EQ(r.status, kExitUsage) << r.out << r.err;
        Lines expected_errors;
        for (const auto& o : outputs) {
            if (sizes[o[1]] > row.limit)
                expected_errors.push_back("sensortest-cli: cannot write " + o[1] + ": File too large");
        }
        EXPECT_EQ(lines_of(r.err), expected_errors);
        const Lines out = lines_of(r.out);
        ASSERT_EQ(out.size(), 5u) << r.out;
        EXPECT_EQ(out.back().rfind(
                      "total: 4 devices, 4 passed, 0 passed with warnings, 0 failed, 0 cancelled, 0 not run, ", 0),
                  0u)
            << r.out;
        const auto records = whole_json_lines(read(dir / "s.jsonl"));
        EXPECT_EQ(records.size(), sizes[(dir / "s.jsonl").string()] > row.limit ? 1u : 4u);
        for (const auto& o : outputs) {
            if (o[0] == "--json") continue;
            // written whole, or not at all
            EXPECT_EQ(fs::exists(o[1]), sizes[o[1]] <= row.limit) << o[1];
        }
        EXPECT_EQ(temporary_files(dir), Lines{});
    }
}

TEST_F(SiteFiles, ALinkInTheReportFolderIsRefusedAndItsTargetUntouched) {
    st::testing::FakePeer peer([](st::testing::PeerConnection&) {});
    const std::string site = file("s.csv", "name,sensor,ip,port\na,1,127.0.0.1," + peer.port_text() +
                                               "\nb,1,127.0.0.1," + peer.port_text() + "\n");
    const std::string victim = file("victim", "keep");
    fs::create_directories(dir / "r");
    fs::create_symlink(victim, dir / "r" / "a.txt");
    fs::create_symlink(dir / "created_outside", dir / "r" / "b.txt");  // dangling
    const Result r = run_cli({"--site", site, "--report-dir", (dir / "r").string()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(lines_of(r.err), (Lines{"sensortest-cli: cannot write " + (dir / "r" / "a.txt").string() +
                                          ": is a symbolic link (reports are not written through links)",
                                      "sensortest-cli: cannot write " + (dir / "r" / "b.txt").string() +
                                          ": is a symbolic link (reports are not written through links)"}));
    EXPECT_EQ(read(victim), "keep");
    EXPECT_FALSE(fs::exists(dir / "created_outside"));
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SiteFiles, OutputsThatCollideAreRefusedBeforeAnyConnection) {
    st::testing::FakePeer peer([](st::testing::PeerConnection&) {});
    const std::string site = file("s.csv", "name,sensor,ip,port\nMast 1,1,127.0.0.1," + peer.port_text() + "\n");
    const std::string d = dir.string();
    fs::create_directories(dir / "r");
    fs::create_symlink(dir / "s.csv", dir / "site_link.csv");
    // one folder by two names
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    } rows[] = {
        {"JSON is the site file", {"--json", site}, "cannot write " + site + ": is the site file"},
        {"JUnit is the site file", {"--junit", d + "/./s.csv"}, "cannot write " + d + "/./s.csv: is the site file"},
        {"JSON through a link to the site file",
         {"--json", d + "/site_link.csv"},
         "cannot write " + d + "/site_link.csv: is a symbolic link (reports are not written through links)"},
        {"JSON and JUnit on one path",
         {"--json", d + "/x", "--junit", d + "/r/../x"},
         "cannot write " + d + "/r/../x: named for both --json and --junit"},
        {"JSON where a device's report goes",
         {"--report-dir", d + "/r", "--json", d + "/r/Mast_1.txt"},
         "cannot write " + d + "/r/Mast_1.txt: a device's report in " + d + "/r takes this name"},
        {"JUnit where a device's report goes, but for the case",
         {"--report-dir", d + "/r", "--junit", d + "/r/MAST_1.TXT"},
         "cannot write " + d + "/r/MAST_1.TXT: a device's report in " + d + "/r takes this name"},
        {"a report folder that is a file", {"--report-dir", site}, "cannot create " + site},
        {"JUnit into a missing folder",
         {"--junit", d + "/none/x.xml"},
         "cannot write " + d + "/none/x.xml: No such file or directory"},
        {"HTML is the site file", {"--html", site}, "cannot write " + site + ": is the site file"},
        {"PDF and JSON on one path",
         {"--json", d + "/x", "--pdf", d + "/./x"},
         "cannot write " + d + "/./x: named for both --json and --pdf"},
        {"HTML and PDF on one path",
         {"--html", d + "/x", "--pdf", d + "/x"},
         "cannot write " + d + "/x: named for both --html and --pdf"},
        {"HTML where a device's report goes",
         {"--report-dir", d + "/r", "--html", d + "/r/Mast_1.txt"},
         "cannot write " + d + "/r/Mast_1.txt: a device's report in " + d + "/r takes this name"},
        {"PDF into a missing folder",
         {"--pdf", d + "/none/x.pdf"},
         "cannot write " + d + "/none/x.pdf: No such file or directory"},
        {"HTML and PDF on one new file through a linked folder",
         {"--html", d + "/link/r.html", "--pdf", d + "/real/r.html"},
         "cannot write " + d + "/real/r.html: named for both --html and --pdf"},
        {"JSON and JUnit on one new file through a linked folder",
         {"--json", d + "/link/r.jsonl", "--junit", d + "/real/r.jsonl"},
         "cannot write " + d + "/real/r.jsonl: named for both --json and --junit"},
        {"Prometheus file is the site file", {"--prometheus", site}, "cannot write " + site + ": is the site file"},
        {"JUnit and Prometheus on one path",
         {"--junit", d + "/x.prom", "--prometheus", d + "/r/../x.prom"},
         "cannot write " + d + "/r/../x.prom: named for both --junit and --prometheus"},
        {"Prometheus into a missing folder",
         {"--prometheus", d + "/none/x.prom"},
         "cannot write " + d + "/none/x.prom: No such file or directory"},
        {"JUnit and HTML on one new file, up from a linked folder",
         {"--junit", d + "/link/../x.xml", "--html", d + "/x.xml"},
         "cannot write " + d + "/x.xml: named for both --junit and --html"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--site", site};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, kExitUsage);
        ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("sensortest-cli: " + row.error, 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // nothing was emptied or replaced
    EXPECT_EQ(read(site).rfind("name,sensor,ip,port\n", 0), 0u);
    EXPECT_EQ(peer.connections(), 0);
}

// A second run on the JSON Lines file of a running one is refused before
// it empties anything, and names the run that writes it; once that run has
// ended the file is free again.
TEST_F(SiteFiles, ASecondRunOnTheJsonFileOfARunningOneIsRefusedWithItsPid) {
    FastSiteAndAHangingDevice devices;
    const std::string site = file("s.csv", devices.csv);
    const std::string json = (dir / "s.jsonl").string();
    st::testing::ChildProcess first(SENSORTEST_CLI_BINARY, {"--site", site, "--json", json});
    // a device's line is in the file before it is printed
    for (int i = 0; i < FastSiteAndAHangingDevice::kFast; ++i) {
        ASSERT_TRUE(first.wait_for_output("fast" + std::to_string(i) + "\t", 20000)) << first.out() << first.err();
    }
    const FastDevices fast(2);
    const std::string fast_site = file("fast.csv", fast.csv);
    // also by another name of its folder
    fs::create_symlink(dir, dir / "link");
    for (const std::string& path : {json, (dir / "link" / "s.jsonl").string()}) {
        SCOPED_TRACE(path);
        const Result second = run_cli({"--site", fast_site, "--json", path, "--junit", (dir / "b.xml").string()});
        EXPECT_EQ(second.status, kExitUsage);
        EXPECT_EQ(second.err, "sensortest-cli: cannot write " + path + ": in use by another run, PID " +
                                  std::to_string(first.pid()) + "\n");
        EXPECT_EQ(second.out, "");
        EXPECT_FALSE(fs::exists(dir / "b.xml"));
        EXPECT_EQ(fast.devices[0]->connections(), 0);
    }
    EXPECT_EQ(whole_json_lines(read(json)).size(), size_t{FastSiteAndAHangingDevice::kFast});
    first.signal(SIGINT);
    EXPECT_EQ(first.finish(20000), kExitCancelled) << first.err();
    EXPECT_EQ(whole_json_lines(read(json)).size(), size_t{FastSiteAndAHangingDevice::kFast + 1});

    const Result after = run_cli({"--site", fast_site, "--json", json});
    EXPECT_EQ(after.status, kExitPass) << after.err;
    EXPECT_EQ(whole_json_lines(read(json)).size(), 2u);
}

// A report file that is there already keeps its permissions when a run
// replaces it: a technician's private file stays private.
TEST_F(SiteFiles, ReplacedReportFilesKeepTheirMode) {
    const FastDevices fast(1);
    const std::string site = file("s.csv", fast.csv);
    fs::create_directories(dir / "r");
    const struct {
        const char* option;
        std::string value;
        fs::path file;
        fs::perms mode;
    } rows[] = {
        {"--json", (dir / "s.jsonl").string(), dir / "s.jsonl", fs::perms(0600)},
        {"--junit", (dir / "s.xml").string(), dir / "s.xml", fs::perms(0640)},
        {"--report-dir", (dir / "r").string(), dir / "r" / "d0.txt", fs::perms(0600)},
        {"--html", (dir / "s.html").string(), dir / "s.html", fs::perms(0604)},
#ifdef SENSORTEST_WITH_PDF
        {"--pdf", (dir / "s.pdf").string(), dir / "s.pdf", fs::perms(0600)},
#endif
    };
    std::vector<std::string> args = {"--site", site};
    for (const auto& row : rows) {
        file(row.file.lexically_relative(dir).string(), "the previous run's file");
        fs::permissions(row.file, row.mode);
        args.insert(args.end(), {row.option, row.value});
    }
    const Result r = run_cli(args);
    EXPECT_EQ(r.status, kExitPass) << r.err;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        EXPECT_NE(read(row.file), "the previous run's file");
        EXPECT_EQ(fs::status(row.file).permissions(), row.mode);
    }
}

#ifdef SENSORTEST_WITH_PDF
// Ctrl+C at a terminal signals the terminal's whole foreground process
// group; the PDF writer the run has started must not die of it, and what
// could not be written is said once, though a second Ctrl+C has the last
// words say it too. A gate in front of the real writer holds it until the
// keys are pressed.
TEST_F(SiteFiles, CtrlCWhileThePdfIsDrawnStillWritesItAndEndsWith130) {
    const FastDevices fast(1);
    const std::string site = file("s.csv", fast.csv);
    const fs::path writer = fs::path(SENSORTEST_CLI_BINARY).parent_path() / ".." / "pdf" / "sensortest-pdf";
    const fs::path gate = dir / "gate";
    const fs::path waiting = dir / "waiting";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // the test holds the gate open: the writer's open does not wait, its read does
    const int gate_fd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
    const std::string helper = file("gated-pdf", "#!/bin/sh\n: > '" + waiting.string() + "'\nread go < '" +
                                                     gate.string() + "'\nexec '" + writer.string() + "' \"$@\"\n");
    fs::permissions(helper, fs::perms::owner_all);
    ::setenv("SENSORTEST_PDF_HELPER", helper.c_str(), 1);
    const std::string html = (dir / "s.html").string();
    const std::string pdf = (dir / "s.pdf").string();
    // sizes from the first row: the last one has room for the HTML only
    uintmax_t html_size = 0, pdf_size = 0;
    const struct {
        const char* name;
        int presses;
        bool pdf_fits;
    } rows[] = {{"Ctrl+C", 1, true}, {"Ctrl+C twice", 2, true}, {"Ctrl+C twice, and the PDF does not fit", 2, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& f : {fs::path(html), fs::path(pdf), waiting}) fs::remove(f);
        st::testing::ChildOptions options;
        options.terminal_columns = 100;  // a session of its own: its process group is its id
        if (!row.pdf_fits) {
            ASSERT_GT(pdf_size, html_size + 4096);
            options.file_size_limit = (html_size + pdf_size) / 2;
            options.file_size_signal = true;
        }
        st::testing::ChildProcess cli(SENSORTEST_CLI_BINARY, {"--site", site, "--html", html, "--pdf", pdf}, options);
        bool pressed = false;
        const int status = cli.finish(60000, [&] {
            if (pressed || !fs::exists(waiting)) return;
            for (int i = 0; i < row.presses; ++i) ::kill(-cli.pid(), SIGINT);
            pressed = true;
            EXPECT_EQ(::write(gate_fd, "go\n", 3), 3);
        });
        EXPECT_TRUE(pressed);
        EXPECT_EQ(status, kExitCancelled) << cli.out();
        EXPECT_NE(read(html).find("</html>"), std::string::npos);
        const std::string pdf_error = "sensortest-cli: cannot write " + pdf + ": File too large";
        Lines errors;
        std::set<std::string> seen;
        for (const auto& l : testing::screen_after(cli.out(), nullptr)) {
            if (l.find("cannot write") != std::string::npos) errors.push_back(l);
            // nothing is said twice
            EXPECT_TRUE(l.empty() || seen.insert(l).second) << l;
        }
        if (row.pdf_fits) {
            EXPECT_EQ(read(pdf).rfind("%PDF-", 0), 0u);
            EXPECT_EQ(errors, Lines{}) << cli.out();
            html_size = fs::file_size(html);
            pdf_size = fs::file_size(pdf);
        } else {
            EXPECT_FALSE(fs::exists(pdf));
            EXPECT_EQ(errors, Lines{pdf_error}) << cli.out();
        }
        EXPECT_EQ(temporary_files(dir), Lines{});
    }
    ::unsetenv("SENSORTEST_PDF_HELPER");
    ::close(gate_fd);
}
#endif

TEST_F(SiteFiles, APdfWithoutItsWriterIsRefusedBeforeAnyConnection) {
    st::testing::FakePeer peer([](st::testing::PeerConnection&) {});
    const std::string site = file("s.csv", "name,sensor,ip,port\nMast 1,1,127.0.0.1," + peer.port_text() + "\n");
    const std::string pdf = (dir / "s.pdf").string();
    ::setenv("SENSORTEST_PDF_HELPER", "/nonexistent/sensortest-pdf", 1);
    const Result r = run_cli({"--site", site, "--html", (dir / "s.html").string(), "--pdf", pdf});
    ::unsetenv("SENSORTEST_PDF_HELPER");
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, "sensortest-cli: cannot write " + pdf +
                         ": PDF reports need the sensortest package (the window's), which brings "
                         "/nonexistent/sensortest-pdf\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_FALSE(fs::exists(dir / "s.html"));
}

}  // namespace
}  // namespace st::cli
