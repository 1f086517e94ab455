#include "sensors/climate/cs_mb_com.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <vector>

#include "common/modbus_utils.h"
#include "common/tools.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kReadInput = 4;
constexpr int32_t kSettleMs = 50;            // pause between clearing the input and sending
constexpr size_t kMaxAnswerRegisters = 125;  // the most one Modbus answer can carry

constexpr uint32_t kUnsignedMissing = 0xFFFFFFFFu;
constexpr int32_t kSignedMissing = 0x7FFFFFFF;


bool read_block(TcpClient& tcp, const CS_MB_Settings& settings, uint8_t function_code, uint16_t start,
                uint16_t count, uint16_t* dest) {
    // Every block read runs on a connection of its own; one left open by
    // someone else is closed rather than reused, so the read always reaches
    // the configured host and port with an empty input.
    if (tcp.Connected()) tcp.Disconnect();
    tcp.ConnectTimeout = clamp_ms(settings.ConTimeout);
    try {
        tcp.Connect();
    } catch (const std::exception&) {
        return false;
    }
    std::vector<uint16_t> buffer(count, 0);
    bool ok = false;
    try {
        ok = cs_mb_request(tcp, settings, function_code, start, buffer.data(), buffer.size(), count);
    } catch (...) {
        tcp.Disconnect();
        throw;
    }
    std::copy(buffer.begin(), buffer.end(), dest);
    tcp.Disconnect();
    return ok;
}

uint32_t pair(const CS_MB_DataBlock& r, size_t k) { return (static_cast<uint32_t>(r[k]) << 16) | r[k + 1]; }

}  // namespace

std::string cs_mb_frame(uint8_t unit_id, uint8_t function_code, uint16_t start, uint16_t count) {
    uint8_t frame[8] = {unit_id,
                        function_code,
                        static_cast<uint8_t>(start >> 8),
                        static_cast<uint8_t>(start & 0xFF),
                        static_cast<uint8_t>(count >> 8),
                        static_cast<uint8_t>(count & 0xFF),
                        0,
                        0};
    const uint16_t crc = mb_crc16(frame, 5);
    frame[6] = static_cast<uint8_t>(crc & 0xFF);
    frame[7] = static_cast<uint8_t>(crc >> 8);
    return std::string(reinterpret_cast<const char*>(frame), sizeof frame);
}

bool cs_mb_request(TcpClient& tcp, const CS_MB_Settings& settings, uint8_t function_code, uint16_t start,
                   uint16_t* data, size_t capacity, uint16_t count) {
    tcp.CheckForGracefulDisconnect(true);
    try {
        const std::string frame = cs_mb_frame(settings.UnitID, function_code, start, count);
        tcp.InputBufferClear();
        wait_ms(kSettleMs);
        tcp.WriteDirect(frame);
    } catch (const std::exception&) {
        return false;
    }

    // A complete register answer: address, function, byte count, data, CRC.
    // An exception answer is shorter and runs into the deadline.
    const size_t expected = 2u * count + 5u;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.RespTimeout);
    while (tcp.InputBufferSize() < expected) {
        tcp.CheckForDataOnSource(clamp_ms(settings.PollTime));
        if (Clock::now() > deadline) return false;
    }

    // The client's input buffer is capped, so a flooding device cannot make
    // this answer grow without bound.
    std::string answer;
    tcp.ReadBytes(answer, tcp.InputBufferSize(), false);
    if (answer.size() < 3 || static_cast<uint8_t>(answer[1]) != function_code) return false;

    size_t registers = std::min<size_t>(static_cast<uint8_t>(answer[2]) / 2, kMaxAnswerRegisters);
    registers = std::min(registers, capacity);
    registers = std::min(registers, (answer.size() - 3) / 2);
    if (registers > 0) {
        mb_swap_registers(reinterpret_cast<const uint8_t*>(answer.data()) + 3, static_cast<uint16_t>(registers), data);
    }
    return true;
}

bool cs_mb_read_holding_registers(TcpClient& tcp, const CS_MB_Settings& settings, uint16_t start, uint16_t count,
                                  uint16_t* dest) {
    return read_block(tcp, settings, kReadHolding, start, count, dest);
}

bool cs_mb_read_input_registers(TcpClient& tcp, const CS_MB_Settings& settings, uint16_t start, uint16_t count,
                                uint16_t* dest) {
    return read_block(tcp, settings, kReadInput, start, count, dest);
}

