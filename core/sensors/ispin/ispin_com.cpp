#include "sensors/ispin/ispin_com.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/errors.h"
#include "common/modbus_utils.h"
#include "common/tools.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

// Register counts and bit counts one request may ask for.
constexpr uint16_t kMaxRegistersPerRequest = 125;
constexpr uint16_t kMaxBitsPerRequest = 250;

// A Modbus TCP frame: MBAP header (transaction identifier, protocol
// identifier, length, unit identifier), then function code, byte count, data.
// The length counts the bytes from the unit identifier on.
constexpr size_t kTransactionId = 0;
constexpr size_t kProtocolId = 2;
constexpr size_t kLength = 4;
constexpr size_t kUnit = 6;
constexpr size_t kHeaderBytes = 7;
constexpr size_t kFunction = 7;
constexpr size_t kByteCount = 8;
constexpr size_t kData = 9;
constexpr size_t kRequestQuantity = 10;  // of a read request
constexpr size_t kRequestBytes = 12;
constexpr size_t kMinLength = 2;    // unit identifier and function code
constexpr size_t kMaxLength = 254;  // unit identifier and the longest PDU
static_assert(kUnit + kMaxLength <= kIspinMaxAnswerBytes);

void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

unsigned u8(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }
unsigned u16(std::string_view bytes, size_t i) { return (u8(bytes, i) << 8) | u8(bytes, i + 1); }

IspinAnswer bad(const char* fault, size_t frame_bytes = 0) {
    IspinAnswer out;
    out.state = IspinAnswer::State::Bad;
    out.frame_bytes = frame_bytes;
    out.fault = fault;
    return out;
}

// The header against the request; nullptr when it matches.
const char* header_fault(std::string_view request, std::string_view header) {
    if (u16(header, kTransactionId) != u16(request, kTransactionId)) return "transaction identifier";
    if (u16(header, kProtocolId) != 0) return "protocol identifier";
    const size_t length = u16(header, kLength);
    if (length < kMinLength || length > kMaxLength) return "length";
    if (u8(header, kUnit) != u8(request, kUnit)) return "unit identifier";
    return nullptr;
}

// The data of a complete frame with the request's function code.
IspinAnswer judge_pdu(std::string_view request, std::string_view frame) {
    const unsigned function = u8(request, kFunction);
    const size_t length = frame.size() - kUnit;
    IspinAnswer out;
    out.frame_bytes = frame.size();
    out.state = IspinAnswer::State::Good;
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4: {
            const size_t quantity = u16(request, kRequestQuantity);
            const size_t byte_count = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
            if (frame.size() <= kByteCount || u8(frame, kByteCount) != byte_count) {
                return bad("byte count", frame.size());
            }
            // unit identifier, function code, byte count, data
            if (length != 3 + byte_count) return bad("length", frame.size());
            const auto* data = reinterpret_cast<const uint8_t*>(frame.data() + kData);
            if (function <= 2) {
                const auto bits = static_cast<uint16_t>(std::min<size_t>(byte_count * 8, kMaxBitsPerRequest));
                out.words.assign(bits, 0);
                mb_unpack_bits(data, bits, out.words.data(), out.words.size());
            } else {
                out.words.assign(quantity, 0);
                mb_swap_registers(data, static_cast<uint16_t>(quantity), out.words.data());
            }
            return out;
        }
        case 5:
        case 6:
            // A single write is answered with its own address and value.
            if (length != 6) return bad("length", frame.size());
            if (frame.substr(kFunction + 1, 4) != request.substr(kFunction + 1, 4)) return bad("echo", frame.size());
            return out;
        default: return out;
    }
}

// Collects bytes until the answer is judged. Incomplete when RespTimeout
// passed first; the deadline is checked after every wait, so an answer is
// given up at most one poll time after RespTimeout.
IspinAnswer await_answer(TcpClient& tcp, std::string_view request, const IspinComSettings& settings) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.RespTimeout);
    const int poll_ms = std::max(1, clamp_ms(settings.PollTime));
    std::string received;
    for (;;) {
        // Never more than one frame can take: the answer is judged by then.
        const size_t room = kIspinMaxAnswerBytes - received.size();
        tcp.ReadBytes(received, std::min(room, tcp.InputBufferSize()));
        IspinAnswer answer = ispin_check_answer(request, received);
        if (answer.state != IspinAnswer::State::Incomplete) return answer;
        tcp.CheckForDataOnSource(poll_ms);
        if (Clock::now() > deadline) return answer;
    }
}

// A two-register value of the sensor: low-order word first.
bool read32(std::span<const uint16_t> regs, size_t k, uint32_t& out) {
    if (k + 1 >= regs.size()) return false;
    out = (static_cast<uint32_t>(regs[k + 1]) << 16) | regs[k];
    return true;
}

