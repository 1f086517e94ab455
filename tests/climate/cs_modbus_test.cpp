// The climate sensor's Modbus RTU path: request frames on the wire, the
// wait for a complete answer, the attempts per register block, the
// connection per block, and the decoding of the 88 input registers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/modbus_utils.h"
#include "common/tcp_client.h"
#include "fake_peer.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "sensors/climate/cs_mb_com.h"
#include "test_support.h"

namespace st::testing {
namespace {

using Clock = std::chrono::steady_clock;

using testing::ms_since;

// Each value is cut to one byte and appended on its own, so zero bytes stay in the string and
// values above 127 need no cast in the tests.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string with_crc(std::string frame) {
    const uint16_t crc = mb_crc16(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()) - 1);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// A register answer of the sensor: unit 1, function, byte count, data, CRC.
std::string register_answer(uint8_t function, const std::vector<uint16_t>& regs) {
    // The byte count has to fit one byte. The largest block here, 88 registers, gives 176; from
    // 128 registers on the count would wrap, 256 becoming 0.
    std::string a = bytes({1, function, static_cast<int>(2 * regs.size())});
    for (uint16_t r : regs) {
        // High byte first, so the register 0xE240 goes out as E2 40.
        a += static_cast<char>(r >> 8);
        a += static_cast<char>(r & 0xFF);
    }
    return with_crc(a);
}

// Short waits so that failures show quickly.
constexpr CS_MB_Settings kFast{1, 300, 50, 1000};

// Sets the target without connecting. The link opens its own connection for each read, and the
// tests count those connections.
void aim(TcpClient& tcp, uint16_t port) {
    tcp.Host = "127.0.0.1";
    tcp.Port = port;
}

// A sensor that answers each request with what `answer` makes of it and
// records the requests.
struct ScriptedSensor {
    // The handler serves one request per connection, so the peer's connection count equals the
    // number of attempts that reached it. A read request is 8 bytes: unit, function, two bytes
    // each of address and register count, and the CRC.
    explicit ScriptedSensor(std::function<void(PeerConnection&, const std::string&)> answer)
        : peer([this, answer](PeerConnection& c) {
              const std::string request = c.read(8);
              {
                  // The lock covers the recording and is released before the answer and the wait
                  // below. Held longer, it could block seen() for up to 3 s.
                  std::lock_guard lock(mutex);
                  requests.push_back(request);
              }
              // A request cut short is still recorded but gets no answer, because the answer
              // functions index into it, up to request[5], without checking its length.
              if (request.size() == 8) answer(c, request);
              // Keeps the connection open until the client closes it. Hanging up first could turn
              // a refused or late answer into a connection error.
              c.wait_closed(3000);
          }) {}
    // Returns a copy made under the lock, so the caller can compare it while the peer might still
    // add requests.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::mutex mutex;
    std::vector<std::string> requests;
    // Has to stay the last member. Its handler uses the mutex and the request list, which must
    // exist before the peer starts and must outlive it; members are built in declaration order and
    // destroyed in reverse.
    FakePeer peer;
};

// Two registers make one 32-bit value, high word first: 1 * 65536 + 57920 = 123456.
const std::vector<uint16_t> kSerial = {0x0001, 0xE240};  // 123456

// The wind speed is the 32-bit value of registers 0 and 1, in tenths, so 55 in the low word reads
// as 5.5. The zeros elsewhere are ordinary values and not missing markers, which is why a decoded
// block counts as ready.
std::vector<uint16_t> data_block() {
    std::vector<uint16_t> r(kCsMbDataRegisters, 0);
    r[1] = 55;  // wind speed 5,5 m/s
    return r;
}

// Picks the block by function code: 3 reads the serial number from holding registers, 4 reads the
// data from input registers. Any other code gets no bytes, and the client would run into its
// deadline.
void answer_both_blocks(PeerConnection& c, const std::string& request) {
    if (request[1] == 3) c.write(register_answer(3, kSerial));
    if (request[1] == 4) c.write(register_answer(4, data_block()));
}

TEST(ClimateModbusLink, ReadsSerialNumberAndDataBlockEachOnItsOwnConnection) {
    ScriptedSensor sensor(answer_both_blocks);
    TcpClient tcp;
        aim(tcp, sensor.peer.port());
    const CS_MB_WorkData d = cs_mb_read_work_data(tcp, kCsModbusSettings);
    sensor.peer.stop();

    // Serial number first, then data. 0x9C47 is address 40007 with 2 registers; 0x88B9 is 35001
    // with 0x58 = 88 registers. The frames are spelled out in full, so the expectation does not
    // depend on the helpers above.
    EXPECT_EQ(sensor.seen(), (std::vector<std::string>{bytes({0x01, 0x03, 0x9C, 0x47, 0x00, 0x02, 0x5A, 0x4E}),
                                                       bytes({0x01, 0x04, 0x88, 0xB9, 0x00, 0x58, 0x0B, 0xB5})}));
    EXPECT_EQ(sensor.peer.connections(), 2);
    // ConOk reports the serial number block and RespOk the data block. Ready comes from the
    // decoding and says that no value carried its missing marker.
    EXPECT_TRUE(d.ConOk);
    EXPECT_TRUE(d.RespOk);
    EXPECT_TRUE(d.Ready);
    EXPECT_EQ(d.SN, 123456u);
    EXPECT_DOUBLE_EQ(d.WS_avg, 5.5);
    EXPECT_FALSE(tcp.Connected());
}

TEST(ClimateModbusLink, WaitsForTheFullAnswerUntilItsDeadline) {
    // A register answer is 2 * count + 5 bytes; the link waits for all of
    // them, also when they come in two parts, and gives up at RespTimeout.
    struct Row {
        const char* name;
        uint16_t count;
        size_t first_part;   // bytes sent at once
        size_t second_part;  // bytes sent 150 ms later
        bool ok;
        long long min_ms;
        long long max_ms;
    };
    // The parts add up to the full length or to one byte less: 2 registers need 9 bytes (5 + 4),
    // 88 registers need 181 (100 + 81). A complete answer ends the wait soon after the second part
    // at 150 ms, a short one at the 600 ms deadline.
    const std::vector<Row> rows = {
        {"serial number answer complete in two parts", 2, 5, 4, true, 150, 500},
        {"serial number answer one byte short", 2, 5, 3, false, 600, 900},
        {"data answer complete in two parts", 88, 100, 81, true, 150, 500},
        {"data answer one byte short", 88, 100, 80, false, 600, 900},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> regs(row.count);
        // The values differ from register to register, so a shifted or dropped register shows in
        // the comparison.
        for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(0x0100 + i);
        const std::string answer = register_answer(3, regs);
        ASSERT_EQ(answer.size(), 2u * row.count + 5u);
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.write(answer.substr(0, row.first_part));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            c.write(answer.substr(row.first_part, row.second_part));
            // Outlasts the 600 ms deadline, so the short answers fail by time-out and not because
            // the peer hung up.
            c.wait_closed(3000);
        });
        TcpClient tcp;
        aim(tcp, peer.port());
        // Filled with a value no answer contains, so the zeros expected after a failure prove that
        // the read cleared the array.
        std::vector<uint16_t> dest(row.count, 0xDEAD);
        const auto start = Clock::now();
        const bool ok = cs_mb_read_holding_registers(tcp, CS_MB_Settings{1, 600, 50, 1000}, 40007, row.count,
                                                     dest.data());
        const long long elapsed = ms_since(start) - 50;  // the link settles 50 ms before sending
        EXPECT_EQ(ok, row.ok);
        EXPECT_GE(elapsed, row.min_ms);
        EXPECT_LE(elapsed, row.max_ms);
        // the destination gets the registers, or zeros when none came
        EXPECT_EQ(dest, row.ok ? regs : std::vector<uint16_t>(row.count, 0));
        EXPECT_FALSE(tcp.Connected());
    }
}

