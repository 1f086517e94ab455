#include "sensors/precipitation/pm_com.h"

#include <chrono>
#include <exception>

#include "common/cancel.h"
#include "common/tools.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string pm_request_frame(const pm_com_message& request) {
    if (request.zeiladresse > 99) return {};
    std::string frame;
    frame += static_cast<char>('0' + request.zeiladresse / 10);
    frame += static_cast<char>('0' + request.zeiladresse % 10);
    frame += request.ID;
    frame += request.inhalt;
    frame += '\r';
    return frame;
}

pm_com_message pm_com_exchange(TcpClient& tcp, const pm_com_message& request, uint32_t timeout_ms) {
    pm_com_message answer;
    answer.zeiladresse = 0;
    answer.ID = "??";

    const std::string frame = pm_request_frame(request);
    if (frame.empty()) return answer;

    const int timeout = clamp_ms(timeout_ms);
    try {
        tcp.ConnectTimeout = timeout;
        tcp.Connect();
    } catch (const std::exception&) {
        return answer;
    }

    try {
        // nothing left over from an earlier exchange may pass for the answer
        tcp.InputBufferClear();
        tcp.WriteDirect(frame);
    } catch (const std::exception&) {
        tcp.disconnect_and_discard();
        return answer;
    }

    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(timeout);
    std::string collected;
    bool complete = false;
    while (!complete) {
        // the deadline is checked between reads, so an exchange may last the
        // timeout plus one read timeout of the client
        if (Clock::now() - start > limit) break;
        std::string byte;
        try {
            tcp.ReadBytes(byte, 1, true);
        } catch (const std::exception&) {
            // A read time-out just goes round again. A connection the device
            // has closed can bring no further byte; sit out the deadline
            // instead of spinning on it.
            if (!tcp.Connected()) {
                const auto left = limit - (Clock::now() - start);
                if (left > Clock::duration::zero()) {
                    sleep_or_cancel(
                        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
                }
            }
            continue;
        }
        collected += byte;
        if (byte == "\r") complete = true;
        // a device that streams without ever ending its line is no answer
        if (!complete && collected.size() >= kPmMaxAnswerBytes) break;
    }
    tcp.disconnect_and_discard();

    if (!complete || collected.size() < 2) return answer;
    answer.inhalt = std::move(collected);
    answer.ok = true;
    return answer;
}

}  // namespace st
