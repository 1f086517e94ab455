// The light sensor link against scripted sensors on loopback: frame bytes,
// acknowledgements, result codes, the trace and the timing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "common/cancel.h"
#include "common/text.h"
#include "light_wire.h"
#include "sensors/light/ls_com.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using testing::sensor_ack;
using testing::sensor_answer;
using testing::sensor_frame_with_sum;
using Clock = std::chrono::steady_clock;

// Builds a message from the tool's address 'a' that the link accepts as it stands. With antwort
// true the exchange goes on to read an answer; with false it ends after sending. ok has to be
// true, since a message not marked so is refused with code 3.
ls_com_message request(char to, const std::string& id, bool antwort = true, std::string inhalt = "") {
    ls_com_message m;
    m.zeiladresse = to;
    m.absenderadresse = 'a';
    m.ID = id;
    m.inhalt = std::move(inhalt);
    m.antwort = antwort;
    m.ok = true;
    return m;
}

using testing::ms_since;

// The link's client pointed at a loopback port.
void aim(TcpClient& tcp, uint16_t port) {
    tcp.Host = "127.0.0.1";
    tcp.Port = port;
}

// Compares whole lines, so a trace line that merely contains the text does not count.
bool has_line(const std::vector<std::string>& trace, const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
}

// Counts hits in raw bytes. Both arguments are std::string, so the zero byte that starts a frame
// is searched for like any other character.
size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

TEST(LightFrame, BroadcastIdentificationRequestIsTheTwelveDocumentedBytes) {
    // Given as a list of bytes because a plain string literal would end at the leading zero. After
    // the zero come "zaAA#", the checksum in decimal digits and "{$}"; the sum is 65 + 65 + 35 =
    // 165.
    const std::string expected{0, 122, 97, 65, 65, 35, 49, 54, 53, 123, 36, 125};
    EXPECT_EQ(ls_com_frame(request('z', "AA")), expected);
    EXPECT_EQ(ls_com_checksum("AA", ""), 165u);
}

TEST(LightFrame, ChecksumSumsIdentifierContentAndHashButNotTheAddresses) {
    // 'B'+'C' + '1'+'#'+'2' + '#' = 66+67+49+35+50+35
    EXPECT_EQ(ls_com_checksum("BC", "1#2"), 302u);
    // The explicit length of 15 keeps the leading zero byte, at which the constructor without a
    // length would stop.
    EXPECT_EQ(ls_com_frame(request('b', "BC", true, "1#2")), std::string("\0baBC1#2#302{$}", 15));
    // bytes above 127 count with their unsigned value
    EXPECT_EQ(ls_com_checksum("AA", "\xE9"), 165u + 0xE9u);
}

// An acknowledgement has neither identifier nor checksum: zero byte, destination, sender, "!!" and
// "{$}" make 1 + 2 + 2 + 3 = 8 bytes.
TEST(LightFrame, ToolAcknowledgementIsEightBytes) {
    EXPECT_EQ(ls_com_ack_frame('b', 'a'), std::string("\0ba!!{$}", 8));
}

