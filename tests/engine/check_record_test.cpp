// One check as a record: run against the simulator and fake devices, and
// its JSON form read back by a parser.
#include "engine/check_record.h"
#include "version.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <thread>

#include "fake_peer.h"
#include "server.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::HangingPort;
using testing::PeerConnection;
using Lines = std::vector<std::string>;

// Goes through the serialized text rather than handing back the object of to_json, so the tests
// see what a reader of the written JSON would. A parse error is recorded without ending the test;
// the caller then gets an empty object and its own checks fail as well.
QJsonObject round_trip(const CheckRecord& record) {
    const QByteArray text = QJsonDocument(to_json(record)).toJson(QJsonDocument::Compact);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
}

// Keeps the order of the JSON list, so comparing the result with the record's entries checks
// count, order and text together. A missing "entries" gives an empty list, and an item that is no
// text gives an empty line.
Lines entries_of(const QJsonObject& o) {
    Lines out;
    for (const auto& v : o["entries"].toArray()) out.push_back(v.toString().toStdString());
    return out;
}

TEST(CheckRecord, PassAgainstTheSimulatorWithTrafficAndItsJson) {
    sim::Server server;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // port returned is the one the request and the later endpoint checks must use.
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    CheckRequest request;
    request.kind = Kind::PrecipitationMonitor;  // precipitation monitor
    request.ip_text = "127.0.0.1";
    request.port_text = std::to_string(port);
    request.record_traffic = true;
    Lines echoed;
    CheckHooks hooks;
    // The hook writes to a local by reference, so `echoed` has to outlive the run.
    hooks.on_entry = [&](const std::string& e) { echoed.push_back(e); };

    // Taken from the system clock because the start is compared with it below, and the two are
    // only comparable on the same clock.
    const auto before = std::chrono::system_clock::now();
    const CheckRecord r = run_one(request, hooks);
    server.stop();

    EXPECT_EQ(r.verdict, Verdict::Pass);
    EXPECT_EQ(r.entries, (Lines{"Start precipitation monitor test", "Communication OK", "SN: 4711",
                                "Precipitation monitor OK", "End precipitation monitor test"}));
    // Equality means the hook was called once for each line, in order, and with the text that
    // ended up in the record.
    EXPECT_EQ(echoed, r.entries);
    EXPECT_LE(before, r.start);
    EXPECT_LE(r.start, r.end);
    // connect, write, at least one receive, disconnect; the request is
    // "00TR00004" + CR.
    ASSERT_GE(r.traffic.size(), 4u);
    EXPECT_EQ(r.traffic.front().kind, TrafficEvent::Kind::Connect);
    EXPECT_EQ(r.traffic[1].kind, TrafficEvent::Kind::Write);
    EXPECT_EQ(r.traffic[1].data, "00TR00004\r");
    // Offsets may be equal, since two events can fall into the same millisecond, but they may not
    // go back.
    for (size_t i = 1; i < r.traffic.size(); ++i) EXPECT_LE(r.traffic[i - 1].offset_ms, r.traffic[i].offset_ms);

    const QJsonObject o = round_trip(r);
    EXPECT_EQ(o["schema"].toInt(), kRecordSchema);
    EXPECT_EQ(o["version"].toString(), QString(kVersion));
    EXPECT_EQ(o["sensor"].toString(), "precipitation monitor");
    // The sensor stands in the JSON twice, as words and as a number. The reader goes by the
    // number, so renumbering the kinds would change the meaning of stored records.
    EXPECT_EQ(o["kind"].toInt(), 1);
    EXPECT_EQ(o["ip"].toString(), "127.0.0.1");
    EXPECT_EQ(o["port"].toString().toStdString(), std::to_string(port));
    EXPECT_EQ(o["edition"].toString(), "standard");
    EXPECT_EQ(o["verdict"].toString(), "pass");
    EXPECT_EQ(o["duration_ms"].toInteger(), r.duration.count());
    // Wants exactly three digits of milliseconds and a closing Z: "2026-05-17T08:09:10.000Z"
    // matches, while the same time without its fraction or with "+02:00" does not.
    const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
    EXPECT_TRUE(iso.match(o["start"].toString()).hasMatch()) << o["start"].toString().toStdString();
    EXPECT_TRUE(iso.match(o["end"].toString()).hasMatch()) << o["end"].toString().toStdString();
    EXPECT_EQ(entries_of(o), r.entries);
    const QJsonArray traffic = o["traffic"].toArray();
    // Must hold before the events at 1 and 2 are picked out below; the JSON has one item per
    // recorded event, in the same order.
    ASSERT_EQ(static_cast<size_t>(traffic.size()), r.traffic.size());
    const QJsonObject write = traffic[1].toObject();
    EXPECT_EQ(write["event"].toString(), "write");
    EXPECT_EQ(write["direction"].toString(), "out");
    // The ten bytes in lower case without separators: "00" is 3030, "TR" is 5452, "00004" is
    // 3030303034 and the CR is 0d.
    EXPECT_EQ(write["hex"].toString(), "3030545230303030340d");
    EXPECT_EQ(write["endpoint"].toString().toStdString(), "127.0.0.1:" + std::to_string(port));
    // A connect carries no bytes, and the key is then left out rather than written as an empty
    // text.
    EXPECT_FALSE(traffic[0].toObject().contains("hex"));
    EXPECT_EQ(traffic[2].toObject()["direction"].toString(), "in");
    // the identity the monitor reported, from the answer its "SN:" line shows
    EXPECT_EQ(r.serial_number, "4711");
    EXPECT_EQ(o["serial_number"].toString(), "4711");

    // and back: the record the JSON describes
    std::string error;
    // Reads the parsed text, not the record, so a field that the writer drops or the reader
    // ignores shows up as a difference in the comparisons below.
    const std::optional<CheckRecord> back = record_from_json(o, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->kind, r.kind);
    EXPECT_EQ(back->port_text, r.port_text);
    EXPECT_EQ(back->verdict, r.verdict);
    EXPECT_EQ(back->serial_number, r.serial_number);
    EXPECT_EQ(back->attempts_ms, r.attempts_ms);
    EXPECT_EQ(back->pauses_ms, r.pauses_ms);
    EXPECT_EQ(back->entries, r.entries);
    // The JSON holds whole milliseconds while the clock may count finer, so the original start is
    // cut to milliseconds before the comparison. Comparing the two directly would fail on nearly
    // each run where the clock is finer.
    EXPECT_EQ(back->start, std::chrono::time_point_cast<std::chrono::milliseconds>(r.start));
    EXPECT_EQ(back->duration, r.duration);
    ASSERT_EQ(back->traffic.size(), r.traffic.size());
    for (size_t i = 0; i < r.traffic.size(); ++i) {
        EXPECT_EQ(back->traffic[i].kind, r.traffic[i].kind);
        EXPECT_EQ(back->traffic[i].data, r.traffic[i].data);
        EXPECT_EQ(back->traffic[i].offset_ms, r.traffic[i].offset_ms);
    }
    // a record with a wrong field is refused by name
    QJsonObject broken = o;
    // Only this one field of a good record is replaced, so the refusal can come from nothing else.
    broken["entries"] = 7;
    EXPECT_FALSE(record_from_json(broken, error));
    EXPECT_EQ(error, "\"entries\" is not a list of texts");
    // The two numbers next to the valid range on either side. Each starts from a fresh copy of the
    // good object, so the "entries" spoiled above plays no part.
    for (const int kind : {-1, 7}) {
        QJsonObject unknown_kind = o;
        unknown_kind["kind"] = kind;
        EXPECT_FALSE(record_from_json(unknown_kind, error)) << kind;
        EXPECT_EQ(error, "\"kind\" is not a sensor kind 0 to 6");
    }
}

