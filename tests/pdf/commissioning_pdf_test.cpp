// The commissioning report as PDF: its text, as pdftotext extracts it,
// names every device with its verdict in the words of the report's layout; the file appears only whole, never
// through a link; the helper program writes it from the report's JSON.
#include "commissioning_pdf.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFont>
#include <QJsonDocument>
#include <QRawFont>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "child_process.h"
#include "common/visible_text.h"
#include "engine/report_layout.h"
#include "test_support.h"

namespace st {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct CommissioningPdf : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("commissioning_pdf_test_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

DeviceResult device(const std::string& name, Kind kind, const std::string& ip, Verdict verdict, double start_s,
                    long long duration_ms) {
    DeviceResult d;
    d.device.name = name;
    d.device.kind = kind;
    d.device.ip = ip;
    d.device.port = "9000";
    d.record.kind = kind;
    d.record.selector_entry = routine_info(kind).selector_entry;
    d.record.ip_text = ip;
    d.record.port_text = "9000";
    d.record.verdict = verdict;
    if (start_s >= 0) {
        d.record.started = true;
        d.record.start = std::chrono::system_clock::time_point(1779005350000ms) +
                         std::chrono::milliseconds(static_cast<long long>(start_s * 1000));
        d.record.duration = std::chrono::milliseconds(duration_ms);
        d.record.end = d.record.start + d.record.duration;
        d.record.tries = 1;
        d.record.entries = {"Start test", "End test"};
    }
    return d;
}

CommissioningReport sample_report() {
    CommissioningReport r;
    r.title = "North field";
    r.technician = "A. Technician";
    r.tool_version = "1.0.1";
    r.started = std::chrono::system_clock::time_point(1779005350000ms);
    r.time_zone = "Europe/Berlin";
    r.wall_time = 7s;
    r.devices = {
        device("Mast 1 light", Kind::LightSensor, "10.0.0.21", Verdict::Pass, 0, 800),
        device("Mast 1 rain", Kind::PrecipitationMonitor, "10.0.0.21", Verdict::Fail, 0.8, 6000),
        device("<b>Mast</b> 2", Kind::LightSensor, "10.0.0.22", Verdict::Pass, 0, 300),
        device("Mast 3 rain", Kind::PrecipitationMonitor, "10.0.0.23", Verdict::NotRun, -1, 0),
    };
    r.devices[1].record.reason = "no answer";
    r.devices[1].record.entries = {"Start precipitation monitor test", "Error: no answer after 3 tries"};
    r.devices[2].record.serial_number = "SN-4711";
    return r;
}

// The lines of the text that hold `a` and `b` both.
bool a_line_holds(const std::string& text, const std::string& a, const std::string& b) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    }
    return false;
}

TEST_F(CommissioningPdf, ItsTextNamesEveryDeviceWithItsVerdict) {
    // a site larger than one page of timeline
    CommissioningReport report = sample_report();
    for (int i = 0; i < 70; ++i) {
        report.devices.push_back(device("Extra " + std::to_string(i), Kind::LightSensor,
                                        "10.0.1." + std::to_string(i + 1), Verdict::Pass, 0.01 * i, 500));
    }
    const std::string path = (dir / "north.pdf").string();
    std::string error;
    ASSERT_TRUE(write_commissioning_pdf(report, path, error)) << error;
    const std::string text = testing::pdf_text(path);
    for (const auto& d : report.devices) {
        SCOPED_TRACE(d.device.name);
        EXPECT_TRUE(a_line_holds(text, verdict_word(d.record.verdict), d.device.name)) << text;
    }
    for (const char* expected :
         {"North field", "A. Technician", "72 passed, 0 passed with warnings, 1 failed, 0 cancelled, 1 not run",
          "2026-05-17 10:09:10 CEST (UTC+02:00)", "SN-4711", "Error: no answer after 3 tries"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // every page says which report and which page it is
    size_t pages = 0;
    for (size_t at = 0; (at = text.find('\f', at)) != std::string::npos; ++at) ++pages;
    ASSERT_GE(pages, 2u);
    for (size_t n = 1; n <= pages; ++n) {
        const std::string number = "page " + std::to_string(n) + " of " + std::to_string(pages);
        EXPECT_TRUE(a_line_holds(text, "North field, commissioning report of", number)) << number << "\n" << text;
    }
    // no temporary file is left next to it
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

// The text without any white space, so that a word wrapped in its cell or
// spaced out on its line reads as one.
std::string squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) out += c;
    }
    return out;
}