// A request that is refused before any connection: codes 2 to 4.
TEST(LightLink, RequestsUnfitToSendNeverConnect) {
    // The peer listens although nobody should call, so that a connection made by mistake would be
    // accepted and counted.
    FakePeer peer([](PeerConnection&) {});
    // Grows the content until one more 'A' would exceed 255 bytes. The frame needs 9 bytes besides
    // content and checksum digits; with 241 'A' the sum is 165 + 241 * 65 = 15830, five digits, so
    // 9 + 241 + 5 = 255.
    std::string long_content;
    while (ls_com_frame(request('z', "AA", false, long_content + "A")).size() <= 255) long_content += "A";
    // An extra 'A' can lengthen the checksum by a digit too, which would let the loop stop at 254.
    // The assertion makes sure the limit itself is met, so that one more 'A' gives 256.
    ASSERT_EQ(ls_com_frame(request('z', "AA", false, long_content)).size(), 255u);

    struct Case {
        const char* name;
        ls_com_message message;
        int32_t code;
        const char* line;
    };
    // Has a valid identifier and length, so the missing ok mark is the one reason left to refuse
    // it.
    ls_com_message not_ok = request('b', "AA");
    not_ok.ok = false;
    const Case cases[] = {
        {"one-character ID", request('b', "A"), 2, "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: ID falsch!"},
        {"three-character ID", request('b', "AAA"), 2,
         "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: ID falsch!"},
        {"marked not ok", not_ok, 3,
         "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht als nicht OK markiert!"},
        {"256-byte frame", request('z', "AA", false, long_content + "A"), 4,
         "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht länger als 255 Byte!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient tcp;
        aim(tcp, peer.port());
        std::vector<std::string> trace;
        const auto r = ls_com_exchange(tcp, c.message, true, 2000, "", &trace);
        EXPECT_EQ(r.fehlercode, c.code);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(has_line(trace, c.line));
    }
    // Counted once after the loop, so it covers the four cases together.
    EXPECT_EQ(peer.connections(), 0);
}

// The counterpart of the 256-byte case above: 255 bytes still go out. As no answer is expected,
// the exchange must return long before its time-out of 5000 ms.
TEST(LightLink, FrameOfExactly255BytesGoesOutToAllStationsWithoutWaiting) {
    std::string content;
    while (ls_com_frame(request('z', "AA", false, content + "A")).size() <= 255) content += "A";
    // Written on the sensor's side of the connection, so it may be read only after done has been
    // waited for.
    std::string got;
    testing::ScriptDone done;
    FakePeer peer([&](PeerConnection& c) {
        got = c.read_for(1000);  // until the tool hangs up
        done.set();
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    const auto start = Clock::now();
    const auto r = ls_com_exchange(tcp, request('z', "AA", false, content), true, 5000, "");
    EXPECT_LT(ms_since(start), 500) << "waited although nothing is expected";
    ASSERT_TRUE(done.wait());
    peer.stop();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.fehlercode, 1);
    // got holds everything up to the hang-up, so equality also rules out a second write or an
    // acknowledgement behind the frame.
    EXPECT_EQ(got, ls_com_frame(request('z', "AA", false, content)));
}

// A failed connect has a code of its own, 10, and is thereby distinct from the time-outs 12 and
// 14, which need an open connection.
TEST(LightLink, RefusedConnectionIsCode10) {
    TcpClient tcp;
    aim(tcp, testing::refused_port());
    std::vector<std::string> trace;
    const auto r = ls_com_exchange(tcp, request('b', "AC"), true, 2000, "", &trace);
    EXPECT_EQ(r.fehlercode, 10);
    EXPECT_TRUE(has_line(trace, "Connect FEHLER"));
}

// One scripted exchange: after the tool's i-th frame the sensor writes the
// pieces of replies[i], each on its own, then records what else the tool
// sends until it hangs up.
struct Scripted {
    const char* name;
    char destination;
    // The outer list has one entry per frame awaited from the tool, the inner one the pieces
    // written in return. {{nak}, {ack + bc}} refuses the first request and answers the repeated
    // one.
    std::vector<std::vector<std::string>> replies;
    int32_t code;
    // 2 where the first acknowledgement is negative, since the link then repeats the request once
    // on the same connection.
    size_t request_writes;   // how often the tool wrote its request frame
    bool tool_acknowledges;  // the tool's 8-byte acknowledgement went out
    std::string id = "??";
    std::string inhalt = "";
    // nullptr means that no particular trace line is checked.
    const char* trace_line = nullptr;
};

// The filler is printable, so the link does not drop it, and it contains neither '#' nor '}', so
// it cannot end a content or a frame early.
std::string junk(size_t n) { return std::string(n, 'x'); }

// Control bytes and bytes above 126 between every character of a frame.
std::string with_noise(const std::string& frame) {
    // None of these bytes is in the range 32 to 126 that the link keeps. They are put in front of
    // the frame's characters in turn, starting again after the seventh.
    static const char noise[] = {'\x01', '\r', '\n', '\x7f', '\x80', '\xff', '\x1b'};
    std::string out;
    for (size_t i = 0; i < frame.size(); ++i) {
        out += noise[i % sizeof noise];
        out += frame[i];
    }
    return out;
}

// The codes fall into two groups. 13 and 20 come from the acknowledgement, before any answer is
// read, so the tool sends no acknowledgement of its own. 100 to 103 come from judging the answer,
// which happens after the tool has acknowledged it; that is why tool_acknowledges is true even for
// a wrong checksum.
TEST(LightLink, ScriptedSensorRepliesGiveTheirResultCodes) {
    // The sum over "BC0;1;2#" is 66 + 67 + 48 + 59 + 49 + 59 + 50 + 35 = 433.
    const std::string bc = sensor_answer('a', 'b', "BC", "0;1;2");
    // Without its zero byte this is "ab!!{$}", 7 characters. The cases with 6 and 8 characters lie
    // on either side of that length and give code 13.
    const std::string ack = sensor_ack('a', 'b');
    const std::string nak = sensor_ack('a', 'b', "??{$}");
    const std::string long_answer = sensor_answer('a', 'b', "BC", junk(300));
    // In the case with '#' in the content, "BC1#2#" is followed by the checksum, so the last '#'
    // has to be taken as the end mark. Searching from the front would cut the content to "1" and
    // read the checksum from the wrong place.
    const Scripted cases[] = {
        {"ack then answer", 'b', {{ack, bc}}, 1, 1, true, "BC", "0;1;2"},
        {"ack and answer in one piece", 'b', {{ack + bc}}, 1, 1, true, "BC", "0;1;2"},
        {"negative then positive ack",
         'b',
         {{nak}, {ack + bc}},
         1,
         2,
         true,
         "BC",
         "0;1;2",
         "Empfang Bestätigung negativ"},
        {"two negative acks",
         'b',
         {{nak}, {nak}},
         20,
         2,
         false,
         "??",
         "",
         "Senden FEHLER: Nachricht wird von Sensor nicht verstanden"},
        {"'!' at position 2 only is negative",
         'b',
         {{sensor_ack('a', 'b', "!?{$}")}, {ack + bc}},
         1,
         2,
         true,
         "BC",
         "0;1;2"},
        {"ack of 6 characters",
         'b',
         {{sensor_ack('a', 'b', "!{$}")}},
         13,
         1,
         false,
         "??",
         "",
         "Empfang Bestätigung FEHLER: Falsche Länge"},
        {"ack of 8 characters", 'b', {{sensor_ack('a', 'b', "!!!{$}")}}, 13, 1, false},
        {"ack running past the buffer", 'b', {{std::string("ab!!") + junk(1100)}}, 13, 1, false},
        {"control and high bytes dropped", 'b', {{with_noise(ack), with_noise(bc)}}, 1, 1, true, "BC", "0;1;2"},
        {"content holding '#'",
         'b',
         {{ack, sensor_answer('a', 'b', "BC", "1#2")}},
         1,
         1,
         true,
         "BC",
         "1#2",
         "Antwort Inhalt: 1#2"},
        {"answer without '#'",
         'b',
         {{ack, sensor_frame_with_sum('a', 'b', "BC0;1", "")}},
         101,
         1,
         true,
         "??",
         "",
         "Kein Endzeichen gefunden"},
        {"only '#' at position 0", 'b', {{ack, std::string("\0#bBC0{$}", 9)}}, 101, 1, true},
        {"no checksum digits",
         'b',
         {{ack, sensor_frame_with_sum('a', 'b', "BC0;1#", "")}},
         102,
         1,
         true,
         "??",
         "",
         "Checksumme konnte nicht ausgelsen werden"},
        {"checksum mismatch",
         'b',
         {{ack, sensor_frame_with_sum('a', 'b', "BC0;1#", "999")}},
         103,
         1,
         true,
         "??",
         "",
         "Checksumme falsch"},
        {"answer of 300 characters", 'b', {{ack, long_answer}}, 100, 1, true},
        {"answer running past the buffer", 'b', {{ack, std::string("\0ab", 3) + junk(1100)}}, 100, 1, true},
        {"broadcast: no ack either way",
         'z',
         {{bc}},
         1,
         1,
         false,
         "BC",
         "0;1;2",
         "Keine Bestätignung senden, da an Alle gesendet wurde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string from_tool;
        testing::ScriptDone done;
        // Reads one frame before each reply, so a second reply goes out only if the tool really
        // repeats its request. An empty read means nothing came, and the script stops there
        // instead of answering a request that was never made.
        FakePeer peer([&](PeerConnection& conn) {
            for (const auto& reply : c.replies) {
                const std::string in = conn.read_until('}', 2000);
                from_tool += in;
                if (in.empty()) break;
                for (const auto& piece : reply) {
                    conn.write(piece);
                    // The short gap lets the pieces arrive separately, so that an acknowledgement
                    // and an answer meant to be apart are not received as one.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            // Picks up what follows the last reply, above all the tool's acknowledgement, which
            // the checks below count.
            from_tool += conn.read_for(2000);  // ends when the tool hangs up
            done.set();
        });
        TcpClient tcp;
        aim(tcp, peer.port());
        std::vector<std::string> trace;
        const auto start = Clock::now();
        const auto r = ls_com_exchange(tcp, request(c.destination, "AC"), true, 3000, "", &trace);
        const auto took = ms_since(start);
        // from_tool is filled by the peer's handler. Waiting for its end before stopping and
        // reading keeps the record whole and avoids reading it while it is still written.
        ASSERT_TRUE(done.wait());
        peer.stop();
        const std::string printable_trace = testing::joined(trace);

        EXPECT_EQ(r.fehlercode, c.code) << printable_trace;
        // ok and antwort are true with code 1 and false with the other codes of the table.
        EXPECT_EQ(r.ok, c.code == 1);
        EXPECT_EQ(r.antwort, c.code == 1);
        EXPECT_EQ(r.ID, c.id);
        EXPECT_EQ(r.inhalt, c.inhalt);
        // Half of the exchange's 3000 ms, so a case that ran into the time-out could not pass as a
        // quick one.
        EXPECT_LT(took, 1500) << "no reply here should need the time-out";
        // Whole frames are counted, so the tool's acknowledgement is not mistaken for a request.
        EXPECT_EQ(count_of(from_tool, ls_com_frame(request(c.destination, "AC"))), c.request_writes);
        EXPECT_EQ(count_of(from_tool, ls_com_ack_frame(c.destination, 'a')), c.tool_acknowledges ? 1u : 0u);
        if (c.trace_line != nullptr) {
            EXPECT_TRUE(has_line(trace, c.trace_line)) << printable_trace;
        }
    }
}

// Whatever a device sends, the answer is judged with one of the codes and
// nothing is read outside what was received.
TEST(LightLink, ArbitraryAnswersEndWithAKnownCode) {
    // A fixed seed, used with plain remainders instead of a distribution class, gives the same
    // answers on every platform, so a failure can be repeated.
    std::mt19937 rng(20240515);
    // Mixes the frame's own marks and digits with a control byte and a high byte, so that many
    // answers come close to a valid frame.
    const std::string alphabet = "#}{$;ab0123456789BC\x01\xff ";
    std::vector<std::string> answers;
    for (int i = 0; i < 150; ++i) {
        // 0 to 23 characters. The '}' added below gives each answer an end mark, so that reception
        // does not have to wait for the time-out.
        std::string a(rng() % 24, ' ');
        for (auto& ch : a) ch = alphabet[rng() % alphabet.size()];
        answers.push_back(a + "}");
    }
    // Advances once per connection. The loop below labels its checks with answers[i], which fits
    // because each exchange connects once.
    size_t next = 0;
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('}');
        c.write(answers[next++ % answers.size()]);
        c.read_for(1000);
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    for (size_t i = 0; i < answers.size(); ++i) {
        // Sent to all stations, so no acknowledgement is awaited and the random bytes are judged
        // as the answer itself.
        const auto r = ls_com_exchange(tcp, request('z', "AC"), true, 2000, "");
        SCOPED_TRACE(hex_text(answers[i], ' '));
        // 1 and the four codes for a judged answer. Codes such as 12, 13 or 20 concern the
        // acknowledgement, which a broadcast skips.
        const int32_t known[] = {1, 100, 101, 102, 103};
        EXPECT_NE(std::find(std::begin(known), std::end(known), r.fehlercode), std::end(known)) << r.fehlercode;
        if (r.ok) {
            EXPECT_EQ(r.ID.size(), 2u);
        }
    }
}

// The sum of "BC0#" is 66 + 67 + 48 + 35 = 216, but the sensor sends 1, hence code 103. The result
// still names both stations, while the identifier of the rejected answer is not taken over. The
// sensor is 'q' here, so a fixed 'b' would be noticed.
TEST(LightLink, FailedChecksumKeepsTheAcknowledgementsAddresses) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('}');
        c.write(sensor_ack('a', 'q'));
        c.write(sensor_frame_with_sum('a', 'q', "BC0#", "1"));
        c.read_for(1000);
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    const auto r = ls_com_exchange(tcp, request('q', "AC"), true, 3000, "");
    EXPECT_EQ(r.fehlercode, 103);
    EXPECT_EQ(r.zeiladresse, 'a');
    EXPECT_EQ(r.absenderadresse, 'q');
    EXPECT_EQ(r.ID, "??");
}

// A sensor that hangs up brings no more bytes: the reception ends at once
// with the time-out code instead of waiting out the time.
TEST(LightLink, SensorHangingUpEndsReceptionAtOnce) {
    struct Case {
        const char* name;
        char destination;
        // Whether the sensor still acknowledges and begins an answer before it hangs up. With an
        // addressed request this decides between code 12, no acknowledgement, and code 14, no
        // complete answer.
        bool ack_first;
        int32_t code;
        const char* line;
    };
    const Case cases[] = {
        {"before the acknowledgement", 'b', false, 12, "Empfang Bestätigung Fehler timeout"},
        {"after the acknowledgement", 'b', true, 14, "Empfang Inhalt Fehler timeout"},
        {"broadcast without answer", 'z', false, 14, "Empfang Inhalt Fehler timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer([&](PeerConnection& conn) {
            conn.read_until('}');
            // "BC0;" is an answer without its end. Its four bytes must turn up in the trace as
            // <66><67><48><59>, without those of the acknowledgement before them.
            if (c.ack_first) conn.write(sensor_ack('a', 'b') + "BC0;");
            conn.close();
        });
        TcpClient tcp;
        aim(tcp, peer.port());
        std::vector<std::string> trace;
        const auto start = Clock::now();
        const auto r = ls_com_exchange(tcp, request(c.destination, "AC"), true, 10000, "", &trace);
        // The exchange may wait 10000 ms, so ending within 1000 shows that the closed connection
        // was noticed.
        EXPECT_LT(ms_since(start), 1000);
        EXPECT_EQ(r.fehlercode, c.code);
        EXPECT_TRUE(has_line(trace, c.line));
        if (c.ack_first) {
            EXPECT_TRUE(has_line(trace, "Bisher empfangenen Bytes: <66><67><48><59>"));
        }
    }
}

TEST(LightLinkTiming, SilentSensorTimesOutAfterOneToTwoTimeouts) {
    // Keeps the connection open without writing, and for much longer than the exchange waits.
    // Hanging up earlier would end the reception at once and nothing would be timed.
    FakePeer peer([](PeerConnection& c) { c.read_for(3000); });
    TcpClient tcp;
    aim(tcp, peer.port());
    const auto start = Clock::now();
    const auto r = ls_com_exchange(tcp, request('b', "AC"), true, 200, "");
    const auto took = ms_since(start);
    EXPECT_EQ(r.fehlercode, 12);
    EXPECT_GE(took, 200);
    // Two time-outs of 200 ms plus 150 ms of allowance for a busy machine, 550 ms in total.
    EXPECT_LT(took, 2 * 200 + 150);
    EXPECT_EQ(tcp.ReadTimeout, 200) << "each one-byte read waits at most the exchange's time-out";
}

// A stop from another thread ends the wait for a silent sensor's
// acknowledgement at once, as Cancelled rather than as a result code, and
// leaves no connection behind.
TEST(LightLinkTiming, CancellationEndsTheWaitForTheAcknowledgement) {
    testing::ScriptDone request_in;
    testing::ScriptDone peer_done;
    // Set in the peer's handler and read by the test, hence atomic.
    std::atomic<bool> tool_hung_up{false};
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('}');
        request_in.set();
        tool_hung_up = c.wait_closed(5000);  // never acknowledges
        peer_done.set();
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    Cancellation cancellation;
    // Has to be in place before the exchange starts, and on the thread that runs it; the stop
    // itself comes from another thread.
    const CancelScope scope(&cancellation);

    Clock::time_point requested_at;
    std::thread stopper([&] {
        request_in.wait();
        // lets the link get into its wait; it ends the same way wherever it is
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Taken before the request, so the measured time includes the whole reaction to it.
        requested_at = Clock::now();
        cancellation.request();
    });
    bool cancelled = false;
    Clock::time_point ended;
    try {
        // With a time-out of 10000 ms, an end within the 100 ms allowed below cannot come from the
        // time-out.
        ls_com_exchange(tcp, request('b', "AC"), true, 10000, "");
    } catch (const Cancelled&) {
        cancelled = true;
    }
    // Taken before the join, so that the stopper's own ending does not count as reaction time.
    ended = Clock::now();
    // requested_at is written by the stopper thread and may be read only after this join.
    stopper.join();

    EXPECT_TRUE(cancelled);
    EXPECT_LT(ended - requested_at, std::chrono::milliseconds(100));
    // The handler sets peer_done after it has stored tool_hung_up, so the flag is final from here
    // on.
    ASSERT_TRUE(peer_done.wait());
    EXPECT_TRUE(tool_hung_up);
    EXPECT_FALSE(tcp.Connected());
}

// Timed on the tool's own side of the connection, where scheduling delays
// of the sensor's thread cannot shorten the measured pauses.
TEST(LightLinkTiming, PausesAfterTheAnswerAndAfterTheAcknowledgement) {
    const std::string answer = sensor_answer('a', 'b', "BC", "0");
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('}');
        c.write(sensor_ack('a', 'b'));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the answer arrives on its own
        c.write(answer);
        c.read_for(1000);
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    std::vector<TrafficEvent> events;
    // The observer must be set before the exchange, or the events looked for below would not be
    // recorded.
    tcp.set_observer([&events](const TrafficEvent& e) { events.push_back(e); });
    const auto r = ls_com_exchange(tcp, request('b', "AC"), true, 3000, "");
    ASSERT_EQ(r.fehlercode, 1);

    // Finds the first event of a kind whose data contains the text. Empty data accepts any event
    // of that kind, as needed for the disconnect.
    auto find = [&events](TrafficEvent::Kind kind, const std::string& data) {
        return std::find_if(events.begin(), events.end(), [&](const TrafficEvent& e) {
            return e.kind == kind && (data.empty() || e.data.find(data) != std::string::npos);
        });
    };
    const auto answer_in = find(TrafficEvent::Kind::Receive, "BC0#");
    const auto ack_out = find(TrafficEvent::Kind::Write, ls_com_ack_frame('b', 'a'));
    const auto closed = find(TrafficEvent::Kind::Disconnect, "");
    // The iterators are dereferenced below, so a missing event has to end the test here.
    ASSERT_NE(answer_in, events.end());
    ASSERT_NE(ack_out, events.end());
    ASSERT_NE(closed, events.end());
    EXPECT_EQ(ack_out->data, ls_com_ack_frame('b', 'a'));
    // Lower bounds for two pauses: at least 5 ms from the answer to the tool's acknowledgement,
    // and at least 9 ms from there to the disconnect. The upper bound of 500 ms shows that the
    // tool does not wait for the sensor to hang up.
    EXPECT_GE(ack_out->when - answer_in->when, std::chrono::milliseconds(5));
    EXPECT_GE(closed->when - ack_out->when, std::chrono::milliseconds(9));
    EXPECT_LT(closed->when - answer_in->when, std::chrono::milliseconds(500));
}

TEST(LightLink, TraceOfAnAcknowledgedExchange) {
    const std::string answer = sensor_answer('a', 'b', "BC", "7");
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('}');
        c.write(sensor_ack('a', 'b'));
        c.write(answer);
        c.read_for(1000);
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    std::vector<std::string> trace;
    const auto r = ls_com_exchange(tcp, request('b', "AC"), true, 3000, "", &trace);
    ASSERT_EQ(r.fehlercode, 1);
    ASSERT_GE(trace.size(), 3u);
    // The start time differs from run to run, so its form is checked, "START " and 19 characters,
    // and the line is then replaced to make the full comparison possible.
    EXPECT_TRUE(trace[2].rfind("START ", 0) == 0 && trace[2].size() == 6 + 19) << trace[2];
    trace[2] = "START <time>";
    // The whole trace in its order. The checksums are 65 + 67 + 35 = 167 for "AC#" and 66 + 67 +
    // 55 + 35 = 223 for "BC7#". The line of sent bytes begins with <0>, the one of received bytes
    // with <97>, because the link drops control bytes on reception.
    const std::vector<std::string> expected = {
        "",
        std::string(63, '+'),
        "START <time>",
        "",
        "Ausgehende Nachricht",
        "Zieladresse: b",
        "Absenderadresse: a",
        "ID: AC",
        "Inhalt: ",
        "OK: JA",
        "Checksumme: 167",
        "Zu sendene Bytes: <0><98><97><65><67><35><49><54><55><123><36><125>",
        std::string("Zu sendener String: \0baAC#167{$}", 32),
        "",
        "Ethernet Kommunikation Ziel 127.0.0.1 Port: " + std::to_string(peer.port()),
        "Senden",
        "Connect OK",
        "Daten Senden",
        "Daten Senden durchlauf: 0",
        "Senden OK",
        "Empfang Bestätigung",
        "Empfang Bestätigung ok",
        "Bestätigung an Adresse: a",
        "Bestätigung von Adresse: b",
        "Empfang Bestätigung positiv",
        "Empfang es wird eine Antwort erwartet",
        "Empfang Inhalt",
        "Empfang Inhalt ok",
        "Senden Bestätigung OK",
        "Ethernet Trennen",
        "Ende Ethernet",
        "Alle empfangenen Bytes: <97><98><66><67><55><35><50><50><51><123><36><125>",
        "Empfangener String: abBC7#223{$}",
        "Antwort auswerten",
        "Ausgelesenen Checksumme: 223",
        "Berechnetet Checksumme: 223",
        "Antwort Zieladresse: a",
        "Antwort Absenderadresse: b",
        "Antwort ID: BC",
        "Antwort Inhalt: 7",
        "ENDE",
        std::string(64, '-'),
        "",
    };
    EXPECT_EQ(trace, expected) << testing::joined(trace);
}

// The trace from the first send pass to its end, for the paths that leave
// the acknowledged exchange: each path's lines in their fixed order.
TEST(LightLink, TraceLinesOfBroadcastAndFailurePaths) {
    const std::string bc = sensor_answer('a', 'b', "BC", "7");
    struct Case {
        const char* name;
        char destination;
        std::string reply;  // written after the tool's frame, then the sensor hangs up
        bool refuse;        // no sensor listening at all
        // Starts at a line that occurs once in the trace and must run through to "ENDE", since the
        // last check allows exactly two more lines.
        std::vector<std::string> tail;
    };
    // The checksum text "-1" is not rejected as unreadable: it becomes 4294967295, which is -1 as
    // an unsigned 32-bit number, and then fails the comparison with 223.
    const Case cases[] = {
        {"broadcast with answer",
         'z',
         bc,
         false,
         {"Daten Senden durchlauf: 0", "Senden OK", "Emfang Bestätigung übersprungen da an Alle gesendet wird",
          "Empfang es wird eine Antwort erwartet", "Empfang Inhalt", "Empfang Inhalt ok",
          "Keine Bestätignung senden, da an Alle gesendet wurde", "Ethernet Trennen", "Ende Ethernet",
          "Alle empfangenen Bytes: <97><98><66><67><55><35><50><50><51><123><36><125>",
          "Empfangener String: abBC7#223{$}", "Antwort auswerten", "Ausgelesenen Checksumme: 223",
          "Berechnetet Checksumme: 223", "Antwort Zieladresse: a", "Antwort Absenderadresse: b", "Antwort ID: BC",
          "Antwort Inhalt: 7", "ENDE"}},
        {"acknowledgement cut short",
         'b',
         std::string("\0ab!", 4),
         false,
         {"Daten Senden durchlauf: 0", "Senden OK", "Empfang Bestätigung", "Empfang Bestätigung Fehler timeout",
          "Bisher empfangenen Bytes: <97><98><33>", "ENDE"}},
        {"answer with a negative checksum text",
         'b',
         sensor_ack('a', 'b') + sensor_frame_with_sum('a', 'b', "BC7#", "-1"),
         false,
         {"Daten Senden durchlauf: 0",
          "Senden OK",
          "Empfang Bestätigung",
          "Empfang Bestätigung ok",
          "Bestätigung an Adresse: a",
          "Bestätigung von Adresse: b",
          "Empfang Bestätigung positiv",
          "Empfang es wird eine Antwort erwartet",
          "Empfang Inhalt",
          "Empfang Inhalt ok",
          "Senden Bestätigung OK",
          "Ethernet Trennen",
          "Ende Ethernet",
          "Alle empfangenen Bytes: <97><98><66><67><55><35><45><49><123><36><125>",
          "Empfangener String: abBC7#-1{$}",
          "Antwort auswerten",
          "Ausgelesenen Checksumme: 4294967295",
          "Berechnetet Checksumme: 223",
          "Checksumme falsch",
          "ENDE"}},
        {"nobody listening", 'b', "", true, {"Senden", "Connect FEHLER", "ENDE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptDone done;
        FakePeer peer([&](PeerConnection& conn) {
            conn.read_until('}', 2000);
            conn.write(c.reply);
            // A broadcast is left for the tool to end. In the other cases the sensor reads briefly
            // and then hangs up itself, which ends the reception of the acknowledgement cut short
            // without the 3000 ms time-out.
            if (c.destination == 'z') {
                conn.read_for(1000);  // until the tool hangs up
            } else {
                conn.read_for(30);  // the tool's acknowledgement, if any
            }
            conn.close();
            done.set();
        });
        TcpClient tcp;
        aim(tcp, c.refuse ? testing::refused_port() : peer.port());
        std::vector<std::string> trace;
        ls_com_exchange(tcp, request(c.destination, "AC"), true, 3000, "", &trace);
        // With nobody listening the handler never runs, so waiting for done would merely use up
        // its time and fail.
        if (!c.refuse) {
            ASSERT_TRUE(done.wait());
        }
        peer.stop();
        // Skips the lines before the send pass, which the test of the acknowledged exchange
        // compares in full.
        const auto first = std::find(trace.begin(), trace.end(), c.tail.front());
        ASSERT_NE(first, trace.end()) << testing::joined(trace);
        const std::vector<std::string> got(first, std::min(trace.end(), first + static_cast<long>(c.tail.size())));
        EXPECT_EQ(got, c.tail) << testing::joined(trace);
        EXPECT_EQ(trace.end() - (first + static_cast<long>(c.tail.size())), 2)
            << "then the minus line and an empty line";
    }
}

// The pass numbered 0 sends the request and the refusal leads to one repetition. The line with
// number 2 marks the point where the link gives up: the error follows directly, and "Senden OK"
// occurs twice, not three times.
TEST(LightLink, TwoNegativeAcknowledgementsShowTheSecondPassInTheTrace) {
    FakePeer peer([](PeerConnection& c) {
        for (int i = 0; i < 2; ++i) {
            c.read_until('}');
            c.write(sensor_ack('a', 'b', "??{$}"));
        }
        c.read_for(1000);
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    std::vector<std::string> trace;
    ls_com_exchange(tcp, request('b', "AC"), true, 3000, "", &trace);
    const auto pass2 = std::find(trace.begin(), trace.end(), "Daten Senden durchlauf: 2");
    ASSERT_NE(pass2, trace.end());
    ASSERT_NE(pass2 + 1, trace.end());
    EXPECT_EQ(*(pass2 + 1), "Senden FEHLER: Nachricht wird von Sensor nicht verstanden");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Senden OK"), 2);
}

TEST(LightLink, TraceFileIsKeptOnlyForNamesLongerThanThreeCharacters) {
    // The process number in the name keeps test runs at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ls_trace_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "trace.log").string();
    // The link appends, so a file left over from an earlier run would spoil the comparison of the
    // content.
    std::filesystem::remove(path);
    // "abc" is a relative name, so a file of that name in the working directory would make the
    // check after the exchange meaningless.
    ASSERT_FALSE(std::filesystem::exists("abc"));

    // refused before connecting (frame over 255 bytes), so no sensor is needed
    const ls_com_message too_long = request('z', "AA", false, std::string(300, 'A'));
    TcpClient tcp;
    std::vector<std::string> trace;
    // Three characters are too few for a file name, so the trace goes to the vector alone.
    ls_com_exchange(tcp, too_long, true, 1000, "abc", &trace);
    EXPECT_FALSE(std::filesystem::exists("abc"));

    ls_com_exchange(tcp, too_long, true, 1000, path, &trace);
    // The same call again, to tell appending from replacing. The trace vector must hold just the
    // latest exchange afterwards, because it serves as the pattern for one pass below.
    ls_com_exchange(tcp, too_long, true, 1000, path, &trace);
    // Opened in binary mode so that the "\r\n" line ends are compared as they stand in the file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string content = ss.str();
    std::string one;
    // Rebuilds the file's form from the UTF-8 trace: Latin-1 text with "\r\n" after each line.
    for (const auto& line : trace) one += utf8_to_latin1(line) + "\r\n";
    EXPECT_EQ(content, one + one) << "appended, not replaced";
    // German text goes out in the 8-bit code page: "ä" is one byte
    EXPECT_NE(content.find("Nachricht l\xE4nger als 255 Byte!\r\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace st