// The serial number of the record is the one the report's "SN:" line shows
// (the converter's from its page), for every kind that reports one.
TEST(CheckRecord, SerialNumberIsTheOneTheReportShows) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    // One simulator serves all four kinds on a single port, one check after the other.
    for (const Kind kind :
         {Kind::PrecipitationMonitor, Kind::HygroThermoTransmitter, Kind::ClimateSensor, Kind::ConverterTest}) {
        SCOPED_TRACE(index_of(kind));
        CheckRequest request;
        request.kind = kind;
        request.ip_text = "127.0.0.1";
        request.port_text = std::to_string(port);
        // Points the converter's page request at the simulator too; for the other three kinds the
        // address and port above are what count.
        request.converter_http_port = port;
        request.extended = true;
        const CheckRecord r = run_one(request);
        ASSERT_EQ(r.verdict, Verdict::Pass) << r.reason;
        EXPECT_FALSE(r.serial_number.empty());
        // The converter's report takes the number from its page and labels it differently, so the
        // prefix searched for depends on the kind.
        const std::string label = kind == Kind::ConverterTest ? "Serial number: " : "SN: ";
        // rfind with position 0 can only match at the very beginning, which makes it a test for a
        // prefix: "SN: 4711" is found, a line with "SN: " further in is not.
        const auto line = std::find_if(r.entries.begin(), r.entries.end(),
                                       [&](const std::string& e) { return e.rfind(label, 0) == 0; });
        // Has to stop the test here, as the next line dereferences the iterator.
        ASSERT_NE(line, r.entries.end());
        // Compares the whole line, so a number cut short in the record, or extra text behind it in
        // the report, fails.
        EXPECT_EQ(*line, label + r.serial_number);
    }
    server.stop();
}

