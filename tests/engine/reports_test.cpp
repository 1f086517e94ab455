// The reports of a site run, read back by parsers: JSON Lines, JUnit XML
// with the elements CI servers require, one text file per device.
#include "engine/reports.h"

#include "engine/report_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace st {
namespace {

// Device and record get the same kind, address and port, so the result counts as tested the way
// the device is set up. The record counts as started exactly when it has entries, which is how a
// device that never ran is made.
DeviceResult result(const std::string& name, Kind kind, Verdict verdict, std::vector<std::string> entries,
                    std::string reason = {}) {
    DeviceResult r;
    r.device.name = name;
    r.device.kind = kind;
    r.device.ip = "10.0.0.1";
    r.device.port = "9000";
    r.record.kind = kind;
    r.record.selector_entry = routine_info(kind).selector_entry;
    r.record.ip_text = "10.0.0.1";
    r.record.port_text = "9000";
    r.record.started = !entries.empty();
    r.record.verdict = verdict;
    r.record.reason = std::move(reason);
    r.record.duration = std::chrono::milliseconds(1234);
    r.record.entries = std::move(entries);
    return r;
}

// One device that passed, one that failed and one that never ran. The second carries the awkward
// text: XML's special characters in its name, and an escape, a C1 control and a CR LF inside one
// entry. The literal is split before "1m" because the hex escape would otherwise take the 1 as a
// further digit.
std::vector<DeviceResult> sample() {
    return {
        result("Mast 1", Kind::LightSensor, Verdict::Pass,
               {"Start light sensor test", "Light sensor OK", "End light sensor test"}),
        result("Mast 2 <east> & \"west\"", Kind::VisibilitySensor, Verdict::Fail,
               {"Start visibility sensor test",
                "Hardware message: \x1B[2J\xC2\x9B"
                "1m\r\nline 2",
                "Error: Response by the visibility sensor incorrectly!", "End visibility sensor test"},
               "Error: Response by the visibility sensor incorrectly!"),
        result("Mast 3", Kind::LightSensor, Verdict::NotRun, {}),
    };
}

TEST(Reports, JsonLinesOneRecordPerDeviceWithItsName) {
    const auto results = sample();
    // The split also proves that a line break inside an entry is escaped: a raw one in the second
    // device's message would give more than four pieces.
    const QList<QByteArray> lines = json_lines(results).split('\n');
    ASSERT_EQ(lines.size(), 4);  // three records and the empty rest after the last "\n"
    EXPECT_TRUE(lines[3].isEmpty());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        // Records must come in the order of the results, as each line is compared with the result
        // at the same index.
        const auto& r = results[static_cast<size_t>(i)];
        EXPECT_EQ(o["name"].toString().toStdString(), r.device.name);
        EXPECT_EQ(o["verdict"].toString(), verdict_text(r.record.verdict));
        EXPECT_EQ(o["schema"].toInt(), kRecordSchema);
        std::vector<std::string> entries;
        for (const auto& e : o["entries"].toArray()) entries.push_back(e.toString().toStdString());
        EXPECT_EQ(entries, r.record.entries);  // exactly, control characters included
    }
}

