// The converter's page request: the response cutter and decoder on bytes
// alone, then the whole exchange on the TCP transport against scripted web
// servers on loopback (framings, the caps, the waits and cancellation).
#include "converter/http_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/cancel.h"
#include "common/tcp_transport.h"
#include "converter/converter_check.h"
#include "device_page.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::ms_since;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;
using State = FrameCut::State;
using device_page::http_response;

// 44 bytes long, 2c in hexadecimal, so the rows below that announce a length of 44 mean exactly
// this page. It holds no NUL, CR or LF; tests that need those bytes put all_byte_values() in front
// of it.
const std::string kPage = "<html>FL COMSERVER BASIC  232/422/485</html>";

// The 256 bytes include NUL, LF and CR, so a body built from them shows up a cutter or decoder
// that treats the data as a C string or searches it for line ends. Followed by kPage it makes the
// 300-byte body used below.
std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// The format has to take exactly one size_t, hence the z in %zx and %zX. 24 characters hold the 16
// digits of a 64-bit size and the closing NUL. For example, 44 gives "2c".
std::string hex_size(size_t size, const char* format = "%zx") {
    char text[24];
    std::snprintf(text, sizeof text, format, size);
    return text;
}

// The page in two chunks, with a chunk extension, an upper-case size with
// leading zeros and a trailer field.
std::string chunked_response(const std::string& body) {
    // The body needs at least 10 bytes, or this subtraction wraps round. The last 10 bytes always
    // form the second chunk, which is why its size can stand as the literal 00A. A body of 300
    // bytes gives a first chunk of 290, written 122.
    const size_t first = body.size() - 10;
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex_size(first, "%zX") + ";name=value\r\n" +
           body.substr(0, first) + "\r\n00A ; x\r\n" + body.substr(first) + "\r\n0\r\nX-Checksum: 1\r\n\r\n";
}

::testing::AssertionResult waits(const FrameCut& cut) {
    // Incomplete alone is not enough: a body that runs until the close is Incomplete too, but with
    // complete_at_close set, and then a hang-up would end it properly. This helper accepts just
    // the case where more bytes are needed and a close would be a failure.
    if (cut.state == State::Incomplete && !cut.complete_at_close) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state " << static_cast<int>(cut.state) << ", complete at close "
                                         << cut.complete_at_close << ", reason " << cut.detail;
}