TEST(CheckRecord, HooksSeeTheContextBeforeAndAfterTheRoutineAndTheClearedReport) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    CheckRequest request;
    request.kind = Kind::LightSensor;  // light sensor
    request.ip_text = "127.0.0.1";
    request.port_text = std::to_string(port);
    // All four hooks append to this one list, which is what makes their order relative to each
    // other visible.
    Lines events;
    CheckHooks hooks;
    hooks.prepare = [&](TestContext& ctx) {
        // The first piece is made a std::string so that the + signs join texts; two plain C
        // strings could not be added.
        events.push_back(std::string("prepare, ") + phase_text(ctx.progress.phase) + ", port " + ctx.port_text);
    };
    hooks.on_clear = [&] { events.push_back("clear"); };
    hooks.on_entry = [&](const std::string& e) { events.push_back(e); };
    hooks.finish = [&](const TestContext& ctx) {
        events.push_back(std::string("finish, ") + phase_text(ctx.progress.phase));
    };
    const CheckRecord r = run_one(request, hooks);
    server.stop();

    EXPECT_EQ(r.verdict, Verdict::Pass);
    // The order expected: prepare while the phase is still Starting, then the clearing of the
    // report, then its lines, then finish with the phase at Finished. The port in the prepare line
    // shows that the context is already filled when the hook gets it.
    Lines expected{std::string("prepare, ") + phase_text(Phase::Starting) + ", port " + *request.port_text, "clear"};
    expected.insert(expected.end(), r.entries.begin(), r.entries.end());
    expected.push_back(std::string("finish, ") + phase_text(Phase::Finished));
    EXPECT_EQ(events, expected);
}

