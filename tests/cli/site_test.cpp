// sensortest-cli --site: a site file checked against the simulator and fake
// devices; the lines, the total, the exit status and the reports read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "../engine/holding_device.h"
#include "../precipitation/telegram4.h"
#include "cli.h"
#include "cli_runner.h"
#include "fake_peer.h"
#include "server.h"
#include "signals.h"
#include "test_support.h"

namespace st::cli {
namespace {

using testing::Result;
using testing::run_cli;
using testing::screen_after;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The process id in the name keeps test processes that
// run at the same time apart; within one process the tests share the name, so each starts and ends
// by deleting the folder. The tests list the folder and check that some files are absent, so a
// leftover would change their outcome.
struct SiteTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("site_test_" + std::to_string(::getpid()));
    void SetUp() override {
        // Removed before it is made, since a run that was killed never got to TearDown and a later
        // process can get the same id.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes in binary mode so that line breaks, control bytes and bytes that are not UTF-8 land
    // in the file as given. The stream is a temporary: it is closed at the end of its statement,
    // so the content is complete before the path is returned. An existing file of that name is
    // replaced, which the loops that write bad.csv again rely on.
    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A file that does not exist reads as an empty string, with no failure. The thread that polls
    // the JSON file during a run needs this, as it may look before the run has made the file.
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A final line break does not add an empty line, while empty lines in between are kept: "a\nb\n"
// gives 2 lines, "a\n\nb" gives 3. The size checks on the CLI's output count on this.
Lines lines_of(const std::string& text) {
    Lines out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A line that does not parse is recorded as a failure but still adds an empty object, so the
// records after it keep their index. An empty line counts as a parse error too.
std::vector<QJsonObject> json_lines_of(const std::string& text) {
    std::vector<QJsonObject> out;
    for (const auto& line : lines_of(text)) {
        QJsonParseError error{};
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object());
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    }
    return out;
}

TEST_F(SiteTest, EveryDeviceGetsALineATotalAndItsReports) {
    sim::Server server;
    // Port 0 lets the system choose a free port, and listen returns the one it got; a fixed number
    // could be taken on the machine running the test.
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    const std::string refused = std::to_string(st::testing::refused_port());
    // Four devices after one comment line and the header. The edition may be empty, as for the
    // light sensor, or left out with its comma, as for the hygro device; neither is an error.
    const std::string site = file("north.csv",
                                  "# the north site\n"
                                  "name,sensor,ip,port,edition\n"
                                  "Mast 1/light,light sensor,127.0.0.1," +
                                      port +
                                      ",\n"
                                      "Mast 1 rain,1,127.0.0.1," +
                                      port +
                                      ",extended\n"
                                      "Mast 2 hygro,2,127.0.0.1," +
                                      refused +
                                      "\n"
                                      // its page comes from the web port whatever port is typed
                                      "Converter,Converter test,127.0.0.1,9000\n");
    const std::string json = (dir / "out" / "site.jsonl").string();
    const std::string junit = (dir / "junit.xml").string();
    const std::string reports = (dir / "reports").string();
    // The JSON file's folder has to exist beforehand, as a missing one stops the run with an
    // error. The report folder is left unmade on purpose: the run creates it.
    fs::create_directories(dir / "out");
    // The simulator's port goes to the seams as well as into the site file. The Converter row
    // types 9000, yet its line below is expected to show the simulator's port.
    const Result r = run_cli({"--site", site, "--json", json, "--junit", junit, "--report-dir", reports}, {},
                             testing::quick_seams(std::stoi(port)));
    server.stop();
    // One failed device among three that passed is enough for the fail status. A device that fails
    // is a result, not an error of the program, so it adds nothing to the error stream.
    EXPECT_EQ(r.status, kExitFail) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // one line per device in the order they finished, then the total
    Lines out = lines_of(r.out);
    // Stops here on another size, because the lines are compared by index below and out[3] must
    // exist.
    ASSERT_EQ(out.size(), 5u) << r.out;
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    // What follows the last comma is left unchecked.
    EXPECT_EQ(
        out.back().rfind("total: 4 devices, 3 passed, 0 passed with warnings, 1 failed, 0 cancelled, 0 not run, ", 0),
        0u)
        << out.back();
    out.pop_back();
    // Devices run side by side and their finishing order can differ from run to run, so the lines
    // are sorted once the total is off. Sorting goes by bytes: a space (0x20) comes before a slash
    // (0x2F), which puts "Mast 1 rain" ahead of "Mast 1/light" in the expected list.
    std::sort(out.begin(), out.end());
    const Lines expected_start = {
        "Converter\tConverter test\t127.0.0.1:" + port + "\tpass\t",
        "Mast 1 rain\tprecipitation monitor\t127.0.0.1:" + port + "\tpass\t",
        "Mast 1/light\tlight sensor\t127.0.0.1:" + port + "\tpass\t",
        "Mast 2 hygro\thygro-thermo transmitter\t127.0.0.1:" + refused + "\tfail\t",
    };
    // Each expected start ends with the tab after the verdict. The duration in the next column
    // varies and is not compared.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].rfind(expected_start[i], 0), 0u) << out[i];
    // the line says why in a technician's words
    EXPECT_NE(out[3].find(" ms\tconnection refused by 127.0.0.1:" + refused), std::string::npos) << out[3];

    // JSON Lines in file order
    const auto records = json_lines_of(read(json));
    ASSERT_EQ(records.size(), 4u);
    const char* names[] = {"Mast 1/light", "Mast 1 rain", "Mast 2 hygro", "Converter"};
    const char* verdicts[] = {"pass", "pass", "fail", "pass"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i]["name"].toString(), names[i]);
        EXPECT_EQ(records[i]["verdict"].toString(), verdicts[i]);
        EXPECT_EQ(records[i]["schema"].toInt(), 2);
    }
    EXPECT_EQ(records[1]["edition"].toString(), "extended");
    EXPECT_EQ(records[1]["entries"].toArray().size(), 11);  // with the detail block

