// The converter check end to end: against the simulated converter's web
// page, and against scripted web servers for statuses, odd pages, hostile
// servers and cancellation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "common/cancel.h"
#include "converter/converter_check.h"
#include "device_page.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using device_page::http_response;
using device_page::numbered_items;
using device_page::page_of;
using testing::FakePeer;
using testing::joined;
using testing::PeerConnection;
using testing::SimBench;
using testing::TestBench;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr Kind kConverter = Kind::ConverterTest;
// The log of a standard-edition run, compared as a whole: start line, verdict and end line, with
// nothing between or after them.
const Lines kDetected{"Start converter test", "Converter detected", "End converter test"};
const Lines kNotDetected{"Start converter test", "No converter detected", "End converter test"};
// When the page names the converter but its fields cannot be taken, the log stops after the start
// line: neither a verdict nor an end line follows.
const Lines kUnparsable{"Start converter test"};

// Collects the request line by line until the blank line that ends its head. An empty result from
// read_until ends the loop early and the partial head is returned; otherwise the loop could go
// round with nothing added.
std::string read_request(PeerConnection& p) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string line = p.read_until('\n');
        if (line.empty()) break;
        head += line;
    }
    return head;
}

// A test bench whose converter answers with `answer` to every request.
struct PeerBench : TestBench {
    // The request is read to its end before the answer goes out, because closing a socket that
    // still holds unread data can reset the connection and lose the response. Answers that capture
    // locals by reference need those locals to outlive the bench, as they run on the peer's side
    // during the check.
    explicit PeerBench(std::function<void(PeerConnection&)> answer)
        : peer([answer](PeerConnection& p) {
              read_request(p);
              answer(p);
          }) {
        target(9000);
        // The port entry set just above does not lead the check to the peer; the web port does, so
        // it has to be replaced with the port the peer listens on.
        ctx.converter_http_port = peer.port();
    }
    FakePeer peer;
};

// Runs the same simulated page through both editions. The standard log is the verdict alone; the
// extended log is the same three lines followed by the fields of the page.
TEST(ConverterCheck, SimulatedConverterInBothEditions) {
    SimBench standard;
    standard.ctx.port_text = "9000";  // checked, but the page comes from the web port
    EXPECT_TRUE(run_routine(kConverter, standard.ctx));
    EXPECT_EQ(standard.log.lines, kDetected) << joined(standard.log.lines);
    EXPECT_EQ(standard.server.connections("converter"), 1);
    // The converter is tried once, so there is no pause between tries to record.
    EXPECT_TRUE(standard.pauses.empty());

    SimBench extended;
    extended.ctx.extended = true;
    EXPECT_TRUE(run_routine(kConverter, extended.ctx));
    Lines expected = kDetected;
    // The details come after the end line, set off by a line of one blank. Values appear with
    // their blanks removed, which is why the model reads FLCOMSERVERBASIC232/422/485 here while
    // the check looks for it with its blanks.
    expected.insert(expected.end(), {
                                        " ",
                                        "Detailed information",
                                        "Vendor: PhoenixContact",
                                        "Converter type: FLCOMSERVERBASIC232/422/485",
                                        "Order no.: 2700001",
                                        "Serial number: SIM0000042",
                                        "Bootloader version: 1.10",
                                        "Firmware version: 1.62",
                                        "Hardware version: 03",
                                        "MAC address: 00:A0:45:00:00:42",
                                        "Serial interface type: RS-232",
                                        "IP address: 192.168.1.10",
                                        "Subnet mask: 255.255.255.0",
                                        "Default gateway: 192.168.1.1",
                                        "Application port: 9000",
                                        "Baud rate: 9600",
                                        "Data bits: 8",
                                        "Parity: none",
                                        "Stop bits: 1",
                                        "Flow control: none",
                                    });
    EXPECT_EQ(extended.log.lines, expected) << joined(extended.log.lines);
}

// The two rows that end in "No converter detected" run with the extended edition on, so they also
// show that no detail lines are added after a failed detection.
TEST(ConverterCheck, SimulatorScenarios) {
    struct Row {
        const char* scenario;
        bool halvoran;
        Lines lines;
    };
    const Row rows[] = {
        {"wrong-model", true, kNotDetected},
        {"not-found", true, kNotDetected},
        // names the converter, but the fields cannot be found: no verdict line
        {"malformed", false, kUnparsable},
    };
    for (const auto& r : rows) {
        SimBench bench;
        bench.server.set_scenario("converter", r.scenario);
        // The row's halvoran flag selects the edition through ctx.extended.
        bench.ctx.extended = r.halvoran;
        EXPECT_FALSE(run_routine(kConverter, bench.ctx)) << r.scenario;
        EXPECT_EQ(bench.log.lines, r.lines) << r.scenario << "\n" << joined(bench.log.lines);
    }
}