// Each connection attempt and each pause after a failed try is in the
// record, in order, as the picture of a site run shows them.
TEST(CheckRecord, AttemptsAndPausesOfARetriedCheck) {
    CheckRequest request;
    request.kind = Kind::HygroThermoTransmitter;  // hygro-thermo transmitter: four tries, a pause after a failed one
    request.ip_text = "127.0.0.1";
    // Nothing accepts connections there, so each try fails and the check goes through all of its
    // tries.
    request.port_text = std::to_string(testing::refused_port());
    std::vector<int32_t> pauses;
    CheckHooks hooks;
    hooks.prepare = [&](TestContext& ctx) {
        // Set from prepare because the context exists only inside run_one. The hook counts the
        // pauses and sleeps 3 ms, which gives each pause a known least length to compare with the
        // record.
        ctx.pause_hook = [&](int32_t ms) {
            pauses.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        };
    };
    const CheckRecord r = run_one(request, hooks);
    ASSERT_EQ(r.verdict, Verdict::Fail);
    ASSERT_EQ(r.attempts_ms.size(), static_cast<size_t>(r.tries));
    EXPECT_EQ(r.tries, kMaxTries);
    // The hook was called once per recorded pause. This and the next check also guard the indexing
    // in the loop and the back() after it.
    ASSERT_EQ(r.pauses_ms.size(), pauses.size());
    ASSERT_FALSE(pauses.empty());
    // Pause i lies between attempt i and attempt i + 1: it starts no earlier than the attempt it
    // follows and ends no later than the next one begins.
    for (size_t i = 0; i < r.pauses_ms.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(r.attempts_ms[i], r.pauses_ms[i].from_ms);
        // Cutting both ends to whole milliseconds cannot make a pause of 3 ms look shorter: from
        // 0.9 to 3.9 is stored as 0 and 3, still 3 apart.
        EXPECT_GE(r.pauses_ms[i].to_ms - r.pauses_ms[i].from_ms, 3);
        // A pause after the last attempt would have no next attempt to compare with, so the index
        // is checked first.
        if (i + 1 < r.attempts_ms.size()) {
            EXPECT_LE(r.pauses_ms[i].to_ms, r.attempts_ms[i + 1]);
        }
    }
    EXPECT_LE(r.pauses_ms.back().to_ms, r.duration.count());
}

TEST(CheckRecord, DefaultPortEditionAndNoTrafficUnlessAsked) {
    CheckRequest request;
    request.kind = Kind::ISpinSensor;
    // Three numbers are no IPv4 address, so the check fails on its input and the test needs no
    // device. The port is left out on purpose of the case: the record has to fill in the sensor's
    // own default.
    request.ip_text = "1.2.3";
    request.extended = true;
    const CheckRecord r = run_one(request);
    EXPECT_EQ(r.port_text, "10502");
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_EQ(r.entries, (Lines{"Start ISpin sensor test", "Error: Incorrect IP address", "End ISpin sensor test"}));
    const QJsonObject o = round_trip(r);
    EXPECT_EQ(o["edition"].toString(), "extended");
    EXPECT_EQ(o["port"].toString(), "10502");
    // The key is missing altogether, which a reader can tell apart from traffic that was recorded
    // but empty.
    EXPECT_FALSE(o.contains("traffic"));
}

TEST(CheckRecord, CancelledWhileConnectingEndsAtOnceWithItsLines) {
    HangingPort hanging;
    Cancellation cancel;
    CheckRequest request;
    request.kind = Kind::HygroThermoTransmitter;
    request.ip_text = "127.0.0.1";
    request.port_text = std::to_string(hanging.port());
    CheckHooks hooks;
    hooks.cancellation = &cancel;
    // Cancels from a second thread because run_one blocks this one. The delay gives the check time
    // to get into its connection attempt, so that the attempt is what has to be interrupted.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.request();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const CheckRecord r = run_one(request, hooks);
    // Joined right after the run: the thread uses `cancel` by reference, and a std::thread
    // destroyed while still joinable ends the program.
    stopper.join();
    // The measured time includes the 200 ms before the request, so about 1.8 s remain for the
    // check to notice it and finish.
    EXPECT_LT(testing::ms_since(t0), 2000);
    EXPECT_EQ(r.verdict, Verdict::Cancelled);
    // The closing line still follows the cancel line, so a cancelled report is framed like a
    // finished one.
    EXPECT_EQ(r.entries,
              (Lines{"Start hygro-thermo transmitter test", "Test cancelled", "End hygro-thermo transmitter test"}));
    EXPECT_EQ(r.failure_line, "Test cancelled");
    EXPECT_EQ(r.reason, "cancelled");
    EXPECT_EQ(round_trip(r)["verdict"].toString(), "cancelled");
    EXPECT_EQ(round_trip(r)["reason"].toString(), "cancelled");
}

