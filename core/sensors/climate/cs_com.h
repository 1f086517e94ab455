#pragma once
// Climate sensor, Thies ASCII protocol: one command line out, one text
// telegram back up to the first carriage return. Every exchange opens and
// closes its own connection on the shared client.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/tcp_client.h"

namespace st {

// Command and answer alike. A failed answer has ok false, zeiladresse 0,
// ID "??", inhalt empty and checksum 0.
struct CS_com_message {
    uint8_t zeiladresse = 0;  // bus address 0..99 (0 in an answer)
    std::string ID;           // command letters ("SN", "TR"); "??" in an answer
    std::string inhalt;       // parameter text; in an answer the telegram, space runs collapsed
    int32_t checksum = 0;     // answer: XOR of the bytes after the first up to the last "*"
    bool ok = false;
};

// Answers are a few dozen characters; a peer that keeps sending without a
// carriage return is cut off here and the exchange counts as failed.
inline constexpr size_t kCsMaxAnswerBytes = 1024;

CS_com_message cs_failed_answer();

// "<address, two digits><ID><inhalt>\r", one byte per character. Empty for
// an address above 99.
std::string cs_command_line(const CS_com_message& command);

// The answer record for the received bytes (carriage return included):
// check value, collapsed text, ok. Fewer than two bytes give the failed answer.
CS_com_message cs_answer_from_bytes(std::string_view bytes);

// Sends the command and collects the answer. `timeout_ms` is the connect
// time-out and the limit for the whole answer; each single-byte read may
// block for the client's ReadTimeout on top. Failures come back as the
// failed answer, never as errors.
CS_com_message cs_com_exchange(TcpClient& tcp, const CS_com_message& command, uint32_t timeout_ms);

}  // namespace st