TEST(ConverterCheckTiming, SilentConverterIsGivenUpAfterFiveSeconds) {
    SimBench bench;
    bench.server.set_scenario("converter", "silence");
    const auto start = Clock::now();
    EXPECT_FALSE(run_routine(kConverter, bench.ctx));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(bench.log.lines, kNotDetected) << joined(bench.log.lines);
    // The lower bound shows that the full time-out was waited for, the upper one that there was a
    // single wait: a second try of five seconds would end after 10000 ms. The two seconds between
    // leave room for a busy machine.
    EXPECT_GE(took, 5000);
    EXPECT_LT(took, 7000);
}

TEST(ConverterCheckTiming, HeaderLinesArrivingSlowlyAreProgress) {
    // each gap stays well under the 5 s time-out; together they exceed it
    constexpr int kGapMs = 2000;
    const std::string page = [] {
        auto items = numbered_items(59);
        // Item 3 carries the model name the check looks for, with two blanks before 232. The other
        // items only have to exist so that the fields can be taken by position.
        items[3] = "FL COMSERVER BASIC  232/422/485";
        return page_of(items);
    }();
    PeerBench bench([&](PeerConnection& p) {
        p.write("HTTP/1.1 200 OK\r\n");
        const std::string lines[] = {"Content-Type: text/html\r\n", "Connection: close\r\n",
                                     "Content-Length: " + std::to_string(page.size()) + "\r\n"};
        for (const auto& line : lines) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
            p.write(line);
        }
        p.write("\r\n" + page);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(run_routine(kConverter, bench.ctx));
    // Three gaps of 2000 ms make at least 6000 ms, more than the 5000 ms limit, so the check can
    // only succeed if the wait starts anew whenever bytes arrive.
    EXPECT_GE(testing::ms_since(start), 3 * kGapMs);
    EXPECT_EQ(bench.log.lines, kDetected) << joined(bench.log.lines);
}

// A server that keeps sending header bytes never falls silent, so the idle time-out cannot end the
// fetch; the cap on the header block has to. The first row repeats the model name in header
// fields, which must not count as a detection.
TEST(ConverterCheckTiming, HeaderFloodIsNotDetectedWithinTheTimeOut) {
    struct Row {
        const char* name;
        std::string start;
        std::string flood;
    };
    const Row rows[] = {
        {"header lines without end", "HTTP/1.1 200 OK\r\n",
         [] {
             std::string lines;
             while (lines.size() < 64 * 1024) lines += "X-Flood: FL COMSERVER BASIC  232/422/485\r\n";
             return lines;
         }()},
        {"one header line of 100 MB", "HTTP/1.1 200 OK\r\nX-Flood: ", std::string(64 * 1024, 'y')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        PeerBench bench([&](PeerConnection& p) {
            p.write(r.start);
            // 1600 blocks of at least 64 KiB come to about 100 MB.
            for (int i = 0; i < 1600; ++i) p.write(r.flood);  // stops at once when the tool hangs up
        });
        const auto start = Clock::now();
        EXPECT_FALSE(run_routine(kConverter, bench.ctx));
        // Ending sooner than the idle time-out shows that the amount of data stopped the fetch and
        // not a wait that ran out.
        EXPECT_LT(testing::ms_since(start), kConverterHttpTimeoutMs);
        EXPECT_EQ(bench.log.lines, kNotDetected) << joined(bench.log.lines);
    }
}

TEST(ConverterCheckTiming, CancelDuringTheFetchEndsTheCheckAtOnce) {
    // Both are used by the answer on the peer's side, so they are declared before the bench and
    // destroyed after it.
    Cancellation cancel;
    Clock::time_point requested_at;
    PeerBench bench([&](PeerConnection& p) {
        p.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the check is back in its wait
        requested_at = Clock::now();
        cancel.request();
        // Keeps the connection open after the request, so that the check ends through the
        // cancellation and not because the server hung up.
        p.wait_closed(5000);
    });
    bench.ctx.cancellation = &cancel;
    // run_routine gives only true or false, which would not tell a cancelled check from a
    // converter that was not found; run_check gives the verdict itself.
    EXPECT_EQ(run_check(kConverter, bench.ctx).verdict, Verdict::Cancelled);
    // Taken before the peer is stopped, so the time that takes is not counted. requested_at is
    // written on the peer's side without a lock and is therefore read only after stop().
    const auto ended_at = Clock::now();
    bench.peer.stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - requested_at).count(),
              testing::kStopWithinMs);
    EXPECT_EQ(bench.log.lines, (Lines{"Start converter test", "Test cancelled", "End converter test"}))
        << joined(bench.log.lines);
}

