#include "sensors/climate/cs_com.h"

#include <algorithm>
#include <chrono>

#include "common/errors.h"
#include "common/tools.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kStepMs = 10;
constexpr int kMaxSteps = 100;

// The end of every exchange that got a connection.
class EndOfExchange {
public:
    explicit EndOfExchange(TcpClient& tcp) : tcp_(tcp) {}
    ~EndOfExchange() { tcp_.disconnect_and_discard(); }
    EndOfExchange(const EndOfExchange&) = delete;
    EndOfExchange& operator=(const EndOfExchange&) = delete;

private:
    TcpClient& tcp_;
};

}  // namespace

CS_com_message cs_failed_answer() {
    CS_com_message m;
    m.ID = "??";
    return m;
}

std::string cs_command_line(const CS_com_message& command) {
    if (command.zeiladresse > 99) return {};
    std::string line;
    line += static_cast<char>('0' + command.zeiladresse / 10);
    line += static_cast<char>('0' + command.zeiladresse % 10);
    line += command.ID;
    line += command.inhalt;
    line += '\r';
    return line;
}

CS_com_message cs_answer_from_bytes(std::string_view bytes) {
    if (bytes.size() < 2) return cs_failed_answer();
    CS_com_message answer = cs_failed_answer();

    // The check value runs from the second byte (the first is the STX of a
    // telegram) up to the byte before the last "*".
    int32_t check = 0;
    const size_t star = bytes.rfind('*');
    if (star != std::string_view::npos) {
        for (size_t i = 1; i < star; ++i) check ^= static_cast<unsigned char>(bytes[i]);
    }

    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == ' ' && !text.empty() && text.back() == ' ') continue;
        text += c;
    }
    answer.inhalt = std::move(text);
    answer.checksum = check;
    answer.ok = true;
    return answer;
}

CS_com_message cs_com_exchange(TcpClient& tcp, const CS_com_message& command, uint32_t timeout_ms) {
    if (command.zeiladresse > 99) return cs_failed_answer();
    const std::string line = cs_command_line(command);

    tcp.ConnectTimeout = clamp_ms(timeout_ms);
    try {
        tcp.Connect();
    } catch (const IoError&) {
        return cs_failed_answer();
    }
    // from here on every way out, a cancelled test included, closes the
    // connection and drops its buffers
    const EndOfExchange end(tcp);
    try {
        tcp.InputBufferClear();
        tcp.WriteDirect(line);
    } catch (const IoError&) {
        return cs_failed_answer();
    }

    std::string answer;
    const auto start = Clock::now();
    // One counter for the whole exchange: the buffer fills only when a byte
    // is read, so the first byte costs the full 101 steps (about a second);
    // after that at most one step precedes each read that finds it empty.
    int steps = 0;
    auto elapsed_ms = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    for (;;) {
        if (elapsed_ms() > static_cast<long long>(timeout_ms)) return cs_failed_answer();
        while (tcp.InputBufferIsEmpty()) {
            wait_ms(kStepMs);
            if (++steps > kMaxSteps) break;
        }
        std::string byte;
        try {
            tcp.ReadBytes(byte, 1, true);
        } catch (const IoError&) {
            // A failed read costs only time; the deadline above ends it. A
            // device that has hung up can send nothing more: sit out the
            // rest of the time once instead of stepping through it.
            if (!tcp.Connected()) {
                const long long left = static_cast<long long>(timeout_ms) - elapsed_ms();
                if (left >= 0) wait_ms(static_cast<int32_t>(std::min<long long>(left + 1, INT32_MAX)));
            }
            continue;
        }
        answer += byte;
        if (byte == "\r") break;
        if (answer.size() >= kCsMaxAnswerBytes) return cs_failed_answer();
    }
    return cs_answer_from_bytes(answer);
}

}  // namespace st
