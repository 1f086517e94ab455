// The HTTP client of the converter check against scripted web servers on
// loopback: bodies, failures that raise, the size caps, the idle limit and
// cancellation.
#include "common/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "common/cancel.h"
#include "common/errors.h"
#include "device_page.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;
using device_page::http_response;

using testing::ms_since;

// The request head, up to the blank line.
std::string read_request(PeerConnection& p) {
    // Lines are added until the blank line that ends the head. An empty result from read_until
    // ends the loop as well, and what has arrived so far is returned.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string line = p.read_until('\n');
        if (line.empty()) break;
        head += line;
    }
    return head;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Fetch {
    std::string url;
    HttpClient http;
    // The address names no port, as in the converter check; port_override leads the connection to
    // the scripted peer instead. One value serves as the limit for connecting and for reading, so
    // a test sets its patience with a single number.
    explicit Fetch(uint16_t port, int timeout_ms = 1000) {
        url = "http://127.0.0.1/deviceinfo.htm";
        http.port_override = port;
        http.ConnectTimeout = timeout_ms;
        http.ReadTimeout = timeout_ms;
    }
    std::string get() { return http.Get(url); }
};

// Contains the zero byte, CR, LF and the values above 127, so a body that is cut at a zero, has
// its line ends changed or is converted to another encoding no longer compares equal.
std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// One body is sent in every framing the client accepts, and the bytes that come back must be the
// same each time, with no chunk sizes, trailers or interim response mixed in.
TEST(HttpClient, BodyComesBackAsSentHoweverItIsFramed) {
    const std::string body = all_byte_values() + "<html>FL COMSERVER BASIC  232/422/485</html>";
    struct Row {
        const char* name;
        std::function<void(PeerConnection&)> answer;
    };
    const Row rows[] = {
        {"content length", [&](PeerConnection& p) { p.write(http_response("200 OK", body)); }},
        {"chunked",
         [&](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
             char size[16];
             // The body is sent as two chunks: all but its last 10 bytes, then those 10, whose
             // size is written as a in hexadecimal.
             std::snprintf(size, sizeof size, "%zx\r\n", body.size() - 10);
             p.write(std::string(size) + body.substr(0, body.size() - 10) + "\r\n");
             // The pause makes it likely that the second chunk reaches the client in a separate
             // read.
             sleep_ms(20);
             p.write("a\r\n" + body.substr(body.size() - 10) + "\r\n0\r\n\r\n");
         }},
        {"chunked with extensions, upper-case sizes and trailers",
         [&](PeerConnection& p) {
             char size[16];
             std::snprintf(size, sizeof size, "%zX", body.size() - 10);
             // The sizes carry extensions after a semicolon, which have to be ignored. The second
             // one, 00A with a blank behind it, still means 10, and the trailer field after the
             // last chunk must not end up in the body.
             p.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + ";name=value\r\n" +
                     body.substr(0, body.size() - 10) + "\r\n00A ; x\r\n" + body.substr(body.size() - 10) +
                     "\r\n0\r\nX-Checksum: 1\r\n\r\n");
         }},
        {"until close", [&](PeerConnection& p) { p.write("HTTP/1.0 200 OK\r\n\r\n" + body); }},
        {"after an interim response",
         [&](PeerConnection& p) { p.write("HTTP/1.1 100 Continue\r\n\r\n" + http_response("200 OK", body)); }},
        {"lines ended by LF alone",
         [&](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body);
         }},
    };
    for (const auto& r : rows) {
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            r.answer(p);
        });
        Fetch f(peer.port());
        EXPECT_EQ(f.get(), body) << r.name;
    }
}

