// The climate sensor's Modbus RTU path: request frames on the wire, the
// wait for a complete answer, the attempts per register block, the
// connection per block, and the decoding of the 88 input registers. The
// judging of the answer bytes is in tests/common/modbus_frame_test.cpp.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "climate_test_frames.h"
#include "common/link.h"
#include "common/tcp_transport.h"
#include "cut_reason.h"
#include "fake_peer.h"
#include "sensors/climate/climate_modbus_frame.h"
#include "sensors/climate/climate_modbus_link.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "test_support.h"

namespace st::testing {
namespace {

using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

// Short waits so that failures show quickly.
constexpr ClimateModbusSettings kFast{1, 300, 1000};

void aim(Transport& transport, uint16_t port) { transport.set_target({"127.0.0.1", port}); }

// A read of holding registers: whether they came; `dest` gets them, or
// zeros when none came.
bool read_holding(Transport& transport, const ClimateModbusSettings& settings, uint16_t count, uint16_t* dest) {
    // The address goes onto the wire as given, with no offset taken off: 40007 is 0x9C47, the
    // bytes that ReadsSerialNumberAndDataBlockEachOnItsOwnConnection expects in the request.
    const ModbusWords got = climate_modbus_read_block(transport, settings, kClimateModbusReadHolding, 40007, count);
    // Zeroing comes first and covers all `count` registers, so `dest` needs room for that many
    // even when the read fails. Callers fill it with 0xDEAD beforehand to tell written zeros from
    // untouched memory. The minimum in the copy keeps a longer result from running past `dest`.
    std::fill_n(dest, count, 0);
    if (got.ok()) std::copy_n(got.value->begin(), std::min<size_t>(got.value->size(), count), dest);
    return got.ok();
}

// A sensor that answers each request with what `answer` makes of it and
// records the requests.
struct ScriptedSensor {
    explicit ScriptedSensor(std::function<void(PeerConnection&, const std::string&)> answer)
        : peer([this, answer](PeerConnection& c) {
              // A read request for function 3 or 4 is 8 bytes long: unit, function code, two bytes
              // of address, two of register count, two of CRC.
              const std::string request = c.read(8);
              {
                  std::lock_guard lock(mutex);
                  requests.push_back(request);
              }
              // A request cut short is recorded but not answered, so the answer functions may
              // index request[1] and request[5] without checking the length themselves.
              if (request.size() == 8) answer(c, request);
              // The peer's end stays open after the answer, so that it is the link that ends the
              // exchange and not a hang-up that could be mistaken for one.
              c.wait_closed(3000);
          }) {}
    // Hands out a copy made under the lock, because the script may still be adding requests. Stop
    // the peer first when the list has to be final.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::mutex mutex;
    std::vector<std::string> requests;
    // Declared last on purpose: the script captures `this` and uses the mutex and the list, so
    // both must be constructed before the peer and destroyed after it.
    FakePeer peer;
};

// Two registers form one 32-bit value, high word first: 1 * 65536 + 0xE240 (57920) = 123456.
const std::vector<uint16_t> kSerial = {0x0001, 0xE240};  // 123456

std::vector<uint16_t> data_block() {
    std::vector<uint16_t> r(kClimateModbusDataRegisters, 0);
    // Register 0 stays zero as the high word, so the first pair reads 55 and is decoded in tenths.
    // The other pairs are zero, which counts as a value and not as missing, so this block decodes
    // as ready.
    r[1] = 55;  // wind speed 5,5 m/s
    return r;
}

void answer_both_blocks(PeerConnection& c, const std::string& request) {
    // The function code alone picks the answer: 3 asks for the serial number, 4 for the data
    // block. No state is kept between connections, so repeated or reordered requests get the right
    // block too.
    if (request[1] == 3) c.write(register_answer(3, kSerial));
    if (request[1] == 4) c.write(register_answer(4, data_block()));
}

TEST(ClimateModbusLink, ReadsSerialNumberAndDataBlockEachOnItsOwnConnection) {
    ScriptedSensor sensor(answer_both_blocks);
    TcpTransport transport;
    aim(transport, sensor.peer.port());
    const ClimateModbusData d = climate_modbus_read_data(transport, kClimateModbusSettings);
    // Stopping the peer before looking at its records makes the request list and the connection
    // count final.
    sensor.peer.stop();

    // After unit 1 and the function code come address and count: 0x9C47 is 40007 with 2 registers,
    // 0x88B9 is 35001 with 0x58 = 88 registers. The last two bytes of each frame are the CRC.
    EXPECT_EQ(sensor.seen(), (std::vector<std::string>{bytes({0x01, 0x03, 0x9C, 0x47, 0x00, 0x02, 0x5A, 0x4E}),
                                                       bytes({0x01, 0x04, 0x88, 0xB9, 0x00, 0x58, 0x0B, 0xB5})}));
    EXPECT_EQ(sensor.peer.connections(), 2);
    // The two flags come from different blocks: `connected` stands for the serial number,
    // `decoded` for the data block. SimulatedSensorWithoutSerialNumber shows them apart.
    EXPECT_TRUE(d.connected);
    EXPECT_TRUE(d.decoded);
    EXPECT_TRUE(d.ready);
    EXPECT_EQ(d.serial_number, 123456u);
    EXPECT_DOUBLE_EQ(d.wind_speed_avg, 5.5);
    EXPECT_FALSE(transport.is_open());
}

TEST(ClimateModbusLinkTiming, WaitsForTheFullAnswerUntilItsDeadline) {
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
    // The sizes follow from the formula: 2 registers make 9 bytes (5 + 4), 88 make 181 (100 + 81).
    // The short rows send 8 and 180. A complete answer cannot be accepted before its second part
    // at 150 ms, and a short one has to use up the 600 ms answer time; the upper bounds leave room
    // for a slow machine.
    const std::vector<Row> rows = {
        {"serial number answer complete in two parts", 2, 5, 4, true, 150, 500},
        {"serial number answer one byte short", 2, 5, 3, false, 600, 900},
        {"data answer complete in two parts", 88, 100, 81, true, 150, 500},
        {"data answer one byte short", 88, 100, 80, false, 600, 900},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> regs(row.count);
        // Each register gets a value of its own, so a shifted, swapped or repeated register shows
        // up in the comparison.
        for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(0x0100 + i);
        const std::string answer = register_answer(3, regs);
        ASSERT_EQ(answer.size(), 2u * row.count + 5u);
        // The script uses `row` and `answer` by reference. Both are declared before the peer and
        // therefore outlive it.
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.write(answer.substr(0, row.first_part));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            c.write(answer.substr(row.first_part, row.second_part));
            c.wait_closed(3000);
        });
        TcpTransport transport;
        aim(transport, peer.port());
        std::vector<uint16_t> dest(row.count, 0xDEAD);
        const auto start = Clock::now();
        const bool ok = read_holding(transport, ClimateModbusSettings{1, 600, 1000}, row.count, dest.data());
        const long long elapsed = ms_since(start) - 50;  // the link settles 50 ms before sending
        EXPECT_EQ(ok, row.ok);
        EXPECT_GE(elapsed, row.min_ms);
        EXPECT_LE(elapsed, row.max_ms);
        // the destination gets the registers, or zeros when none came
        EXPECT_EQ(dest, row.ok ? regs : std::vector<uint16_t>(row.count, 0));
        EXPECT_FALSE(transport.is_open());
    }
}

