#include "sensors/climate/cs_mb_com.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "common/errors.h"
#include "common/modbus_utils.h"
#include "common/tools.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kReadInput = 4;
constexpr int32_t kSettleMs = 50;              // pause between clearing the input and sending
constexpr uint16_t kMaxAnswerRegisters = 125;  // the most one Modbus answer can carry
constexpr size_t kAnswerHeader = 3;            // unit, function, byte count
constexpr size_t kCrcBytes = 2;

constexpr uint32_t kUnsignedMissing = 0xFFFFFFFFu;
constexpr int32_t kSignedMissing = 0x7FFFFFFF;

// Closes the block read's connection however the read ends, a cancelled
// test included.
class CloseOnExit {
public:
    explicit CloseOnExit(TcpClient& tcp) : tcp_(tcp) {}
    ~CloseOnExit() { tcp_.Disconnect(); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    TcpClient& tcp_;
};

bool read_block(TcpClient& tcp, const CS_MB_Settings& settings, uint8_t function_code, uint16_t start, uint16_t count,
                uint16_t* dest) {
    // Every block read runs on a connection of its own; one left open by
    // someone else is closed rather than reused, so the read always reaches
    // the configured host and port with an empty input.
    if (tcp.Connected()) tcp.Disconnect();
    tcp.ConnectTimeout = clamp_ms(settings.ConTimeout);
    try {
        tcp.Connect();
    } catch (const IoError&) {
        return false;
    }
    const CloseOnExit close(tcp);
    std::vector<uint16_t> buffer(count, 0);
    const bool ok = cs_mb_request(tcp, settings, function_code, start, buffer.data(), buffer.size(), count);
    std::copy(buffer.begin(), buffer.end(), dest);
    return ok;
}

// Waits for the answer with the request's deadline: each wait for data
// lasts at most PollTime (at least 1 ms, so a poll time of 0 cannot spin),
// and the answer is given up once RespTimeout has passed. Raises IoError
// when the connection is closed or breaks.
CsMbAnswer await_answer(TcpClient& tcp, const CS_MB_Settings& settings, uint8_t function_code, uint16_t count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.RespTimeout);
    const int poll_ms = static_cast<int>(std::clamp<uint32_t>(settings.PollTime, 1, INT_MAX));
    // Collection stops at the first verdict, which the answer's own length
    // bounds; each wait adds at most the client's capped input buffer.
    std::string received;
    for (;;) {
        tcp.CheckForDataOnSource(poll_ms);
        tcp.ReadBytes(received, tcp.InputBufferSize(), true);
        CsMbAnswer answer = cs_mb_judge_answer(received, settings.UnitID, function_code, count);
        if (answer.verdict != CsMbVerdict::Incomplete) return answer;
        if (Clock::now() > deadline) return answer;
    }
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

CsMbAnswer cs_mb_judge_answer(std::string_view received, uint8_t unit_id, uint8_t function_code, uint16_t count) {
    CsMbAnswer answer;
    auto byte = [&received](size_t i) { return static_cast<uint8_t>(received[i]); };
    auto bad = [&answer] {
        answer.verdict = CsMbVerdict::Bad;
        return answer;
    };
    // A read of no register or of more than one answer carries has no
    // valid answer.
    if (count == 0 || count > kMaxAnswerRegisters) return bad();
    const size_t data_bytes = 2u * count;
    const size_t length = kAnswerHeader + data_bytes + kCrcBytes;

    if (received.empty()) return answer;
    if (byte(0) != unit_id) return bad();
    if (received.size() < 2) return answer;
    if (byte(1) != function_code) return bad();  // an exception answer included
    if (received.size() < 3) return answer;
    if (static_cast<size_t>(byte(2)) != data_bytes) return bad();
    if (received.size() < length) return answer;

    const auto* frame = reinterpret_cast<const uint8_t*>(received.data());
    const uint16_t crc = mb_crc16(frame, static_cast<int>(length - kCrcBytes) - 1);
    const uint16_t sent = static_cast<uint16_t>(byte(length - 2) | (byte(length - 1) << 8));
    if (crc != sent) return bad();

    answer.registers.resize(count);
    mb_swap_registers(frame + kAnswerHeader, count, answer.registers.data());
    answer.verdict = CsMbVerdict::Good;
    return answer;
}

bool cs_mb_request(TcpClient& tcp, const CS_MB_Settings& settings, uint8_t function_code, uint16_t start,
                   uint16_t* data, size_t capacity, uint16_t count) {
    CsMbAnswer answer;
    try {
        tcp.CheckForGracefulDisconnect(true);
        const std::string frame = cs_mb_frame(settings.UnitID, function_code, start, count);
        tcp.InputBufferClear();
        wait_ms(kSettleMs);
        tcp.WriteDirect(frame);
        answer = await_answer(tcp, settings, function_code, count);
    } catch (const IoError&) {
        // the converter hung up or the connection broke: no answer this try
        return false;
    }
    if (answer.verdict != CsMbVerdict::Good) return false;
    std::copy_n(answer.registers.begin(), std::min(answer.registers.size(), capacity), data);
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