// Three things are checked on each row: no shorter prefix counts as a response, the whole frame
// has exactly its own length, and bytes added behind it leave that length unchanged. The decoder
// then has to give back the status and the unframed body.
TEST(HttpFrame, EveryFramingEndsWhereTheResponseEnds) {
    const std::string body = all_byte_values() + kPage;
    struct Row {
        const char* name;
        std::string frame;
        int status;
        std::string body;
    };
    // The body column is what the decoder should return, not what the head announces: the 404 row
    // names 44 bytes and still has an empty body, because its frame ends with the blank line.
    const Row rows[] = {
        {"content length", http_response("200 OK", body), 200, body},
        {"chunked with extensions, upper-case sizes and trailers", chunked_response(body), 200, body},
        {"after an interim response", "HTTP/1.1 100 Continue\r\n\r\n" + http_response("200 OK", body), 200, body},
        {"lines ended by LF alone", "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body,
         200, body},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        // an error or a redirection ends with its head: its page is not wanted
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 44\r\n\r\n", 404, ""},
        {"moved permanently", "HTTP/1.1 301 Moved Permanently\r\nLocation: /other.htm\r\n\r\n", 301, ""},
        {"server error", "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n", 500, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The ASSERT on the state stops the test here, since the length and the prefixes mean
        // nothing for a frame that was not accepted.
        const FrameCut whole = cut_http_response(r.frame);
        ASSERT_EQ(whole.state, State::Complete) << whole.detail;
        EXPECT_EQ(whole.length, r.frame.size());
        // Tries the cut after each byte, as a slow link might deliver it. In the interim row the
        // first 25 bytes are a finished "100 Continue" head, and even there the cutter has to go
        // on waiting for the real response.
        for (size_t n = 0; n < r.frame.size(); ++n) {
            ASSERT_TRUE(waits(cut_http_response(std::string_view(r.frame).substr(0, n)))) << n << " bytes";
        }
        // what comes behind the response is not part of it
        for (const std::string& behind : {std::string("HTTP/1.1 200 OK\r\n"), kPage, std::string("\0\r\n", 3)}) {
            // The third tail is built with an explicit length of 3 because it starts with a NUL,
            // at which a plain literal would end. A tail that looks like another status line must
            // not be joined to the first response either.
            const FrameCut longer = cut_http_response(r.frame + behind);
            EXPECT_EQ(longer.state, State::Complete);
            EXPECT_EQ(longer.length, r.frame.size()) << behind;
        }
        const HttpResponse decoded = decode_http_response(r.frame);
        EXPECT_EQ(decoded.status, r.status);
        EXPECT_EQ(decoded.body, r.body);
    }
}

// With neither a length nor chunks, the cutter cannot tell the end from the bytes. The state
// therefore stays Incomplete, and complete_at_close tells the caller that a close now finishes the
// response.
TEST(HttpFrame, BodyWithoutLengthEndsAtTheServersClose) {
    const std::string head = "HTTP/1.0 200 OK\r\nServer: until close\r\n\r\n";
    // While the blank line is still missing, complete_at_close has to be false; it turns true with
    // the last byte of the head, even if no body byte has come, as the empty body in the next loop
    // shows.
    for (size_t n = 0; n < head.size(); ++n) {
        ASSERT_TRUE(waits(cut_http_response(head.substr(0, n)))) << n << " bytes";
    }
    for (const std::string& body : {std::string(), kPage, all_byte_values()}) {
        const FrameCut cut = cut_http_response(head + body);
        EXPECT_EQ(cut.state, State::Incomplete);
        EXPECT_TRUE(cut.complete_at_close);
        const HttpResponse decoded = decode_http_response(head + body);
        EXPECT_EQ(decoded.status, 200);
        EXPECT_EQ(decoded.body, body);
    }
    // a head that ends early is no response, whenever the server closes
    EXPECT_EQ(decode_http_response("HTTP/1.0 200 OK\r\nServer: until").status, 0);
}

// Invalid is a final verdict: more bytes could not turn these into a response, so the exchange can
// stop at once and need not wait for a time-out. This differs from the cut-off responses of the
// next test, which stay Incomplete.
TEST(HttpFrame, WhatCannotBecomeAResponseIsInvalid) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A valid first chunk, 2c and the 44 bytes of the page, put before several of the faults
    // below. It makes sure that later size lines are checked as strictly as the first.
    const std::string good_chunk = hex_size(kPage.size()) + "\r\n" + kPage + "\r\n";
    const std::string content_length = "HTTP/1.1 200 OK\r\nContent-Length: ";
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The chunk rows pin down the size line: hexadecimal digits, then CR LF or an extension. "5 "
    // with a blank is refused, though "00A ; x" passes in chunked_response, where the blank leads
    // to an extension. With size 3 and "hello", the cutter finds "lo" where CR LF must stand.
    const Row rows[] = {
        {"not a web server", "SSH-2.0-OpenSSH_9.0\r\n"},
        {"a mail server", "220 mail.example ESMTP ready"},
        {"status without reason blank", "HTTP/1.1 200OK\r\n\r\n"},
        {"status code of two digits", "HTTP/1.1 20 OK\r\n\r\n"},
        {"status code from 0", "HTTP/1.1 099 OK\r\n\r\n"},
        {"HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n"},
        {"header line without a colon", "HTTP/1.1 200 OK\r\nContent-Type text/html\r\n\r\n"},
        {"header name with a blank", "HTTP/1.1 200 OK\r\nContent Length: 4\r\n\r\n"},
        {"folded first header line", "HTTP/1.1 200 OK\r\n folded: x\r\n\r\n"},
        {"folded length", content_length + "4\r\n 5\r\n\r\n"},
        {"length that is not a number", content_length + "4x\r\n\r\n"},
        {"two different lengths", content_length + "44\r\nContent-Length: 4\r\n\r\n"},
        {"compressed transfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
        {"empty transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\n\r\n"},
        {"size line that is not hexadecimal", head + good_chunk + "zz-not-hex\r\n\r\n"},
        {"size followed by other characters", head + good_chunk + "5x\r\nhello\r\n0\r\n\r\n"},
        {"size followed by a blank", head + "5 \r\nhello\r\n0\r\n\r\n"},
        {"size written as 0x", head + "0x5\r\nhello\r\n0\r\n\r\n"},
        {"negative size", head + good_chunk + "-5\r\nhello\r\n0\r\n\r\n"},
        {"empty size line", head + good_chunk + "\r\n0\r\n\r\n"},
        {"size line ended by LF alone", head + "5\nhello\r\n0\r\n\r\n"},
        {"data longer than its size", head + "3\r\nhello\r\n0\r\n\r\n"},
        {"data not followed by CR LF", head + "5\r\nhelloXX0\r\n\r\n"},
        {"trailer line without a colon", head + good_chunk + "0\r\nnot a field\r\n\r\n"},
    };
    for (const auto& r : rows) {
        const FrameCut cut = cut_http_response(r.bytes);
        EXPECT_EQ(cut.state, State::Invalid) << r.name;
        // An Invalid cut has to carry a fault code and a text, and the decoder answers the same
        // bytes with status 0, its sign for no response.
        EXPECT_NE(cut.code, FaultCode::None) << r.name;
        EXPECT_FALSE(cut.detail.empty()) << r.name;
        EXPECT_EQ(decode_http_response(r.bytes).status, 0) << r.name;
    }
}

TEST(HttpFrame, ResponseCutShortIsWaitedFor) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Used below to stop between chunks. After the complete page the response is still open, and
    // even "0\r\n" does not end it, since the blank line after the trailers is missing. The row
    // "a\r\nhello" has 5 of its 10 bytes.
    const std::string good_chunk = hex_size(kPage.size()) + "\r\n" + kPage + "\r\n";
    // the server's close after these is a hang-up, not a page
    for (const std::string& bytes : {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Le"),
                                     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kPage, head + "a\r\nhello",
                                     head + good_chunk, head + good_chunk + "0\r\n"}) {
        EXPECT_TRUE(waits(cut_http_response(bytes))) << bytes;
        EXPECT_EQ(decode_http_response(bytes).status, 0) << bytes;
    }
}

