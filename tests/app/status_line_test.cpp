// The status line's text from synthetic progress reports, and the traffic
// window's rows and stream offsets.
#include "status_line.h"

#include <gtest/gtest.h>

#include "traffic_window.h"

namespace st::app {
namespace {

using namespace std::chrono_literals;
using Clock = Progress::Clock;

// Checks two text producers against exact expected strings. The first test fills a Progress from
// each table row and hands it to status_text together with a chosen `now`, so no result depends on
// how fast the test runs. The second feeds a single TrafficFormatter a sequence of events. That
// formatter keeps a running offset for each direction between calls, so the order of the calls is
// part of what is tested: each expected offset follows from the events before it.
TEST(StatusLine, TextOfAProgressReport) {
    const Clock::time_point t0 = Clock::now();
    const struct {
        const char* name;
        Phase phase;
        int try_number, tries;
        Clock::duration since_start;  // `now` - started
        Clock::duration end_after;    // latest_end - now; 0 = not reported
        const char* text;
        const char* protocol = nullptr;
    } cases[] = {
        {"waiting, second try", Phase::Waiting, 2, 4, 37'400ms, 229'100ms,
         "waiting for answer \u00b7 try 2 of 4 \u00b7 0:37 \u00b7 at most 3:50 left"},
        {"before any try", Phase::Starting, 0, 0, 0ms, 0ms, "starting \u00b7 0:00"},
        {"connecting, no estimate", Phase::Connecting, 1, 4, 1'999ms, 0ms, "connecting \u00b7 try 1 of 4 \u00b7 0:01"},
        {"pause, one hour on", Phase::Pausing, 3, 4, 3'725s, 61s,
         "pausing before the next try \u00b7 try 3 of 4 \u00b7 1:02:05 \u00b7 at most 1:01 left"},
        {"past the estimate", Phase::Sending, 4, 4, 12s, -2s,
         "sending \u00b7 try 4 of 4 \u00b7 0:12 \u00b7 at most 0:00 left"},
        {"fallback", Phase::Fallback, 0, 0, 62s, 41s,
         "falling back to the ASCII protocol \u00b7 1:02 \u00b7 at most 0:41 left"},
        {"finished has nothing left", Phase::Finished, 0, 0, 5s, 10s, "finished \u00b7 0:05"},
        {"climate on Modbus", Phase::Waiting, 3, 6, 20s, 200s,
         "waiting for answer \u00b7 Modbus \u00b7 try 3 of 6 \u00b7 0:20 \u00b7 at most 3:20 left", "Modbus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten hours from the real clock: a status_text that read the clock itself instead of using
        // `now` would give wrong times in each row.
        const Clock::time_point now = t0 + 10h;
        Progress p;
        p.phase = c.phase;
        p.try_number = c.try_number;
        p.tries = c.tries;
        p.protocol = c.protocol;
        p.started = now - c.since_start;
        // Only an exact zero leaves latest_end unset, so the -2s row still reports an end, one
        // already past, and expects "at most 0:00 left".
        if (c.end_after != Clock::duration::zero()) p.latest_end = now + c.end_after;
        // Elapsed time is cut to whole seconds while the time left is rounded up: 37.4 s gives
        // 0:37, but 229.1 s (3:49.1) gives 3:50.
        EXPECT_EQ(status_text(p, now).toStdString(), c.text);
    }
}

TEST(TrafficView, RowsCarryTheStreamOffsetPerDirection) {
    const auto event = [](TrafficEvent::Kind kind, std::string data = {}) {
        TrafficEvent e;
        e.kind = kind;
        e.when = std::chrono::system_clock::now();
        e.host = "127.0.0.1";
        e.port = 9000;
        e.data = std::move(data);
        return e;
    };
    TrafficFormatter f;
    f.lines(event(TrafficEvent::Kind::Connect));
    // 22 bytes make a heading and two rows, 16 bytes and then 6. The `z` also ends the \x01
    // escape, which would swallow a following hex digit.
    const QStringList sent = f.lines(event(TrafficEvent::Kind::Write, std::string("\x01zaAA0123456789ABCDEF\r")));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[0].endsWith(QString::fromUtf8("write          \u2192 127.0.0.1:9000  22 bytes")))
        << sent[0].toStdString();
    EXPECT_EQ(sent[1].toStdString(), "    000000  01 7A 61 41 41 30 31 32  33 34 35 36 37 38 39 41  .zaAA0123456789A");
    EXPECT_EQ(sent[2].toStdString(), "    000010  42 43 44 45 46 0D                                 BCDEF.");
    // received bytes count from their own start; a second chunk continues
    EXPECT_EQ(f.lines(event(TrafficEvent::Kind::Receive, "\x06"))[1].toStdString().substr(0, 16), "    000000  06  ");
    // A byte above 0x7F must stay two digits even where char is signed and would widen to a
    // negative number.
    EXPECT_EQ(f.lines(event(TrafficEvent::Kind::Receive, "\xff"))[1].toStdString().substr(0, 16), "    000001  FF  ");
    // Offsets are hexadecimal: the 22 bytes written earlier put this one at 0x16, and the two
    // received bytes don't count.
    EXPECT_EQ(f.lines(event(TrafficEvent::Kind::Write, "x"))[1].toStdString().substr(0, 16), "    000016  78  ");
    // a new connection starts both streams afresh
    f.lines(event(TrafficEvent::Kind::Connect));
    EXPECT_EQ(f.lines(event(TrafficEvent::Kind::Write, "x"))[1].toStdString().substr(0, 16), "    000000  78  ");

    TrafficEvent failed = event(TrafficEvent::Kind::ConnectFailed);
    failed.message = "Connection refused";
    const QStringList lines = f.lines(failed);
    // No data, so a heading alone and no byte rows.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("connect failed   127.0.0.1:9000  Connection refused")) << lines[0].toStdString();
}

}  // namespace
}  // namespace st::app