    // JUnit: one suite named after the file, one case per device
    QXmlStreamReader xml(QByteArray::fromStdString(read(junit)));
    Lines cases;
    std::string failure;
    // On malformed XML the reader reports an invalid token and then counts as being at its end, so
    // the loop stops by itself. The hasError check after the loop is what turns that into a test
    // failure.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attr = [&](const char* n) { return xml.attributes().value(n).toString().toStdString(); };
        if (xml.name() == QStringLiteral("testsuite")) {
            EXPECT_EQ(attr("name"), "north");
            EXPECT_EQ(attr("tests"), "4");
            EXPECT_EQ(attr("failures"), "1");
        } else if (xml.name() == QStringLiteral("testcase")) {
            cases.push_back(attr("name") + " | " + attr("classname"));
        } else if (xml.name() == QStringLiteral("failure")) {
            failure = attr("message");
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The class name is the suite's name, a dot and the sensor, as in "north.light sensor". Cases
    // come in the order of the site file, unlike the lines on the screen.
    EXPECT_EQ(cases, (Lines{"Mast 1/light | north.light sensor", "Mast 1 rain | north.precipitation monitor",
                            "Mast 2 hygro | north.hygro-thermo transmitter", "Converter | north.Converter test"}));
    EXPECT_EQ(failure, "connection refused by 127.0.0.1:" + refused);

    // one text report per device, named after it
    Lines files;
    for (const auto& e : fs::directory_iterator(reports)) files.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    // Spaces and slashes in a device name turn into underscores: "Mast 1/light" gives
    // Mast_1_light.txt. A slash left in would point into a subfolder. The report's text keeps the
    // name as typed.
    EXPECT_EQ(files, (Lines{"Converter.txt", "Mast_1_light.txt", "Mast_1_rain.txt", "Mast_2_hygro.txt"}));
    const std::string light = read(fs::path(reports) / "Mast_1_light.txt");
    EXPECT_EQ(light.rfind("Device: Mast 1/light\nSensor: light sensor\n", 0), 0u) << light;
    EXPECT_NE(light.find("\n\nStart light sensor test\n"), std::string::npos) << light;
}

// The text of each element named `name` of an XML document; the document
// must be well-formed.
Lines texts_of(const std::string& xml_text, const QString& name) {
    QXmlStreamReader xml(QByteArray::fromStdString(xml_text));
    Lines texts;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == name) {
            // readElementText returns the text with entities decoded, so &lt;b&gt; comes back as
            // <b>, and IncludeChildElements takes in the text of nested tags, which would
            // otherwise raise an error. It also moves the reader to the closing tag, so an element
            // of the same name nested inside gets no entry of its own.
            texts.push_back(xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return texts;
}

TEST_F(SiteTest, TheCommissioningReportShowsEveryDeviceInHtmlAndPdf) {
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    const std::string refused = std::to_string(st::testing::refused_port());
    // The second name tests quoting and escaping at once: in CSV a doubled quote inside a quoted
    // field stands for one, so the field reads <b>Mast</b> & "2". The space in the file name is
    // there to show up in the page's heading, which is the file name without its extension.
    const std::string site = file("north field.csv",
                                  "name,sensor,ip,port,edition,notes\n"
                                  "Mast 1 light,light sensor,127.0.0.1," +
                                      port +
                                      ",,east side\n"
                                      "\"<b>Mast</b> & \"\"2\"\"\",1,127.0.0.1," +
                                      port +
                                      ",,\n"
                                      "Mast 3 hygro,2,127.0.0.1," +
                                      refused + ",,\n");
    const std::string json = (dir / "north.jsonl").string();
    const std::string html = (dir / "north.html").string();
    const std::string pdf = (dir / "north.pdf").string();
    const Result r =
        run_cli({"--site", site, "--json", json, "--html", html, "--pdf", pdf, "--technician", "A. Technician",
                 "--notes", "after the mast works", "--traffic", "--location", "Mast row B", "--work-order", "WO-17"},
                {}, testing::quick_seams(std::stoi(port)));
    server.stop();
    EXPECT_EQ(r.status, kExitFail) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // the device table row by row: verdict, name, ..., serial number as the
    // JSON Lines have it, ..., notes
    const auto records = json_lines_of(read(json));
    ASSERT_EQ(records.size(), 3u);
    const std::string page = read(html);
    const Lines cells = texts_of(page, "td");
    const Lines names = {"Mast 1 light", "<b>Mast</b> & \"2\"", "Mast 3 hygro"};
    const Lines verdicts = {"passed", "passed", "failed"};
    // Carried from one device to the next, so each search begins at the previous match and the
    // rows must come in the order of the site file.
    size_t at = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        at = std::find(cells.begin() + static_cast<long>(at), cells.end(), names[i]) - cells.begin();
        // Covers two cases: a name that was not found leaves `at` equal to the size, and a row cut
        // short would put the notes cell past the end. The offsets count from the name cell:
        // verdict one before it, serial number 6 after, notes 10 after. A column added to or taken
        // from the table shifts them.
        ASSERT_LT(at + 10, cells.size());
        EXPECT_EQ(cells[at - 1], verdicts[i]);
        EXPECT_EQ(cells[at + 6], records[i]["serial_number"].toString().toStdString());
        EXPECT_EQ(cells[at + 10], i == 0 ? "east side" : "");
    }
    // Without this the comparison in the loop could hold by both sides being empty, which is what
    // a missing serial number gives.
    EXPECT_FALSE(records[1]["serial_number"].toString().isEmpty());  // the precipitation monitor tells it
    // the failed device's lines, the site's name, the facts, the traffic
    const Lines pre = texts_of(page, "pre");
    // Of these three devices only the failed one has its report lines shown on the page; those
    // that passed plainly have none.
    ASSERT_EQ(pre.size(), 1u);
    std::string lines;
    for (const auto& e : records[2]["entries"].toArray()) lines += e.toString().toStdString() + "\n";
    EXPECT_EQ(pre[0], lines);
    EXPECT_EQ(texts_of(page, "h1"), Lines{"north field"});
    // These are looked for in the raw page rather than in the decoded cells, because the tags
    // around the text are part of what is checked.
    for (const char* fact :
         {"<td>A. Technician</td>", "<td>after the mast works</td>", "<h2>Traffic</h2>", "<td class=\"hex whole\">",
          "<th>Location</th><td>Mast row B</td>", "<th>Work order</th><td>WO-17</td>"}) {
        EXPECT_NE(page.find(fact), std::string::npos) << fact;
    }
    // The cells were compared after decoding, which cannot tell an escaped name from a raw one
    // that happens to parse. The raw page must hold no <b> tag, so the name was written as text
    // and not as markup.
    EXPECT_EQ(page.find("<b>"), std::string::npos);

#ifdef SENSORTEST_WITH_PDF
    const std::string text = st::testing::pdf_text(pdf);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(text.find(names[i]), std::string::npos) << names[i] << "\n" << text;
    }
    EXPECT_NE(text.find("2 passed, 0 passed with warnings, 1 failed, 0 cancelled, 0 not run"), std::string::npos)
        << text;
    // The number of spaces between label and value depends on how the text is taken out of the
    // PDF's columns, so one or more are accepted.
    EXPECT_TRUE(std::regex_search(text, std::regex("Work order +WO-17"))) << text;
#endif
}

// One device of each verdict that is not a plain pass, against the
// simulator and fake devices: each output names it the same way.
TEST_F(SiteTest, EachVerdictShowsTheSameInEveryOutput) {
    sim::Server warning;  // a light sensor without a GPS signal
    const std::string warned_port = std::to_string(warning.listen("127.0.0.1", 0));
    warning.set_scenario("light", "gps-warning");
    warning.start();
    st::testing::HangingPort hanging;  // connecting hangs until cancelled
    const std::string refused = std::to_string(st::testing::refused_port());
    const std::string h = std::to_string(hanging.port());
    // The last two devices share one address and port, so they run one after the other. That is
    // how a single run gets both a cancelled device and one that never started.
    const std::string site = file("s.csv", "name,sensor,ip,port,edition\nwarned,0,127.0.0.1," + warned_port +
                                               ",extended\nrefusing,2,127.0.0.1," + refused +
                                               ",\nrunning,2,127.0.0.1," + h + ",\nwaiting,2,127.0.0.1," + h + ",\n");
    const std::string json = (dir / "s.jsonl").string();
    const std::string junit = (dir / "s.xml").string();
    const std::string html = (dir / "s.html").string();
    const std::string pdf = (dir / "s.pdf").string();
    const std::string prom = (dir / "s.prom").string();
    // stopped once the warned and the failed device have finished, while
    // "running" is connecting and "waiting" waits for it
    std::thread sender([&] {
        // If two records never turn up, the signal is still sent after 20 seconds. The hanging
        // device is then cancelled and the checks below get to report the failure, where an
        // endless wait would block the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto finished = [&] {
            const std::string text = read(json);
            // Counts line breaks rather than lines, so a record that is only partly written is not
            // taken as finished.
            return std::count(text.begin(), text.end(), '\n');
        };
        while (finished() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(::getpid(), SIGINT);
    });
    const Result r =
        run_cli({"--site", site, "--json", json, "--junit", junit, "--html", html, "--pdf", pdf, "--prometheus", prom},
                {}, testing::quick_seams());
    // Joined before any ASSERT: a failing one returns from the test, and destroying a std::thread
    // that has not been joined ends the whole process. The thread also uses locals of this
    // function by reference.
    sender.join();
    warning.stop();
    // Being cancelled outranks a failure: one device did fail, yet the status is not the fail one.
    EXPECT_EQ(r.status, kExitCancelled) << r.out << r.err;

    // One row per device in the order of the site file, since the loop below uses the same index
    // for the records. The wording differs on purpose between outputs: a failure is "fail" on the
    // screen and in JSON, "failed" in the HTML table and "critical" in the metrics, while
    // cancelled and not run both become "unknown" there.
    const struct {
        std::string name;
        std::string cli;     // the verdict and why on its line; empty: no line
        std::string json;    // the record's verdict
        std::string junit;   // "failure: message", "skipped: message"; empty for a pass
        std::string out;     // how the JUnit case's system-out begins
        std::string html;    // the device table's verdict cell
        std::string reason;  // the device table's reason cell
        std::string state;   // the state the Prometheus file gives
    } rows[] = {
        {"warned", "pass with warnings\t", "pass with warnings", "",
         "Passed with warnings:\nWarning: No valid GPS signal!\n\nStart light sensor test", "passed with warnings",
         "Warning: No valid GPS signal!", "warning"},
        {"refusing", "fail\t", "fail", "failure: connection refused by 127.0.0.1:" + refused, "Start hygro", "failed",
         "connection refused by 127.0.0.1:" + refused, "critical"},
        {"running", "cancelled\t", "cancelled", "skipped: cancelled while running", "Start hygro", "cancelled",
         "cancelled while running", "unknown"},
        {"waiting", "", "not run", "skipped: not run", "", "not run", "not run", "unknown"},
    };
    const Lines out = lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;  // the three that ran, and the total
    EXPECT_EQ(out[3].rfind("total: 4 devices, 0 passed, 1 passed with warnings, 1 failed, 1 cancelled, 1 not run, ", 0),
              0u)
        << out[3];
    const auto records = json_lines_of(read(json));
    ASSERT_EQ(records.size(), 4u);
    // Filled only for cases that have such an element. Looking up another name with [] gives an
    // empty string, which is how a case without failure or skipped is recognised.
    std::map<std::string, std::string> junit_cases, junit_out;
    QXmlStreamReader xml(QByteArray::fromStdString(read(junit)));
    // The case whose start tag was read last. A failure, skipped or system-out element has no
    // device name of its own, so it is credited to this one.
    std::string current;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const std::string message = xml.attributes().value("message").toString().toStdString();
        if (xml.name() == QStringLiteral("testcase")) current = xml.attributes().value("name").toString().toStdString();
        if (xml.name() == QStringLiteral("failure")) junit_cases[current] = "failure: " + message;
        if (xml.name() == QStringLiteral("skipped")) junit_cases[current] = "skipped: " + message;
        // Has to stay the last test in the loop: readElementText moves the reader on to the
        // closing tag, after which the attributes of the start tag are gone.
        if (xml.name() == QStringLiteral("system-out")) junit_out[current] = xml.readElementText().toStdString();
    }
    const std::string page = read(html);
    const Lines cells = texts_of(page, "td");
    const std::string metrics = read(prom);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        // The search leaves out the last line, the total, so out.end() - 1 doubles as the "not
        // found" value. The tab after the name keeps a name from matching a longer one that begins
        // the same way.
        const auto line = std::find_if(out.begin(), out.end() - 1,
                                       [&](const std::string& l) { return l.rfind(row.name + "\t", 0) == 0; });
        if (row.cli.empty()) {
            EXPECT_EQ(line, out.end() - 1);
        } else {
            ASSERT_NE(line, out.end() - 1) << r.out;
            // The text looked for runs across two columns, the end of the address and the verdict,
            // such as ":PORT\tfail\t" for the refused device. It therefore also proves that the
            // verdict stands directly after the right port.
            EXPECT_NE(line->find(":" +
                                 (i == 0   ? warned_port
                                  : i == 1 ? refused
                                           : h) +
                                 "\t" + row.cli),
                      std::string::npos)
                << *line;
            // A cancelled device is the one case where the screen and the table word the reason
            // differently: "Test cancelled" on its line, "cancelled while running" in the table.
            EXPECT_NE(line->find(row.reason.rfind("cancelled", 0) == 0 ? "Test cancelled" : row.reason),
                      std::string::npos)
                << *line;
        }
        EXPECT_EQ(records[i]["verdict"].toString().toStdString(), row.json);
        EXPECT_EQ(junit_cases[row.name], row.junit);
        EXPECT_EQ(junit_out[row.name].rfind(row.out, 0), 0u) << junit_out[row.name];
        // The first cell with the name is the one in the device table; the readings table further
        // down repeats it. The verdict is one cell before the name and the reason 9 after it, just
        // ahead of the notes.
        const auto at = std::find(cells.begin(), cells.end(), row.name);
        ASSERT_NE(at, cells.end());
        EXPECT_EQ(*(at - 1), row.html);
        EXPECT_EQ(*(at + 9), row.reason);
        const std::string endpoint =
            records[i]["ip"].toString().toStdString() + ":" + records[i]["port"].toString().toStdString();
        // Matches the whole sample, labels in their order included. The line break after the 1 is
        // part of it, so a value such as 10 would not pass.
        EXPECT_NE(metrics.find("sensortest_check_state{site=\"s\",device=\"" + row.name + "\",kind=\"" +
                               records[i]["sensor"].toString().toStdString() + "\",endpoint=\"" + endpoint +
                               "\",state=\"" + row.state + "\"} 1\n"),
                  std::string::npos)
            << metrics;
    }
    // the warned device's readings (bare numbers: no unit, no scale), and
    // a file that promtool accepts, written without a temporary left
    for (const QJsonValue reading : records[0]["readings"].toArray()) {
        const std::string name = reading.toObject()["name"].toString().toStdString();
        const std::string head = "sensortest_" + name + "{site=\"s\",device=\"warned\",";
        const size_t at = metrics.find(head);
        ASSERT_NE(at, std::string::npos) << head << "\n" << metrics;
        // The value starts after the closing brace and one space, hence the 2. Searching from `at`
        // keeps to this sample: for a line ending in "} 12.5" the cut from there to the line break
        // is "12.5".
        const size_t value = metrics.find("} ", at) + 2;
        EXPECT_DOUBLE_EQ(std::stod(metrics.substr(value, metrics.find('\n', value) - value)),
                         reading.toObject()["value"].toDouble());
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    // The result is empty on a machine without promtool; the test then prints a note and goes on,
    // so the tool is not needed to pass.
    if (const auto verdict = st::testing::promtool_check(metrics)) {
        EXPECT_EQ(verdict->status, 0) << verdict->said << "\n" << metrics;
    } else {
        std::cout << "promtool is not installed (Debian's prometheus package): the file was not checked\n";
    }
    EXPECT_NE(page.find("<span class=\"passed-with-warnings\">1 passed with warnings</span>"), std::string::npos);

    // the failed device's section starts with why, the warned device's with
    // its warning, each before its report lines
    const std::string why_failed = "<p class=\"why\">Failed: connection refused by 127.0.0.1:" + refused + "</p>";
    const std::string why_warned = "<p class=\"why\">Warning: No valid GPS signal!</p>";
    // The ids count from 1 in the order of the site file, so the refused device, second in the
    // file, is device-2 although records and rows hold it at index 1.
    const size_t failed_at = page.find("<div class=\"failed-device\" id=\"device-2\">");
    const size_t warned_at = page.find("<div class=\"warned-device\" id=\"device-1\">");
    ASSERT_NE(failed_at, std::string::npos) << page;
    ASSERT_NE(warned_at, std::string::npos) << page;
    // Both searches start at the section's own opening tag, so text from an earlier section cannot
    // satisfy them. If the reason is missing, find gives npos, the largest value, and the
    // comparison fails.
    EXPECT_LT(page.find(why_failed, failed_at), page.find("<pre", failed_at));
    EXPECT_LT(page.find(why_warned, warned_at), page.find("<pre", warned_at));
    // the warned device's readings, one row each: device, reading, value, unit
    const QJsonArray readings = records[0]["readings"].toArray();
    ASSERT_FALSE(readings.isEmpty());
    const QJsonObject first = readings.first().toObject();
    // The second cell that reads "warned": the first is in the device table, the next one opens
    // the first row of the readings table.
    const auto readings_row =
        std::find(std::next(std::find(cells.begin(), cells.end(), "warned")), cells.end(), "warned");
    ASSERT_LT(readings_row + 3, cells.end());
    // The page shows underscores in a reading's name as spaces, while JSON and the metrics keep
    // them.
    EXPECT_EQ(*(readings_row + 1), first["name"].toString().replace('_', ' ').toStdString());
    EXPECT_DOUBLE_EQ(std::stod(*(readings_row + 2)), first["value"].toDouble());
    EXPECT_EQ(*(readings_row + 3), first["unit"].toString().toStdString());

#ifdef SENSORTEST_WITH_PDF
    const std::string text = st::testing::pdf_text(pdf);
    for (const std::string& expected :
         {std::string("0 passed, 1 passed with warnings, 1 failed, 1 cancelled, 1 not run"),
          "Failed: connection refused by 127.0.0.1:" + refused, std::string("Devices passed with warnings"),
          std::string("Warning: No valid GPS signal!"), std::string("Readings")}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
#endif
}

#ifdef SENSORTEST_WITH_PDF
// A PDF named like an option of Qt's reaches the helper as a name, and the
// title, technician and notes as typed (a control, a byte that is not
// UTF-8) show in the PDF as in the HTML.
TEST_F(SiteTest, APdfNamedLikeAQtOptionIsWrittenAndShowsTheTextAsTheHtml) {
    // The only device refuses its connection, so every run below ends with the fail status. That
    // status comes from the device and says nothing against the files, which are checked on their
    // own.
    const std::string site =
        file("s.csv", "name,sensor,ip,port\nMast 1,1,127.0.0.1," + std::to_string(st::testing::refused_port()) + "\n");
    // the names as typed, relative to the folder the run is in
    struct InFolder {
        // Initialised before the constructor's body runs, so it holds the folder from before the
        // change. The destructor goes back to it even when an ASSERT returns early, and does so
        // before TearDown deletes the folder the process would otherwise still be in.
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(before); }
    } in_folder(dir);
    // The names have to be relative for this: with the folder in front they would start with a
    // slash instead of a dash and could not be mistaken for options.
    for (const std::string name : {"-reverse", "-platform", "-style=fusion"}) {
        SCOPED_TRACE(name);
        const Result r = run_cli({"--site", site, "--html", "r.html", "--pdf=" + name, "--title", "North \x1B[2J field",
                                  "--technician", "M\xFCller \x07", "--notes", "tab\there"});
        EXPECT_EQ(r.status, kExitFail) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(fs::exists(dir / name));
        const std::string page = read(dir / "r.html");
        const std::string text = st::testing::pdf_text((dir / name).string());
        // Each byte that cannot be shown appears as a backslash, x and two hex digits: the escape
        // character as \x1B, the lone byte 0xFC as \xFC, and the tab as \x09, so a tab is not
        // passed through either.
        for (const char* shown : {"North \\x1B[2J field", "M\\xFCller \\x07", "tab\\x09here"}) {
            EXPECT_NE(page.find(shown), std::string::npos) << shown;
            EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
        }
    }
}
#endif