TEST_F(CommissioningPdf, ItsWordsAreTheLayoutsTheHtmlShowsToo) {
    CommissioningReport report = sample_report();
    report.with_traffic = true;
    report.devices[0].record.traffic_recorded = true;
    report.devices[0].record.traffic = {{5, TrafficEvent::Kind::Write, "10.0.0.21:9000", "00", ""}};
    report.devices[2].device.name = "A light sensor whose name is longer than its label";
    const ReportLayout layout = report_layout(report);
    const std::string path = (dir / "layout.pdf").string();
    std::string error;
    ASSERT_TRUE(write_commissioning_pdf(report, path, error)) << error;
    const std::string text = squeezed(testing::pdf_text(path, testing::PdfText::AsDrawn));

    std::vector<std::string> expected = {layout.title,
                                         layout.kind,
                                         layout.summary_heading,
                                         layout.summary_text,
                                         layout.timeline_heading,
                                         layout.timeline_text,
                                         layout.devices_heading,
                                         layout.failed_heading,
                                         layout.traffic_heading,
                                         layout.traffic_text,
                                         layout.page_foot};
    std::string counts;
    for (const ReportSpan& span : layout.counts) counts += span.text;
    expected.push_back(counts);
    for (const ReportTable* table : {&layout.devices, &layout.traffic[0].table}) {
        for (const ReportColumn& column : table->columns) expected.push_back(column.heading);
    }
    for (const DeviceSection& f : layout.failed) {
        expected.push_back(f.summary);
        expected.insert(expected.end(), f.why.begin(), f.why.end());  // why it failed
    }
    for (const TrafficSection& s : layout.traffic) expected.push_back(s.note.empty() ? s.name : s.note);
    // the timeline's words: its ticks, its labels as cut
    for (const TimelineShape& shape : timeline_picture(layout.timeline).shapes) {
        if (const auto* t = std::get_if<TimelineText>(&shape)) expected.push_back(t->text);
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), "A light sensor whose name\xe2\x80\xa6"), expected.end());
    for (const auto& words : expected) EXPECT_NE(text.find(squeezed(words)), std::string::npos) << words;
}

TEST_F(CommissioningPdf, ALinkOrAFolderInTheWayIsRefusedAndLeftAlone) {
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir / "link.pdf");
    fs::create_directories(dir / "folder.pdf");
    const struct {
        const char* name;
        std::string path;
        std::string error;
    } rows[] = {
        {"a link", (dir / "link.pdf").string(), "is a symbolic link (reports are not written through links)"},
        {"a folder", (dir / "folder.pdf").string(), "is a folder"},
        {"a missing folder", (dir / "none" / "x.pdf").string(), "No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(write_commissioning_pdf(sample_report(), row.path, error));
        EXPECT_EQ(error, row.path + ": " + row.error);
    }
    std::ifstream in(victim);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 3);
}

// The helper program with `input` on its standard input.
struct HelperRun {
    int status = -1;
    std::string err;
};
HelperRun run_helper(const std::vector<std::string>& args, const std::string& input,
                     const std::string& input_file = "") {
    testing::ChildOptions options;
    if (input_file.empty()) options.input = input;
    options.input_file = input_file;
    testing::ChildProcess helper(SENSORTEST_PDF_PROGRAM, args, options);
    HelperRun r;
    r.status = helper.finish(60000);
    r.err = helper.err();
    return r;
}

