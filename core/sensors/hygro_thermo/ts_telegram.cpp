/*
 * Turns a register read into Modbus RTU bytes and the answer back into readings, in two steps.
 * ts_parse_answer checks the frame and unpacks its registers; ts_answer_to_values takes that
 * result and converts it only when ok is set and enough registers came. The functions share no
 * state, and a rejected answer shows as ok false.
 */
#include "sensors/hygro_thermo/ts_telegram.h"

#include <bit>

#include "common/modbus_utils.h"

namespace st {

ts_frame ts_build_request(uint8_t address, uint16_t first_register, uint16_t count) {
    ts_frame frame = {
        address,
        kTsReadInputRegisters,
        static_cast<uint8_t>(first_register >> 8),
        static_cast<uint8_t>(first_register & 0xFF),
        static_cast<uint8_t>(count >> 8),
        static_cast<uint8_t>(count & 0xFF),
    };
    const uint16_t crc = mb_crc16(frame.data(), static_cast<int>(frame.size()) - 1);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

ts_register_answer ts_parse_answer(const ts_frame& answer) {
    ts_register_answer result;
    // An exception answer is this short: address, function, code and two CRC bytes. The check also
    // keeps the subtraction and the fixed indexes below in range.
    if (answer.size() < 5) return result;

    const size_t body = answer.size() - 2;
    const uint16_t crc = mb_crc16(answer.data(), static_cast<int>(body) - 1);
    const uint16_t sent = static_cast<uint16_t>(answer[body] | (answer[body + 1] << 8));
    if (crc != sent) return result;

    result.address = answer[0];
    // an exception answer carries a function code above 0x80
    if (answer[1] != kTsReadInputRegisters) return result;
    const size_t byte_count = answer[2];
    if (answer.size() < byte_count + 3) return result;

    // at most 127 registers fit a one-byte count, so regs never overflows
    result.reg_count = static_cast<uint16_t>(byte_count / 2);
    // Each register comes high byte first: 0x12, 0x34 becomes 0x1234. An odd last byte is dropped
    // by the halving above.
    for (size_t j = 0; j < result.reg_count; ++j) {
        result.regs[j] = static_cast<uint16_t>(answer[3 + 2 * j] << 8 | answer[4 + 2 * j]);
    }
    result.ok = true;
    return result;
}

ts_values ts_answer_to_values(const ts_register_answer& answer) {
    ts_values values;
    if (!answer.ok || answer.reg_count < kTsValueRegisters) return values;

    // the transmitter sends the low half of a 32-bit value first
    auto u32 = [&](int first) { return static_cast<uint32_t>(answer.regs[first + 1]) << 16 | answer.regs[first]; };
    values.ok = true;
    values.address = answer.address;
    // The bits are reinterpreted, not converted: registers 0x0000 and 0x41A0 form 0x41A00000,
    // which is 20.0.
    values.temperature = std::bit_cast<float>(u32(0));
    values.temperature_status = answer.regs[2];
    values.humidity = std::bit_cast<float>(u32(3));
    values.humidity_status = answer.regs[5];
    values.SN = u32(6);
    return values;
}

}  // namespace st
