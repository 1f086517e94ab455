// The light sensor link against scripted sensors on loopback: frame bytes,
// acknowledgements, result codes, the trace and the timing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "common/cancel.h"
#include "common/tcp_transport.h"
#include "common/text.h"
#include "light_wire.h"
#include "sensors/light/light_link.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using testing::sensor_ack;
using testing::sensor_answer;
using testing::sensor_frame_with_sum;
using Clock = std::chrono::steady_clock;

// Station 'a' is the tool itself in these tests. A message has to be marked ok, or the link
// refuses it with code 3; 'z' as destination addresses all stations.
light_message request(char to, const std::string& id, bool has_answer = true, std::string content = "") {
    light_message m;
    m.destination_address = to;
    m.sender_address = 'a';
    m.id = id;
    m.content = std::move(content);
    m.has_answer = has_answer;
    m.ok = true;
    return m;
}

using testing::ms_since;

// The link's transport pointed at a loopback port.
void aim(Transport& transport, uint16_t port) { transport.set_target({"127.0.0.1", port}); }

// One exchange with the time-out `timeout_ms`.
light_message exchange_with(Transport& transport, const light_message& message, int timeout_ms,
                            std::vector<std::string>* trace = nullptr) {
    // The time-out holds for each reception, not for the exchange as a whole, so an acknowledged
    // exchange can last longer than timeout_ms.
    return light_exchange(transport, message, light_timing(timeout_ms), trace);
}

bool has_line(const std::vector<std::string>& trace, const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
}

size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count too. The needle must not be empty:
    // it would match at every position. NUL bytes in a frame are no obstacle, as both are
    // std::string.
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

TEST(LightFrame, BroadcastIdentificationRequestIsTheTwelveDocumentedBytes) {
    // Read as text: NUL, z, a, AA, #, 165, {$}. The checksum is 65 + 65 + 35, two A and the '#',
    // written in decimal digits.
    const std::string expected{0, 122, 97, 65, 65, 35, 49, 54, 53, 123, 36, 125};
    EXPECT_EQ(light_request_frame(request('z', "AA")), expected);
    EXPECT_EQ(light_checksum("AA", ""), 165u);
}

TEST(LightFrame, ChecksumSumsIdentifierContentAndHashButNotTheAddresses) {
    // 'B'+'C' + '1'+'#'+'2' + '#' = 66+67+49+35+50+35
    EXPECT_EQ(light_checksum("BC", "1#2"), 302u);
    // The length of 15 is spelled out because the literal starts with a NUL and would otherwise
    // give an empty string.
    EXPECT_EQ(light_request_frame(request('b', "BC", true, "1#2")), std::string("\0baBC1#2#302{$}", 15));
    // bytes above 127 count with their unsigned value
    EXPECT_EQ(light_checksum("AA", "\xE9"), 165u + 0xE9u);
}

TEST(LightFrame, ToolAcknowledgementIsEightBytes) { EXPECT_EQ(light_ack_frame('b', 'a'), std::string("\0ba!!{$}", 8)); }

