/*
 * Builds Modbus requests, finds where their answers end in a growing buffer and unpacks the words.
 * cut_modbus_answer turns away requests that no answer fits, then leaves the bytes to cut_rtu or
 * cut_tcp, which handle the wrapping and share pdu_length for what is inside. modbus_cutter binds
 * this to one request for Link::receive, which calls it again with all bytes from the first one
 * on, so no state is kept between calls. modbus_answer_words expects a frame that has already
 * passed the cutter for the same request.
 */
#include "common/modbus_frame.h"

#include <algorithm>

#include "common/modbus_utils.h"

namespace st {

namespace {

constexpr uint8_t kExceptionBit = 0x80;
// MBAP header: transaction, protocol, length (of what follows it), unit.
constexpr size_t kTransaction = 0;
constexpr size_t kProtocol = 2;
constexpr size_t kLength = 4;
constexpr size_t kTcpUnit = 6;
constexpr size_t kMinLength = 2;    // unit and function code
constexpr size_t kMaxLength = 254;  // unit and the longest PDU
// A single write's PDU: function, address, value.
constexpr size_t kWritePdu = 5;

// The cast matters where char is signed: a byte of 0xFF would otherwise widen to a huge unsigned
// value and match no unit or code.
unsigned u8(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }
// High byte first. The index is not checked, so callers must know that both bytes are in.
unsigned u16(std::string_view bytes, size_t i) { return (u8(bytes, i) << 8) | u8(bytes, i + 1); }

void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

bool reads_bits(uint8_t function) { return function == kModbusReadCoils || function == kModbusReadDiscreteInputs; }
bool reads_registers(uint8_t function) {
    return function == kModbusReadHoldingRegisters || function == kModbusReadInputRegisters;
}
bool writes_single(uint8_t function) {
    return function == kModbusWriteSingleCoil || function == kModbusWriteSingleRegister;
}

// Whether any answer can fit the request.
bool answerable(const ModbusRequest& request) {
    if (reads_registers(request.function)) return request.value >= 1 && request.value <= kModbusMaxReadRegisters;
    if (reads_bits(request.function)) return request.value >= 1 && request.value <= kModbusMaxReadBits;
    return writes_single(request.function);
}

size_t byte_count(const ModbusRequest& request) {
    // Bits are rounded up to whole bytes: 10 bits take 17 / 8 = 2 bytes, while 10 registers take
    // 20.
    return reads_bits(request.function) ? (request.value + 7u) / 8u : 2u * request.value;
}

// What the PDU received so far says: invalid, incomplete while its length
// is not yet known, or "complete" with its length once that is known (the
// PDU itself may still be coming).
FrameCut pdu_length(const ModbusRequest& request, std::string_view pdu) {
    if (pdu.empty()) return FrameCut::incomplete();
    const unsigned function = u8(pdu, 0);
    // A request with function 3 is refused with 0x83 and one more byte, the code. The bytes 83 02
    // give ModbusException with number 2.
    if (function == (request.function | kExceptionBit)) {
        if (pdu.size() < 2) return FrameCut::incomplete();
        return FrameCut::invalid(FaultCode::ModbusException, static_cast<int>(u8(pdu, 1)));
    }
    if (function != request.function) return FrameCut::invalid(FaultCode::WrongFunction);
    // The function code alone fixes this length; the echo is compared later by the caller, once
    // all five bytes are in.
    if (writes_single(request.function)) return FrameCut::complete(kWritePdu);
    if (pdu.size() < 2) return FrameCut::incomplete();
    const size_t count = u8(pdu, 1);
    if (!request.any_byte_count && count != byte_count(request)) return FrameCut::invalid(FaultCode::WrongByteCount);
    // The function code and the count byte come before the data, hence the 2.
    return FrameCut::complete(2 + count);
}

// A single write is answered with its own address and value.
bool echoed(const ModbusRequest& request, std::string_view pdu) {
    // Reads the PDU up to its fifth byte, so it may be called only after the frame's length has
    // been checked.
    return u16(pdu, 1) == request.address && u16(pdu, 3) == request.value;
}

FrameCut cut_rtu(const ModbusRequest& request, std::string_view received) {
    const ModbusBackend rtu = modbus_backend(ModbusFraming::Rtu);
    if (received.empty()) return FrameCut::incomplete();
    if (!request.any_unit && u8(received, 0) != request.unit) return FrameCut::invalid(FaultCode::ForeignUnit);
    // the PDU says where the frame ends
    const std::string_view pdu = received.substr(rtu.header_length);
    const FrameCut known = pdu_length(request, pdu);
    // Invalid and Incomplete pass straight through, so an exception answer is reported as soon as
    // its code is in, ahead of the checksum.
    if (known.state != FrameCut::State::Complete) return known;
    // For two registers the PDU is 2 + 4 = 6 bytes, and with unit and CRC the frame is 9.
    const size_t length = rtu.header_length + known.length + rtu.checksum_length;
    if (received.size() < length) return FrameCut::incomplete();
    const uint16_t sent = static_cast<uint16_t>(u8(received, length - 2) | (u8(received, length - 1) << 8));
    if (mb_crc16(received.substr(0, length - 2)) != sent) return FrameCut::invalid(FaultCode::BadCrc);
    // Comes after the CRC, so an echo damaged on the line is reported as BadCrc and not as
    // WrongEcho.
    if (writes_single(request.function) && !echoed(request, pdu)) return FrameCut::invalid(FaultCode::WrongEcho);
    return FrameCut::complete(length);
}

FrameCut cut_tcp(const ModbusRequest& request, std::string_view received) {
    // Nothing is judged until all seven header bytes are in, which keeps the reads below within
    // range.
    if (received.size() <= kTcpUnit) return FrameCut::incomplete();
    if (u16(received, kTransaction) != request.transaction) return FrameCut::invalid(FaultCode::WrongTransaction);
    if (u16(received, kProtocol) != 0) return FrameCut::invalid(FaultCode::WrongProtocol);
    const size_t length = u16(received, kLength);
    // The lower bound also guarantees a PDU of at least one byte, which the look at its function
    // code below relies on.
    if (length < kMinLength || length > kMaxLength) return FrameCut::invalid(FaultCode::WrongLength);
    if (!request.any_unit && u8(received, kTcpUnit) != request.unit) return FrameCut::invalid(FaultCode::ForeignUnit);
    // The length field counts from the unit byte: a value of 6 makes a frame of 12 bytes.
    const size_t frame = kTcpUnit + length;
    if (received.size() < frame) return FrameCut::incomplete();
    // the header says where the frame ends; the PDU must fill it exactly
    const std::string_view pdu = received.substr(kTcpUnit + 1, frame - (kTcpUnit + 1));
    const FrameCut known = pdu_length(request, pdu);
    if (known.state == FrameCut::State::Invalid) return known;
    // The PDU is already whole here, so waiting cannot help and Incomplete has to become a fault.
    if (known.state == FrameCut::State::Incomplete) {
        // a PDU that ends before the rules can read it
        if (u8(pdu, 0) != request.function) return FrameCut::invalid(FaultCode::ModbusException);
        // The right function code came alone, without the byte count a read must have.
        return FrameCut::invalid(FaultCode::WrongByteCount);
    }
    // Holds even with any_byte_count: a 6-byte PDU must state 4 data bytes, and one stating 2 is
    // refused.
    if (known.length != pdu.size()) return FrameCut::invalid(FaultCode::WrongLength);
    if (writes_single(request.function) && !echoed(request, pdu)) return FrameCut::invalid(FaultCode::WrongEcho);
    return FrameCut::complete(frame);
}

}  // namespace

ModbusBackend modbus_backend(ModbusFraming framing) {
    return framing == ModbusFraming::Rtu ? ModbusBackend{1, 2} : ModbusBackend{kTcpUnit + 1, 0};
}

ModbusRequest modbus_read(uint8_t unit, uint8_t function, uint16_t address, uint16_t count) {
    ModbusRequest request;
    request.unit = unit;
    request.function = function;
    request.address = address;
    // A request for 300 registers becomes one for 125. A count of 0 is kept, and the cutter later
    // answers it with NoSuchRead.
    request.value = reads_bits(function)        ? std::min(count, kModbusMaxReadBits)
                    : reads_registers(function) ? std::min(count, kModbusMaxReadRegisters)
                                                : count;
    return request;
}

ModbusRequest modbus_write_single(uint8_t unit, uint8_t function, uint16_t address, uint16_t word) {
    ModbusRequest request;
    request.unit = unit;
    request.function = function;
    request.address = address;
    // Any nonzero word becomes 0xFF00, the protocol's value for on. The echo is compared with this
    // stored value, not with the caller's word.
    request.value = function == kModbusWriteSingleCoil ? (word != 0 ? 0xFF00 : 0x0000) : word;
    return request;
}

std::string modbus_request_bytes(ModbusFraming framing, const ModbusRequest& request) {
    std::string out;
    if (framing == ModbusFraming::Tcp) {
        put16(out, request.transaction);
        put16(out, 0);  // protocol identifier: Modbus
        put16(out, 6);  // what follows: unit, function, address, value
    }
    out.push_back(static_cast<char>(request.unit));
    out.push_back(static_cast<char>(request.function));
    put16(out, request.address);
    put16(out, request.value);
    if (framing == ModbusFraming::Rtu) {
        // Computed before its own two bytes are appended, so it covers just the six bytes from
        // unit to value.
        const uint16_t crc = mb_crc16(std::string_view(out));
        out.push_back(static_cast<char>(crc & 0xFF));
        out.push_back(static_cast<char>(crc >> 8));
    }
    return out;
}

FrameCut cut_modbus_answer(ModbusFraming framing, const ModbusRequest& request, std::string_view received) {
    // True for no bytes as well, so Link::receive reports such a request before its first read and
    // waits for nothing.
    if (!answerable(request)) return FrameCut::invalid(FaultCode::NoSuchRead);
    // Only an invalid verdict is looked at again as text; a complete frame stays complete whatever
    // its bytes look like. An 'H' where unit 1 was due is ForeignUnit at first, and becomes
    // NotThisKind if reads_as_text accepts the bytes.
    FrameCut cut = framing == ModbusFraming::Rtu ? cut_rtu(request, received) : cut_tcp(request, received);
    // a setup console or a web server where a Modbus device was expected
    if (cut.state == FrameCut::State::Invalid && reads_as_text(received))
        return FrameCut::invalid(FaultCode::NotThisKind);
    return cut;
}

FrameCutter modbus_cutter(ModbusFraming framing, const ModbusRequest& request) {
    // The request is captured by value, so the cutter may outlive the caller's copy.
    return [framing, request](std::string_view received) { return cut_modbus_answer(framing, request, received); };
}

std::vector<uint16_t> modbus_answer_words(ModbusFraming framing, const ModbusRequest& request, std::string_view frame) {
    const ModbusBackend backend = modbus_backend(framing);
    // The smallest frame is 5 bytes for RTU and 9 for TCP; anything shorter would make the
    // unsigned subtraction below wrap around.
    if (frame.size() < backend.header_length + backend.checksum_length + 2) return {};
    if (!reads_bits(request.function) && !reads_registers(request.function)) return {};
    const std::string_view data =
        frame.substr(backend.header_length + 2, frame.size() - backend.header_length - backend.checksum_length - 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    std::vector<uint16_t> words;
    if (reads_bits(request.function)) {
        // Whole bytes are unpacked, padding included: a read of 10 coils gives 16 words. The cap
        // matters for 250 bits, whose 32 bytes hold 256.
        words.assign(std::min<size_t>(data.size() * 8, kModbusMaxReadBits), 0);
        mb_unpack_bits(bytes, static_cast<uint16_t>(words.size()), words.data(), words.size());
    } else {
        // Data bytes 00 0A 01 02 give the words 10 and 258. An odd last byte is dropped.
        words.assign(data.size() / 2, 0);
        mb_swap_registers(bytes, static_cast<uint16_t>(words.size()), words.data());
    }
    return words;
}

}  // namespace st
