/*
 * Decodes two blocks of sensor registers, already in machine order, into work data and sample
 * data, and turns the quality code into three texts. Both decoders take 32-bit values through
 * read32 at fixed indexes and stop at the first one the block is too short for, keeping the fields
 * filled until then. The work decoder sets decoded only after its last value, so that flag tells a
 * full result from a partial one.
 */
#include "sensors/ispin/ispin_data.h"

#include "common/tools.h"

namespace st {

namespace {

// A two-register value of the sensor: low-order word first.
bool read32(std::span<const uint16_t> regs, size_t k, uint32_t& out) {
    // Both words must lie inside the block; on failure out keeps its old value, so callers return
    // before using it.
    if (k + 1 >= regs.size()) return false;
    out = (static_cast<uint32_t>(regs[k + 1]) << 16) | regs[k];
    return true;
}

}  // namespace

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
    // Indexed by the digit as a bit set: 5 is 1 + 4, hence "1 and 3". Digits 8 and 9 have no entry
    // and give an empty text.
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
        {1, &IspinWorkData::wind_speed_avg}, {3, &IspinWorkData::yaw_angle_avg},   {5, &IspinWorkData::inclination_avg},
        {7, &IspinWorkData::wind_speed},     {9, &IspinWorkData::yaw_angle},       {11, &IspinWorkData::inclination},
        {25, &IspinWorkData::temperature},   {47, &IspinWorkData::rotor_position}, {49, &IspinWorkData::rotor_speed},
    };
    uint32_t raw = 0;
    for (const auto& m : measured) {
        if (!read32(regs, m.index, raw)) return d;
        // The cast to signed must come before the division: 0xFFFFFF85 is -123 and gives -1.23,
        // while unsigned it would be a huge positive value.
        d.*(m.field) = static_cast<int32_t>(raw) / 100.0;
    }
    const struct {
        size_t index;
        bool IspinWorkData::*field;
    } heaters[] = {
        {51, &IspinWorkData::heater1_on}, {53, &IspinWorkData::heater2_on}, {55, &IspinWorkData::heater3_on}};
    for (const auto& h : heaters) {
        if (!read32(regs, h.index, raw)) return d;
        // Only exactly 1 counts as on; any other value reads as off.
        d.*(h.field) = raw == 1;
    }
    if (!read32(regs, 57, raw)) return d;
    // A raw value with the top bit set turns negative here, and all three texts then stay empty.
    d.quality_code = static_cast<int32_t>(raw);
    d.rotor_speed_text = ispin_rotor_speed_text(d.quality_code);
    d.accelerometer_text = ispin_accelerometer_text(d.quality_code);
    d.sensor_path_text = ispin_sensor_path_text(d.quality_code);
    d.decoded = true;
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
    // Widened to 64 bits first, because seconds times 1000 overflows 32 bits after about 50 days'
    // worth. For example, 43200 s gives 43200000 ms, half a day, so 25569.5.
    d.time_stamp = kUnixEpochDay + static_cast<double>(static_cast<uint64_t>(raw) * 1000) / kMsPerDay;
    if (!read32(regs, 3, raw)) return d;
    d.time_ms = raw;
    // 16 registers of two characters each; the byte that came second on the
    // wire (the low-order byte) is the first character.
    constexpr size_t kIdFirst = 5;
    constexpr size_t kIdRegisters = 16;
    // The loop below indexes regs directly, without read32's check, so the block must reach index
    // 20.
    if (regs.size() < kIdFirst + kIdRegisters) return d;
    std::string id;
    id.reserve(2 * kIdRegisters);
    for (size_t i = kIdFirst; i < kIdFirst + kIdRegisters; ++i) {
        // A register of 0x4241 yields "A" then "B". Zero bytes are kept, so the id is always 32
        // characters long.
        id.push_back(static_cast<char>(regs[i] & 0xFF));
        id.push_back(static_cast<char>(regs[i] >> 8));
    }
    d.id = std::move(id);
    // The last value needs indexes 21 and 22, so a full sample block has at least 23 registers.
    if (!read32(regs, 21, raw)) return d;
    d.number = raw;
    return d;
}

}  // namespace st