// A request that is refused before any connection: codes 2 to 4.
TEST(LightLink, RequestsUnfitToSendNeverConnect) {
    // The peer does nothing but count connections, which have to stay at 0 for the refusals.
    FakePeer peer([](PeerConnection&) {});
    // Grown until one more A would pass 255 bytes. Unlike the limit for received answers, this one
    // counts the leading NUL: 1 + 4 + 241 + 1 + 5 + 3 = 255.
    std::string long_content;
    while (light_request_frame(request('z', "AA", false, long_content + "A")).size() <= 255) long_content += "A";
    // Guards the boundary: the checksum's digits grow with the content, and a jump in their number
    // could step over 255.
    ASSERT_EQ(light_request_frame(request('z', "AA", false, long_content)).size(), 255u);

    struct Case {
        const char* name;
        light_message message;
        int32_t code;
        const char* line;
    };
    // Otherwise a valid message, so the flag alone causes code 3.
    light_message not_ok = request('b', "AA");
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
        TcpTransport transport;
        aim(transport, peer.port());
        std::vector<std::string> trace;
        const auto r = exchange_with(transport, c.message, 2000, &trace);
        EXPECT_EQ(r.error_code, c.code);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(has_line(trace, c.line));
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST(LightLink, FrameOfExactly255BytesGoesOutToAllStationsWithoutWaiting) {
    std::string content;
    while (light_request_frame(request('z', "AA", false, content + "A")).size() <= 255) content += "A";
    // Filled on the peer's thread. The test reads it after done is set and the peer has stopped.
    std::string got;
    testing::ScriptDone done;
    FakePeer peer([&](PeerConnection& c) {
        got = c.read_for(1000);  // until the tool hangs up
        done.set();
    });
    TcpTransport transport;
    aim(transport, peer.port());
    const auto start = Clock::now();
    const auto r = exchange_with(transport, request('z', "AA", false, content), 5000);
    // Far below the time-out of 5000 ms: without acknowledgement and answer there is nothing to
    // receive.
    EXPECT_LT(ms_since(start), 500) << "waited although nothing is expected";
    ASSERT_TRUE(done.wait());
    peer.stop();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error_code, 1);
    EXPECT_EQ(got, light_request_frame(request('z', "AA", false, content)));
}

TEST(LightLink, RefusedConnectionIsCode10) {
    TcpTransport transport;
    aim(transport, testing::refused_port());
    std::vector<std::string> trace;
    // Code 10 is the failed connection, apart from 2 to 4, where the link does not try to connect.
    const auto r = exchange_with(transport, request('b', "AC"), 2000, &trace);
    EXPECT_EQ(r.error_code, 10);
    EXPECT_TRUE(has_line(trace, "Connect FEHLER"));
}

// One scripted exchange: after the tool's i-th frame the sensor writes the
// pieces of replies[i], each on its own, then records what else the tool
// sends until it hangs up.
struct Scripted {
    const char* name;
    char destination;
    // The outer list goes by the tool's frames, the inner one by writes of the sensor: {{ack, bc}}
    // is two writes after one request, {{nak}, {ack + bc}} one write after each of two requests.
    std::vector<std::vector<std::string>> replies;
    int32_t code;
    // 2 where the first acknowledgement is negative, since the link then sends the same frame once
    // more.
    size_t request_writes;   // how often the tool wrote its request frame
    bool tool_acknowledges;  // the tool's 8-byte acknowledgement went out
    // What the result carries when no answer was accepted.
    std::string id = "??";
    std::string content = "";
    const char* trace_line = nullptr;
};

std::string junk(size_t n) { return std::string(n, 'x'); }

// Control bytes and bytes above 126 between every character of a frame.
std::string with_noise(const std::string& frame) {
    // An array of characters, not a string: sizeof is 7 with no terminator, and i % 7 runs through
    // them in turn. One noise byte goes before each character of the frame, its '}' included.
    static const char noise[] = {'\x01', '\r', '\n', '\x7f', '\x80', '\xff', '\x1b'};
    std::string out;
    for (size_t i = 0; i < frame.size(); ++i) {
        out += noise[i % sizeof noise];
        out += frame[i];
    }
    return out;
}

