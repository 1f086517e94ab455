// The ISpin Modbus TCP link against scripted sensors on loopback: request
// bytes, answer handling, deadlines and the connection of each block read.
#include "sensors/ispin/ispin_com.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "fake_peer.h"
#include "test_support.h"
#include "ispin_wire.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

using testing::ms_since;

void aim(TcpClient& tcp, uint16_t port) {
    tcp.Host = "127.0.0.1";
    tcp.Port = port;
}

// Settings with short waits, so the deadline rules show quickly.
constexpr IspinComSettings kQuick{1, 400, 100};

TEST(IspinRequest, BlockReadsAfterTheResetCarryTheseBytes) {
    std::mutex m;
    std::vector<std::string> requests;
    FakePeer peer([&](PeerConnection& p) {
        const std::string req = p.read(12);
        {
            std::lock_guard lock(m);
            requests.push_back(req);
        }
        p.write(ispin_wire::answer_registers(req, std::vector<uint16_t>(ispin_wire::requested_count(req), 0)));
        p.wait_closed();
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    uint16_t last_id = 0;
    // each block read closes the connection it opened
    EXPECT_TRUE(ispin_read_work_data(tcp, last_id, kQuick).conOk);
    EXPECT_FALSE(tcp.Connected());
    EXPECT_TRUE(ispin_read_sample_data(tcp, last_id, kQuick).SampleDataOk);
    EXPECT_FALSE(tcp.Connected());
    last_id = 0xFFFF;  // the counter wraps
    EXPECT_TRUE(ispin_read_work_data(tcp, last_id, kQuick).conOk);
    EXPECT_EQ(last_id, 0);
    EXPECT_FALSE(tcp.Connected());
    peer.stop();

    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(ispin_wire::hex(requests[0]), "00 01 00 00 00 06 01 03 A0 8B 00 3C");  // 41100, 60 registers
    EXPECT_EQ(ispin_wire::hex(requests[1]), "00 02 00 00 00 06 01 03 A0 27 00 17");  // 41000, 23 registers
    EXPECT_EQ(ispin_wire::hex(requests[2]), "00 00 00 00 00 06 01 03 A0 8B 00 3C");
    EXPECT_EQ(peer.connections(), 3);
}

TEST(IspinRequest, LastTwoBytesDependOnTheFunctionCode) {
    struct Row {
        uint8_t function;
        uint16_t first_register;
        std::vector<uint16_t> data;
        uint16_t count;
        const char* bytes;
    };
    const Row rows[] = {
        {3, 41100, {}, 300, "00 07 00 00 00 06 05 03 A0 8B 00 7D"},  // at most 125 registers
        {4, 1, {}, 10, "00 07 00 00 00 06 05 04 00 00 00 0A"},       // register 1 is address 0
        {1, 0, {}, 300, "00 07 00 00 00 06 05 01 FF FF 00 FA"},      // at most 250 bits
        {2, 17, {}, 16, "00 07 00 00 00 06 05 02 00 10 00 10"},
        {5, 2, {7}, 1, "00 07 00 00 00 06 05 05 00 01 FF 00"},       // any non-zero word switches on
        {5, 2, {0}, 1, "00 07 00 00 00 06 05 05 00 01 00 00"},
        {6, 300, {0x1234}, 1, "00 07 00 00 00 06 05 06 01 2B 12 34"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ispin_wire::hex(ispin_build_request(7, 5, r.function, r.first_register, r.data, r.count)), r.bytes)
            << "function " << int(r.function) << ", count " << r.count;
    }
}

// One request on a connection to a peer that answers with `reply(request)`.
struct OneRequest {
    bool result = false;
    long long took_ms = 0;  // of the request alone
    std::vector<uint16_t> data;
    std::string request;
};

OneRequest run_one(const std::function<void(PeerConnection&, const std::string&)>& reply, uint8_t function,
                   uint16_t count, size_t capacity, const IspinComSettings& settings = kQuick) {
    OneRequest out;
    FakePeer peer([&](PeerConnection& p) {
        out.request = p.read(12);
        reply(p, out.request);
        p.wait_closed();
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    tcp.Connect();
    uint16_t last_id = 0;
    out.data.assign(capacity, 0xEEEE);
    const auto start = Clock::now();
    out.result = ispin_modbus_request(tcp, last_id, settings, function, 1, out.data, count);
    out.took_ms = ms_since(start);
    tcp.Disconnect();
    peer.stop();
    return out;
}

TEST(IspinAnswer, OnlyACompleteAnswerWithTheRequestsFunctionCodeCounts) {
    using Reply = std::function<void(PeerConnection&, const std::string&)>;
    const auto send = [](std::function<std::string(const std::string&)> make) -> Reply {
        return [make](PeerConnection& p, const std::string& req) { p.write(make(req)); };
    };
    struct Row {
        const char* name;
        Reply reply;
        bool result;
        std::vector<uint16_t> data;  // 2 words asked for, capacity 2
    };
    const Row rows[] = {
        {"registers, high byte first", send([](const std::string& q) {
             return ispin_wire::answer_registers(q, {0x00FA, 0x0102});
         }),
         true, {0x00FA, 0x0102}},
        {"other transaction id and unit are not checked", send([](const std::string& q) {
             std::string a = ispin_wire::answer_registers(q, {1, 2});
             a[0] = '\x55';
             a[6] = '\x09';
             return a;
         }),
         true, {1, 2}},
        {"exception to function 3", send([](const std::string& q) { return ispin_wire::exception(q, 0x02); }), false,
         {0xEEEE, 0xEEEE}},
        {"fewer registers than asked for", send([](const std::string& q) {
             return ispin_wire::answer_registers(q, {0x1111});
         }),
         false, {0xEEEE, 0xEEEE}},
        {"header only", send([](const std::string& q) { return ispin_wire::answer_registers(q, {1, 2}).substr(0, 9); }),
         false, {0xEEEE, 0xEEEE}},
        {"too short to name a function", send([](const std::string& q) { return q.substr(0, 5); }), false,
         {0xEEEE, 0xEEEE}},
        {"longer than any answer: the rest is ignored", send([](const std::string& q) {
             std::string a = ispin_wire::answer_registers(q, {3, 4});
             a[8] = '\xFF';
             return a + std::string(2000, '\x77');
         }),
         true, {3, 4}},
        {"second half arrives later: not reassembled",
         [](PeerConnection& p, const std::string& q) {
             const std::string a = ispin_wire::answer_registers(q, {5, 6});
             p.write(a.substr(0, 11));
             std::this_thread::sleep_for(std::chrono::milliseconds(150));
             p.write(a.substr(11));
         },
         false, {0xEEEE, 0xEEEE}},
    };
    for (const auto& r : rows) {
        const OneRequest got = run_one(r.reply, 3, 2, 2);
        EXPECT_EQ(got.result, r.result) << r.name;
        EXPECT_EQ(got.data, r.data) << r.name;
    }
}

TEST(IspinAnswer, BitsAreUnpackedWithinTheArray) {
    const auto reply = [](PeerConnection& p, const std::string& q) {
        // function 1, one data byte 0x05
        std::string a = q.substr(0, 4) + std::string("\x00\x04", 2) + q.substr(6, 2) + "\x01\x05";
        p.write(a);
    };
    EXPECT_EQ(run_one(reply, 1, 8, 8).data, (std::vector<uint16_t>{1, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(run_one(reply, 1, 8, 3).data, (std::vector<uint16_t>{1, 0, 1}));
}

TEST(IspinAnswer, DeadlineIsCheckedAfterEachPollWait) {
    struct Row {
        const char* name;
        IspinComSettings settings;
        int answer_after_ms;  // -1: never
        bool result;
        long long min_ms, max_ms;
    };
    const Row rows[] = {
        {"answer well inside the deadline", {1, 400, 100}, 50, true, 40, 390},
        {"answer after the deadline", {1, 400, 100}, 700, false, 400, 650},
        // a wait longer than the deadline is still waited out in full
        {"silence, poll longer than the deadline", {1, 100, 350}, -1, false, 340, 650},
    };
    for (const auto& r : rows) {
        const int after = r.answer_after_ms;
        const OneRequest got = run_one(
            [after](PeerConnection& p, const std::string& q) {
                if (after < 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(after));
                p.write(ispin_wire::answer_registers(q, {1}));
            },
            3, 1, 1, r.settings);
        EXPECT_EQ(got.result, r.result) << r.name;
        EXPECT_GE(got.took_ms, r.min_ms) << r.name;
        EXPECT_LT(got.took_ms, r.max_ms) << r.name;
    }
}

TEST(IspinBlockRead, UnreachableSensorIsAResultNotAnError) {
    TcpClient tcp;
    aim(tcp, testing::refused_port());
    uint16_t last_id = 0;
    std::vector<uint16_t> dest(3, 9);
    EXPECT_FALSE(ispin_read_holding_registers(tcp, last_id, kQuick, 41100, 3, dest));
    EXPECT_EQ(last_id, 0) << "no request went out";
    const IspinWorkData work = ispin_read_work_data(tcp, last_id, kQuick);
    EXPECT_FALSE(work.conOk);
    EXPECT_FALSE(work.RespOk);
    EXPECT_EQ(work.QC, 0);
    EXPECT_TRUE(work.cMessage.empty());
    EXPECT_FALSE(ispin_read_sample_data(tcp, last_id, kQuick).SampleDataOk);
}

TEST(IspinBlockRead, ConnectGivesUpAfterOneSecond) {
    testing::HangingPort hanging;
    TcpClient tcp;
    aim(tcp, hanging.port());
    tcp.ConnectTimeout = 0;  // whatever was set before, the block read uses its own
    uint16_t last_id = 0;
    std::vector<uint16_t> dest(1);
    const auto start = Clock::now();
    EXPECT_FALSE(ispin_read_holding_registers(tcp, last_id, kQuick, 41100, 1, dest));
    EXPECT_GE(ms_since(start), 950);
    EXPECT_LT(ms_since(start), 2000);
}

TEST(IspinBlockRead, ErrorWhileAwaitingTheAnswerPassesAndTheConnectionIsClosed) {
    FakePeer peer([](PeerConnection& p) {
        p.read(12, 500);
        p.close();  // the sensor drops the connection instead of answering
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    uint16_t last_id = 0;
    std::vector<uint16_t> dest(2);
    EXPECT_THROW(ispin_read_holding_registers(tcp, last_id, kQuick, 41100, 2, dest), IoError);
    EXPECT_FALSE(tcp.Connected());
    // the next block read starts on a connection of its own
    EXPECT_THROW(ispin_read_holding_registers(tcp, last_id, kQuick, 41100, 2, dest), IoError);
    EXPECT_EQ(peer.connections(), 2);
}

TEST(IspinBlockRead, ConnectionLeftOpenByAnotherUserIsReplaced) {
    FakePeer peer([](PeerConnection& p) {
        if (p.index() == 0) {
            p.write("stale bytes of an earlier exchange");
            p.wait_closed();
            return;
        }
        const std::string q = p.read(12);
        p.write(ispin_wire::answer_registers(q, {0x0A0B}));
        p.wait_closed();
    });
    TcpClient tcp;
    aim(tcp, peer.port());
    tcp.Connect();
    while (tcp.InputBufferIsEmpty()) tcp.CheckForDataOnSource(100);
    uint16_t last_id = 0;
    std::vector<uint16_t> dest(1);
    EXPECT_TRUE(ispin_read_holding_registers(tcp, last_id, kQuick, 41100, 1, dest));
    EXPECT_EQ(dest[0], 0x0A0B);
    EXPECT_FALSE(tcp.Connected());
}

}  // namespace
}  // namespace st
