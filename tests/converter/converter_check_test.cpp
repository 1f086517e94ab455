// The converter check end to end: against the simulated converter's web
// page, and against scripted web servers for statuses and odd pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "checks.h"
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

constexpr int kConverter = 6;
const Lines kDetected{"Start converter test", "Converter detected", "End converter test"};
const Lines kNotDetected{"Start converter test", "No converter detected", "End converter test"};
const Lines kUnparsable{"Start converter test"};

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
    explicit PeerBench(std::function<void(PeerConnection&)> answer)
        : peer([answer](PeerConnection& p) {
              read_request(p);
              answer(p);
          }) {
        target(9000);
        ctx.converter_http_port = peer.port();
    }
    FakePeer peer;
};

TEST(ConverterCheck, SimulatedConverterInBothEditions) {
    SimBench standard;
    standard.ctx.port_text = "9000";  // checked, but the page comes from the web port
    EXPECT_TRUE(run_routine(kConverter, standard.ctx));
    EXPECT_EQ(standard.log.lines, kDetected) << joined(standard.log.lines);
    EXPECT_EQ(standard.server.connections("converter"), 1);
    EXPECT_TRUE(standard.pauses.empty());

    SimBench extended;
    extended.ctx.halvoran_mode = true;
    EXPECT_TRUE(run_routine(kConverter, extended.ctx));
    Lines expected = kDetected;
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
        bench.ctx.halvoran_mode = r.halvoran;
        EXPECT_FALSE(run_routine(kConverter, bench.ctx)) << r.scenario;
        EXPECT_EQ(bench.log.lines, r.lines) << r.scenario << "\n" << joined(bench.log.lines);
    }
}

TEST(ConverterCheck, SilentConverterIsGivenUpAfterFiveSeconds) {
    SimBench bench;
    bench.server.set_scenario("converter", "silence");
    const auto start = Clock::now();
    EXPECT_FALSE(run_routine(kConverter, bench.ctx));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(bench.log.lines, kNotDetected) << joined(bench.log.lines);
    EXPECT_GE(took, 5000);
    EXPECT_LT(took, 7000);
}

TEST(ConverterCheck, OnlyAGoodPageNamingTheModelIsDetected) {
    const std::string detection = "FL COMSERVER BASIC  232/422/485";
    auto items = numbered_items(59);
    items[3] = detection;
    const std::string good_page = page_of(items);
    items[3] = "FL COMSERVER BASIC 232/422/485";
    const std::string single_blank = page_of(items);
    std::string upper_case_tags = good_page;
    for (char& c : upper_case_tags) {
        if (c == 'p') c = 'P';
    }
    std::string oversized = good_page;
    oversized.resize(HttpClient::kMaxBodyBytes + 1, ' ');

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
        {"not a web server", "220 mail.example ESMTP ready\r\n", kNotDetected},
        {"Latin-1 page", http_response("200 OK", [&] {
             auto latin = numbered_items(59);
             latin[3] = detection;
             latin[1] = "M\xFCller";
             return page_of(latin);
         }()),
         kDetected},
    };
    for (const auto& r : rows) {
        PeerBench bench([&](PeerConnection& p) { p.write(r.response); });
        bench.ctx.halvoran_mode = true;
        const bool detected = run_routine(kConverter, bench.ctx);
        EXPECT_EQ(detected, r.lines == kDetected) << r.name;
        const Lines head(bench.log.lines.begin(),
                         bench.log.lines.begin() + static_cast<long>(std::min(bench.log.lines.size(), r.lines.size())));
        EXPECT_EQ(head, r.lines) << r.name << "\n" << joined(bench.log.lines);
        if (!detected) {
            EXPECT_EQ(bench.log.lines.size(), r.lines.size()) << r.name;
        }
        bench.peer.stop();
        if (std::string(r.name).find("redirection") == 0) {
            EXPECT_EQ(bench.peer.connections(), 1) << "redirections are not followed";
        }
        if (std::string(r.name) == "Latin-1 page") {
            ASSERT_GT(bench.log.lines.size(), 5u);
            EXPECT_EQ(bench.log.lines[5], "Vendor: M\xC3\xBCller");
        }
    }
}

TEST(ConverterCheck, UnreachableConverterIsNotDetected) {
    TestBench bench;
    bench.ctx.converter_http_port = testing::refused_port();
    bench.ctx.halvoran_mode = true;
    EXPECT_FALSE(run_routine(kConverter, bench.ctx));
    EXPECT_EQ(bench.log.lines, kNotDetected);
}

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