// The reader meets line ends, sizes and bodies cut anywhere by the network.
TEST(HttpClient, ResponseCutIntoAnyPiecesGivesTheSameBody) {
    // The page has 44 characters. The chunked response splits it at 26, written 1a, which leaves
    // 18 for the second chunk, written 0012.
    const std::string page = "<html>FL COMSERVER BASIC  232/422/485</html>";
    const std::string responses[] = {
        http_response("200 OK", page),
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n" +
            page.substr(0, 26) + "\r\n" + "0012\r\n" + page.substr(26) + "\r\n0\r\nX-Trailer: t\r\n\r\n",
        "HTTP/1.0 200 OK\nServer: lf only\n\n" + page,
    };
    for (const auto& response : responses) {
        // Pieces of one byte separate each CR from its LF and split every chunk size; 2 and 7 cut
        // at other places, and the full size delivers the response at once.
        for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, response.size()}) {
            SCOPED_TRACE(response.substr(0, 24) + ", pieces of " + std::to_string(piece));
            size_t at = 0;
            // The reader is driven without a socket. The callback appends the next piece to the
            // buffer and returns true, or returns false when the stream has ended. The third
            // response has neither a length nor chunks, so that false is what marks the end of its
            // body.
            const std::string body = read_http_response([&](std::string& in) {
                if (at == response.size()) return false;
                const size_t n = std::min(piece, response.size() - at);
                in.append(response, at, n);
                at += n;
                return true;
            });
            EXPECT_EQ(body, page);
        }
    }
}

TEST(HttpClient, RequestNamesThePageAndTheClient) {
    std::mutex m;
    std::string request;
    FakePeer peer([&](PeerConnection& p) {
        const std::string head = read_request(p);
        {
            // The head is stored on the peer's side, so the lock guards the write. The test reads
            // it only after stop().
            std::lock_guard lock(m);
            request = head;
        }
        p.write(http_response("200 OK", "ok"));
    });
    Fetch f(peer.port());
    EXPECT_EQ(f.get(), "ok");
    peer.stop();
    EXPECT_EQ(request.rfind("GET /deviceinfo.htm HTTP/1.1\r\n", 0), 0u) << request;
    // The peer's port is not the default one, so it has to appear in the Host field behind the
    // address.
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos) << request;
}

// Many of these answers carry the page with the model name. If the client returned that body in
// spite of the error, the converter check could take it for a detection, so each fault has to
// raise IoError.
TEST(HttpClient, FailuresRaiseInsteadOfGivingABody) {
    const std::string page = "<html>FL COMSERVER BASIC  232/422/485</html>";
    struct Row {
        const char* name;
        std::function<void(PeerConnection&)> answer;
    };
    const Row rows[] = {
        {"not found", [&](PeerConnection& p) { p.write(http_response("404 Not Found", page)); }},
        {"server error", [&](PeerConnection& p) { p.write(http_response("500 Internal Server Error", page)); }},
        {"moved permanently",
         [&](PeerConnection& p) { p.write(http_response("301 Moved Permanently", page, "Location: /other.htm\r\n")); }},
        {"found elsewhere",
         [&](PeerConnection& p) { p.write(http_response("302 Found", page, "Location: /deviceinfo.htm\r\n")); }},
        {"not a web server", [&](PeerConnection& p) { p.write("SSH-2.0-OpenSSH_9.0\r\n"); }},
        {"closes at once", [&](PeerConnection& p) { p.close(); }},
        {"body shorter than announced",
         [&](PeerConnection& p) { p.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + page); }},
        {"ends inside the header", [&](PeerConnection& p) { p.write("HTTP/1.1 200 OK\r\nContent-Le"); }},
        {"header line without a colon",
         [&](PeerConnection& p) { p.write("HTTP/1.1 200 OK\r\nContent-Type text/html\r\n\r\n" + page); }},
        {"length that is not a number",
         [&](PeerConnection& p) { p.write("HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\n" + page); }},
        {"two different lengths",
         [&](PeerConnection& p) {
             // The first length is right and the second is not. The client must refuse the
             // contradiction and not settle for either value.
             p.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\nContent-Length: 4\r\n\r\n" + page);
         }},
        {"compressed transfer",
         [&](PeerConnection& p) { p.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + page); }},
    };
    for (const auto& r : rows) {
        FakePeer peer([&](PeerConnection& p) {
            // Reading the request first would delay the close in the row that is about a server
            // hanging up without a word.
            if (std::string(r.name) != "closes at once") read_request(p);
            r.answer(p);
        });
        Fetch f(peer.port());
        EXPECT_THROW(f.get(), IoError) << r.name;
        peer.stop();
        // Only names that begin with these words are redirections: "not found" has the word
        // further on, so its position is not 0. A single connection shows that the Location was
        // not fetched, even where it names the same page.
        if (std::string(r.name).find("moved") == 0 || std::string(r.name).find("found") == 0) {
            EXPECT_EQ(peer.connections(), 1) << r.name << ": redirections are not followed";
        }
    }
    // A connection that is refused raises the same error as a bad answer, so callers have one
    // exception type to deal with.
    Fetch refused(testing::refused_port());
    EXPECT_THROW(refused.get(), IoError);
}