TEST(ClimateModbusLink, AnswersThatAreNoRegisterAnswer) {
    struct Row {
        const char* name;
        std::string answer;
        bool ok;
        std::vector<uint16_t> registers;
        bool at_deadline;  // a short answer waits for the rest until RespTimeout
    };
    // Two registers make 9 bytes. The rows of that length are judged as soon as they are complete,
    // whatever their content; the exception answer has 5 bytes and is waited on until the
    // deadline. Registers beyond the byte count read as 0, so a count of 2 yields {1, 0}.
    const std::vector<Row> rows = {
        {"another function code", with_crc(bytes({1, 4, 4, 0, 1, 0xE2, 0x40})), false, {0, 0}, false},
        {"exception answer, shorter than a register answer", with_crc(bytes({1, 0x83, 2})), false, {0, 0}, true},
        // neither address, byte count nor CRC is checked; the byte count is
        // believed only as far as the array and the received bytes go
        {"byte count larger than the data", bytes({7, 3, 250, 0, 1, 0xE2, 0x40, 0, 0}), true, {1, 0xE240}, false},
        {"byte count 2 for two requested registers", bytes({1, 3, 2, 0, 1, 0xE2, 0x40, 0, 0}), true, {1, 0},
         false},
        {"byte count 0", bytes({1, 3, 0, 0, 1, 0xE2, 0x40, 0, 0}), true, {0, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.write(row.answer);
            c.wait_closed(3000);
        });
        TcpClient tcp;
        aim(tcp, peer.port());
        uint16_t dest[2] = {0xDEAD, 0xDEAD};
        const auto start = Clock::now();
        EXPECT_EQ(cs_mb_read_holding_registers(tcp, CS_MB_Settings{1, 1000, 50, 1000}, 40007, 2, dest), row.ok);
        EXPECT_EQ(std::vector<uint16_t>(dest, dest + 2), row.registers);
        if (row.at_deadline) {
            EXPECT_GE(ms_since(start), 50 + 1000);
        } else {
            // Well below the 1000 ms response time-out, so a pass shows that the full-length
            // answer ended the wait.
            EXPECT_LT(ms_since(start), 50 + 600);
        }
    }
}