TEST_F(CommissioningPdf, TheHelperWritesThePdfFromTheReportsJson) {
    const std::string json = QJsonDocument(to_json(sample_report())).toJson().toStdString();
    const std::string from_stdin = (dir / "stdin.pdf").string();
    const std::string from_file = (dir / "file.pdf").string();
    const std::string json_file = (dir / "report.json").string();
    std::ofstream(json_file) << json;
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;  // the helper's last line, when it fails
        std::string input_file = "";
    } rows[] = {
        {"JSON on stdin", {from_stdin}, json, 0, ""},
        {"JSON from a file", {from_file, json_file}, "", 0, ""},
        {"not JSON", {(dir / "x.pdf").string()}, "{", 2, "sensortest-pdf: the report is not a JSON object: "},
        {"not a report",
         {(dir / "x.pdf").string()},
         "{}",
         2,
         "sensortest-pdf: the report cannot be read: \"title\" is not a text"},
        {"an unwritable target",
         {(dir / "none" / "x.pdf").string()},
         json,
         1,
         "sensortest-pdf: cannot write " + (dir / "none" / "x.pdf").string() + ": No such file or directory"},
        {"no arguments", {}, json, 2, "sensortest-pdf: usage: "},
        {"three names", {from_file, json_file, json_file}, json, 2, "sensortest-pdf: usage: "},
        {"a missing JSON file",
         {(dir / "x.pdf").string(), (dir / "none.json").string()},
         "",
         2,
         "sensortest-pdf: " + (dir / "none.json").string() + ": cannot be read (No such file or directory)\n"},
        // bounded as the site files are: never read without end
        {"a device as the JSON file",
         {(dir / "x.pdf").string(), "/dev/zero"},
         "",
         2,
         "sensortest-pdf: /dev/zero: is a device, not a file\n"},
        {"standard input without end",
         {(dir / "x.pdf").string()},
         "",
         2,
         "sensortest-pdf: standard input: larger than 256 MiB\n",
         "/dev/zero"},
        {"a name like an option before --",
         {"-reverse"},
         json,
         2,
         "sensortest-pdf: unknown option -reverse (a file name that begins with - goes after --); usage: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HelperRun r = run_helper(row.args, row.input, row.input_file);
        EXPECT_EQ(r.status, row.status) << r.err;
        if (row.status != 0) {
            EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        }
    }
    for (const auto& path : {from_stdin, from_file}) {
        EXPECT_TRUE(a_line_holds(testing::pdf_text(path), "failed", "Mast 1 rain")) << path;
    }
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

// The folder a test runs in, for relative names, until it ends.
struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
};

// Qt reads options such as -reverse, -platform or -style from the command
// line it is given: the helper gives it none of its own, so these are the
// PDF's names.
TEST_F(CommissioningPdf, TheHelperTakesNamesLikeQtOptionsForFileNames) {
    const std::string json = QJsonDocument(to_json(sample_report())).toJson().toStdString();
    std::ofstream(dir / "-report.json") << json;
    const InFolder in(dir);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--", "-reverse"}, {"--", "-platform"}, {"--", "-style=fusion", "-report.json"}, {"--", "-", "-"}}) {
        SCOPED_TRACE(args[1]);
        const HelperRun r = run_helper(args, json);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(a_line_holds(testing::pdf_text((dir / args[1]).string()), "failed", "Mast 1 rain"));
    }
}

// One rule for the HTML and the PDF: a control is its byte (\x1B), as is a
// byte that is not UTF-8, in both; none is a control picture, which the
// fonts lack and print as one empty box. The PDF comes from the report's
// JSON, as the command-line tool hands it to the helper.
TEST_F(CommissioningPdf, HiddenCharactersShowAsInTheHtml) {
    CommissioningReport report = sample_report();
    report.title = "North \x1B[2J field";
    report.technician = "Tech \x07 \xFF\xFE";
    report.notes = "M\xFChle\n\x1B bell \x07 tab \t";
    report.devices[0].device.name = "Mast \x1B 1";
    report.devices[1].record.entries.push_back("line \x07 \x7F \xC2\x9B end");
    const struct {
        std::string text;
        std::string shown;
    } rows[] = {
        {report.title, "North \\x1B[2J field"},
        {report.technician, "Tech \\x07 \\xFF\\xFE"},
        {"M\xFChle", "M\\xFChle"},
        {"\x1B bell \x07 tab \t", "\\x1B bell \\x07 tab \\x09"},
        {report.devices[0].device.name, "Mast \\x1B 1"},
        {report.devices[1].record.entries.back(), "line \\x07 \\x7F \\x9B end"},
    };
    const fs::path html = dir / "r.html";
    std::string error;
    ASSERT_TRUE(write_commissioning_html(report, html.string(), error)) << error;
    std::ifstream in(html);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const HelperRun r = run_helper({(dir / "r.pdf").string()}, QJsonDocument(to_json(report)).toJson().toStdString());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = testing::pdf_text((dir / "r.pdf").string());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(printable_text(row.text), row.shown);
        EXPECT_NE(page.find(row.shown), std::string::npos);
        EXPECT_NE(text.find(row.shown), std::string::npos) << text;
    }
    for (const char* box : {"\xE2\x90\x9B", "\xE2\x90\x87", "\xEF\xBF\xBD"}) {  // ␛ ␇ U+FFFD
        EXPECT_EQ(page.find(box), std::string::npos);
        EXPECT_EQ(text.find(box), std::string::npos);
    }
}