TEST(Reports, JUnitHasWhatCiServersRequire) {
    auto results = sample();
    // where and when each was tested, for the devices that ran
    results[0].record.contacted = Target("10.0.0.1", 80);
    // Two hours after the epoch, while the run itself starts at one hour, so that swapping the two
    // times would show in the timestamps checked below.
    results[0].record.start = std::chrono::system_clock::time_point{} + std::chrono::hours(2);
    const QByteArray xml = junit_xml("north", results, std::chrono::system_clock::time_point{} + std::chrono::hours(1),
                                     std::chrono::milliseconds(2500));
    QXmlStreamReader reader(xml);
    int suites = 0;
    // Properties are kept under "property " plus their name and the output under "out", so they
    // cannot collide with the attributes of the testcase.
    std::vector<std::map<std::string, std::string>> cases;  // attributes and children per testcase
    std::string element;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto attr = [&](const char* n) { return reader.attributes().value(n).toString().toStdString(); };
            element = reader.name().toString().toStdString();
            if (element == "testsuite") {
                ++suites;
                EXPECT_EQ(attr("name"), "north");
                EXPECT_EQ(attr("tests"), "3");
                EXPECT_EQ(attr("failures"), "1");
                EXPECT_EQ(attr("errors"), "0");
                EXPECT_EQ(attr("skipped"), "1");
                EXPECT_EQ(attr("time"), "2.500");
                EXPECT_EQ(attr("timestamp"), "1970-01-01T01:00:00");
            } else if (element == "testcase") {
                cases.push_back({{"name", attr("name")}, {"classname", attr("classname")}, {"time", attr("time")}});
            } else if (element == "property" && !cases.empty()) {
                // A property belongs to the testcase opened last; one that comes before the first
                // testcase is passed over.
                cases.back()["property " + attr("name")] = attr("value");
            } else if (element == "failure" || element == "skipped") {
                ASSERT_FALSE(cases.empty());
                cases.back()[element] = attr("message");
            } else if (element == "system-out") {
                ASSERT_FALSE(cases.empty());
                // readElementText moves the reader on to the closing tag. A child element inside
                // the output would raise a parser error, which the check after the loop reports.
                cases.back()["out"] = reader.readElementText().toStdString();
            }
        }
    }
    // atEnd is also true once the parser has met an error, so only this check tells a complete
    // document from a broken one.
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(suites, 1);
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0]["name"], "Mast 1");
    EXPECT_EQ(cases[0]["classname"], "north.light sensor");
    EXPECT_EQ(cases[0]["time"], "1.234");
    // Absence is checked with count, since operator[] would insert an empty entry and could not
    // tell a missing element from an empty message.
    EXPECT_EQ(cases[0].count("failure"), 0u);
    // Port 80 is that of the contacted target, whereas the record's port text says 9000: the
    // property shows where the connection really went.
    EXPECT_EQ(cases[0]["property endpoint"], "10.0.0.1:80");
    EXPECT_EQ(cases[0]["property start"], "1970-01-01T02:00:00.000Z");
    EXPECT_EQ(cases[1].count("property endpoint"), 0u);  // never connected
    EXPECT_EQ(cases[2].count("property start"), 0u);     // never started
    EXPECT_EQ(cases[0]["out"], "Start light sensor test\nLight sensor OK\nEnd light sensor test\n");
    EXPECT_EQ(cases[1]["name"], "Mast 2 <east> & \"west\"");
    EXPECT_EQ(cases[1]["failure"], "Error: Response by the visibility sensor incorrectly!");
    // the device's controls are shown, not passed on (XML cannot hold them)
    EXPECT_NE(cases[1]["out"].find("Hardware message: \xE2\x90\x9B[2J\\x9B"
                                   "1m\xE2\x90\x8D\xE2\x90\x8Aline 2\n"),
              std::string::npos)
        << cases[1]["out"];
    EXPECT_EQ(cases[2]["skipped"], "not run");
}

TEST(Reports, FileNamesAreSafe) {
    // Path separators and other unfit characters become "_", and leading dots are dropped:
    // "../../etc/passwd" turns into "_.._etc_passwd". A name of which nothing remains becomes
    // "device". The limit is 100 bytes: 99 letters and a two-byte character make 101, so the whole
    // character goes.
    const struct {
        std::string name;
        std::string file;
    } rows[] = {
        {"Mast 1", "Mast_1"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"..", "device"},
        {".hidden", "hidden"},
        {"a/b\\c:d*e?f", "a_b_c_d_e_f"},
        {"M\xC3\xBChle S\xC3\xBC"
         "d",
         "M\xC3\xBChle_S\xC3\xBC"
         "d"},
        {"evil\xE2\x80\xAEtxt.exe", "evil_txt.exe"},
        {"bad\xFF"
         "byte",
         "bad_byte"},
        {std::string(300, 'x'), std::string(100, 'x')},
        {std::string(99, 'x') + "\xC3\xBC", std::string(99, 'x')},  // never half a character
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(report_file_name(row.name), row.file);
    }
}

