/*
 * Builds the 12-byte requests and judges the bytes received so far against the request they should
 * answer. The request string is the only context: transaction, unit, function code and quantity
 * are read back out of it, so the judging needs the very bytes that were sent. ispin_check_answer
 * goes from header to completeness to function code, and judge_pdu then takes the data apart; each
 * step relies on bytes that the step before proved present. cut_ispin_answer turns the verdict
 * into a frame cut. Nothing is kept between calls; the transaction counter belongs to the caller.
 */
#include "sensors/ispin/ispin_frame.h"

#include <algorithm>

#include "common/modbus_utils.h"

namespace st {

namespace {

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

// The cast to unsigned char keeps bytes from 0x80 up from turning negative. Neither reader checks
// its index, so callers test the size first.
unsigned u8(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }
unsigned u16(std::string_view bytes, size_t i) { return (u8(bytes, i) << 8) | u8(bytes, i + 1); }

// Faults of the request or the header leave frame_bytes at 0; later ones pass the size of the
// complete frame.
IspinAnswer bad(FaultCode fault, size_t frame_bytes = 0) {
    IspinAnswer out;
    out.state = IspinAnswer::State::Bad;
    out.frame_bytes = frame_bytes;
    out.fault = fault;
    return out;
}

// The header against the request; FaultCode::None when it matches.
FaultCode header_fault(std::string_view request, std::string_view header) {
    if (u16(header, kTransactionId) != u16(request, kTransactionId)) return FaultCode::WrongTransaction;
    if (u16(header, kProtocolId) != 0) return FaultCode::WrongProtocol;
    const size_t length = u16(header, kLength);
    if (length < kMinLength || length > kMaxLength) return FaultCode::WrongLength;
    if (u8(header, kUnit) != u8(request, kUnit)) return FaultCode::ForeignUnit;
    return FaultCode::None;
}

// The data of a complete frame with the request's function code.
IspinAnswer judge_pdu(std::string_view request, std::string_view frame) {
    const unsigned function = u8(request, kFunction);
    // The caller cut the frame to 6 + announced length, so this gives the announced length back.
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
            // Ten bits take (10 + 7) / 8 = 2 bytes, 60 registers take 120.
            const size_t byte_count = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
            // An announced length of 2 makes a frame of 8 bytes, which ends before the byte count,
            // so the size test must come first.
            if (frame.size() <= kByteCount || u8(frame, kByteCount) != byte_count) {
                return bad(FaultCode::WrongByteCount, frame.size());
            }
            // unit identifier, function code, byte count, data
            if (length != 3 + byte_count) return bad(FaultCode::WrongLength, frame.size());
            const auto* data = reinterpret_cast<const uint8_t*>(frame.data() + kData);
            if (function <= 2) {
                // Padding bits are unpacked too: 10 requested bits give 16 words. At the limit,
                // 250 bits take 32 bytes, and the cap trims 256 back to 250.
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
            if (length != 6) return bad(FaultCode::WrongLength, frame.size());
            if (frame.substr(kFunction + 1, 4) != request.substr(kFunction + 1, 4))
                return bad(FaultCode::WrongEcho, frame.size());
            return out;
        default: return out;
    }
}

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
    // Register 41100 goes out as address 41099; a register number of 0 would wrap to 0xFFFF.
    put16(out, static_cast<uint16_t>(first_register - 1));
    const uint16_t word0 = data.empty() ? 0 : data[0];
    switch (function_code) {
        case 1:
        // A count above the limit is lowered without notice; judge_pdu reads the lowered quantity
        // from the request, so the expected byte count still fits.
        case 2: put16(out, std::min(count, kMaxBitsPerRequest)); break;
        case 3:
        case 4: put16(out, std::min(count, kMaxRegistersPerRequest)); break;
        case 5: put16(out, word0 != 0 ? 0xFF00 : 0x0000); break;
        case 6: put16(out, word0); break;
        // The zero word keeps the request at the 12 bytes ispin_check_answer insists on.
        default: put16(out, 0); break;
    }
    return out;
}

IspinAnswer ispin_check_answer(std::string_view request, std::string_view received) {
    if (request.size() < kRequestBytes) return bad(FaultCode::NoSuchRead);
    if (received.size() < kHeaderBytes) return {};
    if (const FaultCode fault = header_fault(request, received); fault != FaultCode::None) return bad(fault);
    const size_t frame_bytes = kUnit + u16(received, kLength);
    if (received.size() < frame_bytes) {
        IspinAnswer waiting;
        waiting.frame_bytes = frame_bytes;
        return waiting;
    }
    const unsigned function = u8(request, kFunction);
    // The accepted length is at least 2, so a complete frame has at least 8 bytes and this index
    // exists.
    const unsigned answered = u8(received, kFunction);
    if (answered != function) {
        // A request with code 3 is refused with 0x83; any other differing code counts as a wrong
        // function.
        return bad(answered == (function | 0x80) ? FaultCode::ModbusException : FaultCode::WrongFunction, frame_bytes);
    }
    return judge_pdu(request, received.substr(0, frame_bytes));
}

FrameCut cut_ispin_answer(std::string_view request, std::string_view received) {
    const IspinAnswer answer = ispin_check_answer(request, received);
    switch (answer.state) {
        case IspinAnswer::State::Incomplete: return FrameCut::incomplete();
        case IspinAnswer::State::Good: return FrameCut::complete(answer.frame_bytes);
        case IspinAnswer::State::Bad: break;
    }
    // an exception answer carries its code right after the function code
    if (answer.fault == FaultCode::ModbusException && received.size() > kByteCount) {
        return FrameCut::invalid(FaultCode::ModbusException, static_cast<int>(u8(received, kByteCount)));
    }
    // An exception answer of which only the function code has come ends up here as well, without a
    // code.
    return FrameCut::invalid(answer.fault);
}

}  // namespace st