TEST(ClimateModbusLink, AnswersThatAreNoRegisterAnswer) {
    // Over a real connection: an answer that fails a check ends the try at
    // once, as no answer; one cut short waits for the rest until RespTimeout.
    struct Row {
        const char* name;
        std::string answer;
        bool ok;
        bool at_deadline;
    };
    const std::string good = register_answer(3, kSerial);
    std::string bad_crc = good;
    // One flipped bit in the last CRC byte leaves length, unit, function code and byte count
    // intact, so only the CRC check can turn this answer down.
    bad_crc.back() = static_cast<char>(bad_crc.back() ^ 0x01);
    // Most of the bad rows break one thing and carry a CRC that fits. The exception answer is only
    // 5 bytes long, so it has to be recognised before the 9 expected bytes are there. The row with
    // the byte count of one register has 7 bytes with its CRC; two zeros bring it to 9, so the
    // length is met and the byte count must decide.
    const std::vector<Row> rows = {
        {"good answer with bytes after its CRC", good + "\x55\x55", true, false},
        {"wrong CRC", bad_crc, false, false},
        {"another unit", register_answer(3, kSerial, 2), false, false},
        {"another function code", register_answer(4, kSerial), false, false},
        {"exception answer", with_crc(bytes({1, 0x83, 2})), false, false},
        {"byte count 255", with_crc(bytes({1, 3, 255, 0, 1, 0xE2, 0x40})), false, false},
        {"byte count of one register", with_crc(bytes({1, 3, 2, 0, 1})) + bytes({0, 0}), false, false},
        {"answer one byte short", good.substr(0, good.size() - 1), false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.write(row.answer);
            c.wait_closed(3000);
        });
        TcpTransport transport;
        aim(transport, peer.port());
        uint16_t dest[2] = {0xDEAD, 0xDEAD};
        const auto start = Clock::now();
        EXPECT_EQ(read_holding(transport, ClimateModbusSettings{1, 1000, 1000}, 2, dest), row.ok);
        // the registers of a good answer, zeros otherwise
        EXPECT_EQ(std::vector<uint16_t>(dest, dest + 2), (row.ok ? kSerial : std::vector<uint16_t>(2, 0)));
        if (row.at_deadline) {
            // 50 ms of settling before the request plus the full 1000 ms answer time. The other
            // branch stays well below that sum, which proves that the answer was judged on
            // arrival.
            EXPECT_GE(ms_since(start), 50 + 1000);
        } else {
            EXPECT_LT(ms_since(start), 50 + 600);
        }
        EXPECT_FALSE(transport.is_open());
    }
}

