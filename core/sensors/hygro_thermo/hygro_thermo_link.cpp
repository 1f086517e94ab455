#include "sensors/hygro_thermo/hygro_thermo_link.h"

#include <string>

#include "common/modbus_utils.h"

namespace st {

namespace {

// What the transmitter's rules refuse in a frame the link took whole ("bad
// CRC", "exception 2"), for the reason of a failed check; empty when the
// frame is sound.
std::string frame_fault(std::string_view frame, std::string_view request) {
    if (frame.size() < 5) return "wrong length";
    const std::string_view body = frame.substr(0, frame.size() - 2);
    const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(frame[i])); };
    const unsigned sent = byte(frame.size() - 2) | byte(frame.size() - 1) << 8;
    if (mb_crc16(body) != sent) return "bad CRC";
    if (byte(1) > 0x80) return "exception " + std::to_string(byte(2));
    if (request.size() > 1 && frame[1] != request[1]) return "wrong function";
    return {};
}

}  // namespace

hygro_thermo_frame hygro_thermo_exchange(Transport& transport, const hygro_thermo_frame& request,
                                         const Timing& timing) {
    const std::string request_bytes(request.begin(), request.end());
    const Reception r = exchange(transport, request_bytes, cut_hygro_thermo_answer, timing);
    if (!r.ok()) return {};
    if (std::string fault = frame_fault(r.frame, request_bytes); !fault.empty()) {
        transport.note_failure(LinkStatus::Invalid, std::move(fault));
    }
    return hygro_thermo_frame(r.frame.begin(), r.frame.end());
}

}  // namespace st