TEST(CheckRecord, JsonKeepsEveryCharacterOfTheEntries) {
    CheckRecord r;
    r.started = true;
    // The length 10 keeps the text behind the NUL; without it the string would end after "NUL".
    // Some literals below are split after a hex escape because an escape takes in all hex digits
    // that follow: "\x9B31m" in one piece would read as \x9B31.
    r.entries = {std::string("NUL\0inside", 10),
                 "\x1B[2J\r\n\x7F",
                 "\xC2\x9B"
                 "31m",
                 "abc\xE2\x80\xAE"
                 "fed",
                 "quote \" backslash \\ tab \t",
                 "",
                 "\xF0\x9F\x98\x80 \xC3\xA4",
                 "tag \xF3\xA0\x81\x81 soft\xC2\xAD"
                 "hyphen"};
    EXPECT_EQ(entries_of(round_trip(r)), r.entries);
    // the line form escapes what a terminal would obey, and means the same
    const std::string line = json_line(to_json(r));
    // The first newline found is also the last character, so one record is exactly one line,
    // although an entry contains a line break.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    for (const std::string raw : {"\x1B", "\x7F", "\xC2\x9B", "\xE2\x80\xAE", "\r", "\t"}) {
        EXPECT_EQ(line.find(raw), std::string::npos) << line;
    }
    // Searched as a character, since a NUL given inside a C string would end the search text at
    // once.
    EXPECT_EQ(line.find('\0'), std::string::npos);
    // The bytes C2 9B are U+009B, which some terminals take as the start of a control sequence.
    // The tag character checked next is U+E0041: less 0x10000 it is 0xD0041, whose upper ten bits
    // give db40 and whose lower ten give dc41.
    EXPECT_NE(line.find("\\u009b31m"), std::string::npos) << line;
    // invisible characters too; above U+FFFF as a surrogate pair
    EXPECT_NE(line.find("tag \\udb40\\udc41 soft\\u00adhyphen"), std::string::npos) << line;
    EXPECT_NE(line.find("\xF0\x9F\x98\x80 \xC3\xA4"), std::string::npos) << line;  // the rest stays UTF-8
    // The escapes are plain JSON, so an ordinary parser gives back the same characters as from the
    // compact form.
    EXPECT_EQ(entries_of(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()), r.entries);

    const CheckRecord unstarted = unstarted_record({Kind::ClimateSensor, "10.0.0.1", std::nullopt, false, false, 80});
    const QJsonObject o = round_trip(unstarted);
    EXPECT_EQ(o["verdict"].toString(), "not run");
    // isNull is true only for a null that is really there; a missing key would be undefined and
    // fail. The times are thus written as null, not left out.
    EXPECT_TRUE(o["start"].isNull());
    EXPECT_TRUE(o["end"].isNull());
    EXPECT_EQ(o["port"].toString(), "9000");
    EXPECT_TRUE(o["entries"].toArray().isEmpty());
}

}  // namespace
}  // namespace st