// Closes the connection when the block read ends, also by a cancellation.
struct CloseOnExit {
    TcpClient& tcp;
    ~CloseOnExit() { tcp.Disconnect(); }
};

}  // namespace

uint16_t ispin_next_transaction_id(uint16_t& last_transaction_id) {
    last_transaction_id = last_transaction_id == 0xFFFF ? 0 : static_cast<uint16_t>(last_transaction_id + 1);
    return last_transaction_id;
}

std::string ispin_build_request(uint16_t transaction_id, uint8_t unit_id, uint8_t function_code,
                                uint16_t first_register, std::span<const uint16_t> data, uint16_t count) {
    std::string out;
    out.reserve(kRequestBytes);
    put16(out, transaction_id);
    put16(out, 0);  // protocol identifier: Modbus
    put16(out, 6);  // bytes that follow: unit, function, address, two bytes
    out.push_back(static_cast<char>(unit_id));
    out.push_back(static_cast<char>(function_code));
    put16(out, static_cast<uint16_t>(first_register - 1));
    const uint16_t word0 = data.empty() ? 0 : data[0];
    switch (function_code) {
        case 1:
        case 2: put16(out, std::min(count, kMaxBitsPerRequest)); break;
        case 3:
        case 4: put16(out, std::min(count, kMaxRegistersPerRequest)); break;
        case 5: put16(out, word0 != 0 ? 0xFF00 : 0x0000); break;
        case 6: put16(out, word0); break;
        default: put16(out, 0); break;
    }
    return out;
}

IspinAnswer ispin_check_answer(std::string_view request, std::string_view received) {
    if (request.size() < kRequestBytes) return bad("request");
    if (received.size() < kHeaderBytes) return {};
    if (const char* fault = header_fault(request, received)) return bad(fault);
    const size_t frame_bytes = kUnit + u16(received, kLength);
    if (received.size() < frame_bytes) {
        IspinAnswer waiting;
        waiting.frame_bytes = frame_bytes;
        return waiting;
    }
    const unsigned function = u8(request, kFunction);
    const unsigned answered = u8(received, kFunction);
    if (answered != function) {
        return bad(answered == (function | 0x80) ? "exception answer" : "function code", frame_bytes);
    }
    return judge_pdu(request, received.substr(0, frame_bytes));
}

bool ispin_modbus_request(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings,
                          uint8_t function_code, uint16_t first_register, std::span<uint16_t> data, uint16_t count) {
    try {
        // Raises when the sensor has already dropped the connection.
        tcp.CheckForGracefulDisconnect(true);
        const uint16_t transaction_id = ispin_next_transaction_id(last_transaction_id);
        const std::string request =
            ispin_build_request(transaction_id, settings.UnitID, function_code, first_register, data, count);
        tcp.WriteDirect(request);
        const IspinAnswer answer = await_answer(tcp, request, settings);
        if (answer.state != IspinAnswer::State::Good) return false;
        std::copy_n(answer.words.begin(), std::min(answer.words.size(), data.size()), data.begin());
        return true;
    } catch (const IoError&) {
        // The sensor closed or broke the connection: no answer to this request.
        return false;
    }
}

bool ispin_read_holding_registers(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings,
                                  uint16_t first_register, uint16_t count, std::span<uint16_t> dest) {
    // Every block read has a connection of its own; a connection some other
    // user left open is replaced, so no stale byte is taken for the answer.
    tcp.ConnectTimeout = kIspinConnectTimeoutMs;
    try {
        tcp.Connect();
    } catch (const IoError&) {
        return false;
    }
    const CloseOnExit closer{tcp};
    std::vector<uint16_t> buffer(count, 0);
    const bool ok = ispin_modbus_request(tcp, last_transaction_id, settings, 3, first_register, buffer, count);
    std::copy_n(buffer.begin(), std::min(buffer.size(), dest.size()), dest.begin());
    return ok;
}

IspinWorkData ispin_read_work_data(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings) {
    std::array<uint16_t, kIspinWorkRegisterCount> regs{};
    if (!ispin_read_holding_registers(tcp, last_transaction_id, settings, kIspinWorkFirstRegister,
                                      kIspinWorkRegisterCount, regs)) {
        return {};
    }
    IspinWorkData data = ispin_decode_work_data(regs);
    data.conOk = true;
    return data;
}