TEST(HttpFrame, HeadAndBodyAreCapped) {
    // status line and header fields of exactly the cap are a head; one byte more is not
    for (const size_t size : {kHttpMaxHeadBytes, kHttpMaxHeadBytes + 1}) {
        const std::string status = "HTTP/1.1 200 OK\r\n";
        const std::string end = "Content-Length: 2\r\n\r\n";
        // The 12 is the rest of this line: 10 characters of "X-Filler: " and 2 of CR LF. With 17
        // bytes of status line and 21 of the end, size minus 50 characters remain for the filler.
        const std::string filler = "X-Filler: " + std::string(size - status.size() - end.size() - 12, 'f') + "\r\n";
        const std::string head = status + filler + end;
        ASSERT_EQ(head.size(), size);
        EXPECT_EQ(cut_http_response(head + "ok").state, size <= kHttpMaxHeadBytes ? State::Complete : State::Invalid)
            << size;
    }
    // a head that never ends is given up as soon as it passes the cap
    std::string lines;
    while (lines.size() <= kHttpMaxHeadBytes) lines += "X-Flood: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n";
    // As long as the cap by itself, so whatever stands in front of it takes the head over the
    // limit without a line end. The cutter must count bytes even while it is still looking for the
    // end of a line.
    const std::string flood(kHttpMaxHeadBytes, 'y');
    for (const std::string& endless :
         {"HTTP/1.1 200 OK\r\n" + lines, "HTTP/1.1 200 OK\r\nX-Flood: " + flood, "HTTP/1.1 200 " + flood}) {
        EXPECT_EQ(cut_http_response(endless).state, State::Invalid) << endless.substr(0, 40);
    }

    // a body of exactly the cap is one; a byte more is refused as soon as it shows
    const std::string at_cap(kHttpMaxBodyBytes, 'x');
    // At the cap, the length of the decoded body counts, not that of the frame: in the chunked
    // form, size lines and trailers make the frame longer than the cap, and it still has to be
    // accepted.
    EXPECT_EQ(decode_http_response(http_response("200 OK", at_cap)).body.size(), kHttpMaxBodyBytes);
    EXPECT_EQ(decode_http_response(chunked_response(at_cap)).body.size(), kHttpMaxBodyBytes);
    const std::string until_close = "HTTP/1.0 200 OK\r\n\r\n";
    EXPECT_TRUE(cut_http_response(until_close + at_cap).complete_at_close);
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The first two rows are refused on the announced number alone, before a body byte arrives.
    // Hexadecimal 100001 is 1,048,577. In the row of two chunks the first stays 9 bytes under the
    // cap and the second adds 10, so the sum has to be checked. The endless size line is all
    // zeros: its value stays 0 and just its length can be refused.
    const Row over[] = {
        {"announced length",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHttpMaxBodyBytes + 1) + "\r\n\r\n"},
        {"length of many digits", "HTTP/1.1 200 OK\r\nContent-Length: 000123456789\r\n\r\n"},
        {"body until the close", until_close + at_cap + "x"},
        {"chunk larger than the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n"},
        {"chunks together larger than the cap", chunked_response(at_cap + "x")},
        {"size line without end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(kHttpMaxHeadBytes + 1, '0')},
    };
    for (const auto& r : over) EXPECT_EQ(cut_http_response(r.bytes).state, State::Invalid) << r.name;
}