namespace st {
namespace {

// The converter's page request and its answer are traffic like every
// kind's, so the trace shows why the page failed.
// Records of schema 1 called a pass with warnings "pass" and a device that
// never ran "cancelled"; read back, they have the verdicts of today.
TEST(CheckRecord, Schema1RecordsComeBackWithTodaysVerdicts) {
    // The four records are built so that, once their verdict is overwritten, `warned` and `plain`
    // differ only in the warnings, and `running` and `never` in whether the check started. The
    // reader has to decide from exactly that.
    CheckRecord warned = unstarted_record({Kind::LightSensor, "10.0.0.1", std::nullopt, false, false, 80});
    warned.started = true;
    warned.verdict = Verdict::PassWithWarnings;
    warned.warnings = {"Warning: No valid GPS signal!"};
    CheckRecord plain = warned;
    plain.verdict = Verdict::Pass;
    plain.warnings.clear();
    CheckRecord running = plain;
    running.verdict = Verdict::Cancelled;
    const CheckRecord never = unstarted_record({Kind::LightSensor, "10.0.0.1", std::nullopt, false, false, 80});
    const struct {
        const CheckRecord* record;
        const char* schema1;  // its verdict as schema 1 wrote it
        const char* now;
    } rows[] = {
        {&warned, "pass", "pass with warnings"},
        {&plain, "pass", "pass"},
        {&running, "cancelled", "cancelled"},
        {&never, "cancelled", "not run"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.now);
        QJsonObject o = round_trip(*row.record);
        // First the record is read in today's schema, which shows that the verdict is then taken
        // as written.
        EXPECT_EQ(o["schema"].toInt(), 2);
        EXPECT_EQ(o["verdict"].toString().toStdString(), row.now);
        std::string error;
        const auto back = record_from_json(o, error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->verdict, row.record->verdict);
        // Changing just the number and the verdict turns the object into an old record;
        // "cancelled" with no start has to come back as "not run", while the same word with a
        // start stays "cancelled".
        o["schema"] = 1;
        o["verdict"] = row.schema1;
        const auto old = record_from_json(o, error);
        ASSERT_TRUE(old) << error;
        EXPECT_EQ(verdict_text(old->verdict), std::string(row.now));
    }
    QJsonObject future = round_trip(plain);
    // Schemas 1 and 2 are read; the next higher one is refused instead of being read on a guess.
    future["schema"] = 3;
    std::string error;
    EXPECT_FALSE(record_from_json(future, error));
    EXPECT_EQ(error, "record schema 3 is not 2");
}

// A check whose report has warning lines passes with warnings: its verdict,
// its warnings and its report as the routine wrote them.
TEST(CheckRecord, WarningsMakeAPassWithWarnings) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    const struct {
        Kind kind;
        const char* sim_kind;
        const char* scenario;
        Verdict verdict;
        Lines warnings;
    } rows[] = {
        {Kind::LightSensor, "light", "gps-warning", Verdict::PassWithWarnings, {"Warning: No valid GPS signal!"}},
        {Kind::ISpinSensor, "ispin", "rotor-slow", Verdict::PassWithWarnings, {"Warning: ISpin sensor not ready"}},
        {Kind::ClimateSensor,
         "climate",
         "not-ready",
         Verdict::PassWithWarnings,
         {"Warning: climate sensor not ready!"}},
        {Kind::LightSensor, "light", "healthy", Verdict::Pass, {}},
        {Kind::ISpinSensor, "ispin", "accelerometer-fail", Verdict::Fail, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.sim_kind) + "=" + row.scenario);
        // Scenarios are chosen per kind on the running server, so this has to come before the
        // check that should meet it.
        server.set_scenario(row.sim_kind, row.scenario);
        CheckRequest request;
        request.kind = row.kind;
        request.ip_text = "127.0.0.1";
        request.port_text = std::to_string(port);
        const CheckRecord r = run_one(request);
        // Compared as words so that a mismatch prints readable verdicts; the reason is added for
        // checks that failed.
        EXPECT_EQ(verdict_text(r.verdict), std::string(verdict_text(row.verdict))) << r.reason;
        // Compared as a whole list: a healthy or failed row with a stray warning fails just like a
        // warned one without it.
        EXPECT_EQ(r.warnings, row.warnings);
        // the warning lines stay in the report where the routine wrote them
        for (const auto& w : row.warnings) EXPECT_NE(std::find(r.entries.begin(), r.entries.end(), w), r.entries.end());
        EXPECT_EQ(round_trip(r)["verdict"].toString().toStdString(), verdict_text(row.verdict));
    }
    server.stop();
}

