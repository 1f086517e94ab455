#include "sensors/hygro_thermo/hygro_thermo_link.h"

#include <string>

#include "common/modbus_utils.h"

namespace st {

namespace {

// What the transmitter's rules refuse in a frame the link took whole (a bad
// CRC, an exception), for the reason of a failed check; no fault when the
// frame is sound.
Fault frame_fault(std::string_view frame, std::string_view request) {
    if (frame.size() < 5) return Fault::invalid(FaultCode::WrongLength, 0, frame);
    const std::string_view body = frame.substr(0, frame.size() - 2);
    const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(frame[i])); };
    const unsigned sent = byte(frame.size() - 2) | byte(frame.size() - 1) << 8;
    if (mb_crc16(body) != sent) return Fault::invalid(FaultCode::BadCrc, 0, frame);
    if (byte(1) > 0x80) return Fault::invalid(FaultCode::ModbusException, static_cast<int>(byte(2)), frame);
    if (request.size() > 1 && frame[1] != request[1]) return Fault::invalid(FaultCode::WrongFunction, 0, frame);
    return {};
}

}  // namespace

HygroThermoAnswer hygro_thermo_exchange(Transport& transport, const hygro_thermo_frame& request, const Timing& timing) {
    const std::string request_bytes(request.begin(), request.end());
    Reception r = exchange(transport, request_bytes, cut_hygro_thermo_answer, timing);
    if (!r.ok()) return {{}, std::move(r.fault)};
    Fault fault = frame_fault(r.frame, request_bytes);
    if (!fault.ok()) fault.endpoint = transport.target().text();
    return {hygro_thermo_frame(r.frame.begin(), r.frame.end()), std::move(fault)};
}

}  // namespace st