TEST(ClimateModbusLink, FloodedConnectionEndsWithTheAnswer) {
    // the answer, then far more than the client buffers: the read takes what
    // is buffered and stops
    FakePeer peer([](PeerConnection& c) {
        c.read(8);
        // The extra bytes follow the answer directly. The registers are taken from the front, so
        // the filler must not change them.
        c.write(register_answer(3, kSerial) + std::string(1 << 20, '\x55'));
        c.wait_closed(3000);
    });
    TcpClient tcp;
        aim(tcp, peer.port());
    uint16_t dest[2] = {};
    const auto start = Clock::now();
    EXPECT_TRUE(cs_mb_read_holding_registers(tcp, kFast, 40007, 2, dest));
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[1], 0xE240);
    EXPECT_FALSE(tcp.Connected());
}

TEST(ClimateModbusLink, PeerHangingUpWhileAwaitedPassesTheErrorOn) {
    // the sensor's converter drops the connection after the request: the
    // error reaches the caller, and the connection is closed all the same
    FakePeer peer([](PeerConnection& c) {
        c.read(8);
        c.close();
    });
    TcpClient tcp;
        aim(tcp, peer.port());
    EXPECT_THROW(cs_mb_read_work_data(tcp, kFast), IoError);
    EXPECT_FALSE(tcp.Connected());
    // One connection means the error ended the whole call: the serial number was not tried again
    // and the data block was not requested.
    EXPECT_EQ(peer.connections(), 1);
}