// a1 and a2 share one device and b1 has another, so a1 and b1 can run together while a2 waits its
// turn.
TEST_F(SiteTest, AllPassedIsStatus0AndTheProgressLineLeavesOnlyTheResults) {
    st::testing::HoldingDevice a(400, st::testing::Telegram4{}.bytes());
    st::testing::HoldingDevice b(400, st::testing::Telegram4{}.bytes());
    const std::string site =
        file("s.csv", "name,sensor,ip,port\na1,1,127.0.0.1," + a.port_text() + "\na2,1,127.0.0.1," + a.port_text() +
                          "\nb1,1,127.0.0.1," + b.port_text() + "\n");
    const Result r = run_cli({"--site", site}, {true, 100});
    EXPECT_EQ(r.status, kExitPass) << r.out;
    std::vector<std::string> unexpected;
    // The output holds the progress line's rewrites as well as the results, so splitting it at
    // line breaks would not give what a user sees. It is replayed first and the resulting screen
    // is compared.
    const Lines screen = screen_after(r.out, &unexpected);
    EXPECT_TRUE(unexpected.empty());
    ASSERT_EQ(screen.size(), 5u) << r.out;  // three devices, the total, the empty rest
    EXPECT_EQ(
        screen[3].rfind("total: 3 devices, 3 passed, 0 passed with warnings, 0 failed, 0 cancelled, 0 not run, ", 0),
        0u)
        << screen[3];
    EXPECT_EQ(screen[4], "");
    // the progress line was there while the devices ran
    EXPECT_NE(r.out.find("/3 done, 1 running"), std::string::npos) << r.out;
    // The device counted no two connections at the same time, so a1 and a2 did take turns.
    EXPECT_EQ(a.overlaps(), 0);
}