CS_MB_WorkData cs_mb_read_work_data(TcpClient& tcp, const CS_MB_Settings& settings) {
    CS_MB_WorkData record;

    uint16_t serial[kCsMbSerialRegisters] = {};
    bool serial_ok = false;
    for (int i = 0; i < kCsMbAttempts && !serial_ok; ++i) {
        serial_ok = cs_mb_read_holding_registers(tcp, settings, kCsMbSerialAddress, kCsMbSerialRegisters, serial);
    }

    CS_MB_DataBlock block{};
    bool data_ok = false;
    for (int i = 0; i < kCsMbAttempts && !data_ok; ++i) {
        data_ok = cs_mb_read_input_registers(tcp, settings, kCsMbDataAddress, kCsMbDataRegisters, block.data());
    }
    // Only a block that came is decoded: RespOk must not claim readings
    // that were never received.
    if (data_ok) record = cs_mb_decode_work_data(block);

    if (serial_ok && data_ok) {
        record.ConOk = true;
        record.SN = (static_cast<uint32_t>(serial[0]) << 16) | serial[1];
    } else {
        record.ConOk = false;
        record.SN = 0;
    }
    return record;
}

std::string cs_mb_rain_type_text(uint32_t code) {
    switch (code) {
        case 0: return "No precipitation";
        case 40: return "Precipitation present";
        case 51: return "Light drizzle";
        case 52: return "Moderate drizzle";
        case 53: return "Strong drizzle";
        case 61: return "Light rain";
        case 62: return "Moderate rain";
        case 63: return "Strong rain";
        case 67: return "Light rain and/or drizzle with snow";
        case 68: return "Moderate rain and/or drizzle with snow";
        case 70: return "Snow";
        case 71: return "Light snow";
        case 72: return "Moderate snow";
        case 73: return "Strong snow";
        case 74: return "Ice grains";
        case 89: return "Strong hail";
        default: return {};
    }
}

CS_MB_WorkData cs_mb_decode_work_data(const CS_MB_DataBlock& r) {
    CS_MB_WorkData d;
    d.Ready = true;
    // Each value is two registers, high-order word first; an all-ones
    // unsigned or 0x7FFFFFFF signed value means the sensor has none.
    auto u = [&](size_t k) -> uint32_t {
        const uint32_t v = pair(r, k);
        if (v == kUnsignedMissing) {
            d.Ready = false;
            return 0;
        }
        return v;
    };
    auto s = [&](size_t k) -> int32_t {
        const int32_t v = static_cast<int32_t>(pair(r, k));
        if (v == kSignedMissing) {
            d.Ready = false;
            return 0;
        }
        return v;
    };

    d.WS_avg = u(0) / 10.0;
    d.WD_avg = u(2) / 10.0;
    d.AT = s(4) / 10.0;
    d.GT = s(6) / 10.0;
    d.AkT = s(8) / 10.0;
    d.AT_ncorr = s(10) / 10.0;
    d.RH = u(12) / 10.0;
    d.TP = s(14) / 10.0;
    d.AP = u(16) / 100.0;
    d.relAP = u(18) / 100.0;
    d.HellN_klux = u(20) / 10.0;
    d.HellO_klux = u(22) / 10.0;
    d.HellS_klux = u(24) / 10.0;
    d.HellW_klux = u(26) / 10.0;
    d.HellDir = u(28);
    d.maxHell_klux = u(30) / 10.0;
    d.rainState = u(32);
    d.rainIntensity = u(34) / 1000.0;
    d.rainAmount = u(36) / 1000.0;
    d.rainType = u(38);
    d.Date = u(40);
    d.Time = u(42);
    d.Longitude = s(44) / 1000000.0;
    d.Latitude = s(46) / 1000000.0;
    d.sunElev = s(48) / 10.0;
    d.sunAzi = s(50) / 10.0;
    d.heigth = s(52);
    d.sensorState = u(54);
    d.sensorSupply = u(56) / 10.0;
    d.LiveCounter = u(58);
    // registers 60 to 87 are read but carry nothing the test reports

    d.GenError = (d.sensorState & bit_value(0)) != 0;
    d.StatError = (d.sensorState & bit_value(5)) != 0;
    d.Heater = (d.sensorState & bit_value(7)) != 0;
    d.rainTypemsg = cs_mb_rain_type_text(d.rainType);
    d.RespOk = true;
    return d;
}

}  // namespace st
