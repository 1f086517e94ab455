#include "sensors/ispin/ispin_link.h"

#include <algorithm>
#include <climits>

namespace st {

Timing ispin_timing(const IspinSettings& settings) {
    Timing t;
    // the sensor sits on the network itself: it accepts at once or not at all
    t.connect_ms = 1000;
    // the answer as a whole is bounded, not the gaps in it: every wait may
    // last the whole answer time
    t.first_byte_ms = static_cast<int>(std::min<uint32_t>(settings.answer_timeout_ms, INT_MAX));
    t.between_bytes_ms = t.first_byte_ms;
    t.answer_ms = t.first_byte_ms;
    // a sensor that closes gave no answer; the try ends at once
    t.sit_out_hang_up = false;
    // the cutter judges every frame before this many bytes
    t.max_answer_bytes = kIspinMaxAnswerBytes;
    return t;
}

ModbusTcpClient ispin_client(Transport& transport, const IspinSettings& settings) {
    return ModbusTcpClient(transport, settings.unit_id, ispin_timing(settings));
}

ModbusWords ispin_read_holding_registers(ModbusTcpClient& client, uint16_t first_register, uint16_t count) {
    return client.read(kModbusReadHoldingRegisters, static_cast<uint16_t>(first_register - 1), count);
}

IspinWorkData ispin_read_work_data(ModbusTcpClient& client) {
    ModbusWords got = ispin_read_holding_registers(client, kIspinWorkFirstRegister, kIspinWorkRegisterCount);
    if (!got.ok()) {
        IspinWorkData none;
        none.fault = std::move(got.fault);
        return none;
    }
    IspinWorkData data = ispin_decode_work_data(*got.value);
    data.connected = true;
    return data;
}

IspinSampleData ispin_read_sample_data(ModbusTcpClient& client) {
    ModbusWords got = ispin_read_holding_registers(client, kIspinSampleFirstRegister, kIspinSampleRegisterCount);
    if (!got.ok()) {
        IspinSampleData none;
        none.fault = std::move(got.fault);
        return none;
    }
    IspinSampleData data = ispin_decode_sample_data(*got.value);
    data.ok = true;
    return data;
}

}  // namespace st
