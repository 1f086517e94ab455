#include "sensors/climate/climate_modbus_link.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace st {

namespace {

int clamp_to_int(uint32_t ms) { return static_cast<int>(std::min<uint32_t>(ms, INT_MAX)); }

}  // namespace

Timing climate_modbus_timing(const ClimateModbusSettings& settings) {
    Timing t;
    t.connect_ms = clamp_to_int(settings.connect_timeout_ms);
    // the converter's serial line takes a moment after the connection is
    // made; input that came before is dropped with the old connection
    t.settle_ms = 50;
    // the answer as a whole is bounded, not the gaps in it: every wait may
    // last the whole answer time
    t.first_byte_ms = clamp_to_int(settings.answer_timeout_ms);
    t.between_bytes_ms = t.first_byte_ms;
    t.answer_ms = t.first_byte_ms;
    // a converter that hangs up ends the try at once
    t.sit_out_hang_up = false;
    // the cutter judges every answer before this many bytes
    t.max_answer_bytes = kClimateModbusMaxAnswerBytes;
    // on a serial line of its own, the RTU gap goes before each request
    t.frame_gap_chars = kModbusRtuGapChars;
    return t;
}

ModbusWords climate_modbus_read_block(Transport& transport, const ClimateModbusSettings& settings,
                                      uint8_t function_code, uint16_t start, uint16_t count) {
    // Every block read runs on a connection of its own; one left open is
    // closed rather than reused, so the read always reaches the target with
    // an empty input.
    return modbus_rtu_call(transport, modbus_read(settings.unit_id, function_code, start, count),
                           climate_modbus_timing(settings));
}

ClimateModbusData climate_modbus_read_data(Transport& transport, const ClimateModbusSettings& settings,
                                           const std::function<void(int try_number, int tries)>& on_try) {
    const auto tell = [&](int i) {
        if (on_try) on_try(i + 1, kClimateModbusAttempts);
    };
    ClimateModbusData record;

    std::vector<uint16_t> serial;
    for (int i = 0; i < kClimateModbusAttempts && serial.empty(); ++i) {
        tell(i);
        ModbusWords got = climate_modbus_read_block(transport, settings, kClimateModbusReadHolding,
                                                    kClimateModbusSerialAddress, kClimateModbusSerialRegisters);
        record.exchanges.push_back(std::move(got.fault));
        if (got.ok()) serial = std::move(*got.value);
    }
    const bool serial_ok = !serial.empty();

    ClimateModbusBlock block{};
    bool data_ok = false;
    for (int i = 0; i < kClimateModbusAttempts && !data_ok; ++i) {
        tell(i);
        ModbusWords got = climate_modbus_read_block(transport, settings, kClimateModbusReadInput,
                                                    kClimateModbusDataAddress, kClimateModbusDataRegisters);
        record.exchanges.push_back(std::move(got.fault));
        data_ok = got.ok();
        if (data_ok) std::copy_n(got.value->begin(), std::min(got.value->size(), block.size()), block.begin());
    }
    // Only a block that came is decoded: `decoded` must not claim readings
    // that were never received.
    if (data_ok) {
        std::vector<Fault> exchanges = std::move(record.exchanges);
        record = climate_modbus_decode(block);
        record.exchanges = std::move(exchanges);
    }

    if (serial_ok && data_ok) {
        record.connected = true;
        record.serial_number = (static_cast<uint32_t>(serial[0]) << 16) | serial[1];
    } else {
        record.connected = false;
        record.serial_number = 0;
    }
    return record;
}

}  // namespace st