TEST(ClimateModbusLink, SixAttemptsPerBlock) {
    struct Row {
        const char* name;
        std::function<void(PeerConnection&, const std::string&)> answer;
        int connections;
        bool con_ok;
        bool resp_ok;
    };
    // Sends the full expected length, taken from the low byte of the requested register count: 9
    // bytes for 2 registers, 181 for 88. The attempt therefore fails on the function code 0xFF and
    // not by waiting for more bytes.
    const auto wrong_function = [](PeerConnection& c, const std::string& request) {
        c.write(std::string(2 * static_cast<uint8_t>(request[5]) + 5, '\xFF'));
    };
    // Connections count attempts: 6 + 6 = 12 when both blocks fail, 1 + 2 = 3 when the data block
    // succeeds on its second try.
    const std::vector<Row> rows = {
        {"neither block answered", wrong_function, 12, false, false},
        // stops at the first success
        {"data block on the second attempt", [n = std::make_shared<int>(0)](PeerConnection& c,
                                                                           const std::string& request) {
             // The counter sits behind a shared pointer because the handler is copied on its way
             // into the sensor; all copies must count the same data requests. The first one gets
             // 181 bytes with a wrong function code, the next a real block.
             if (request[1] == 3) c.write(register_answer(3, kSerial));
             else if ((*n)++ == 0) c.write(std::string(181, '\xFF'));
             else c.write(register_answer(4, data_block()));
         }, 3, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSensor sensor(row.answer);
        TcpClient tcp;
        aim(tcp, sensor.peer.port());
        const CS_MB_WorkData d = cs_mb_read_work_data(tcp, CS_MB_Settings{1, 100, 20, 1000});
        sensor.peer.stop();
        EXPECT_EQ(sensor.peer.connections(), row.connections);
        EXPECT_EQ(d.ConOk, row.con_ok);
        EXPECT_EQ(d.RespOk, row.resp_ok);
        EXPECT_EQ(d.SN, row.con_ok ? 123456u : 0u);
        EXPECT_DOUBLE_EQ(d.WS_avg, row.resp_ok ? 5.5 : 0.0);
    }
}

TEST(ClimateModbusLink, NothingListening) {
    TcpClient tcp;
        aim(tcp, refused_port());
    const auto start = Clock::now();
    const CS_MB_WorkData d = cs_mb_read_work_data(tcp, kFast);
    // Twelve attempts that each waited out the 300 ms response time-out would take 3.6 s, so the
    // bound shows that a refused connection does not wait for an answer.
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_FALSE(d.ConOk);
    // no block came, so nothing was decoded
    EXPECT_FALSE(d.RespOk);
    EXPECT_FALSE(d.Ready);
    // The empty text tells "not decoded" from "decoded as zeros": a precipitation code of 0 would
    // give "No precipitation".
    EXPECT_EQ(d.rainTypemsg, "");
}

TEST(ClimateModbusLink, ConnectionLeftOpenIsNotReused) {
    FakePeer stale([](PeerConnection& c) { c.wait_closed(3000); });
    ScriptedSensor sensor(answer_both_blocks);
    TcpClient tcp;
        aim(tcp, stale.port());
    tcp.Connect();
    // The client is still connected to the silent peer when its port changes. Reusing that
    // connection would bring no answer, so success shows that the read opened a new one.
    tcp.Port = sensor.peer.port();
    uint16_t dest[2] = {};
    EXPECT_TRUE(cs_mb_read_holding_registers(tcp, kFast, 40007, 2, dest));
    EXPECT_EQ(dest[1], 0xE240);
    EXPECT_FALSE(tcp.Connected());
}

// The data block is decoded also when the serial number failed.
TEST(ClimateModbusLink, SimulatedSensorWithoutSerialNumber) {
    SimBench bench;
    bench.server.set_scenario("climate", "no-serial");
    TcpClient tcp;
        aim(tcp, bench.port);
    const CS_MB_WorkData d = cs_mb_read_work_data(tcp, CS_MB_Settings{1, 100, 20, 1000});
    EXPECT_FALSE(d.ConOk);
    EXPECT_EQ(d.SN, 0u);
    EXPECT_TRUE(d.RespOk);
    EXPECT_DOUBLE_EQ(d.WS_avg, 5.5);
    // Six failed attempts for the serial number, then one for the data block, which is read even
    // though the first block never came.
    EXPECT_EQ(bench.server.connections("climate"), 7);
}

// --- decoding ---

CS_MB_DataBlock block_with(size_t k, uint16_t high, uint16_t low) {
    // All other registers are zero, which no field treats as missing, so Ready depends on the pair
    // under test alone. `k` is the index of the high word; k + 1 must still lie inside the block.
    CS_MB_DataBlock r{};
    r[k] = high;
    r[k + 1] = low;
    return r;
}

TEST(ClimateModbusDecode, ValuesMarkersAndScales) {
    struct Row {
        const char* name;
        size_t k;
        uint16_t high, low;
        // Whole-number fields are returned as double too, so that one table serves all; a double
        // holds every 32-bit integer exactly.
        std::function<double(const CS_MB_WorkData&)> field;
        double value;
        bool ready;
    };
    using D = const CS_MB_WorkData&;
    // Signed fields use 0x7FFFFFFF as the missing marker, unsigned ones 0xFFFFFFFF; a marker gives
    // 0 and clears Ready. The other kind's marker is a plain value: all ones in the signed
    // temperature is -1, in tenths -0.1. Scales differ by field: 0x00018BCD is 101325, in
    // hundredths 1013.25, while 0x0089558A is 9000330, in millionths 9.00033.
    const std::vector<Row> rows = {
        {"air temperature, negative", 4, 0xFFFF, 0xFF9C, [](D d) { return d.AT; }, -10.0, true},
        {"air temperature, signed marker", 4, 0x7FFF, 0xFFFF, [](D d) { return d.AT; }, 0, false},
        {"air temperature, all ones is -0,1", 4, 0xFFFF, 0xFFFF, [](D d) { return d.AT; }, -0.1, true},
        {"wind speed", 0, 0x0000, 0x0037, [](D d) { return d.WS_avg; }, 5.5, true},
        {"wind speed, unsigned marker", 0, 0xFFFF, 0xFFFF, [](D d) { return d.WS_avg; }, 0, false},
        {"wind speed, 0x7FFFFFFF is a value", 0, 0x7FFF, 0xFFFF, [](D d) { return d.WS_avg; }, 214748364.7, true},
        {"wind direction", 2, 0x0000, 0x0E11, [](D d) { return d.WD_avg; }, 360.1, true},
        {"dew point", 14, 0xFFFF, 0xFFF1, [](D d) { return d.TP; }, -1.5, true},
        {"air pressure, hundredths", 16, 0x0001, 0x8BCD, [](D d) { return d.AP; }, 1013.25, true},
        {"relative air pressure", 18, 0x0001, 0x8EA2, [](D d) { return d.relAP; }, 1020.5, true},
        {"brightness west", 26, 0x0000, 0x000C, [](D d) { return d.HellW_klux; }, 1.2, true},
        {"brightness direction as is", 28, 0x0000, 0x0087, [](D d) { return double(d.HellDir); }, 135, true},
        {"precipitation intensity, thousandths", 34, 0x0000, 0x04E2, [](D d) { return d.rainIntensity; }, 1.25, true},
        {"precipitation amount", 36, 0x0000, 0x0DAC, [](D d) { return d.rainAmount; }, 3.5, true},
        {"date as is", 40, 0x0134, 0xD7BB, [](D d) { return double(d.Date); }, 20240315, true},
        {"longitude, millionths", 44, 0x0089, 0x558A, [](D d) { return d.Longitude; }, 9.00033, true},
        {"latitude, negative", 46, 0xFCCE, 0xE450, [](D d) { return d.Latitude; }, -53.55, true},
        {"sun azimuth, negative", 50, 0xFFFF, 0xF9BC, [](D d) { return d.sunAzi; }, -160.4, true},
        {"height, signed as is", 52, 0xFFFF, 0xFFF6, [](D d) { return double(d.heigth); }, -10, true},
        {"height, signed marker", 52, 0x7FFF, 0xFFFF, [](D d) { return double(d.heigth); }, 0, false},
        {"supply", 56, 0x0000, 0x00F0, [](D d) { return d.sensorSupply; }, 24, true},
        {"live counter, unsigned above 2^31", 58, 0x8000, 0x0001, [](D d) { return double(d.LiveCounter); },
         2147483649.0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CS_MB_WorkData d = cs_mb_decode_work_data(block_with(row.k, row.high, row.low));
        EXPECT_DOUBLE_EQ(row.field(d), row.value);
        EXPECT_EQ(d.Ready, row.ready);
        EXPECT_TRUE(d.RespOk);
        // Decoding sets RespOk by itself but leaves ConOk false, since that flag belongs to the
        // serial number read.
        EXPECT_FALSE(d.ConOk);
    }
}

TEST(ClimateModbusDecode, SensorStateBits) {
    struct Row {
        uint16_t high, low;
        bool gen, stat, heater, ready;
    };
    // Bit 0 is the general error, bit 5 the status error, bit 7 the heater: 0x81 sets bits 0 and
    // 7. 0xFFFFFFFE still counts as a state, with every bit but 0 set; one more bit makes it the
    // missing marker, and then no flag may be set.
    const std::vector<Row> rows = {
        {0x0000, 0x0081, true, false, true, true},
        {0x0000, 0x0020, false, true, false, true},
        {0x0000, 0x005E, false, false, false, true},  // bits 1-4 and 6 mean nothing here
        {0xFFFF, 0xFFFE, false, true, true, true},
        {0xFFFF, 0xFFFF, false, false, false, false},  // missing: no bit set
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.high << " " << row.low);
        const CS_MB_WorkData d = cs_mb_decode_work_data(block_with(54, row.high, row.low));
        EXPECT_EQ(d.GenError, row.gen);
        EXPECT_EQ(d.StatError, row.stat);
        EXPECT_EQ(d.Heater, row.heater);
        EXPECT_EQ(d.Ready, row.ready);
    }
}

TEST(ClimateModbusDecode, PrecipitationTypeTexts) {
    struct Row {
        uint16_t high, low;
        uint32_t code;
        const char* text;
        bool ready;
    };
    // A code without a text, such as 69, leaves the text empty but is still a valid value. The
    // high word counts as well: 1 and 61 make 65536 + 61 = 65597, which must not pass for light
    // rain. A missing value reads as code 0 with its text, so Ready alone tells it from dry
    // weather.
    const std::vector<Row> rows = {
        {0, 0, 0, "No precipitation", true},
        {0, 40, 40, "Precipitation present", true},
        {0, 51, 51, "Light drizzle", true},
        {0, 52, 52, "Moderate drizzle", true},
        {0, 53, 53, "Strong drizzle", true},
        {0, 61, 61, "Light rain", true},
        {0, 62, 62, "Moderate rain", true},
        {0, 63, 63, "Strong rain", true},
        {0, 67, 67, "Light rain and/or drizzle with snow", true},
        {0, 68, 68, "Moderate rain and/or drizzle with snow", true},
        {0, 70, 70, "Snow", true},
        {0, 71, 71, "Light snow", true},
        {0, 72, 72, "Moderate snow", true},
        {0, 73, 73, "Strong snow", true},
        {0, 74, 74, "Ice grains", true},
        {0, 89, 89, "Strong hail", true},
        {0, 69, 69, "", true},
        {1, 61, 65597, "", true},  // only the whole value counts
        {0xFFFF, 0xFFFF, 0, "No precipitation", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const CS_MB_WorkData d = cs_mb_decode_work_data(block_with(38, row.high, row.low));
        EXPECT_EQ(d.rainType, row.code);
        EXPECT_EQ(d.rainTypemsg, row.text);
        EXPECT_EQ(d.Ready, row.ready);
    }
}

}  // namespace
}  // namespace st::testing
