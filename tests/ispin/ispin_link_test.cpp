// The ISpin Modbus TCP link against scripted sensors on loopback: request
// bytes, answers as they travel, and the connection of each block read.
// The deadlines are in ispin_timing_test.cpp.
#include "sensors/ispin/ispin_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "common/cancel.h"
#include "common/tcp_transport.h"
#include "fake_peer.h"
#include "ispin_exchange.h"
#include "ispin_wire.h"

namespace st {
namespace {

using ispin_exchange::OneRequest;
using ispin_exchange::Reply;
using ispin_exchange::run_one;
using ispin_exchange::send;
using ispin_exchange::ToolReceived;
using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

// Points the transport at loopback without connecting; the connection is opened later by a block
// read, or by the test itself.
void aim(Transport& transport, uint16_t port) { transport.set_target({"127.0.0.1", port}); }

// Settings with short waits, so a silent sensor costs little time.
constexpr IspinSettings kQuick{1, 400};

// Records what three block reads put on the wire and checks that each read uses a connection of
// its own. The third runs on a client whose transaction counter starts at its highest value.
TEST(IspinRequest, BlockReadsAfterTheResetCarryTheseBytes) {
    // The peer's script runs while the test is inside a blocking read, so the list is shared
    // between threads and filled under this lock.
    std::mutex m;
    std::vector<std::string> requests;
    FakePeer peer([&](PeerConnection& p) {
        // Twelve bytes are one whole read request: seven of header, then function code, address
        // and count.
        const std::string req = p.read(12);
        {
            std::lock_guard lock(m);
            requests.push_back(req);
        }
        // Answers with as many zero registers as the request asks for, so one script serves both
        // the 60-register and the 23-register block.
        p.write(ispin_wire::answer_registers(req, std::vector<uint16_t>(ispin_wire::requested_count(req), 0)));
        p.wait_closed();
    });
    TcpTransport transport;
    aim(transport, peer.port());
    ModbusTcpClient client = ispin_client(transport, kQuick);
    // each block read closes the connection it opened
    EXPECT_TRUE(ispin_read_work_data(client).connected);
    EXPECT_FALSE(transport.is_open());
    EXPECT_TRUE(ispin_read_sample_data(client).ok);
    EXPECT_FALSE(transport.is_open());
    // the counter wraps
    ModbusTcpClient wrapping(transport, kQuick.unit_id, ispin_timing(kQuick), 0xFFFF);
    EXPECT_TRUE(ispin_read_work_data(wrapping).connected);
    // The counter is raised before it is used: a new client sends 1 first, and one that starts at
    // 0xFFFF sends 0.
    EXPECT_EQ(wrapping.last_transaction(), 0);
    EXPECT_FALSE(transport.is_open());
    // The peer is stopped before the list is read, so the checks below need no lock.
    peer.stop();

    ASSERT_EQ(requests.size(), 3u);
    // The address on the wire is one below the register number: 0xA08B is 41099 for register
    // 41100, and 0xA027 is 40999 for register 41000.
    EXPECT_EQ(ispin_wire::hex(requests[0]), "00 01 00 00 00 06 01 03 A0 8B 00 3C");  // 41100, 60 registers
    EXPECT_EQ(ispin_wire::hex(requests[1]), "00 02 00 00 00 06 01 03 A0 27 00 17");  // 41000, 23 registers
    EXPECT_EQ(ispin_wire::hex(requests[2]), "00 00 00 00 00 06 01 03 A0 8B 00 3C");
    EXPECT_EQ(peer.connections(), 3);
}

// Runs each scripted reply against a read of two registers. A read either succeeds with exactly
// the expected words or fails and hands over no words at all.
TEST(IspinWireAnswer, OnlyTheCompleteAnswerToTheRequestCounts) {
    struct Row {
        const char* name;
        Reply reply;
        bool result;
        std::vector<uint16_t> data;  // 2 words asked for, capacity 2
    };
    // run_one fills the array with 0xEEEE and copies words only after a successful read, so these
    // values show that nothing of a refused answer came through.
    const std::vector<uint16_t> untouched{0xEEEE, 0xEEEE};
    const auto answer = [](const std::string& q) { return ispin_wire::answer_registers(q, {0x00FA, 0x0102}); };
    // The answer in two pieces, the second sent once the tool holds the first.
    const auto split_at = [answer](size_t first) -> Reply {
        // If the tool does not take in the first piece before the wait runs out, the second is not
        // sent and the row fails instead of passing with the pieces joined.
        return [answer, first](PeerConnection& p, const std::string& q, ToolReceived& tool) {
            const std::string a = answer(q);
            p.write(a.substr(0, first));
            if (tool.wait_for(first)) p.write(a.substr(first));
        };
    };
    // A split at 7 falls right after the header. A split at 10 leaves the high byte of the first
    // register in one piece and its low byte in the next.
    const Row rows[] = {
        {"registers, high byte first", send(answer), true, {0x00FA, 0x0102}},
        {"header first, the rest later", split_at(7), true, {0x00FA, 0x0102}},
        {"cut inside a register", split_at(10), true, {0x00FA, 0x0102}},
        {"bytes after the answer are not part of it",
         send([answer](const std::string& q) { return answer(q) + std::string(2000, '\x77'); }),
         true,
         {0x00FA, 0x0102}},
        {"other transaction identifier", send([answer](const std::string& q) {
             std::string a = answer(q);
             a[1] = static_cast<char>(a[1] + 1);
             return a;
         }),
         false, untouched},
        {"late answer to an earlier request, then the answer", send([answer](const std::string& q) {
             std::string stale = ispin_wire::answer_registers(q, {0x1111, 0x2222, 0x3333});
             // The client's first request carries transaction 1, so the stale frame carries 0. The
             // read fails although the right answer follows directly: a foreign frame ends the
             // exchange and is not skipped.
             stale[1] = static_cast<char>(stale[1] - 1);
             return stale + answer(q);
         }),
         false, untouched},
        {"other unit", send([answer](const std::string& q) {
             std::string a = answer(q);
             // Byte 6 is the unit identifier; the settings ask for unit 1.
             a[6] = '\x09';
             return a;
         }),
         false, untouched},
        {"exception to function 3", send([](const std::string& q) { return ispin_wire::exception(q, 0x02); }), false,
         untouched},
        {"fewer registers than asked for",
         send([](const std::string& q) { return ispin_wire::answer_registers(q, {0x1111}); }), false, untouched},
        {"more registers than asked for", send([](const std::string& q) {
             return ispin_wire::answer_registers(q, {1, 2, 3});
         }),
         false, untouched},
        {"half the answer, then silence", send([answer](const std::string& q) { return answer(q).substr(0, 9); }),
         false, untouched},
        {"half the answer, then the sensor closes",
         [answer](PeerConnection& p, const std::string& q, ToolReceived&) {
             // Nine bytes are the header, the function code and the byte count, so the answer
             // breaks off just before its first data byte.
             p.write(answer(q).substr(0, 9));
             p.close();
         },
         false, untouched},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const OneRequest got = run_one(r.reply, 3, 2, 2, kQuick);
        EXPECT_EQ(got.result, r.result);
        EXPECT_EQ(got.data, r.data);
    }
}

TEST(IspinWireAnswer, ArrivesInAsManyPiecesAsTheSensorSends) {
    // Byte by byte, each sent once the tool holds the one before.
    const Reply byte_by_byte = [](PeerConnection& p, const std::string& q, ToolReceived& tool) {
        std::vector<uint16_t> words(ispin_wire::requested_count(q));
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i + 1);
        const std::string a = ispin_wire::answer_registers(q, words);
        // After byte i the script waits until the tool holds i + 1 bytes, which keeps two bytes
        // from arriving together and makes the arrival count below exact.
        for (size_t i = 0; i < a.size(); ++i) {
            p.write(a.substr(i, 1));
            if (!tool.wait_for(i + 1)) return;
        }
    };
    const OneRequest got = run_one(byte_by_byte, 3, 3, 3, kQuick);
    EXPECT_TRUE(got.result);
    EXPECT_EQ(got.data, (std::vector<uint16_t>{1, 2, 3}));
    // Nine bytes come before the data, then two for each of the three registers, each byte an
    // arrival of its own.
    EXPECT_EQ(got.arrivals, 9 + 6);
}

TEST(IspinWireAnswer, BitsAreUnpackedWithinTheArray) {
    // Builds the answer by hand from the request: transaction and protocol, a length of 4, unit
    // and function, then byte count and data. The length is given with an explicit size because
    // its first byte is zero and would otherwise end the string.
    const Reply reply = send([](const std::string& q) {
        // function 1, one data byte 0x05
        return q.substr(0, 4) + std::string("\x00\x04", 2) + q.substr(6, 2) + "\x01\x05";
    });
    EXPECT_EQ(run_one(reply, 1, 8, 8, kQuick).data, (std::vector<uint16_t>{1, 0, 1, 0, 0, 0, 0, 0}));
    // Eight bits arrive but the array holds three, so run_one copies only the first three words.
    EXPECT_EQ(run_one(reply, 1, 8, 3, kQuick).data, (std::vector<uint16_t>{1, 0, 1}));
}

// A refused connection must come back as a failed result or a record with its default values,
// without an exception.
TEST(IspinBlockRead, UnreachableSensorIsAResultNotAnError) {
    TcpTransport transport;
    aim(transport, testing::refused_port());
    ModbusTcpClient client = ispin_client(transport, kQuick);
    EXPECT_FALSE(ispin_read_holding_registers(client, 41100, 3).ok());
    // The counter still has its starting value, so the failure came before a request was numbered.
    EXPECT_EQ(client.last_transaction(), 0) << "no request went out";
    const IspinWorkData work = ispin_read_work_data(client);
    EXPECT_FALSE(work.connected);
    EXPECT_FALSE(work.decoded);
    EXPECT_EQ(work.quality_code, 0);
    EXPECT_TRUE(work.rotor_speed_text.empty());
    EXPECT_FALSE(ispin_read_sample_data(client).ok);
}

TEST(IspinBlockRead, SensorThatClosesGaveNoAnswer) {
    struct Row {
        const char* name;
        testing::FakePeer::Script script;
    };
    // The first script closes without reading; the second takes the full request first, so the
    // close meets a tool that is already waiting for its answer.
    const Row rows[] = {
        {"closes at once", [](PeerConnection& p) { p.close(); }},
        {"closes instead of answering",
         [](PeerConnection& p) {
             p.read(12);
             p.close();
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        testing::FakePeer peer(r.script);
        TcpTransport transport;
        aim(transport, peer.port());
        ModbusTcpClient client = ispin_client(transport, kQuick);
        const ModbusWords got = ispin_read_holding_registers(client, 41100, 2);
        EXPECT_FALSE(got.ok());
        EXPECT_FALSE(got.value.has_value());
        EXPECT_FALSE(transport.is_open());
        EXPECT_FALSE(ispin_read_work_data(client).connected);
        EXPECT_FALSE(transport.is_open());
        peer.stop();
        // One connection for each of the two reads: a failed read leaves nothing open for the next
        // one to reuse.
        EXPECT_EQ(peer.connections(), 2);
    }
}

TEST(IspinBlockRead, CancellationEndsTheWaitAndClosesTheConnection) {
    Cancellation cancellation;
    // The read is not handed the cancellation as an argument; it takes effect through this scope,
    // which therefore has to outlive the call.
    const CancelScope scope(&cancellation);
    testing::FakePeer peer([&](PeerConnection& p) {
        p.read(12);
        // Requested only after the whole request has been read, so the cancellation falls into the
        // wait for the answer and not into connecting or sending.
        cancellation.request();  // while the tool awaits the answer
        p.wait_closed();
    });
    TcpTransport transport;
    aim(transport, peer.port());
    // A far longer wait than kQuick has, so that the cancellation ends the read and not the
    // deadline.
    ModbusTcpClient client = ispin_client(transport, {1, 15000});
    EXPECT_THROW(ispin_read_holding_registers(client, 41100, 2), Cancelled);
    EXPECT_FALSE(transport.is_open());
}

TEST(IspinBlockRead, ConnectionLeftOpenByAnotherUserIsReplaced) {
    FakePeer peer([](PeerConnection& p) {
        // Connection 0 is the one the test opens itself. It gets bytes that answer no request, and
        // only a later connection is given a proper answer.
        if (p.index() == 0) {
            p.write("stale bytes of an earlier exchange");
            p.wait_closed();
            return;
        }
        const std::string q = p.read(12);
        p.write(ispin_wire::answer_registers(q, {0x0A0B}));
        p.wait_closed();
    });
    TcpTransport transport;
    aim(transport, peer.port());
    ASSERT_TRUE(transport.open(1000).ok());
    std::string stale;
    // Limits the loop below to three seconds, should the stale bytes fail to arrive.
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (stale.empty() && Clock::now() < until) transport.read_some(stale, 100, until);
    // Proves that the old connection was open and had delivered data before the client took over
    // the transport.
    ASSERT_FALSE(stale.empty());
    ModbusTcpClient client = ispin_client(transport, kQuick);
    const ModbusWords got = ispin_read_holding_registers(client, 41100, 1);
    ASSERT_TRUE(got.ok());
    // The script sends this word only on a connection after the first, so receiving it shows that
    // the read opened a new one.
    EXPECT_EQ(*got.value, std::vector<uint16_t>{0x0A0B});
    EXPECT_FALSE(transport.is_open());
}

}  // namespace
}  // namespace st