TEST(HttpClientTiming, HeaderBlockIsCapped) {
    // status line and header fields of exactly the cap are read; one byte more is not
    for (const size_t size : {HttpClient::kMaxHeadBytes, HttpClient::kMaxHeadBytes + 1}) {
        SCOPED_TRACE("header block of " + std::to_string(size) + " bytes");
        const std::string status = "HTTP/1.1 200 OK\r\n";
        const std::string end = "Content-Length: 2\r\n\r\n";
        // The 12 bytes taken off are the filler's own name, colon and blank, which make 10, and
        // its CR LF. The head then has exactly the wanted size, which the assertion below
        // confirms.
        const std::string filler = "X-Filler: " + std::string(size - status.size() - end.size() - 12, 'f') + "\r\n";
        const std::string head = status + filler + end;
        ASSERT_EQ(head.size(), size);
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            p.write(head + "ok");
        });
        Fetch f(peer.port());
        if (size <= HttpClient::kMaxHeadBytes) {
            EXPECT_EQ(f.get(), "ok");
        } else {
            EXPECT_THROW(f.get(), IoError);
        }
    }

    // a head that never ends is given up as soon as it passes the cap
    struct Row {
        const char* name;
        std::string start;
        std::string flood;
    };
    const Row rows[] = {
        {"header lines without end", "HTTP/1.1 200 OK\r\n",
         [] {
             std::string lines;
             while (lines.size() < 64 * 1024) lines += "X-Flood: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n";
             return lines;
         }()},
        {"one header line of 100 MB", "HTTP/1.1 200 OK\r\nX-Flood: ", std::string(64 * 1024, 'y')},
        {"status line of 100 MB", "HTTP/1.1 200 ", std::string(64 * 1024, 'y')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The peer's side reports through this promise whether the client hung up. It is declared
        // before the peer so that it is still there while the answer runs.
        std::promise<bool> hung_up;
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            p.write(r.start);
            // 100 MB, unless the client hangs up (then every write fails at once)
            for (int i = 0; i < 1600; ++i) p.write(r.flood);
            // Comes after the flood, when the client should long have closed its end; half a
            // second is allowed for the close to be noticed.
            hung_up.set_value(p.wait_closed(500));
        });
        Fetch f(peer.port(), 3000);
        const auto start = Clock::now();
        EXPECT_THROW(f.get(), IoError);
        // The read limit is 3000 ms, so ending within 1000 ms means that the cap stopped the
        // transfer and not a time-out.
        EXPECT_LT(ms_since(start), 1000);
        auto result = hung_up.get_future();
        // Waiting with a limit turns a peer that never gets through its writes into a failed test;
        // a plain get() would block for good.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(result.get()) << "the client did not hang up";
    }
}

