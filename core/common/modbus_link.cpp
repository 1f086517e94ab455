/*
 * Makes one Modbus request on a connection of its own and turns the reception into words or a
 * fault. The bytes sent and the cutter come from the same request, so the answer is held against
 * what was asked. The RTU call leaves the steps to exchange, while the TCP client runs them
 * itself, because its transaction number is settled between open and send.
 */
#include "common/modbus_link.h"

#include <string>
#include <utility>

namespace st {

namespace {

ModbusWords words_of(Reception answer, ModbusFraming framing, const ModbusRequest& request) {
    if (!answer.ok()) return {std::nullopt, std::move(answer.fault)};
    return {modbus_answer_words(framing, request, answer.frame), {}};
}

}  // namespace

ModbusWords modbus_rtu_call(Transport& transport, const ModbusRequest& request, const Timing& timing) {
    const std::string bytes = modbus_request_bytes(ModbusFraming::Rtu, request);
    return words_of(exchange(transport, bytes, modbus_cutter(ModbusFraming::Rtu, request), timing), ModbusFraming::Rtu,
                    request);
}

ModbusWords ModbusTcpClient::call(ModbusRequest request) {
    Link link(transport_);
    if (StepResult step = link.open(timing_); !step.ok()) return {std::nullopt, std::move(step)};
    // the counter advances only for a request that goes out on a connection
    transaction_ = transaction_ == 0xFFFF ? 0 : static_cast<uint16_t>(transaction_ + 1);
    // Both must be set before the bytes and the cutter are made, since the answer's header is
    // compared with them.
    request.unit = unit_;
    request.transaction = transaction_;
    const std::string bytes = modbus_request_bytes(ModbusFraming::Tcp, request);
    // A failed send has used up its number; the next connected call takes the following one.
    if (StepResult step = link.send(bytes, timing_); !step.ok()) return {std::nullopt, std::move(step)};
    return words_of(link.receive(modbus_cutter(ModbusFraming::Tcp, request), timing_), ModbusFraming::Tcp, request);
}

}  // namespace st