// The pages of pdftotext's text, split at its form feeds.
std::vector<std::string> pages_of(const std::string& text) {
    std::vector<std::string> pages;
    size_t from = 0;
    for (size_t at; (at = text.find('\f', from)) != std::string::npos; from = at + 1)
        pages.push_back(text.substr(from, at - from));
    return pages;
}

// The first page that holds `words`, or -1.
int page_holding(const std::vector<std::string>& pages, const std::string& words) {
    for (size_t p = 0; p < pages.size(); ++p) {
        if (pages[p].find(words) != std::string::npos) return static_cast<int>(p);
    }
    return -1;
}

// A site of 200 devices on addresses of three digits, each row's name long
// enough to wrap, every tenth failed with several report lines, some with
// warnings, one failure of 6 ms in a run of five minutes, a name with a
// control picture and an emoji (which no font of the report has).
CommissioningReport large_report() {
    CommissioningReport r = sample_report();
    r.devices.clear();
    r.location = "Mühlenweg 4, roof";
    r.work_order = "WO-2026-0117";
    r.wall_time = 300s;
    r.with_traffic = true;
    for (int i = 1; i <= 200; ++i) {
        const std::string n = std::to_string(i);
        DeviceResult d = device("Mast " + n + " on the north side rowend" + n,
                                i % 2 == 0 ? Kind::PrecipitationMonitor : Kind::LightSensor, "127.0.150." + n,
                                Verdict::Pass, 1.4 * i, 500 + 7 * i);
        d.record.serial_number = "SN-" + n;
        if (i % 10 == 0) {
            d.record.verdict = Verdict::Fail;
            d.record.reason = "no answer from 127.0.150." + n + ":9000";
            d.record.entries = {"Start test"};
            for (int k = 0; k < 3 + i % 7; ++k) d.record.entries.push_back("Error: try " + std::to_string(k));
            d.record.entries.push_back("End test " + n);
        } else if (i % 25 == 3) {
            d.record.verdict = Verdict::PassWithWarnings;
            d.record.warnings = {"Warning: No valid GPS signal!"};
        }
        r.devices.push_back(std::move(d));
    }
    r.devices[49].record.duration = 6ms;  // the 50th, failed
    r.devices[6].device.name = "Mast 7 \xE2\x90\x9B \xF0\x9F\x9A\x80 rowend7";
    r.devices[0].record.traffic_recorded = true;
    r.devices[0].record.traffic = {{5, TrafficEvent::Kind::Write, "127.0.150.1:9000", std::string(40, 'A'), ""},
                                   {9, TrafficEvent::Kind::Receive, "127.0.150.1:9000", "\x02OK\r\n", ""}};
    return r;
}