TEST(Reports, ReportDirectoryHasOneFilePerDeviceAndNothingOutside) {
    // The process id keeps test processes running at the same time out of each other's folders;
    // the removal that follows clears what an earlier process with the same id may have left.
    const auto root = std::filesystem::temp_directory_path() / ("reports_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // Neither "new" nor "reports" exists yet, so writing the reports has to create both levels.
    const auto dir = root / "new" / "reports";
    auto results = sample();
    results.push_back(result("../escape", Kind::LightSensor, Verdict::Pass, {"x"}));
    results.push_back(result("mast 1", Kind::LightSensor, Verdict::Pass, {"y"}));  // "Mast 1" but for the case
    results.push_back(result("Mast_1", Kind::LightSensor, Verdict::Pass, {"z"}));
    EXPECT_TRUE(write_report_dir(dir.string(), results).empty());

    std::vector<std::string> files;
    // The walk starts at the root and not at the report folder, so that a file which "../escape"
    // put one level higher would turn up in the list.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    // "Mast 1", "mast 1" and "Mast_1" would share one file where case does not count. The first
    // keeps the plain name and the later ones get -2 and -3 in the order of the results. The list
    // is sorted by bytes, which puts "-" before "." and capitals before small letters.
    EXPECT_EQ(files, (std::vector<std::string>{"new/reports/Mast_1-3.txt", "new/reports/Mast_1.txt",
                                               "new/reports/Mast_2__east_____west_.txt", "new/reports/Mast_3.txt",
                                               "new/reports/_escape.txt", "new/reports/mast_1-2.txt"}));
    // Each replaced character gives its own "_": the five between east and west are the bracket, a
    // blank, the ampersand, a blank and a quote. Binary mode keeps the CR LF of the message as it
    // was written.
    std::ifstream in(dir / "Mast_2__east_____west_.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "Device: Mast 2 <east> & \"west\"\n"
              "Sensor: visibility sensor\n"
              "Address: 10.0.0.1:9000\n"
              "Edition: standard\n"
              "Start: 1970-01-01T00:00:00.000Z\n"
              "Verdict: fail (1234 ms)\n"
              "\n"
              "Start visibility sensor test\n"
              "Hardware message: \x1B[2J\xC2\x9B"
              "1m\r\nline 2\n"  // exactly as logged
              "Error: Response by the visibility sensor incorrectly!\n"
              "End visibility sensor test\n");

    // a directory that cannot be made is named
    const auto blocked = root / "file";
    std::ofstream(blocked) << "x";
    const auto errors = write_report_dir((blocked / "sub").string(), results);
    // One error for the folder, not one for each of the six results.
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 matches at the start only, so the message must begin with the path;
    // what follows it is left open.
    EXPECT_EQ(errors[0].rfind((blocked / "sub").string() + ": ", 0), 0u) << errors[0];
    std::filesystem::remove_all(root);
}

// A report file replaces a plain file whole, and nothing else: a link (to
// a file, or dangling) or a folder in the way is refused by name, and the
// link's target stays as it was.
TEST(Reports, ReplacingAFileNeverFollowsALink) {
    namespace fs = std::filesystem;
    // The folder is filled with one obstacle of each sort: a plain file to replace, a link to an
    // existing file, a link to nothing, and a directory.
    const auto root = fs::temp_directory_path() / ("replace_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "folder");
    std::ofstream(root / "victim") << "keep";
    std::ofstream(root / "old.txt") << "a longer text of the previous run";
    fs::create_symlink(root / "victim", root / "link.txt");
    fs::create_symlink(root / "outside", root / "dangling.txt");
    const struct {
        const char* name;
        std::string error;  // after the path; empty: written
    } rows[] = {
        {"new.txt", ""},
        {"old.txt", ""},
        {"link.txt", ": is a symbolic link (reports are not written through links)"},
        {"dangling.txt", ": is a symbolic link (reports are not written through links)"},
        {"folder", ": is a folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = (root / row.name).string();
        std::string error;
        // The return value and the error text must agree: true with an empty error, or false with
        // the path and the reason.
        EXPECT_EQ(replace_file(path, "report\n", error), row.error.empty());
        EXPECT_EQ(error, row.error.empty() ? "" : path + row.error);
        if (row.error.empty()) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "report\n");
        }
    }
    std::ifstream victim(root / "victim");
    std::stringstream text;
    text << victim.rdbuf();
    EXPECT_EQ(text.str(), "keep");
    // Opening the dangling link for writing would have created its target, so a file here would
    // mean that the link was followed.
    EXPECT_FALSE(fs::exists(root / "outside"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
    // The six are folder, victim, old.txt, link.txt, dangling.txt and the newly written new.txt.
    EXPECT_EQ(entries, 6u);  // no temporary file left behind
    fs::remove_all(root);
}

// The results file beside a site file: each result appended whole as it
// finishes, the last one of each device read back, a line cut off skipped,
// links refused, the file's permissions kept when it is made anew.
TEST(ResultsFile, EachResultIsAppendedWholeAndTheLastOfEachDeviceReadBack) {
    namespace fs = std::filesystem;
    const auto root = fs::temp_directory_path() / ("results_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string site = (root / "north.csv").string();
    const std::string path = results_file_path(site);
    EXPECT_EQ(path, site + ".results.jsonl");
    EXPECT_TRUE(read_results(path).results.empty());  // none yet is no error
    EXPECT_EQ(read_results(path).error, "");

    auto results = sample();
    // Mast 1 is written twice, first as failed and, after Mast 2, as passed, so that the reader
    // has to choose between two lines for one device.
    results[0].record.verdict = Verdict::Fail;
    std::string error;
    for (const DeviceResult& r : {results[0], results[1], sample()[0]}) {
        ASSERT_TRUE(append_result(path, r, error)) << error;
    }
    // a line a full disk cut off, and one that is no record
    std::ofstream(path, std::ios::app) << "{\"schema\":2,\"name\":\"Mast 3\"}\n{\"schema\":2,\"na";
    const KeptResults kept = read_results(path);
    EXPECT_EQ(kept.error, "");
    // The first of the two added lines is valid JSON but lacks the fields of a record; the second
    // breaks off in the middle of a key. Both are counted, and neither hides the three good lines
    // before them.
    EXPECT_EQ(kept.unreadable_lines, 2u);
    ASSERT_EQ(kept.results.size(), 2u);
    // Mast 1 stays in first place although its valid line comes after that of Mast 2: a later
    // result replaces the earlier one where it stands.
    EXPECT_EQ(kept.results[0].device.name, "Mast 1");
    EXPECT_EQ(kept.results[0].record.verdict, Verdict::Pass);  // the later line
    EXPECT_EQ(kept.results[0].record.entries, sample()[0].record.entries);
    EXPECT_EQ(kept.results[1].device.name, results[1].device.name);
    EXPECT_EQ(kept.results[1].record.entries, results[1].record.entries);

    // made anew with the last results: its permissions stay
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_results(path, {sample()[0]}, error)) << error;
    EXPECT_EQ(read_results(path).results.size(), 1u);
    // write_results replaces the whole content, so the two unreadable lines are gone as well.
    EXPECT_EQ(read_results(path).unreadable_lines, 0u);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // never through a link
    std::ofstream(root / "victim") << "keep";
    const std::string link = (root / "link.jsonl").string();
    fs::create_symlink(root / "victim", link);
    EXPECT_FALSE(append_result(link, results[0], error));
    EXPECT_EQ(error, link + ": is a symbolic link (reports are not written through links)");
    // Appending and writing anew are each tried on the link, and the target's text is checked
    // after both.
    EXPECT_FALSE(write_results(link, results, error));
    std::ifstream victim(root / "victim");
    std::stringstream text;
    text << victim.rdbuf();
    EXPECT_EQ(text.str(), "keep");
    fs::remove_all(root);
}

// A kept result counts for a device only as it was tested: another sensor
// kind, address, port or edition makes it another device's.
TEST(ResultsFile, AResultIsTheDevicesOnlyAsItWasTested) {
    const DeviceResult tested = sample()[0];
    EXPECT_TRUE(tested_as(tested.record, tested.device));
    // Name and notes may change without losing the result; each of the other edits alone must make
    // it another device's. Every edit works on a fresh copy, so no row builds on the one before.
    const struct {
        const char* change;
        std::function<void(SiteDevice&)> edit;
        bool same;
    } rows[] = {
        {"notes", [](SiteDevice& d) { d.notes = "east"; }, true},
        {"name", [](SiteDevice& d) { d.name = "Mast 1a"; }, true},
        {"sensor", [](SiteDevice& d) { d.kind = Kind::PrecipitationMonitor; }, false},
        {"address", [](SiteDevice& d) { d.ip = "10.0.0.2"; }, false},
        {"port", [](SiteDevice& d) { d.port = "4003"; }, false},
        {"edition", [](SiteDevice& d) { d.extended = true; }, false},
        {"serial port", [](SiteDevice& d) { d.ip = "serial:/dev/ttyUSB0@9600-8N1"; }, false},
    };
    for (const auto& row : rows) {
        SiteDevice d = tested.device;
        row.edit(d);
        EXPECT_EQ(tested_as(tested.record, d), row.same) << row.change;
    }
    // a device on a serial port, by its port and settings
    CheckRequest request;
    request.ip_text = "serial:/dev/ttyUSB0@9600-8N1";
    // The record is made from the request alone, without running a check, so no serial port is
    // needed.
    const CheckRecord serial = unstarted_record(request);
    SiteDevice d;
    d.ip = request.ip_text;
    EXPECT_TRUE(tested_as(serial, d));
    // Only the baud rate differs, 19200 instead of 9600: the line settings count as part of the
    // address.
    d.ip = "serial:/dev/ttyUSB0@19200-8N1";
    EXPECT_FALSE(tested_as(serial, d));
}

}  // namespace
}  // namespace st