TEST(LightLink, ScriptedSensorRepliesGiveTheirResultCodes) {
    const std::string bc = sensor_answer('a', 'b', "BC", "0;1;2");
    const std::string ack = sensor_ack('a', 'b');
    const std::string nak = sensor_ack('a', 'b', "??{$}");
    const std::string long_answer = sensor_answer('a', 'b', "BC", junk(300));
    // A refused answer is acknowledged all the same: the link confirms the frame and evaluates it
    // after hanging up, so codes 100 to 103 stand with true. A first negative acknowledgement
    // brings a second send, a second one code 20. The rows running past the buffer exceed the 1024
    // characters a frame holds, which ends it without a '}': 4 + 1100 = 1104.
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
        FakePeer peer([&](PeerConnection& conn) {
            for (const auto& reply : c.replies) {
                const std::string in = conn.read_until('}', 2000);
                from_tool += in;
                // Nothing came from the tool, so there is no frame to reply to and the remaining
                // replies are not written.
                if (in.empty()) break;
                for (const auto& piece : reply) {
                    conn.write(piece);
                    // Gives the pieces a chance to arrive apart, so that a frame can also end
                    // where a read ends and not just inside it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            // Goes on reading after the last reply, so the tool's acknowledgement and a request
            // sent once too often are counted as well.
            from_tool += conn.read_for(2000);  // ends when the tool hangs up
            done.set();
        });
        TcpTransport transport;
        aim(transport, peer.port());
        std::vector<std::string> trace;
        const auto start = Clock::now();
        const auto r = exchange_with(transport, request(c.destination, "AC"), 3000, &trace);
        const auto took = ms_since(start);
        ASSERT_TRUE(done.wait());
        peer.stop();
        const std::string printable_trace = testing::joined(trace);

        EXPECT_EQ(r.error_code, c.code) << printable_trace;
        EXPECT_EQ(r.ok, c.code == 1);
        // In the request has_answer was true as a wish; in the result it tells whether an answer
        // was accepted.
        EXPECT_EQ(r.has_answer, c.code == 1);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.content, c.content);
        // Half the time-out of 3000 ms. A frame the link failed to end would wait the time out and
        // show here.
        EXPECT_LT(took, 1500) << "no reply here should need the time-out";
        EXPECT_EQ(count_of(from_tool, light_request_frame(request(c.destination, "AC"))), c.request_writes);
        // The acknowledgement is looked for with the row's destination as its address, so one sent
        // to 'z' would be caught in the broadcast row.
        EXPECT_EQ(count_of(from_tool, light_ack_frame(c.destination, 'a')), c.tool_acknowledges ? 1u : 0u);
        if (c.trace_line != nullptr) {
            EXPECT_TRUE(has_line(trace, c.trace_line)) << printable_trace;
        }
    }
}

// Whatever a device sends, the answer is judged with one of the codes and
// nothing is read outside what was received.
TEST(LightLink, ArbitraryAnswersEndWithAKnownCode) {
    // A fixed seed: mt19937 yields the same numbers on every platform, so a failing answer comes
    // back in the next run.
    std::mt19937 rng(20240515);
    // Weighted to the characters with a meaning in a frame; plain random bytes would seldom hold a
    // '#' or a digit in place.
    const std::string alphabet = "#}{$;ab0123456789BC\x01\xff ";
    std::vector<std::string> answers;
    for (int i = 0; i < 150; ++i) {
        // 0 to 23 characters, then a '}' at the end, so a frame ends in each answer and code 14
        // for a time-out is not among the known ones.
        std::string a(rng() % 24, ' ');
        for (auto& ch : a) ch = alphabet[rng() % alphabet.size()];
        answers.push_back(a + "}");
    }
    size_t next = 0;
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('}');
        // One answer per connection, in order, as the exchanges below run one after the other;
        // next keeps step with i.
        c.write(answers[next++ % answers.size()]);
        c.read_for(1000);
    });
    TcpTransport transport;
    aim(transport, peer.port());
    for (size_t i = 0; i < answers.size(); ++i) {
        // Sent to all stations, so the link takes the first bytes as the answer and expects no
        // acknowledgement.
        const auto r = exchange_with(transport, request('z', "AC"), 2000);
        SCOPED_TRACE(hex_text(answers[i], ' '));
        const int32_t known[] = {1, 100, 101, 102, 103};
        EXPECT_NE(std::find(std::begin(known), std::end(known), r.error_code), std::end(known)) << r.error_code;
        if (r.ok) {
            EXPECT_EQ(r.id.size(), 2u);
        }
    }
}