TEST_F(SiteTest, ABadSiteFileRunsNothing) {
    st::testing::FakePeer peer([](st::testing::PeerConnection&) {});
    const struct {
        const char* name;
        // In the last case the two names differ in bytes: one has ü as a single character (C3 BC),
        // the other as u and a combining diaeresis (CC 88). They count as the same name, and the
        // error shows the name as it was typed on its line.
        std::string content;
        Lines errors;  // after the path
    } rows[] = {
        {"bad sensor on line 3",
         "name,sensor,ip,port\nok,0,127.0.0.1\nbad,anemometer,127.0.0.1\n",
         {":3: unknown sensor 'anemometer' (an index 0 to 6 or one of: light sensor, precipitation monitor, "
          "hygro-thermo transmitter, climate sensor, visibility sensor, ISpin sensor, Converter test)"}},
        {"two errors",
         "# site\nname,sensor,ip,port\nok,0,127.0.0.1\nx,0,300.1.1.1\nok,0,127.0.0.1,0\n",
         {":4: invalid IP address '300.1.1.1'", ":5: the name 'ok' is already used on line 3", ":5: invalid port '0'"}},
        {"a quoted note over two lines: one error",
         "name,sensor,ip,port,notes\nok,0,127.0.0.1\nb,0,127.0.0.1,,\"north side\n80 m\"\n",
         {":3: a line break inside quoted field 5 (its quote closes on line 4): a device is one line"}},
        {"one name composed and decomposed",
         "name,sensor,ip,port\nM\xC3\xBChle,0,127.0.0.1\nMu\xCC\x88hle,1,127.0.0.1\n",
         {":3: the name 'Mu\xCC\x88hle' is already used on line 2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string content = row.content;
        // the good devices point at the fake device, which must see nothing
        for (size_t at; (at = content.find("127.0.0.1\n")) != std::string::npos;) {
            // Ten characters are replaced: the nine of the address and the line break. The line
            // break is put back after the port, so the line numbers in the errors stay right, and
            // the new text no longer matches, so the loop ends.
            content.replace(at, 10, "127.0.0.1," + peer.port_text() + "\n");
        }
        const std::string site = file("bad.csv", content);
        const std::string json = (dir / "never.jsonl").string();
        const Result r = run_cli({"--site", site, "--json", json});
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_TRUE(r.out.empty()) << r.out;
        Lines expected;
        for (const auto& e : row.errors) expected.push_back(site + e);
        EXPECT_EQ(lines_of(r.err), expected);
        // The site file is judged before any output is opened: even an empty JSON file must not
        // appear.
        EXPECT_FALSE(fs::exists(json));
    }
    const Result missing = run_cli({"--site", (dir / "none.csv").string()});
    EXPECT_EQ(missing.status, kExitUsage);
    EXPECT_EQ(missing.err, (dir / "none.csv").string() + ": cannot be read\n");
    // Counted over all the rows above. The lines that were in order point at this device too, so
    // one bad line keeps the good ones from running as well.
    EXPECT_EQ(peer.connections(), 0);
}

// File names are bytes: one that is not UTF-8 reaches the file system as
// given, in --site FILE and --site=FILE alike.
TEST_F(SiteTest, AFileNameNeedNotBeUtf8) {
    const std::string site = file("m\xFChle.csv", "name,sensor,ip\na,9,10.0.0.1\n");
    // How the path is printed: the byte FC as the four characters \xFC, while the file itself is
    // opened under the raw byte.
    const std::string shown = (dir / "m\\xFChle.csv").string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--site", site}, {"--site=" + site}}) {
        // The number of arguments tells the two forms apart in a failure message: 2 for --site
        // FILE, 1 for --site=FILE.
        SCOPED_TRACE(args.size());
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.err, shown + ":2: sensor index '9' is not 0 to 6\n");
    }
}