IspinSampleData ispin_read_sample_data(TcpClient& tcp, uint16_t& last_transaction_id,
                                       const IspinComSettings& settings) {
    std::array<uint16_t, kIspinSampleRegisterCount> regs{};
    if (!ispin_read_holding_registers(tcp, last_transaction_id, settings, kIspinSampleFirstRegister,
                                      kIspinSampleRegisterCount, regs)) {
        return {};
    }
    IspinSampleData data = ispin_decode_sample_data(regs);
    data.SampleDataOk = true;
    return data;
}

std::string ispin_rotor_speed_text(int32_t quality_code) {
    if (quality_code < 0) return {};
    switch (decimal_digit(quality_code, 1)) {
        case 0: return "Rotor speed ok";
        case 1: return "Rotor speed slow";
        default: return {};
    }
}

namespace {

// Digits 2 and 3 of the quality code are sets of failed units:
// 1 = unit 1, 2 = unit 2, 4 = unit 3.
std::string failed_units_text(int32_t digit, const char* none, const char* prefix) {
    static constexpr const char* kUnits[8] = {"", "1", "2", "1 and 2", "3", "1 and 3", "2 and 3", "all sensors"};
    if (digit == 0) return none;
    if (digit < 0 || digit > 7) return {};
    return std::string(prefix) + kUnits[digit];
}

}  // namespace

std::string ispin_accelerometer_text(int32_t quality_code) {
    if (quality_code < 0) return {};
    return failed_units_text(decimal_digit(quality_code, 2), "No fail of accelerometer sensor",
                             "Failure of accelerometer sensor ");
}

std::string ispin_sensor_path_text(int32_t quality_code) {
    if (quality_code < 0) return {};
    return failed_units_text(decimal_digit(quality_code, 3), "No fail of sensor path", "Failure of sensor path ");
}

IspinWorkData ispin_decode_work_data(std::span<const uint16_t> regs) {
    IspinWorkData d;
    // Measured values: signed, hundredths.
    const struct {
        size_t index;
        double IspinWorkData::*field;
    } measured[] = {
        {1, &IspinWorkData::WS_ravg_ntf}, {3, &IspinWorkData::YA_ravg_corr}, {5, &IspinWorkData::IA_ravg_corr},
        {7, &IspinWorkData::WS_ntf},      {9, &IspinWorkData::YA_corr},      {11, &IspinWorkData::IA_corr},
        {25, &IspinWorkData::T},          {47, &IspinWorkData::RP},          {49, &IspinWorkData::ARS},
    };
    uint32_t raw = 0;
    for (const auto& m : measured) {
        if (!read32(regs, m.index, raw)) return d;
        d.*(m.field) = static_cast<int32_t>(raw) / 100.0;
    }
    const struct {
        size_t index;
        bool IspinWorkData::*field;
    } heaters[] = {{51, &IspinWorkData::H1}, {53, &IspinWorkData::H2}, {55, &IspinWorkData::H3}};
    for (const auto& h : heaters) {
        if (!read32(regs, h.index, raw)) return d;
        d.*(h.field) = raw == 1;
    }
    if (!read32(regs, 57, raw)) return d;
    d.QC = static_cast<int32_t>(raw);
    d.cMessage = ispin_rotor_speed_text(d.QC);
    d.pMessage = ispin_accelerometer_text(d.QC);
    d.vMessage = ispin_sensor_path_text(d.QC);
    d.RespOk = true;
    return d;
}

IspinSampleData ispin_decode_sample_data(std::span<const uint16_t> regs) {
    IspinSampleData d;
    uint32_t raw = 0;
    if (!read32(regs, 1, raw)) return d;
    // Seconds since 1970-01-01 00:00:00 (day 25569), taken as they come:
    // no time-zone conversion.
    constexpr double kUnixEpochDay = 25569.0;
    constexpr double kMsPerDay = 86400000.0;
    d.SampleTimeStamp = kUnixEpochDay + static_cast<double>(static_cast<uint64_t>(raw) * 1000) / kMsPerDay;
    if (!read32(regs, 3, raw)) return d;
    d.SampleTimems = raw;
    // 16 registers of two characters each; the byte that came second on the
    // wire (the low-order byte) is the first character.
    constexpr size_t kIdFirst = 5;
    constexpr size_t kIdRegisters = 16;
    if (regs.size() < kIdFirst + kIdRegisters) return d;
    std::string id;
    id.reserve(2 * kIdRegisters);
    for (size_t i = kIdFirst; i < kIdFirst + kIdRegisters; ++i) {
        id.push_back(static_cast<char>(regs[i] & 0xFF));
        id.push_back(static_cast<char>(regs[i] >> 8));
    }
    d.SampleID = std::move(id);
    if (!read32(regs, 21, raw)) return d;
    d.SampleNumber = raw;
    return d;
}

}  // namespace st