TEST(LightLink, FailedChecksumKeepsTheAcknowledgementsAddresses) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('}');
        c.write(sensor_ack('a', 'q'));
        // The real sum of BC0# is 66 + 67 + 48 + 35 = 216, so a 1 gives code 103.
        c.write(sensor_frame_with_sum('a', 'q', "BC0#", "1"));
        c.read_for(1000);
    });
    TcpTransport transport;
    aim(transport, peer.port());
    const auto r = exchange_with(transport, request('q', "AC"), 3000);
    EXPECT_EQ(r.error_code, 103);
    // The refused answer gives no addresses, identifier or content. These two were set from the
    // acknowledgement, and the identifier stays at its placeholder.
    EXPECT_EQ(r.destination_address, 'a');
    EXPECT_EQ(r.sender_address, 'q');
    EXPECT_EQ(r.id, "??");
}

// A sensor that hangs up brings no more bytes: the reception ends at once
// with the time-out code instead of waiting out the time.
TEST(LightLink, SensorHangingUpEndsReceptionAtOnce) {
    struct Case {
        const char* name;
        char destination;
        bool ack_first;
        int32_t code;
        const char* line;
    };
    // 12 while the acknowledgement is awaited, 14 once the answer is. A broadcast skips the first
    // stage, so a hang-up is 14 straight away.
    const Case cases[] = {
        {"before the acknowledgement", 'b', false, 12, "Empfang Bestätigung Fehler timeout"},
        {"after the acknowledgement", 'b', true, 14, "Empfang Inhalt Fehler timeout"},
        {"broadcast without answer", 'z', false, 14, "Empfang Inhalt Fehler timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer([&](PeerConnection& conn) {
            conn.read_until('}');
            // The start of the answer arrives in one write with the acknowledgement. The link has
            // to keep those bytes for the next reception; the trace line below shows them as 66,
            // 67, 48, 59.
            if (c.ack_first) conn.write(sensor_ack('a', 'b') + "BC0;");
            conn.close();
        });
        TcpTransport transport;
        aim(transport, peer.port());
        std::vector<std::string> trace;
        const auto start = Clock::now();
        const auto r = exchange_with(transport, request(c.destination, "AC"), 10000, &trace);
        EXPECT_LT(ms_since(start), 1000);
        EXPECT_EQ(r.error_code, c.code);
        EXPECT_TRUE(has_line(trace, c.line));
        if (c.ack_first) {
            EXPECT_TRUE(has_line(trace, "Bisher empfangenen Bytes: <66><67><48><59>"));
        }
    }
}

