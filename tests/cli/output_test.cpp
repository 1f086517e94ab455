// What the command-line tool writes: on a terminal the report made safe
// and a progress line that goes away; into a pipe the entries exactly; JSON;
// and what SIGINT and SIGTERM do. In-process where the streams can be
// chosen, the program itself on a pseudo-terminal and on pipes.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "../engine/holding_device.h"
#include "../precipitation/telegram4.h"
#include "cli.h"
#include "cli_runner.h"
#include "common/text.h"
#include "common/visible_text.h"
#include "fake_peer.h"
#include "screen.h"
#include "signals.h"
#include "test_support.h"

namespace st::cli {
namespace {

using testing::Result;
using testing::run_cli;
using testing::run_program;
using testing::screen_after;
using testing::Wiring;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// A precipitation monitor whose METAR field carries ESC, the C1 byte CSI and
// a Latin-1 letter; the extended edition logs the field and the raw answer.
std::string hostile_telegram() {
    st::testing::Telegram4 t;
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow it:
    // unsplit, \x9B31 would be read as one escape.
    t.fields[11] =
        "\x1B[2J\x9B"
        "31m\xE4";
    return t.bytes();
}

Lines hostile_entries() {
    // The device sends Latin-1 and the entries are UTF-8, so 0x9B is expected as C2 9B and 0xE4 as
    // C3 A4. The last entry is the answer up to and including its first carriage return.
    const std::string bytes = hostile_telegram();
    return {"Start precipitation monitor test",
            "Communication OK",
            "SN: 4711",
            "Precipitation monitor OK",
            "End precipitation monitor test",
            "",
            "detailed information",
            "1m Metar: \x1B[2J\xC2\x9B"
            "31m\xC3\xA4",
            "1m intensity: 000.125 mm/h",
            "raw",
            latin1_to_utf8(bytes.substr(0, bytes.find('\r') + 1))};
}

std::string piped(const Lines& entries) {
    std::string out;
    for (const auto& e : entries) out += e + "\n";
    return out;
}

// What a terminal shows of the entries: one line per line of an entry,
// each made visible.
Lines shown(const Lines& entries) {
    Lines out;
    for (const auto& e : entries) {
        for (const auto& line : entry_lines(e)) out.push_back(visible_text(line));
    }
    return out;
}

std::vector<std::string> hostile_args(const std::string& port) {
    return {"--sensor", "1", "--ip", "127.0.0.1", "--port", port, "--extended"};
}

TEST(CliOutput, TerminalShowsDeviceControlsVisiblyAndAPipeGetsTheEntriesExactly) {
    // The peer answers each connection in the same way, so the same check can be run twice, once
    // into pipes and once on a terminal.
    st::testing::FakePeer peer([](st::testing::PeerConnection& p) {
        p.read_until('\r');
        p.write(hostile_telegram());
    });
    const Result pipe = run_cli(hostile_args(peer.port_text()));
    EXPECT_EQ(pipe.status, kExitPass) << pipe.out;
    EXPECT_EQ(pipe.out, piped(hostile_entries()));  // the raw answer's CR included
    EXPECT_TRUE(pipe.err.empty()) << pipe.err;

    const Result terminal = run_cli(hostile_args(peer.port_text()), {true});
    EXPECT_EQ(terminal.status, kExitPass);
    std::vector<std::string> unexpected;
    Lines expected = shown(hostile_entries());
    expected.push_back("");  // after the last line break
    // Comparing the replayed screen and not the bytes leaves room for progress lines that were
    // drawn and erased.
    EXPECT_EQ(screen_after(terminal.out, &unexpected), expected);
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    // ESC becomes the symbol U+241B and the C1 byte the four characters \x9B, while the printable
    // letter stays as it is. The bytes are checked directly, since the screen comparison relies on
    // visible_text for its own expectation.
    EXPECT_NE(terminal.out.find("1m Metar: \xE2\x90\x9B[2J\\x9B"
                                "31m\xC3\xA4\n"),
              std::string::npos)
        << terminal.out;
}

TEST(CliOutput, JsonIsOneObjectWithTheExactEntries) {
    st::testing::FakePeer peer([](st::testing::PeerConnection& p) {
        p.read_until('\r');
        p.write(hostile_telegram());
    });
    for (const bool traffic : {false, true}) {
        SCOPED_TRACE(traffic ? "with traffic" : "without traffic");
        auto args = hostile_args(peer.port_text());
        args.insert(args.end(), {"--format", "json"});
        if (traffic) args.push_back("--traffic");
        const Result r = run_cli(args, {true});  // also on a terminal: the JSON is exact
        EXPECT_EQ(r.status, kExitPass);
        // One line break, at the very end, so the whole object is on one line.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
        EXPECT_EQ(o["verdict"].toString(), "pass");
        EXPECT_EQ(o["sensor"].toString(), "precipitation monitor");
        EXPECT_EQ(o["edition"].toString(), "extended");
        Lines entries;
        for (const auto& e : o["entries"].toArray()) entries.push_back(e.toString().toStdString());
        EXPECT_EQ(entries, hostile_entries());
        // the reading of the "1m intensity" line, as a value
        const QJsonObject intensity{{"name", "precipitation_intensity_1min"}, {"value", 0.125}, {"unit", "mm/h"}};
        EXPECT_EQ(o["readings"].toArray(), QJsonArray{intensity});
        EXPECT_EQ(o.contains("traffic"), traffic);
        if (traffic) {
            const QJsonArray t = o["traffic"].toArray();
            ASSERT_GE(t.size(), 3);
            // The bytes of the request 00TR00004 with its carriage return, written as hex without
            // blanks.
            EXPECT_EQ(t[1].toObject()["hex"].toString(), "3030545230303030340d");
            EXPECT_EQ(t[2].toObject()["direction"].toString(), "in");
        }
        // the trace is in the JSON, not on stderr
        EXPECT_EQ(r.err.find("hex:"), std::string::npos) << r.err;
    }
}

TEST(CliProgress, TextOfProgressEvents) {
    const auto now = Progress::Clock::now();
    const auto p = [&](Phase phase, int k, int n, std::chrono::milliseconds since, std::chrono::milliseconds left) {
        Progress e;
        e.phase = phase;
        e.try_number = k;
        e.tries = n;
        e.started = now - since;
        // A `left` of -1 ms stands for no known end. Other negative values are kept, so -5 s gives
        // an end that has already passed.
        if (left != -1ms) e.latest_end = now + left;
        return e;
    };
    // Elapsed time is cut off and the remaining time is rounded up: 9999 ms reads 9.9 s, 40200 ms
    // left reads 41 s and 10 ms left reads 0.1 s. Tries of 0 are left out, an end in the past
    // reads 0.0 s, and 130 s left is written as 2 min 10 s.
    const struct {
        Progress progress;
        const char* text;
    } rows[] = {
        {p(Phase::Connecting, 1, 4, 2300ms, 40200ms), "connecting, try 1/4, 2.3 s, at most 41 s left"},
        {p(Phase::Waiting, 0, 0, 500ms, -1ms), "waiting for answer, 0.5 s"},
        {p(Phase::Pausing, 2, 4, 75s, 130s), "pausing before the next try, try 2/4, 75 s, at most 2 min 10 s left"},
        {p(Phase::Sending, 4, 4, 9999ms, 10ms), "sending, try 4/4, 9.9 s, at most 0.1 s left"},
        {p(Phase::Fallback, 0, 0, 0ms, -5s), "falling back to the ASCII protocol, 0.0 s, at most 0.0 s left"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(progress_text(row.progress, now), row.text);
    }
    Progress ascii = p(Phase::Waiting, 2, 4, 3s, 20s);
    // The protocol is named only when it is set, between the phase and the try.
    ascii.protocol = "ASCII";
    EXPECT_EQ(progress_text(ascii, now), "waiting for answer, ASCII, try 2/4, 3.0 s, at most 20 s left");
    EXPECT_EQ(progress_text(Progress{}, now), "starting");

    SiteProgress s;
    s.total = 500;
    s.done = 12;
    s.running = 64;
    s.passed = 11;
    s.failed = 1;
    // Counts of zero for warnings and cancelled checks, and an unknown remaining time, are left
    // out, as they are here.
    EXPECT_EQ(site_progress_text(s), "12/500 done, 64 running, 11 passed, 1 failed");
    s.left = 38s;
    s.cancelled = 2;
    EXPECT_EQ(site_progress_text(s), "12/500 done, 64 running, 11 passed, 1 failed, 2 cancelled, about 38 s left");
    s.passed_with_warnings = 3;
    EXPECT_EQ(site_progress_text(s),
              "12/500 done, 64 running, 11 passed, 3 passed with warnings, 1 failed, 2 cancelled, about 38 s left");

    EXPECT_EQ(fit_to_width("abcdef", 3), "abc");
    // Width counts characters, not bytes: these are three letters of two bytes each, and two of
    // them, four bytes, remain.
    EXPECT_EQ(fit_to_width("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
    EXPECT_EQ(fit_to_width("abc", 3), "abc");
    EXPECT_EQ(fit_to_width("abc", 0), "");
}

TEST(CliProgress, StatusLineStaysBelowTheReportAndLeavesNothingBehind) {
    std::ostringstream tty;  // stdout and stderr on one terminal
    // A width of 20 leaves 19 characters for the status, exactly "waiting for answer,"; the last
    // column stays free.
    const Console console{tty, tty, true, true, [] { return 20; }};
    {
        // The inner block ends the Screen before the text is examined, so whatever its destructor
        // writes is included.
        Screen screen(console, Screen::Status::Line);
        screen.status("waiting for answer, try 1/4, 2.3 s", "a");
        screen.out("Start x test\n");
        screen.status("waiting for answer, try 2/4, 5.1 s", "b");
        screen.err("trace line\n");
        screen.out("End x test\n");
        screen.finish();
        screen.status("too late", "c");  // after finish nothing is drawn
    }
    std::vector<std::string> unexpected;
    EXPECT_EQ(screen_after(tty.str(), &unexpected), (Lines{"Start x test", "trace line", "End x test", ""}));
    EXPECT_TRUE(unexpected.empty());
    // drawn, cut to the width less one column
    EXPECT_NE(tty.str().find("\x1B[Kwaiting for answer,\r\x1B[K"), std::string::npos) << tty.str();
    EXPECT_EQ(tty.str().find("too late"), std::string::npos);

    // not a terminal, but asked for: one line per change
    std::ostringstream out, err;
    const Console file{out, err};
    {
        Screen screen(file, Screen::Status::Lines);
        screen.status("connecting, 0.3 s", "connecting");
        // The second argument decides what counts as a change. This call has the same one as the
        // call before it, so its new time does not produce another line.
        screen.status("connecting, 0.6 s", "connecting");
        screen.out("Start x test\n");
        screen.status("waiting for answer, 0.9 s", "waiting");
    }
    EXPECT_EQ(err.str(), "connecting, 0.3 s\nwaiting for answer, 0.9 s\n");
    EXPECT_EQ(out.str(), "Start x test\n");

    // off: nothing on stderr
    std::ostringstream out2, err2;
    const Console quiet{out2, err2, false, true};
    {
        Screen screen(quiet, Screen::Status::Off);
        screen.status("connecting", "c");
        // A period of 1 ms within a wait of 20 ms gives the ticker time to draw if Off did not
        // stop it.
        screen.tick([] { return std::make_pair(std::string("x"), std::string("x")); }, 1ms);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(err2.str().empty());
}

TEST(CliProgress, TickerRedrawsUntilFinished) {
    std::ostringstream tty;
    const Console console{tty, tty, true, true};
    // Atomic because the callback runs while this thread waits and reads the count. It is declared
    // before the Screen, so it is destroyed after it and the callback never refers to a dead
    // counter.
    std::atomic<int> renders{0};
    Screen screen(console, Screen::Status::Line);
    screen.tick(
        [&] {
            ++renders;
            return std::make_pair("tick " + std::to_string(renders.load()), std::string());
        },
        5ms);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (renders.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    screen.finish();
    // Read only after finish() has returned, so any later increase means the ticker was still
    // running.
    const int after_finish = renders.load();
    EXPECT_GE(after_finish, 3);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(renders.load(), after_finish);
    EXPECT_EQ(screen_after(tty.str(), nullptr), Lines{""});
}

// A check that hangs while connecting, for the signal tests.
struct Hanging {
    // Held as a member so that the port stays open for as long as the check may be using it.
    st::testing::HangingPort port;
    std::vector<std::string> args(const char* format = "text") const {
        return {"--sensor", "2", "--ip", "127.0.0.1", "--port", std::to_string(port.port()), "--format", format};
    }
    static constexpr const char* kCancelledReport =
        "Start hygro-thermo transmitter test\nTest cancelled\nEnd hygro-thermo transmitter test\n";
};

TEST(CliSignals, SigintOrSigtermCancelsTheRunningCheck) {
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const char* format : {"text", "json"}) {
            SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT " : "SIGTERM ") + format);
            Hanging hanging;
            std::atomic<bool> started{false};
            Seams seams = testing::quick_seams();
            // Replaces the hook that quick_seams installed, so the pauses are not skipped in this
            // test. It only reports that the run has begun.
            seams.prepare = [&](TestContext&) { started = true; };
            // The signal goes to the test process itself, where the default action would end the
            // whole program. It must therefore wait until the run has begun and its handlers are
            // in place.
            std::thread sender([&] {
                while (!started) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(50ms);  // into the connect
                ::kill(::getpid(), sig);
            });
            const auto t0 = std::chrono::steady_clock::now();
            const Result r = run_cli(hanging.args(format), {}, seams);
            sender.join();
            EXPECT_LT(st::testing::ms_since(t0), 3000);
            EXPECT_EQ(r.status, kExitCancelled);
            if (std::string(format) == "text") {
                EXPECT_EQ(r.out, Hanging::kCancelledReport);
            } else {
                const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
                EXPECT_EQ(o["verdict"].toString(), "cancelled");
                EXPECT_EQ(o["entries"].toArray().last().toString(), "End hygro-thermo transmitter test");
            }
        }
    }
    // the handlers are put back afterwards
    struct sigaction now {};
    // A null second argument only reads the current setting and changes nothing.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(CliSignals, SigtermEndsAPluginCheckAsUnknownWithTheReportSoFar) {
    // a monitoring engine that gives up on a check sends SIGTERM
    st::testing::FakePeer silent([](st::testing::PeerConnection& c) { c.wait_closed(20000); });
    std::thread sender([&] {
        // If the check never connects, the signal is sent all the same after 10 s, so the loop
        // cannot wait forever.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (silent.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ::kill(::getpid(), SIGTERM);
    });
    const Result r = run_cli({"--plugin", "-v", "--sensor", "1", "--ip", "127.0.0.1", "--port", silent.port_text()}, {},
                             testing::quick_seams());
    sender.join();
    // 3 is the UNKNOWN state of monitoring plugins, in place of the kExitCancelled that a plain
    // check returns.
    EXPECT_EQ(r.status, 3);
    const std::string first = r.out.substr(0, r.out.find('\n'));
    // The comparison stops at time= because the measured value differs from run to run.
    EXPECT_EQ(first.rfind("SENSORTEST UNKNOWN - precipitation monitor 127.0.0.1:" + silent.port_text() +
                              " check cancelled | time=",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\nStart precipitation monitor test\nTest cancelled\nEnd precipitation monitor test\n"),
              std::string::npos)
        << r.out;
}

TEST(CliProgram, OnATerminalTheReportIsVisibleAndTheProgressLineGoesAway) {
    // the answer comes late, so the progress line is drawn a few times
    st::testing::HoldingDevice device(800, hostile_telegram());
    const Result r = run_program(hostile_args(device.port_text()), Wiring::Pty);
    EXPECT_EQ(r.status, kExitPass) << r.out;
    std::vector<std::string> unexpected;
    Lines expected = shown(hostile_entries());
    expected.push_back("");
    EXPECT_EQ(screen_after(r.out, &unexpected), expected) << r.out;
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    // a status line was drawn (and is gone from the screen, above)
    const size_t drawn = r.out.find("\r\x1B[K");
    // Fatal, since npos + 4 would not be a usable index below.
    ASSERT_NE(drawn, std::string::npos) << r.out;
    // The erase sequence is four bytes long. If the next byte were a carriage return, the line
    // would have been erased again without any text on it.
    EXPECT_NE(r.out[drawn + 4], '\r') << r.out;
}

TEST(CliProgram, IntoPipesTheEntriesGoExactlyAndStderrStaysQuietUnlessAsked) {
    st::testing::HoldingDevice device(600, hostile_telegram());
    const Result r = run_program(hostile_args(device.port_text()), Wiring::Pipes);
    EXPECT_EQ(r.status, kExitPass);
    EXPECT_EQ(r.out, piped(hostile_entries()));
    // The answer takes 600 ms, long enough for a status line, so an empty stderr shows that none
    // is drawn into a pipe by itself.
    EXPECT_EQ(r.err, "");

    auto args = hostile_args(device.port_text());
    args.push_back("--progress");
    const Result asked = run_program(args, Wiring::Pipes);
    EXPECT_EQ(asked.out, piped(hostile_entries()));
    EXPECT_FALSE(asked.err.empty());
    // In a pipe progress comes as plain lines; a carriage return or an escape would mean that it
    // was drawn as on a terminal.
    EXPECT_EQ(asked.err.find_first_of("\r\x1B"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.err.back(), '\n');
}

TEST(CliProgram, SignalsEndTheRunWithStatus130AndASecondOneAtOnce) {
    const struct {
        const char* name;
        int sig;
        int count;
    } rows[] = {{"SIGINT", SIGINT, 1}, {"SIGTERM", SIGTERM, 1}, {"SIGINT twice", SIGINT, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Hanging hanging;
        bool sent = false;
        std::chrono::steady_clock::time_point sent_at;
        const Result r = run_program(hanging.args(), Wiring::Pipes, [&](pid_t pid, const std::string& out) {
            // The callback runs at each arrival of output. It waits for the title, which shows
            // that the check has begun, and then sends its signals once.
            if (sent || out.find("Start hygro-thermo transmitter test\n") == std::string::npos) return;
            for (int i = 0; i < row.count; ++i) ::kill(pid, row.sig);
            sent = true;
            sent_at = std::chrono::steady_clock::now();
        });
        // Without a signal sent_at was never set and the time below would mean nothing.
        ASSERT_TRUE(sent);
        EXPECT_LT(st::testing::ms_since(sent_at), 2000);
        EXPECT_EQ(r.status, kExitCancelled);
        // After two signals the report is not compared, because the second one ends the program at
        // once and the report may be incomplete.
        if (row.count == 1) {
            EXPECT_EQ(r.out, Hanging::kCancelledReport);
        }
    }
}

}  // namespace
}  // namespace st::cli
