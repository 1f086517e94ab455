#include "sensors/hygro_thermo/hygro_thermo_telegram.h"

#include <bit>

#include "common/modbus_utils.h"

namespace st {

namespace {

// Address, function code, byte count (or exception code) and the two CRC bytes.
constexpr size_t kFrameOverhead = 5;

}  // namespace

hygro_thermo_frame hygro_thermo_request(uint8_t address, uint16_t first_register, uint16_t count) {
    hygro_thermo_frame frame = {
        address,
        kHygroThermoReadInputRegisters,
        static_cast<uint8_t>(first_register >> 8),
        static_cast<uint8_t>(first_register & 0xFF),
        static_cast<uint8_t>(count >> 8),
        static_cast<uint8_t>(count & 0xFF),
    };
    const uint16_t crc = mb_crc16(std::span<const uint8_t>(frame.data(), frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

FrameCut cut_hygro_thermo_answer(std::string_view received) {
    if (received.size() < kFrameOverhead) return FrameCut::incomplete();
    // an exception answer carries a function code above 0x80 and no data
    if (static_cast<uint8_t>(received[1]) > 0x80) return FrameCut::complete(kFrameOverhead);
    const size_t length = static_cast<uint8_t>(received[2]) + kFrameOverhead;
    return received.size() < length ? FrameCut::incomplete() : FrameCut::complete(length);
}

hygro_thermo_registers hygro_thermo_parse_answer(const hygro_thermo_frame& answer) {
    hygro_thermo_registers result;
    if (answer.size() < kFrameOverhead) return result;

    const size_t body = answer.size() - 2;
    const uint16_t crc = mb_crc16(std::span<const uint8_t>(answer.data(), body));
    const uint16_t sent = static_cast<uint16_t>(answer[body] | (answer[body + 1] << 8));
    if (crc != sent) return result;

    result.address = answer[0];
    // an exception answer carries a function code above 0x80
    if (answer[1] != kHygroThermoReadInputRegisters) return result;
    // the CRC follows the counted data bytes; it never stands in for them
    const size_t byte_count = answer[2];
    if (answer.size() != byte_count + kFrameOverhead) return result;

    // at most 127 registers fit a one-byte count, so regs never overflows
    result.count = static_cast<uint16_t>(byte_count / 2);
    for (size_t j = 0; j < result.count; ++j) {
        result.regs[j] = static_cast<uint16_t>(answer[3 + 2 * j] << 8 | answer[4 + 2 * j]);
    }
    result.ok = true;
    return result;
}

hygro_thermo_readings hygro_thermo_read_values(const hygro_thermo_registers& answer) {
    hygro_thermo_readings values;
    if (!answer.ok || answer.count < kHygroThermoValueRegisters) return values;

    // the transmitter sends the low half of a 32-bit value first
    auto u32 = [&](int first) { return static_cast<uint32_t>(answer.regs[first + 1]) << 16 | answer.regs[first]; };
    values.ok = true;
    values.address = answer.address;
    values.temperature = std::bit_cast<float>(u32(0));
    values.temperature_status = answer.regs[2];
    values.humidity = std::bit_cast<float>(u32(3));
    values.humidity_status = answer.regs[5];
    values.serial_number = u32(6);
    return values;
}

}  // namespace st
