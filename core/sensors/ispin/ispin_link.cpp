#include "sensors/ispin/ispin_link.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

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

Fault ispin_read(Transport& transport, uint16_t& last_transaction_id, const IspinSettings& settings,
                 uint8_t function_code, uint16_t first_register, std::span<uint16_t> data, uint16_t count) {
    const Timing timing = ispin_timing(settings);
    Link link(transport);
    if (StepResult step = link.open(timing); !step.ok()) return step;
    // the counter advances only for a request that goes out on a connection
    const uint16_t transaction_id = ispin_next_transaction_id(last_transaction_id);
    const std::string request =
        ispin_build_request(transaction_id, settings.unit_id, function_code, first_register, data, count);
    if (StepResult step = link.send(request, timing); !step.ok()) return step;
    const Reception answer =
        link.receive([&request](std::string_view received) { return cut_ispin_answer(request, received); }, timing);
    if (!answer.ok()) return answer.fault;
    const IspinAnswer judged = ispin_check_answer(request, answer.frame);
    std::copy_n(judged.words.begin(), std::min(judged.words.size(), data.size()), data.begin());
    return {};
}

Fault ispin_read_holding_registers(Transport& transport, uint16_t& last_transaction_id, const IspinSettings& settings,
                                   uint16_t first_register, uint16_t count, std::span<uint16_t> dest) {
    std::vector<uint16_t> buffer(count, 0);
    Fault fault = ispin_read(transport, last_transaction_id, settings, 3, first_register, buffer, count);
    std::copy_n(buffer.begin(), std::min(buffer.size(), dest.size()), dest.begin());
    return fault;
}

IspinWorkData ispin_read_work_data(Transport& transport, uint16_t& last_transaction_id, const IspinSettings& settings) {
    std::array<uint16_t, kIspinWorkRegisterCount> regs{};
    if (Fault fault = ispin_read_holding_registers(transport, last_transaction_id, settings, kIspinWorkFirstRegister,
                                                   kIspinWorkRegisterCount, regs);
        !fault.ok()) {
        IspinWorkData none;
        none.fault = std::move(fault);
        return none;
    }
    IspinWorkData data = ispin_decode_work_data(regs);
    data.connected = true;
    return data;
}

IspinSampleData ispin_read_sample_data(Transport& transport, uint16_t& last_transaction_id,
                                       const IspinSettings& settings) {
    std::array<uint16_t, kIspinSampleRegisterCount> regs{};
    if (Fault fault = ispin_read_holding_registers(transport, last_transaction_id, settings, kIspinSampleFirstRegister,
                                                   kIspinSampleRegisterCount, regs);
        !fault.ok()) {
        IspinSampleData none;
        none.fault = std::move(fault);
        return none;
    }
    IspinSampleData data = ispin_decode_sample_data(regs);
    data.ok = true;
    return data;
}

}  // namespace st