TEST_F(SiteTest, AReportThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    st::testing::FakePeer peer([](st::testing::PeerConnection&) {});
    const std::string site = file("s.csv", "name,sensor,ip,port\na,1,127.0.0.1," + peer.port_text() + "\n");
    // A plain file where the --report-dir row needs a folder, so "plain/sub" cannot be created. A
    // report folder that is merely missing would be made and would not count as an error.
    file("plain", "x");
    // Three ways for an output to fail: its folder is missing, the path is itself a folder, or a
    // plain file stands in the middle of the path.
    const struct {
        const char* option;
        std::string path;
    } rows[] = {
        {"--json", (dir / "missing" / "dir" / "x.jsonl").string()},
        {"--junit", dir.string()},
        {"--report-dir", (dir / "plain" / "sub").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        const Result r = run_cli({"--site", site, row.option, row.path});
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.err.rfind("sensortest-cli: cannot ", 0), 0u) << r.err;
        // The message names the path that was given, so that with several outputs the user can
        // tell which one is meant.
        EXPECT_NE(r.err.find(row.path), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SiteTest, SigintCancelsTheRunAndTheReportsAreStillWritten) {
    st::testing::HangingPort hanging;  // connecting hangs until cancelled
    st::testing::HangingPort other;
    const std::string h = std::to_string(hanging.port());
    const std::string site = file("s.csv", "name,sensor,ip,port\nh1,2,127.0.0.1," + h + "\nh2,2,127.0.0.1," + h +
                                               "\no1,2,127.0.0.1," + std::to_string(other.port()) + "\n");
    const std::string json = (dir / "s.jsonl").string();
    const std::string junit = (dir / "s.xml").string();
    std::atomic<int> started{0};
    Seams seams = testing::quick_seams();
    // Counts the devices that have begun. The sender waits for two and not three, because h2
    // shares its port with h1 and cannot begin until h1 is done.
    seams.prepare = [&](TestContext&) { ++started; };
    std::thread sender([&] {
        while (started < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // prepare is called before the device connects, so a short pause gives both connections
        // time to be under way when the signal comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGINT);
    });
    const auto t0 = std::chrono::steady_clock::now();
    const std::string html = (dir / "s.html").string();
    const Result r = run_cli(
        {"--site", site, "--json", json, "--junit", junit, "--report-dir", (dir / "r").string(), "--html", html}, {},
        seams);
    sender.join();
    // The connections would hang on, so ending within 3 seconds shows that the signal broke them
    // off.
    EXPECT_LT(st::testing::ms_since(t0), 3000);
    EXPECT_EQ(r.status, kExitCancelled);

    const Lines out = lines_of(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;  // the two that ran, and the total
    // h1 and o1 may end in either order, but both are cancelled, so the first line can be checked
    // without knowing which device it belongs to.
    EXPECT_NE(out[0].find("\tcancelled\t"), std::string::npos) << out[0];
    EXPECT_NE(out[0].find("\tTest cancelled"), std::string::npos) << out[0];
    EXPECT_EQ(out[2].rfind("total: 3 devices, 0 passed, 0 passed with warnings, 0 failed, 2 cancelled, 1 not run, ", 0),
              0u)
        << out[2];

    const auto records = json_lines_of(read(json));
    ASSERT_EQ(records.size(), 3u);
    // h1 and o1 were running; h2 waited for h1 and never ran
    const char* verdicts[] = {"cancelled", "not run", "cancelled"};
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["verdict"].toString(), verdicts[i]);
    // A cancelled test still closes its log with the usual end line.
    EXPECT_EQ(records[0]["entries"].toArray().last().toString(), "End hygro-thermo transmitter test");
    // isNull holds only for a key that is present with the value null; a key left out would be
    // undefined and fail here.
    EXPECT_TRUE(records[1]["start"].isNull());  // h2 waited for h1 and never ran
    EXPECT_TRUE(records[1]["entries"].toArray().isEmpty());
    // JUnit has no state for cancelled, so both kinds are counted as skipped: 2 cancelled and 1
    // not run make 3.
    EXPECT_NE(read(junit).find("skipped=\"3\""), std::string::npos);
    // A device that never ran gets its text report too, so the folder holds a file for h2 as well.
    EXPECT_TRUE(fs::exists(dir / "r" / "h2.txt"));
    EXPECT_NE(read(html).find("<span class=\"failed\">0 failed</span>, <span class=\"cancelled\">2 cancelled</span>, "
                              "<span class=\"not-run\">1 not run</span>"),
              std::string::npos);
}

}  // namespace
}  // namespace st::cli