// A chunked body counts only when its last chunk and the blank line after the trailers have
// arrived. Anything wrong before that must raise, whatever has been collected by then.
TEST(HttpClient, ChunkedBodyThatCannotCompleteIsNoBody) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string page = "<html>FL COMSERVER BASIC  232/422/485</html>";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", page.size());
    // Many rows start with this complete chunk. The whole page has then been received before the
    // fault, so a client that returned what it had so far would be caught.
    const std::string good_chunk = size + page + "\r\n";
    struct Row {
        const char* name;
        std::string after_head;
    };
    // Two rows by their numbers: a size of 3 before hello leaves lo where CR LF is due, and the
    // size 100001 is hexadecimal for 1048577, one byte more than a mebibyte.
    const Row rows[] = {
        {"size line that is not hexadecimal", good_chunk + "zz-not-hex\r\n\r\n"},
        {"size followed by other characters", good_chunk + "5x\r\nhello\r\n0\r\n\r\n"},
        {"size written as 0x", "0x5\r\nhello\r\n0\r\n\r\n"},
        {"negative size", good_chunk + "-5\r\nhello\r\n0\r\n\r\n"},
        {"empty size line", good_chunk + "\r\n0\r\n\r\n"},
        {"size line ended by LF alone", "5\nhello\r\n0\r\n\r\n"},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n"},
        {"data not followed by CR LF", "5\r\nhelloXX0\r\n\r\n"},
        {"ends inside a chunk", "a\r\nhello"},
        {"ends before the last chunk", good_chunk},
        {"ends before the end of the trailers", good_chunk + "0\r\n"},
        {"trailer line without a colon", good_chunk + "0\r\nnot a field\r\n\r\n"},
        {"chunk larger than the body cap", "100001\r\n" + page},
        {"size line without end", good_chunk + std::string(70 * 1024, '0')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            p.write(head + r.after_head);
        });
        Fetch f(peer.port());
        EXPECT_THROW(f.get(), IoError);
    }
}

// A body of exactly the cap is returned whole and one byte more raises. The larger one must not
// come back cut to the cap, since the caller could not tell that the rest is missing.
TEST(HttpClient, BodyIsCappedAtOneMebibyte) {
    for (const size_t size : {HttpClient::kMaxBodyBytes, HttpClient::kMaxBodyBytes + 1}) {
        const std::string body(size, 'x');
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            p.write(http_response("200 OK", body));
        });
        Fetch f(peer.port());
        if (size <= HttpClient::kMaxBodyBytes) {
            EXPECT_EQ(f.get().size(), size);
        } else {
            EXPECT_THROW(f.get(), IoError) << size;
        }
    }
    // without a length the cap holds as well
    FakePeer endless([&](PeerConnection& p) {
        read_request(p);
        p.write("HTTP/1.0 200 OK\r\n\r\n");
        const std::string block(64 * 1024, 'y');
        // 40 blocks of 64 KiB make 2.5 MiB, well past the cap, and no header announces it, so the
        // client has to count the bytes as they arrive.
        for (int i = 0; i < 40; ++i) p.write(block);
    });
    Fetch f(endless.port());
    EXPECT_THROW(f.get(), IoError);
}

// The limit applies to the time without any new byte, not to the whole transfer. Rows that stall
// must fail soon after the limit of 300 ms, and rows that keep sending must succeed however long
// they take in total.
TEST(HttpClientTiming, GivesUpAfterTheTimeOutWithoutProgress) {
    struct Row {
        const char* name;
        std::function<void(PeerConnection&)> answer;
        bool completes;
    };
    const Row rows[] = {
        {"accepts, never answers", [](PeerConnection& p) { p.wait_closed(2000); }, false},
        {"stalls inside the body",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789");
             p.wait_closed(2000);
         },
         false},
        {"stalls inside the header",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\n");
             // 120 ms is below the limit, so the next line still arrives in time; the silence
             // after it is what has to end the transfer.
             sleep_ms(120);
             p.write("Content-Type: text/html\r\n");
             p.wait_closed(2000);
         },
         false},
        // slow, but never silent for as long as the time-out
        {"dribbles",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
             // Five gaps of 120 ms take 600 ms, twice the limit, while no single gap comes near
             // it.
             for (int i = 0; i < 5; ++i) {
                 sleep_ms(120);
                 p.write("z");
             }
         },
         true},
        // every header byte is progress as well
        {"header lines dribble",
         [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\n");
             for (const char* line : {"Server: slow\r\n", "Content-Type: text/html\r\n", "Content-Length: 5\r\n",
                                      "Connection: close\r\n", "\r\n"}) {
                 sleep_ms(120);
                 p.write(line);
             }
             p.write("zzzzz");
         },
         true},
    };
    for (const auto& r : rows) {
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            r.answer(p);
        });
        Fetch f(peer.port(), 300);
        const auto start = Clock::now();
        if (r.completes) {
            EXPECT_EQ(f.get(), "zzzzz") << r.name;
            // Shows that the transfer really lasted longer than the 300 ms limit, so the wait must
            // have been started anew on the way.
            EXPECT_GE(ms_since(start), 500) << r.name;
        } else {
            EXPECT_THROW(f.get(), IoError) << r.name;
            // The 20 ms below the limit allow for the rounding of timers.
            EXPECT_GE(ms_since(start), 280) << r.name;
            // The peer holds the connection for 2000 ms after its last byte, so an end before 1500
            // ms comes from the client's own limit and not from the peer closing.
            EXPECT_LT(ms_since(start), 1500) << r.name;
        }
    }
}

