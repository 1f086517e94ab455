#include "sensors/hygro_thermo/ts_com.h"

#include <exception>
#include <string>

#include "common/tools.h"

namespace st {

ts_frame ts_com_exchange(TcpClient& tcp, const ts_frame& request, uint32_t timeout_ms) {
    try {
        tcp.ConnectTimeout = clamp_ms(timeout_ms);
        tcp.Connect();
    } catch (const std::exception&) {
        return {};
    }

    std::string answer;
    try {
        tcp.InputBufferClear();
        tcp.WriteDirect(std::string(request.begin(), request.end()));
        // address, function code and either the byte count or, in an
        // exception answer, the exception code; then the CRC or data
        tcp.ReadBytes(answer, 5, true);
        const auto function = static_cast<uint8_t>(answer[1]);
        if (function <= 0x80) {
            const auto byte_count = static_cast<uint8_t>(answer[2]);
            if (byte_count > 0) tcp.ReadBytes(answer, byte_count, true);
        }
    } catch (const std::exception&) {
        tcp.disconnect_and_discard();
        return {};
    }
    tcp.disconnect_and_discard();
    return ts_frame(answer.begin(), answer.end());
}

}  // namespace st