TEST(HttpFrame, RequestNamesThePageAndTheClient) {
    // Starts with the CR LF that ends the Host line, so each expectation can put a port, or none,
    // directly before it.
    const std::string tail =
        "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(http_get_request("192.168.1.10", 80, "/deviceinfo.htm"),
              "GET /deviceinfo.htm HTTP/1.1\r\nHost: 192.168.1.10" + tail);
    // only another than the standard port is named
    EXPECT_EQ(http_get_request("127.0.0.1", 8080, "/deviceinfo.htm"),
              "GET /deviceinfo.htm HTTP/1.1\r\nHost: 127.0.0.1:8080" + tail);
}

// The page request on the TCP transport, as the converter check makes it,
// with every wait of `wait_ms` (the overall limit stays).
struct PageFetch {
    // The default of timing is set before this body runs, so the three waits replace those of
    // kConverterPageTiming and the rest of it is kept. Tests choose wait_ms far from the limits
    // they measure, to tell a time-out from another ending.
    explicit PageFetch(uint16_t port, int wait_ms = 1000) {
        transport.set_target({"127.0.0.1", port});
        timing.connect_ms = timing.first_byte_ms = timing.between_bytes_ms = wait_ms;
    }
    Reception get() {
        // The port for the Host field is taken from the transport, so the request and the
        // connection cannot name different ports. cut_http_response is handed over as the function
        // that tells exchange() where the response ends.
        return exchange(transport, http_get_request("127.0.0.1", transport.target().port, kConverterPagePath),
                        cut_http_response, timing);
    }
    // Open to the tests, which read opens() and is_open() after get() to see how many connections
    // were made and whether one is left.
    TcpTransport transport;
    Timing timing = kConverterPageTiming;
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(HttpExchange, PageComesOverTheLinkHoweverItIsFramed) {
    const std::string body = all_byte_values() + kPage;
    struct Row {
        const char* name;
        std::function<void(PeerConnection&)> answer;
    };
    const Row rows[] = {
        {"content length", [&](PeerConnection& p) { p.write(http_response("200 OK", body)); }},
        {"chunked, in pieces",
         [&](PeerConnection& p) {
             const std::string response = chunked_response(body);
             // The first 47 bytes are the head, so a cut at 60 falls inside the first size line,
             // after "122;name=valu". The rest follows 20 ms later, and the cutter has to resume
             // in the middle of that line.
             p.write(response.substr(0, 60));
             sleep_ms(20);
             p.write(response.substr(60));
         }},
        {"until close",
         [&](PeerConnection& p) {
             p.write("HTTP/1.0 200 OK\r\n\r\n" + body);
             // Here the close is the end of the body. The other two servers leave the connection
             // open, so their responses have to be ended by their framing.
             p.close();
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The lock and the string are declared before the peer, whose handler refers to them, so
        // they are destroyed after it.
        std::mutex m;
        std::string request;
        FakePeer peer([&](PeerConnection& p) {
            const std::string head = p.read_until(std::string_view("\r\n\r\n"));
            {
                const std::lock_guard lock(m);
                request = head;
            }
            r.answer(p);
            // The server does not hang up first; it waits for the tool to close. A reception that
            // relied on the server's close would run into its time-out with the first two rows.
            p.wait_closed();
        });
        PageFetch f(peer.port());
        const Reception got = f.get();
        ASSERT_TRUE(got.ok()) << link_status_text(got.fault.status) << " " << got.fault.detail;
        const HttpResponse response = decode_http_response(got.frame);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, body);
        // One page takes one connection, even when the response comes in pieces.
        EXPECT_EQ(f.transport.opens(), 1);
        // The request is read without the lock on the next line, so the peer has to be stopped
        // first.
        peer.stop();
        EXPECT_EQ(request, http_get_request("127.0.0.1", peer.port(), kConverterPagePath));
    }
}

// A web server's answer to the page request, and what the exchange comes to.
struct ServerRow {
    const char* name;
    std::function<void(PeerConnection&)> answer;
    // What the fault status of the reception must be; LinkStatus::Ok marks the rows where the page
    // has to arrive.
    LinkStatus status;
};

TEST(HttpExchange, FailuresAreTheReceptionsStatus) {
    const ServerRow rows[] = {
        {"closes at once", [](PeerConnection& p) { p.close(); }, LinkStatus::HungUp},
        {"closes inside the body",
         [](PeerConnection& p) {
             // Announces 100 bytes and sends the 44 of the page. The same close that ends a body
             // without a length is a hang-up here.
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kPage);
             p.close();
         },
         LinkStatus::HungUp},
        {"not a web server", [](PeerConnection& p) { p.write("SSH-2.0-OpenSSH_9.0\r\n"); }, LinkStatus::Invalid},
    };
    for (const auto& r : rows) {
        FakePeer peer([&](PeerConnection& p) {
            // The request is read to its end before the answer. Closing a TCP socket with unread
            // data can send a reset in place of an orderly close, and the tool might then see
            // another failure.
            p.read_until(std::string_view("\r\n\r\n"));
            r.answer(p);
            p.wait_closed();
        });
        PageFetch f(peer.port());
        EXPECT_EQ(f.get().fault.status, r.status) << r.name;
    }
    // No peer stands behind this port, so the failure comes from the connection attempt and not
    // from the cutter.
    PageFetch refused(testing::refused_port());
    EXPECT_EQ(refused.get().fault.status, LinkStatus::Refused);
}

TEST(HttpExchangeTiming, FloodIsGivenUpAtTheCaps) {
    // after its start, the server sends the same 64 KiB block 1600 times
    const auto block_of = [](std::string_view piece) {
        // Whole pieces are appended until 64 KiB are reached, so the header-line block ends with a
        // line end and its repetitions remain well-formed lines. Just the cap can then end the
        // head.
        std::string block;
        while (block.size() < 64 * 1024) block += piece;
        return block;
    };
    const std::pair<std::string, std::string> floods[] = {
        {"HTTP/1.1 200 OK\r\n", block_of("X-Flood: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n")},  // header lines
        {"HTTP/1.1 200 OK\r\nX-Flood: ", block_of("y")},                                     // one header line
        {"HTTP/1.1 200 ", block_of("y")},                                                    // the status line
        {"HTTP/1.0 200 OK\r\n\r\n", block_of("y")},                                          // a body until close
    };
    for (const auto& [head, flood] : floods) {
        SCOPED_TRACE(head);
        // Carries the server's finding from the peer's thread to the test. It can be set once, so
        // each row has its own, and a second connection to the same peer would be an error.
        std::promise<bool> hung_up;
        FakePeer peer([&](PeerConnection& p) {
            p.read_until(std::string_view("\r\n\r\n"));
            p.write(head);
            // 100 MB, unless the tool hangs up (then every write fails at once)
            for (int i = 0; i < 1600; ++i) p.write(flood);
            // Reached after the last write, so the result tells whether the tool had closed the
            // connection, or does so within the wait of 500.
            hung_up.set_value(p.wait_closed(500));
        });
        PageFetch f(peer.port(), 3000);
        const auto start = Clock::now();
        EXPECT_EQ(f.get().fault.status, LinkStatus::Invalid);
        // Far below the 3000 ms of the waits, so a pass means that the cap ended the reception and
        // not a time-out.
        EXPECT_LT(ms_since(start), 1000);
        auto result = hung_up.get_future();
        // Bounded, because a handler that never finishes would otherwise block get() and hang the
        // test run instead of failing this row.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(result.get()) << "the tool did not hang up";
    }
}

// The time-out applies to the gap between bytes, not to the whole transfer. Silent stands for no
// byte at all, TimedOut for a stall after some bytes had come.
TEST(HttpExchangeTiming, GivesUpAfterTheTimeOutWithoutProgress) {
    const ServerRow rows[] = {
        {"accepts, never answers", [](PeerConnection& p) { p.wait_closed(2000); }, LinkStatus::Silent},
        {"stalls inside the body",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789");
             p.wait_closed(2000);
         },
         LinkStatus::TimedOut},
        {"stalls inside the header",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\n");
             sleep_ms(120);
             p.write("Content-Type: text/html\r\n");
             p.wait_closed(2000);
         },
         LinkStatus::TimedOut},
        // slow, but never silent for as long as the time-out
        {"dribbles",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
             // Five gaps of 120 ms make 600 ms, twice the time-out of 300, while no single gap
             // reaches it. A limit that was not restarted by new bytes would end this row early.
             for (int i = 0; i < 5; ++i) {
                 sleep_ms(120);
                 p.write("z");
             }
         },
         LinkStatus::Ok},
        // every header byte is progress as well
        {"header lines dribble",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\n");
             // The same 5 times 120 ms spent inside the head, where the cutter keeps answering
             // Incomplete. The last piece is the blank line, and the body follows without a pause.
             for (const char* line : {"Server: slow\r\n", "Content-Type: text/html\r\n", "Content-Length: 5\r\n",
                                      "Connection: close\r\n", "\r\n"}) {
                 sleep_ms(120);
                 p.write(line);
             }
             p.write("zzzzz");
         },
         LinkStatus::Ok},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakePeer peer([&](PeerConnection& p) {
            p.read_until(std::string_view("\r\n\r\n"));
            r.answer(p);
            // Keeps the connection open after the dribbling rows, so they have to end by their
            // Content-Length and not by a close.
            p.wait_closed(2000);
        });
        PageFetch f(peer.port(), 300);
        const auto start = Clock::now();
        const Reception got = f.get();
        EXPECT_EQ(got.fault.status, r.status) << link_status_text(got.fault.status);
        if (r.status == LinkStatus::Ok) {
            EXPECT_EQ(decode_http_response(got.frame).body, "zzzzz");
            // The pauses add up to 600 ms; 500 leaves some margin and is still beyond the 300 ms
            // time-out, which proves that the transfer outlived it.
            EXPECT_GE(ms_since(start), 500);
        } else {
            EXPECT_TRUE(testing::took(ms_since(start), 300));
        }
    }
}