// Cancels at each stage of a transfer: before the first byte, within the head, within the body,
// while connecting, and before the request is made. In all of them the client must raise Cancelled
// and not IoError, so that callers can tell the two apart.
TEST(HttpClientTiming, CancelEndsTheTransferWithinAHundredMilliseconds) {
    using Ms = std::chrono::milliseconds;
    struct Row {
        const char* name;
        std::string sent_before_cancel;  // after the request was read
    };
    const Row rows[] = {
        {"waiting for the status line", ""},
        {"inside the header", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
        {"inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>FL COMSERVER"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Cancellation cancel;
        // The client is not handed the cancellation; this scope is what connects it with the fetch
        // made below, so it has to stay alive until get() has ended.
        const CancelScope scope(&cancel);
        Clock::time_point requested_at;
        FakePeer peer([&](PeerConnection& p) {
            read_request(p);
            p.write(r.sent_before_cancel);
            sleep_ms(50);  // the client is back in its wait
            requested_at = Clock::now();
            cancel.request();
            // Holds the connection open, so that a closed connection cannot be what ends the
            // fetch.
            p.wait_closed(5000);
        });
        Fetch f(peer.port(), 5000);
        Clock::time_point ended_at;
        EXPECT_THROW(
            {
                try {
                    f.get();
                } catch (const Cancelled&) {
                    // The time is taken where the exception arrives, before the macro and stop()
                    // add theirs. Throwing it on lets the surrounding check still see its type.
                    ended_at = Clock::now();
                    throw;
                }
            },
            Cancelled);
        // requested_at is written on the peer's side without a lock, so the peer is stopped before
        // it is read.
        peer.stop();
        EXPECT_LT(std::chrono::duration_cast<Ms>(ended_at - requested_at).count(), testing::kStopWithinMs);
    }

    // while the connection is being set up
    {
        // The time-out is 5000 ms and the request comes after 200 ms, so the connection attempt
        // itself has to notice the cancellation.
        testing::HangingPort hanging;
        Cancellation cancel;
        const CancelScope scope(&cancel);
        // Holds the time as a plain count of clock ticks, which fits an atomic; the expectation
        // below turns it back into a time point.
        std::atomic<Clock::rep> requested_at{0};
        std::thread canceller([&] {
            sleep_ms(200);
            requested_at = Clock::now().time_since_epoch().count();
            cancel.request();
        });
        Fetch f(hanging.port(), 5000);
        const auto start = Clock::now();
        EXPECT_THROW(f.get(), Cancelled);
        const auto ended_at = Clock::now();
        // The thread is joined before its time is used. An exception of the wrong type is caught
        // by the check above as well, so the join is still reached and the thread object is not
        // destroyed while joinable.
        canceller.join();
        // The request comes after 200 ms; an earlier end would mean that the connection failed by
        // itself and the cancellation was not tested.
        EXPECT_GE(ms_since(start), 150) << "ended before the cancel request";
        EXPECT_LT(
            std::chrono::duration_cast<Ms>(ended_at - Clock::time_point(Clock::duration(requested_at.load()))).count(),
            100);
    }

    // a test cancelled before the request does not connect
    {
        FakePeer peer([](PeerConnection& p) { read_request(p); });
        Cancellation cancel;
        const CancelScope scope(&cancel);
        cancel.request();
        Fetch f(peer.port());
        EXPECT_THROW(f.get(), Cancelled);
        peer.stop();
        // Counted after stop(). The exception alone would not show whether the client had
        // connected first and noticed the request only then.
        EXPECT_EQ(peer.connections(), 0);
    }
}

}  // namespace
}  // namespace st
