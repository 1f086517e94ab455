#pragma once
// One Modbus framing under every Modbus kind, as pure functions of bytes:
// the request, where its answer ends and whether it is the answer asked
// for, and the words it carries. The two framings differ only in what wraps
// the PDU (function code and data):
//   RTU: unit | PDU | CRC-16, low byte first (over everything before it)
//   TCP: transaction | protocol 0 | length of what follows | unit | PDU
// so one set of PDU rules serves both, as libmodbus's backends do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/link.h"

namespace st {

enum class ModbusFraming { Rtu, Tcp };

// What wraps the PDU: the bytes before the function code, the checksum after it.
struct ModbusBackend {
    size_t header_length;    // RTU: the unit; TCP: the MBAP header with the unit
    size_t checksum_length;  // RTU: the CRC; TCP: none
};
ModbusBackend modbus_backend(ModbusFraming framing);

inline constexpr uint8_t kModbusReadCoils = 1;
inline constexpr uint8_t kModbusReadDiscreteInputs = 2;
inline constexpr uint8_t kModbusReadHoldingRegisters = 3;
inline constexpr uint8_t kModbusReadInputRegisters = 4;
inline constexpr uint8_t kModbusWriteSingleCoil = 5;
inline constexpr uint8_t kModbusWriteSingleRegister = 6;
// The most one read may ask for: registers a one-byte count can carry, and
// the bits this tool asks for at most.
inline constexpr uint16_t kModbusMaxReadRegisters = 125;
inline constexpr uint16_t kModbusMaxReadBits = 250;

// One request, and with it what its answer must be.
struct ModbusRequest {
    uint8_t unit = 1;
    uint8_t function = kModbusReadHoldingRegisters;
    uint16_t address = 0;      // the protocol address of the first register or coil, or of the write
    uint16_t value = 0;        // reads (1 to 4): how many; single writes (5, 6): the value as sent
    uint16_t transaction = 0;  // TCP: the transaction identifier
    // Devices taken as they answer: the hygro-thermo transmitter's unit is
    // not compared, and its registers are as many as its byte count says.
    bool any_unit = false;
    bool any_byte_count = false;
};

// A read of `count` registers or bits (at most as many as one read may ask for).
ModbusRequest modbus_read(uint8_t unit, uint8_t function, uint16_t address, uint16_t count);
// A single write; a coil is switched on by any word but 0.
ModbusRequest modbus_write_single(uint8_t unit, uint8_t function, uint16_t address, uint16_t word);

// The request's bytes: RTU 8 (unit, function, address, value, CRC), TCP 12
// (MBAP header with length 6, function, address, value).
std::string modbus_request_bytes(ModbusFraming framing, const ModbusRequest& request);

// What the bytes received so far make of the answer to `request`. Each part
// is judged as soon as it is in, and the bytes are invalid as soon as one
// shows they cannot be that answer:
// - TCP header (7 bytes): the request's transaction (WrongTransaction),
//   protocol 0 (WrongProtocol), a length of 2 to 254 (WrongLength), the
//   request's unit (ForeignUnit); the PDU is judged once the length's bytes
//   are in, and must fill them exactly (WrongLength).
// - RTU: the request's unit (ForeignUnit) at the first byte; the PDU as it
//   comes; then the CRC (BadCrc).
// - PDU: the request's function code; with bit 7 set an exception answer
//   (ModbusException, Fault::number its code); another (WrongFunction).
//   Reads: the byte count the quantity takes (WrongByteCount), then that
//   many bytes. Single writes: address and value echoed (WrongEcho).
// A request that no answer can fit (a read of none or of more than one
// answer carries, another function) has none (NoSuchRead). Bytes after the
// frame are not part of it. Bytes refused by these rules that read as text
// (reads_as_text: a setup console, a web server) are NotThisKind instead.
FrameCut cut_modbus_answer(ModbusFraming framing, const ModbusRequest& request, std::string_view received);
// The same, bound to one request, for the link.
FrameCutter modbus_cutter(ModbusFraming framing, const ModbusRequest& request);

// The words of a complete answer (as cut above): registers in machine order
// (functions 3, 4), one word of 0 or 1 per bit of the data bytes, at most
// kModbusMaxReadBits (1, 2), none for a write.
std::vector<uint16_t> modbus_answer_words(ModbusFraming framing, const ModbusRequest& request, std::string_view frame);

}  // namespace st