// Each row changes one thing about a page that would otherwise be detected, so the expected log
// can be put down to that change. Most of the failing rows still contain the model name, to show
// that finding the text is not enough.
TEST(ConverterCheck, OnlyAGoodPageNamingTheModelIsDetected) {
    const std::string detection = "FL COMSERVER BASIC  232/422/485";
    auto items = numbered_items(59);
    items[3] = detection;
    const std::string good_page = page_of(items);
    // One blank fewer before 232 and the name no longer matches, although the two would look the
    // same after the blanks are removed for the details.
    items[3] = "FL COMSERVER BASIC 232/422/485";
    const std::string single_blank = page_of(items);
    std::string upper_case_tags = good_page;
    // No other text of this page has a small p, so only the paragraph tags change. The model name
    // stays as it was, the check gets as far as taking the fields, and fails there.
    for (char& c : upper_case_tags) {
        if (c == 'p') c = 'P';
    }
    std::string oversized = good_page;
    // Padding with blanks to one byte over the cap leaves the name and all paragraphs in place, so
    // the size is the only reason to refuse the page.
    oversized.resize(kHttpMaxBodyBytes + 1, ' ');
    char chunk_size[16];
    // A chunk starts with its length in hexadecimal, so a page of 26 bytes would be announced as
    // 1a.
    std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", good_page.size());
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string good_chunk = chunk_size + good_page + "\r\n";
    // Filler fields are added until the head alone is over the cap. The row then completes it with
    // a correct length and the good page, so nothing but the size is wrong with it.
    std::string oversized_head = "HTTP/1.1 200 OK\r\n";
    while (oversized_head.size() <= kHttpMaxHeadBytes) oversized_head += "X-Filler: ffffffffffffffff\r\n";

    struct Row {
        const char* name;
        std::string response;
        Lines lines;
    };
    const Row rows[] = {
        {"good page", http_response("200 OK", good_page), kDetected},
        {"single blank before 232", http_response("200 OK", single_blank), kNotDetected},
        {"upper-case paragraph tags", http_response("200 OK", upper_case_tags), kUnparsable},
        {"error status with the page", http_response("500 Internal Server Error", good_page), kNotDetected},
        {"redirection with the page", http_response("302 Found", good_page, "Location: /deviceinfo.htm\r\n"),
         kNotDetected},
        {"page over the size cap", http_response("200 OK", oversized), kNotDetected},
        {"page in chunks", chunked_head + good_chunk + "0\r\n\r\n", kDetected},
        {"page in chunks, then a size that is not hexadecimal", chunked_head + good_chunk + "zz-not-hex\r\n",
         kNotDetected},
        {"header block over the size cap",
         oversized_head + "Content-Length: " + std::to_string(good_page.size()) + "\r\n\r\n" + good_page, kNotDetected},
        {"not a web server", "220 mail.example ESMTP ready\r\n", kNotDetected},
        {"Latin-1 page",
         http_response("200 OK",
                       [&] {
                           auto latin = numbered_items(59);
                           latin[3] = detection;
                           // The byte FC is u with umlaut in Latin-1 and is not valid UTF-8 at
                           // this place. Item 1 is the vendor, so the converted name shows up in
                           // the details.
                           latin[1] = "M\xFCller";
                           return page_of(latin);
                       }()),
         kDetected},
    };
    for (const auto& r : rows) {
        PeerBench bench([&](PeerConnection& p) { p.write(r.response); });
        // The vendor line of the Latin-1 row is written only in the extended edition. For the
        // failing rows it shows that no details slip out.
        bench.ctx.extended = true;
        const bool detected = run_routine(kConverter, bench.ctx);
        EXPECT_EQ(detected, r.lines == kDetected) << r.name;
        // A detected converter has detail lines after its verdict, so only as many lines as the
        // row lists are compared. The smaller of the two sizes keeps the end iterator inside a log
        // that came out shorter than expected.
        const Lines head(bench.log.lines.begin(),
                         bench.log.lines.begin() + static_cast<long>(std::min(bench.log.lines.size(), r.lines.size())));
        EXPECT_EQ(head, r.lines) << r.name << "\n" << joined(bench.log.lines);
        // A failed check must write nothing beyond the listed lines; the comparison above would
        // not notice extra ones.
        if (!detected) {
            EXPECT_EQ(bench.log.lines.size(), r.lines.size()) << r.name;
        }
        bench.peer.stop();
        if (std::string(r.name).find("redirection") == 0) {
            EXPECT_EQ(bench.peer.connections(), 1) << "redirections are not followed";
        }
        if (std::string(r.name) == "Latin-1 page") {
            // Three verdict lines, the blank line and the heading take indexes 0 to 4, so the
            // vendor is at 5. The assertion ends the test before a shorter log is indexed past its
            // end.
            ASSERT_GT(bench.log.lines.size(), 5u);
            EXPECT_EQ(bench.log.lines[5], "Vendor: M\xC3\xBCller");
        }
    }
}