// Each reception, the acknowledgement's and the answer's, is over once the
// time-out has passed since it began: bytes that keep trickling in do not
// stretch it, and the answer gets its own time-out after the
// acknowledgement.
TEST(LightLinkTiming, EachReceptionEndsAfterTheTimeout) {
    constexpr int kTimeoutMs = 300;
    struct Case {
        const char* name;
        int ack_after_ms;  // -1: never
        bool trickle;      // a kept byte every 40 ms, never a "}"
        int32_t code;
        // Measured from the request: an acknowledgement after 200 ms leaves the full 300 ms for
        // the answer, 500 in total.
        long long mandated_ms;
    };
    const Case cases[] = {
        {"silent sensor", -1, false, 12, kTimeoutMs},
        {"acknowledgement trickling without end", -1, true, 12, kTimeoutMs},
        {"acknowledged, answer silent", 0, false, 14, kTimeoutMs},
        {"acknowledged late, answer silent", 200, false, 14, 200 + kTimeoutMs},
        {"acknowledged, answer trickling without end", 0, true, 14, kTimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer([&](PeerConnection& conn) {
            conn.read_until('}');
            if (c.ack_after_ms >= 0) {
                conn.pause(c.ack_after_ms);
                conn.write(sensor_ack('a', 'b'));
            }
            // At most 50 bytes at 40 ms apart, two seconds: far beyond the time-out, and far below
            // the 1024 characters that would end the frame as over-long. The wait doubles as the
            // check for the tool hanging up.
            for (int i = 0; c.trickle && i < 50 && !conn.wait_closed(40); ++i) conn.write("x");
            conn.wait_closed();
        });
        TcpTransport transport;
        aim(transport, peer.port());
        const auto start = Clock::now();
        const auto r = exchange_with(transport, request('b', "AC"), kTimeoutMs);
        const auto elapsed = ms_since(start);
        EXPECT_EQ(r.error_code, c.code);
        EXPECT_TRUE(testing::took(elapsed, c.mandated_ms)) << "a reception no longer stretches to twice the time-out";
        // The script has to come to its end too: the tool's hanging up is what releases
        // wait_closed.
        ASSERT_TRUE(peer.wait_finished());
    }
}

// A stop from another thread ends the wait for a silent sensor's
// acknowledgement at once, as Cancelled rather than as a result code, and
// leaves no connection behind.
TEST(LightLinkTiming, CancellationEndsTheWaitForTheAcknowledgement) {
    // Used between two helper threads: the peer sets it when the request is in, the stopper waits
    // for it, so the stop cannot come before the link has sent.
    testing::ScriptDone request_in;
    testing::ScriptDone peer_done;
    std::atomic<bool> tool_hung_up{false};
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('}');
        request_in.set();
        tool_hung_up = c.wait_closed(5000);  // never acknowledges
        peer_done.set();
    });
    TcpTransport transport;
    aim(transport, peer.port());
    Cancellation cancellation;
    // Opened on the thread that runs the exchange and before it starts; the request to stop comes
    // from the other thread.
    const CancelScope scope(&cancellation);

    // A plain variable: the stopper writes it, and join comes before it is read.
    Clock::time_point requested_at;
    std::thread stopper([&] {
        request_in.wait();
        // lets the link get into its wait; it ends the same way wherever it is
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        requested_at = Clock::now();
        cancellation.request();
    });
    bool cancelled = false;
    Clock::time_point ended;
    try {
        exchange_with(transport, request('b', "AC"), 10000);
    } catch (const Cancelled&) {
        cancelled = true;
    }
    ended = Clock::now();
    stopper.join();

    EXPECT_TRUE(cancelled);
    EXPECT_LT(ended - requested_at, std::chrono::milliseconds(100));
    ASSERT_TRUE(peer_done.wait());
    // Read after peer_done, since the peer stores it when its wait is over.
    EXPECT_TRUE(tool_hung_up);
    EXPECT_FALSE(transport.is_open());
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
    TcpTransport transport;
    aim(transport, peer.port());
    std::vector<TrafficEvent> events;
    transport.set_traffic_observer([&events](const TrafficEvent& e) { events.push_back(e); });
    const auto r = exchange_with(transport, request('b', "AC"), 3000);
    ASSERT_EQ(r.error_code, 1);

    // First event of the kind that holds the bytes; with empty data the kind alone decides, as for
    // the disconnect.
    auto find = [&events](TrafficEvent::Kind kind, const std::string& data) {
        return std::find_if(events.begin(), events.end(), [&](const TrafficEvent& e) {
            return e.kind == kind && (data.empty() || e.data.find(data) != std::string::npos);
        });
    };
    // The acknowledgement before it is a Receive as well, so the answer is told apart by its
    // content.
    const auto answer_in = find(TrafficEvent::Kind::Receive, "BC0#");
    const auto ack_out = find(TrafficEvent::Kind::Write, light_ack_frame('b', 'a'));
    const auto closed = find(TrafficEvent::Kind::Disconnect, "");
    ASSERT_NE(answer_in, events.end());
    ASSERT_NE(ack_out, events.end());
    ASSERT_NE(closed, events.end());
    // The search accepts a match inside a longer write; here the acknowledgement has to be a write
    // of its own.
    EXPECT_EQ(ack_out->data, light_ack_frame('b', 'a'));
    // The lower bounds say that the tool neither acknowledges nor hangs up at once; the upper one,
    // that the pauses stay short against the time-out of 3000 ms.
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
    TcpTransport transport;
    aim(transport, peer.port());
    std::vector<std::string> trace;
    const auto r = exchange_with(transport, request('b', "AC"), 3000, &trace);
    ASSERT_EQ(r.error_code, 1);
    ASSERT_GE(trace.size(), 3u);
    // With position 0, rfind tests the start of the line. Behind START and a blank, 6 characters,
    // stand 19 of time stamp; their value changes, so a fixed text replaces the line before the
    // comparison.
    EXPECT_TRUE(trace[2].rfind("START ", 0) == 0 && trace[2].size() == 6 + 19) << trace[2];
    trace[2] = "START <time>";
    // The order shows the rule of the link: acknowledge, hang up, then evaluate. The checksum sent
    // is 65 + 67 + 35 = 167. The sent string keeps its NUL, hence the length of 32, 20 of label
    // and 12 of frame; received text is shown without it.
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
        std::vector<std::string> tail;
    };
    // An acknowledgement cut short gives no second send; that is kept for a negative one. The
    // checksum text -1 fails after the tool's acknowledgement has gone out, so its trace runs on
    // to the evaluation.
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
            if (c.destination == 'z') {
                conn.read_for(1000);  // until the tool hangs up
            } else {
                // Here the sensor has to hang up by itself: with the acknowledgement cut short the
                // tool would otherwise wait out its 3000 ms.
                conn.read_for(30);  // the tool's acknowledgement, if any
            }
            conn.close();
            done.set();
        });
        TcpTransport transport;
        aim(transport, c.refuse ? testing::refused_port() : peer.port());
        std::vector<std::string> trace;
        exchange_with(transport, request(c.destination, "AC"), 3000, &trace);
        // With the refused port the script does not run, so done would not be set.
        if (!c.refuse) {
            ASSERT_TRUE(done.wait());
        }
        peer.stop();
        const auto first = std::find(trace.begin(), trace.end(), c.tail.front());
        ASSERT_NE(first, trace.end()) << testing::joined(trace);
        const std::vector<std::string> got(first, std::min(trace.end(), first + static_cast<long>(c.tail.size())));
        EXPECT_EQ(got, c.tail) << testing::joined(trace);
        EXPECT_EQ(trace.end() - (first + static_cast<long>(c.tail.size())), 2)
            << "then the minus line and an empty line";
    }
}

TEST(LightLink, TwoNegativeAcknowledgementsShowTheSecondPassInTheTrace) {
    FakePeer peer([](PeerConnection& c) {
        // The second negative acknowledgement answers the repeated request; after it the script
        // just waits for the tool to hang up.
        for (int i = 0; i < 2; ++i) {
            c.read_until('}');
            c.write(sensor_ack('a', 'b', "??{$}"));
        }
        c.read_for(1000);
    });
    TcpTransport transport;
    aim(transport, peer.port());
    std::vector<std::string> trace;
    exchange_with(transport, request('b', "AC"), 3000, &trace);
    const auto pass2 = std::find(trace.begin(), trace.end(), "Daten Senden durchlauf: 2");
    ASSERT_NE(pass2, trace.end());
    ASSERT_NE(pass2 + 1, trace.end());
    // The line for pass 2 is followed at once by the failure, without a send between them: the
    // frame went out twice before it.
    EXPECT_EQ(*(pass2 + 1), "Senden FEHLER: Nachricht wird von Sensor nicht verstanden");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Senden OK"), 2);
}

}  // namespace
}  // namespace st