TEST(ClimateModbusLink, FloodedConnectionEndsWithTheAnswer) {
    // the answer, then far more than the client buffers: the read takes what
    // is buffered and stops
    FakePeer peer([](PeerConnection& c) {
        c.read(8);
        // 9 bytes of valid answer followed by 1 MiB of filler. A read that went on until the line
        // fell quiet would have to take in all of it.
        c.write(register_answer(3, kSerial) + std::string(1 << 20, '\x55'));
        c.wait_closed(3000);
    });
    TcpTransport transport;
    aim(transport, peer.port());
    uint16_t dest[2] = {};
    const auto start = Clock::now();
    EXPECT_TRUE(read_holding(transport, kFast, 2, dest));
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[1], 0xE240);
    EXPECT_FALSE(transport.is_open());
}

TEST(ClimateModbusLink, ConverterThatHangsUpCostsTriesNotTheTest) {
    // A converter whose serial port is busy accepts and closes at once; one
    // may also close after the request. Each is a try without answer.
    struct Row {
        const char* name;
        FakePeer::Script script;
    };
    const std::vector<Row> rows = {
        {"closes at once", [](PeerConnection& c) { c.close(); }},
        {"closes after the request",
         [](PeerConnection& c) {
             c.read(8);
             c.close();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer(row.script);
        TcpTransport transport;
        aim(transport, peer.port());
        ClimateModbusData d;
        const auto start = Clock::now();
        d = climate_modbus_read_data(transport, kClimateModbusSettings);
        // no try waits for its answer: twelve settle pauses and little more
        EXPECT_LT(ms_since(start), 12 * 50 + 2000);
        peer.stop();
        // Both blocks use up all their tries: a serial number that fails does not spare the data
        // block its own six.
        EXPECT_EQ(peer.connections(), 2 * kClimateModbusAttempts);
        EXPECT_FALSE(d.connected);
        EXPECT_FALSE(d.decoded);
        EXPECT_FALSE(transport.is_open());
    }
}

TEST(ClimateModbusLink, SixAttemptsPerBlock) {
    struct Row {
        const char* name;
        std::function<void(PeerConnection&, const std::string&)> answer;
        int connections;
        bool con_ok;
        bool resp_ok;
    };
    // Lets one row serve both blocks, with otherwise correct registers, so that the fault put in
    // by the row is the only reason for a refusal.
    const auto registers_for = [](const std::string& request) { return request[1] == 3 ? kSerial : data_block(); };
    const std::vector<Row> rows = {
        {"line noise of an answer's size",
         [](PeerConnection& c, const std::string& request) {
             // Byte 5 is the low byte of the register count, so the noise is 2 * 2 + 5 = 9 or 2 *
             // 88 + 5 = 181 bytes long. The full length is there at once and the try ends without
             // waiting for more.
             c.write(std::string(2 * static_cast<uint8_t>(request[5]) + 5, '\xFF'));
         },
         12, false, false},
        // answers that fail a check count as none: every try is made
        {"every answer with a wrong CRC",
         [&](PeerConnection& c, const std::string& request) {
             std::string a = register_answer(static_cast<uint8_t>(request[1]), registers_for(request));
             a.back() = static_cast<char>(a.back() ^ 0x40);
             c.write(a);
         },
         12, false, false},
        {"every answer from another unit",
         [&](PeerConnection& c, const std::string& request) {
             c.write(register_answer(static_cast<uint8_t>(request[1]), registers_for(request), 2));
         },
         12, false, false},
        {"every answer with byte count 255",
         [&](PeerConnection& c, const std::string& request) {
             // The byte count is overwritten first, then the old CRC is cut off and a new one
             // added. With the old CRC left in place, the CRC check would refuse the frame and the
             // byte count would go untested.
             std::string a = register_answer(static_cast<uint8_t>(request[1]), registers_for(request));
             a[2] = '\xFF';
             c.write(with_crc(a.substr(0, a.size() - 2)));
         },
         12, false, false},
        {"exception answers",
         [](PeerConnection& c, const std::string& request) {
             // An exception answer repeats the function code with its top bit set: 3 becomes 0x83
             // and 4 becomes 0x84.
             c.write(with_crc(bytes({1, request[1] | 0x80, 2})));
         },
         12, false, false},
        // stops at the first success
        {"data block on the second attempt",
         [n = std::make_shared<int>(0)](PeerConnection& c, const std::string& request) {
             // One connection for the serial number, one for the noise and one for the good data
             // block make 3. The counter is held by a shared pointer because the function is
             // copied on its way into the sensor, and all copies must count together.
             if (request[1] == 3)
                 c.write(register_answer(3, kSerial));
             else if ((*n)++ == 0)
                 c.write(std::string(181, '\xFF'));
             else
                 c.write(register_answer(4, data_block()));
         },
         3, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSensor sensor(row.answer);
        TcpTransport transport;
        aim(transport, sensor.peer.port());
        const auto start = Clock::now();
        const ClimateModbusData d = climate_modbus_read_data(transport, ClimateModbusSettings{1, 2000, 1000});
        // a judged answer ends its try at once: together far less than one
        // answer time-out
        EXPECT_LT(ms_since(start), 2000);
        sensor.peer.stop();
        EXPECT_EQ(sensor.peer.connections(), row.connections);
        EXPECT_EQ(d.connected, row.con_ok);
        EXPECT_EQ(d.decoded, row.resp_ok);
        EXPECT_EQ(d.serial_number, row.con_ok ? 123456u : 0u);
        EXPECT_DOUBLE_EQ(d.wind_speed_avg, row.resp_ok ? 5.5 : 0.0);
    }
}

// CPU time the calling thread has used, in milliseconds.
long long thread_cpu_ms() {
    // This clock counts the calling thread alone, so work done by a peer on another thread does
    // not enter the result. The nanoseconds are cut to whole milliseconds: 2 s and 345678901 ns
    // give 2345.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(ClimateModbusLinkTiming, SilentSensorIsAwaitedAsleep) {
    // a silent sensor: the settle pause and the whole answer time pass with
    // the thread asleep
    FakePeer peer([](PeerConnection& c) {
        c.read(8);
        c.wait_closed(5000);
    });
    TcpTransport transport;
    aim(transport, peer.port());
    uint16_t dest[2] = {};
    const long long cpu_before = thread_cpu_ms();
    const auto start = Clock::now();
    EXPECT_FALSE(read_holding(transport, ClimateModbusSettings{1, 1000, 1000}, 2, dest));
    EXPECT_TRUE(took(ms_since(start), 50 + 1000));
    // The wait lasts about 1050 ms. A loop that kept polling would use CPU time for nearly all of
    // it and go far beyond 150 ms.
    EXPECT_LT(thread_cpu_ms() - cpu_before, 150);
}

TEST(ClimateModbusLink, NothingListening) {
    TcpTransport transport;
    aim(transport, refused_port());
    const auto start = Clock::now();
    const ClimateModbusData d = climate_modbus_read_data(transport, kFast);
    // Six tries waiting 300 ms each would take 1800 ms for one block alone, so a refused
    // connection must end its try without an answer wait.
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_FALSE(d.connected);
    // no block came, so nothing was decoded
    EXPECT_FALSE(d.decoded);
    EXPECT_FALSE(d.ready);
    // An empty text tells "nothing decoded" from a decoded zero, which would read "No
    // precipitation".
    EXPECT_EQ(d.rain_type_text, "");
}

TEST(ClimateModbusLink, ConnectionLeftOpenIsNotReused) {
    FakePeer stale([](PeerConnection& c) { c.wait_closed(3000); });
    ScriptedSensor sensor(answer_both_blocks);
    TcpTransport transport;
    aim(transport, stale.port());
    // The transport must really be connected to the silent peer before the target changes. A read
    // that reused this connection would get no answer within its 300 ms and fail.
    ASSERT_TRUE(transport.open(1000).ok());
    aim(transport, sensor.peer.port());
    uint16_t dest[2] = {};
    EXPECT_TRUE(read_holding(transport, kFast, 2, dest));
    EXPECT_EQ(dest[1], 0xE240);
    EXPECT_FALSE(transport.is_open());
}

// The data block is decoded also when the serial number failed.
TEST(ClimateModbusLink, SimulatedSensorWithoutSerialNumber) {
    SimBench bench;
    bench.server.set_scenario("climate", "no-serial");
    TcpTransport transport;
    aim(transport, bench.port);
    const ClimateModbusData d = climate_modbus_read_data(transport, ClimateModbusSettings{1, 100, 1000});
    EXPECT_FALSE(d.connected);
    EXPECT_EQ(d.serial_number, 0u);
    EXPECT_TRUE(d.decoded);
    EXPECT_DOUBLE_EQ(d.wind_speed_avg, 5.5);
    // Six failed tries for the serial number and one successful read of the data block.
    EXPECT_EQ(bench.server.connections("climate"), 7);
}

// --- decoding ---

ClimateModbusBlock block_with(size_t k, uint16_t high, uint16_t low) {
    // Every register outside the chosen pair is zero, and zero is a value, not a missing marker.
    // So `ready` depends on this pair alone. `k` is the index of the high word, and `k + 1` must
    // still lie inside the block.
    ClimateModbusBlock r{};
    r[k] = high;
    r[k + 1] = low;
    return r;
}

TEST(ClimateModbusDecode, ValuesMarkersAndScales) {
    struct Row {
        const char* name;
        size_t k;
        uint16_t high, low;
        std::function<double(const ClimateModbusData&)> field;
        double value;
        bool ready;
    };
    using D = const ClimateModbusData&;
    // Each pair is joined high word first, read as signed or unsigned, then scaled. 0xFFFFFF9C is
    // -100, in tenths -10.0; 0x00018BCD is 101325, in hundredths 1013.25. The marker for a missing
    // value depends on the sign: 0x7FFFFFFF for signed fields, 0xFFFFFFFF for unsigned ones, and
    // each is an ordinary value for the other kind. A missing value decodes to 0 and clears
    // `ready`.
    const std::vector<Row> rows = {
        {"air temperature, negative", 4, 0xFFFF, 0xFF9C, [](D d) { return d.air_temperature; }, -10.0, true},
        {"air temperature, signed marker", 4, 0x7FFF, 0xFFFF, [](D d) { return d.air_temperature; }, 0, false},
        {"air temperature, all ones is -0,1", 4, 0xFFFF, 0xFFFF, [](D d) { return d.air_temperature; }, -0.1, true},
        {"wind speed", 0, 0x0000, 0x0037, [](D d) { return d.wind_speed_avg; }, 5.5, true},
        {"wind speed, unsigned marker", 0, 0xFFFF, 0xFFFF, [](D d) { return d.wind_speed_avg; }, 0, false},
        {"wind speed, 0x7FFFFFFF is a value", 0, 0x7FFF, 0xFFFF, [](D d) { return d.wind_speed_avg; }, 214748364.7,
         true},
        {"wind direction", 2, 0x0000, 0x0E11, [](D d) { return d.wind_direction_avg; }, 360.1, true},
        {"dew point", 14, 0xFFFF, 0xFFF1, [](D d) { return d.dew_point; }, -1.5, true},
        {"air pressure, hundredths", 16, 0x0001, 0x8BCD, [](D d) { return d.air_pressure_abs; }, 1013.25, true},
        {"relative air pressure", 18, 0x0001, 0x8EA2, [](D d) { return d.air_pressure_rel; }, 1020.5, true},
        {"brightness west", 26, 0x0000, 0x000C, [](D d) { return d.brightness_west_klux; }, 1.2, true},
        {"brightness direction as is", 28, 0x0000, 0x0087, [](D d) { return double(d.brightness_direction); }, 135,
         true},
        {"precipitation intensity, thousandths", 34, 0x0000, 0x04E2, [](D d) { return d.rain_intensity; }, 1.25, true},
        {"precipitation amount", 36, 0x0000, 0x0DAC, [](D d) { return d.rain_amount; }, 3.5, true},
        {"date as is", 40, 0x0134, 0xD7BB, [](D d) { return double(d.date); }, 20240315, true},
        {"longitude, millionths", 44, 0x0089, 0x558A, [](D d) { return d.longitude; }, 9.00033, true},
        {"latitude, negative", 46, 0xFCCE, 0xE450, [](D d) { return d.latitude; }, -53.55, true},
        {"sun azimuth, negative", 50, 0xFFFF, 0xF9BC, [](D d) { return d.sun_azimuth; }, -160.4, true},
        {"height, signed as is", 52, 0xFFFF, 0xFFF6, [](D d) { return double(d.height); }, -10, true},
        {"height, signed marker", 52, 0x7FFF, 0xFFFF, [](D d) { return double(d.height); }, 0, false},
        {"supply", 56, 0x0000, 0x00F0, [](D d) { return d.supply_voltage; }, 24, true},
        {"live counter, unsigned above 2^31", 58, 0x8000, 0x0001, [](D d) { return double(d.live_counter); },
         2147483649.0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ClimateModbusData d = climate_modbus_decode(block_with(row.k, row.high, row.low));
        EXPECT_DOUBLE_EQ(row.field(d), row.value);
        EXPECT_EQ(d.ready, row.ready);
        EXPECT_TRUE(d.decoded);
        // Decoding sees only the data block, so it cannot report a connection; that depends on the
        // serial number read.
        EXPECT_FALSE(d.connected);
    }
}

TEST(ClimateModbusDecode, SensorStateBits) {
    struct Row {
        uint16_t high, low;
        bool gen, stat, heater, ready;
    };
    // Bit 0 is the general error, bit 5 the static error and bit 7 the heater: 0x81 sets bits 0
    // and 7, 0x20 sets bit 5. 0xFFFFFFFE is one below the missing marker and still a value, with
    // bits 5 and 7 set and bit 0 clear. An error bit alone leaves `ready` true.
    const std::vector<Row> rows = {
        {0x0000, 0x0081, true, false, true, true},
        {0x0000, 0x0020, false, true, false, true},
        {0x0000, 0x005E, false, false, false, true},  // bits 1-4 and 6 mean nothing here
        {0xFFFF, 0xFFFE, false, true, true, true},
        {0xFFFF, 0xFFFF, false, false, false, false},  // missing: no bit set
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.high << " " << row.low);
        const ClimateModbusData d = climate_modbus_decode(block_with(54, row.high, row.low));
        EXPECT_EQ(d.general_error, row.gen);
        EXPECT_EQ(d.static_error, row.stat);
        EXPECT_EQ(d.heater_on, row.heater);
        EXPECT_EQ(d.ready, row.ready);
    }
}

TEST(ClimateModbusDecode, PrecipitationTypeTexts) {
    struct Row {
        uint16_t high, low;
        // The expected `rain_type` after decoding, which differs from the raw registers when these
        // hold the missing marker: the last row expects 0.
        uint32_t code;
        const char* text;
        bool ready;
    };
    // A code without a text, such as 69, keeps its number, gives an empty text and leaves `ready`
    // true. 1 * 65536 + 61 = 65597 guards against looking at the low word alone, which would
    // report light rain. The missing marker turns into code 0 and its text, so there only `ready`
    // tells it from a real zero.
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
        const ClimateModbusData d = climate_modbus_decode(block_with(38, row.high, row.low));
        EXPECT_EQ(d.rain_type, row.code);
        EXPECT_EQ(d.rain_type_text, row.text);
        EXPECT_EQ(d.ready, row.ready);
    }
}

}  // namespace
}  // namespace st::testing