// The page comes from the standard web port whatever the port entry says.
// Needs 127.0.0.1:80 to itself: without the right to bind it, or while
// something else holds it, the test is skipped and says why.
TEST(ConverterCheck, PageComesFromPortEighty) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // With SO_REUSEADDR the bind does not fail because connections of an earlier run on this port
    // are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(kConverterHttpPort);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0) {
        // The reason is copied before the socket is closed, as close may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(listener);
        GTEST_SKIP() << "cannot listen on 127.0.0.1:80 (" << why << ")";
    }
    auto items = numbered_items(59);
    items[3] = "FL COMSERVER BASIC  232/422/485";
    // Writing to this pipe wakes the server thread if the check never connects, so the join below
    // does not have to wait for the ten seconds of the poll.
    int stop_pipe[2];
    ASSERT_EQ(::pipe2(stop_pipe, O_CLOEXEC), 0);
    std::string request;
    std::thread server([&] {
        pollfd p[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        // Leaves without accepting when nothing came in time or the stop pipe was written to;
        // request then stays empty and the expectations below report it.
        if (::poll(p, 2, 10000) <= 0 || p[1].revents != 0) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        PeerConnection conn(fd, stop_pipe[0], 0);
        request = read_request(conn);
        conn.write(http_response("200 OK", page_of(items)));
        conn.close();
    });

    TestBench bench;
    bench.target(9000);  // checked, but not used
    EXPECT_EQ(bench.ctx.converter_http_port, kConverterHttpPort);
    const bool detected = run_routine(kConverter, bench.ctx);
    (void)!::write(stop_pipe[1], "x", 1);
    // The thread writes request, so it is joined before request is looked at. The listener and the
    // pipe are closed only after that, since the thread may still be using them.
    server.join();
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
    ::close(listener);
    EXPECT_TRUE(detected);
    EXPECT_EQ(bench.log.lines, kDetected) << joined(bench.log.lines);
    EXPECT_EQ(request.rfind("GET /deviceinfo.htm HTTP/1.1\r\n", 0), 0u) << request;
    // Port 80 is the default of HTTP, so the Host field carries the address alone; on another port
    // the client adds the number.
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << request;
}

TEST(ConverterCheck, UnreachableConverterIsNotDetected) {
    TestBench bench;
    bench.ctx.converter_http_port = testing::refused_port();
    // With the extended edition on, the three-line log also shows that an unreachable converter
    // brings no detail lines.
    bench.ctx.extended = true;
    EXPECT_FALSE(run_routine(kConverter, bench.ctx));
    EXPECT_EQ(bench.log.lines, kNotDetected);
}

// A bad entry puts its error line where the verdict would be, and the end line still follows. The
// simulated converter is running all the while, so its count of zero connections shows that the
// check stopped by itself.
TEST(ConverterCheck, InputErrorsStopBeforeTheNetwork) {
    struct Row {
        const char* ip;
        const char* port;
        const char* line;
    };
    const Row rows[] = {
        {"1.2.3", "9000", "Error: Incorrect IP address"},
        {"127.0.0.1", "0", "Error: Port error"},  // the hidden port entry is checked too
    };
    for (const auto& r : rows) {
        SimBench bench;
        bench.ctx.ip_text = r.ip;
        bench.ctx.port_text = r.port;
        EXPECT_FALSE(run_routine(kConverter, bench.ctx));
        EXPECT_EQ(bench.log.lines, (Lines{"Start converter test", r.line, "End converter test"}));
        EXPECT_EQ(bench.server.connections("converter"), 0);
    }
}

}  // namespace
}  // namespace st