// On paper a large site reads whole: no address is broken across lines, no
// table row and no failed device's section across pages; every character
// is one of the embedded fonts has; the first page has the summary and the
// first failure; the traffic's hex and text columns line up.
TEST_F(CommissioningPdf, ALargeSiteReadsWholeOnPaper) {
    const CommissioningReport report = large_report();
    const ReportLayout layout = report_layout(report);
    const std::string path = (dir / "large.pdf").string();
    std::string error;
    ASSERT_TRUE(write_commissioning_pdf(report, path, error)) << error;
    const std::string text = testing::pdf_text(path);
    const std::vector<std::string> pages = pages_of(text);

    // every address read anywhere is one whole address of the site
    std::set<std::string> addresses, seen;
    for (const DeviceResult& d : report.devices) addresses.insert(d.device.ip);
    const std::regex address("127\\.[0-9.]*");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), address); m != std::sregex_iterator(); ++m) {
        EXPECT_EQ(addresses.count(m->str()), 1u) << "broken: " << m->str();
        seen.insert(m->str());
    }
    EXPECT_EQ(seen, addresses);

    for (size_t i = 0; i < report.devices.size(); ++i) {
        const DeviceResult& d = report.devices[i];
        SCOPED_TRACE(d.device.name);
        // the row: its address's line and its name's last, wrapped word on
        // one page
        const std::regex row(std::regex_replace(d.device.ip, std::regex("\\."), "\\.") + " +9000 +standard");
        int row_page = -1;
        for (size_t p = 0; p < pages.size() && row_page < 0; ++p) {
            if (std::regex_search(pages[p], row)) row_page = static_cast<int>(p);
        }
        ASSERT_GE(row_page, 0);
        const std::string tail = "rowend" + std::to_string(i + 1);
        EXPECT_NE(pages[static_cast<size_t>(row_page)].find(tail), std::string::npos);
    }
    // each failed device's section on one page: why, then every report line
    ASSERT_EQ(layout.failed.size(), 20u);
    for (const DeviceSection& f : layout.failed) {
        SCOPED_TRACE(f.name);
        const int page = page_holding(pages, f.summary);
        ASSERT_GE(page, 0);
        EXPECT_NE(pages[static_cast<size_t>(page)].find(f.why[0]), std::string::npos);
        const std::string last = f.lines.substr(f.lines.rfind('\n', f.lines.size() - 2) + 1);
        EXPECT_NE(pages[static_cast<size_t>(page)].find(last.substr(0, last.size() - 1)), std::string::npos);
    }
    // the first page: the facts, the counts and the first failure
    for (const std::string& words :
         {std::string("WO-2026-0117"), std::string("Mühlenweg 4, roof"),
          std::string("172 passed, 8 passed with warnings, 20 failed"), layout.failed[0].summary}) {
        EXPECT_EQ(page_holding(pages, words), 0) << words;
    }

    // a control picture and an emoji spelled, nothing the fonts lack
    EXPECT_NE(text.find("Mast 7 <ESC> U+1F680"), std::string::npos);
    QRawFont sans = QRawFont::fromFont(QFont("DejaVu Sans"));
    QRawFont mono = QRawFont::fromFont(QFont("DejaVu Sans Mono"));
    for (const uint cp : QString::fromStdString(text).toUcs4()) {
        if (cp < 0x20) continue;  // pdftotext's line breaks and form feeds
        EXPECT_TRUE(sans.supportsCharacter(cp) || mono.supportsCharacter(cp)) << code_point_text(cp);
    }
    testing::ChildProcess fonts("pdffonts", {path});
    ASSERT_EQ(fonts.finish(60000), 0);
    std::istringstream rows(fonts.out());
    std::string line;
    std::getline(rows, line);
    std::getline(rows, line);
    int embedded = 0;
    while (std::getline(rows, line)) {
        EXPECT_NE(line.find("DejaVu"), std::string::npos) << line;
        EXPECT_TRUE(std::regex_search(line, std::regex(" yes +(yes|no) +yes "))) << "not embedded: " << line;
        ++embedded;
    }
    EXPECT_GE(embedded, 2);

    // the traffic's 40 bytes on three lines, hex and text each beginning
    // where the line above has it (pdftotext's word boxes, in points)
    testing::ChildProcess boxes("pdftotext", {"-bbox", path, "-"});
    ASSERT_EQ(boxes.finish(60000), 0);
    const std::string words = boxes.out();
    std::map<std::string, std::pair<double, double>> columns;  // by line: where the hex and the text begin
    const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>(41|A{8,})</word>");
    for (auto m = std::sregex_iterator(words.begin(), words.end(), word); m != std::sregex_iterator(); ++m) {
        auto& [hex, ascii] = columns.try_emplace((*m)[2].str(), -1.0, -1.0).first->second;
        double& x = (*m)[3].str() == "41" ? hex : ascii;
        if (x < 0) x = std::stod((*m)[1].str());
    }
    std::erase_if(columns, [](const auto& at) { return at.second.second < 0; });  // a stray "41"
    ASSERT_EQ(columns.size(), 3u);
    for (const auto& [y, c] : columns) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(c.first, columns.begin()->second.first, 0.05);
        EXPECT_NEAR(c.second, columns.begin()->second.second, 0.05);
        EXPECT_GT(c.second, c.first);
    }
}

// The HTML of the same site: an address, a number or a verdict never wraps
// (its cell is whole), a control picture is spelled as in the PDF.
TEST_F(CommissioningPdf, TheHtmlKeepsTheSameCellsWhole) {
    const CommissioningReport report = large_report();
    const fs::path html = dir / "large.html";
    std::string error;
    ASSERT_TRUE(write_commissioning_html(report, html.string(), error)) << error;
    std::ifstream in(html);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("td.whole { white-space: nowrap; }"), std::string::npos);
    for (const DeviceResult& d : report.devices) {
        EXPECT_NE(page.find("<td class=\"whole\">" + d.device.ip + "</td>"), std::string::npos) << d.device.ip;
    }
    EXPECT_NE(page.find("<td class=\"verdict passed-with-warnings whole\">"), std::string::npos);
    EXPECT_NE(page.find("Mast 7 &lt;ESC&gt; \xF0\x9F\x9A\x80 rowend7"), std::string::npos);
    EXPECT_EQ(page.find("\xE2\x90\x9B"), std::string::npos);
}

}  // namespace
}  // namespace st