TEST(HttpExchangeTiming, CancelEndsTheTransferAtOnce) {
    using Ms = std::chrono::milliseconds;
    // Each entry leaves the exchange waiting in another place: before the first byte, inside the
    // head, inside a body of known length (18 of 100 bytes) and inside a body that lasts until the
    // close.
    const std::string sent_before_cancel[] = {
        "",  // waiting for the status line
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>FL COMSERVER",
        "HTTP/1.0 200 OK\r\n\r\n<html>FL COMSERVER",
    };
    for (const auto& sent : sent_before_cancel) {
        SCOPED_TRACE(sent);
        Cancellation cancel;
        // get() is given no cancellation object, so the request reaches the exchange through this
        // scope, which has to be in place on the calling thread before the call.
        const CancelScope scope(&cancel);
        Clock::time_point requested_at;
        FakePeer peer([&](PeerConnection& p) {
            p.read_until(std::string_view("\r\n\r\n"));
            p.write(sent);
            sleep_ms(50);  // the tool is back in its wait
            // Taken before the request, so the measured time includes the request itself.
            requested_at = Clock::now();
            cancel.request();
            p.wait_closed(5000);
        });
        // With waits of 5000 ms, a time-out cannot be mistaken for the cancellation.
        PageFetch f(peer.port(), 5000);
        Clock::time_point ended_at;
        EXPECT_THROW(
            {
                try {
                    f.get();
                } catch (const Cancelled&) {
                    // The time is noted inside the catch, before the peer is stopped, so that
                    // stopping it does not count. The exception is thrown on for EXPECT_THROW to
                    // see.
                    ended_at = Clock::now();
                    throw;
                }
            },
            Cancelled);
        // requested_at is a plain variable written by the peer's handler, so the peer is stopped
        // before the test reads it.
        peer.stop();
        // A cancelled exchange must not leave a half-read response behind: the transport has to be
        // closed by the time Cancelled arrives.
        EXPECT_FALSE(f.transport.is_open());
        EXPECT_LT(std::chrono::duration_cast<Ms>(ended_at - requested_at).count(), testing::kStopWithinMs);
    }

    // while the connection is being set up
    {
        testing::HangingPort hanging;
        Cancellation cancel;
        const CancelScope scope(&cancel);
        // Written by the canceller thread, hence atomic. It holds the clock's tick count, an
        // integer, from which the time point is rebuilt below.
        std::atomic<Clock::rep> requested_at{0};
        std::thread canceller([&] {
            sleep_ms(200);
            requested_at = Clock::now().time_since_epoch().count();
            cancel.request();
        });
        PageFetch f(hanging.port(), 5000);
        const auto start = Clock::now();
        EXPECT_THROW(f.get(), Cancelled);
        const auto ended_at = Clock::now();
        // Nothing before this line may leave the block: destroying a thread that was not joined
        // ends the whole program. That is why the check above is an EXPECT and not an ASSERT.
        canceller.join();
        // 150 and not 200, because start is taken after the canceller has begun its sleep, so the
        // measured time can be somewhat shorter.
        EXPECT_GE(ms_since(start), 150) << "ended before the cancel request";
        EXPECT_LT(
            std::chrono::duration_cast<Ms>(ended_at - Clock::time_point(Clock::duration(requested_at.load()))).count(),
            testing::kStopWithinMs);
    }

    // a test cancelled before the request makes no connection
    {
        FakePeer peer([](PeerConnection& p) { p.read_until(std::string_view("\r\n\r\n")); });
        Cancellation cancel;
        const CancelScope scope(&cancel);
        // Requested before get() is called, so the exchange has to look at the cancellation before
        // it connects, not just while it waits.
        cancel.request();
        PageFetch f(peer.port());
        EXPECT_THROW(f.get(), Cancelled);
        peer.stop();
        // Counted on both sides: the server saw no connection and the transport did not open one.
        // A connection opened and dropped at once would fail here.
        EXPECT_EQ(peer.connections(), 0);
        EXPECT_EQ(f.transport.opens(), 0);
    }
}

}  // namespace
}  // namespace st