TEST(CheckRecord, TheConvertersHttpExchangeIsTraffic) {
    // Content-Length 4 fits the body "gone". Declared before the peer, as its handler uses the
    // text by reference and may run until the peer is destroyed.
    const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone";
    FakePeer page([&](PeerConnection& p) {
        // Waits for the empty line that ends the request's header, so the answer is not sent
        // before the request has arrived in full.
        p.read_until(std::string_view("\r\n\r\n"));
        p.write(answer);
        p.close();
    });
    CheckRequest request;
    request.kind = Kind::ConverterTest;  // converter test
    request.ip_text = "127.0.0.1";
    request.record_traffic = true;
    request.converter_http_port = page.port();
    const CheckRecord r = run_one(request);

    EXPECT_EQ(r.verdict, Verdict::Fail);
    // The reason names the cause in detail, while the failure line below is what the report says;
    // the two differ here, so both are checked.
    EXPECT_EQ(r.reason, "converter page: HTTP status 404");
    EXPECT_EQ(r.failure_line, "No converter detected");
    std::vector<std::string> kinds;
    std::string written, received;
    // TCP may deliver the bytes in any number of pieces, so the data of all writes and of all
    // receives is joined before it is compared.
    for (const auto& t : r.traffic) {
        kinds.push_back(traffic_kind_name(t.kind));
        EXPECT_EQ(t.endpoint, "127.0.0.1:" + page.port_text());
        if (t.kind == TrafficEvent::Kind::Write) written += t.data;
        if (t.kind == TrafficEvent::Kind::Receive) received += t.data;
    }
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "connect");
    EXPECT_EQ(written.rfind("GET /deviceinfo.htm HTTP/1.1\r\n", 0), 0u) << written;
    // The trace holds the answer as it came over the wire, status line, header and body, not just
    // the page.
    EXPECT_EQ(received, answer);
}

// A record names the endpoint its check contacted, which is not always the
// one typed: the converter's page comes from its web port whatever the port
// entry says. A check that never got to connect (a port error) names none.
TEST(CheckRecord, TheEndpointContactedIsKeptAndReadBack) {
    FakePeer page([](PeerConnection& p) {
        p.read_until(std::string_view("\r\n\r\n"));
        p.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        p.close();
    });
    const std::string refused = std::to_string(testing::refused_port());
    const struct {
        Kind kind;
        std::string port;  // typed
        std::string contacted;
    } rows[] = {
        {Kind::ConverterTest, "9000", "127.0.0.1:" + page.port_text()},
        {Kind::ConverterTest, "8080", "127.0.0.1:" + page.port_text()},
        {Kind::LightSensor, refused, "127.0.0.1:" + refused},
        {Kind::LightSensor, "", ""},  // "Port error": nothing contacted
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(routine_info(row.kind).selector_entry) + " typed " + row.port);
        CheckRequest request;
        request.kind = row.kind;
        request.ip_text = "127.0.0.1";
        request.port_text = row.port;
        request.converter_http_port = page.port();
        request.record_traffic = true;
        CheckHooks hooks;
        hooks.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
        const CheckRecord r = run_one(request, hooks);
        EXPECT_EQ(r.port_text, row.port);  // as asked
        // The field stays empty when no connection was tried; the failed connection to the refused
        // port still counts as contacted.
        EXPECT_EQ(r.contacted.has_value(), !row.contacted.empty());
        EXPECT_EQ(endpoint_text(r), row.contacted.empty() ? std::string("127.0.0.1:") : row.contacted);
        for (const auto& t : r.traffic) EXPECT_EQ(t.endpoint, row.contacted);
        const QJsonObject o = round_trip(r);
        EXPECT_EQ(o["port"].toString().toStdString(), row.port);
        EXPECT_EQ(o["endpoint"].toString().toStdString(), row.contacted);
        // Needed besides the line above, because a missing key also reads as an empty text there.
        EXPECT_EQ(o.contains("endpoint"), !row.contacted.empty());
        std::string error;
        const auto back = record_from_json(o, error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(endpoint_text(*back), endpoint_text(r));
        EXPECT_EQ(tested_port(*back), row.contacted.empty() ? row.port : row.contacted.substr(10));
    }
    // an endpoint that is no address and port is refused by name
    QJsonObject o = round_trip(unstarted_record(CheckRequest{}));
    // In turn: no colon, no address, no port, one above the highest port 65535, and a letter o
    // where a zero belongs.
    for (const char* wrong : {"127.0.0.1", ":80", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:8o"}) {
        o["endpoint"] = wrong;
        std::string error;
        EXPECT_FALSE(record_from_json(o, error)) << wrong;
        EXPECT_EQ(error, "\"endpoint\" is not an address and a port") << wrong;
    }
}

}  // namespace
}  // namespace st
