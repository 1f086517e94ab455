// The HTTP client of the converter check against scripted web servers on
// loopback: bodies, failures that raise, the size cap and the idle limit.
#include "common/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
    explicit Fetch(uint16_t port, int timeout_ms = 1000) {
        url = "http://127.0.0.1/deviceinfo.htm";
        http.port_override = port;
        http.ConnectTimeout = timeout_ms;
        http.ReadTimeout = timeout_ms;
    }
    std::string get() { return http.Get(url); }
};

std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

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
             std::snprintf(size, sizeof size, "%zx\r\n", body.size() - 10);
             p.write(std::string(size) + body.substr(0, body.size() - 10) + "\r\n");
             sleep_ms(20);
             p.write("a\r\n" + body.substr(body.size() - 10) + "\r\n0\r\n\r\n");
         }},
        {"until close", [&](PeerConnection& p) { p.write("HTTP/1.0 200 OK\r\n\r\n" + body); }},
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

TEST(HttpClient, RequestNamesThePageAndTheClient) {
    std::mutex m;
    std::string request;
    FakePeer peer([&](PeerConnection& p) {
        const std::string head = read_request(p);
        {
            std::lock_guard lock(m);
            request = head;
        }
        p.write(http_response("200 OK", "ok"));
    });
    Fetch f(peer.port());
    EXPECT_EQ(f.get(), "ok");
    peer.stop();
    EXPECT_EQ(request.rfind("GET /deviceinfo.htm HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos)
        << request;
}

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
        {"found elsewhere", [&](PeerConnection& p) {
             p.write(http_response("302 Found", page, "Location: /deviceinfo.htm\r\n"));
         }},
        {"not a web server", [&](PeerConnection& p) { p.write("SSH-2.0-OpenSSH_9.0\r\n"); }},
        {"closes at once", [&](PeerConnection& p) { p.close(); }},
        {"body shorter than announced", [&](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + page);
         }},
    };
    for (const auto& r : rows) {
        FakePeer peer([&](PeerConnection& p) {
            if (std::string(r.name) != "closes at once") read_request(p);
            r.answer(p);
        });
        Fetch f(peer.port());
        EXPECT_THROW(f.get(), IoError) << r.name;
        peer.stop();
        if (std::string(r.name).find("moved") == 0 || std::string(r.name).find("found") == 0) {
            EXPECT_EQ(peer.connections(), 1) << r.name << ": redirections are not followed";
        }
    }
    Fetch refused(testing::refused_port());
    EXPECT_THROW(refused.get(), IoError);
}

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
        for (int i = 0; i < 40; ++i) p.write(block);
    });
    Fetch f(endless.port());
    EXPECT_THROW(f.get(), IoError);
}

TEST(HttpClient, GivesUpAfterTheTimeOutWithoutProgress) {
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
        // slow, but never silent for as long as the time-out
        {"dribbles", [](PeerConnection& p) {
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
             for (int i = 0; i < 5; ++i) {
                 sleep_ms(120);
                 p.write("z");
             }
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
            EXPECT_GE(ms_since(start), 500) << r.name;
        } else {
            EXPECT_THROW(f.get(), IoError) << r.name;
            EXPECT_GE(ms_since(start), 280) << r.name;
            EXPECT_LT(ms_since(start), 1500) << r.name;
        }
    }
}

}  // namespace
}  // namespace st
