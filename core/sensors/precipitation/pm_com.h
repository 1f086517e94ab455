#pragma once
// Link to the precipitation monitor: one ASCII command line out, one answer
// line back (up to and including the first carriage return), one TCP
// connection per exchange.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/tcp_client.h"

namespace st {

// Request and answer of the link. Texts hold one character per wire byte.
struct pm_com_message {
    uint8_t zeiladresse = 0;  // request: device address 0..99; answer: 0
    std::string ID;           // request: command letters ("TR"); answer: "??"
    std::string inhalt;       // request: parameter text; answer: raw line, CR included
    bool ok = false;          // answer: a line of at least two bytes came
};

// Most bytes one answer line may have. Telegram 4 is about 2.2 KB; a device
// that keeps sending without a carriage return is cut off here and counts
// as not answering.
inline constexpr size_t kPmMaxAnswerBytes = 8192;

// Frame of a request: two address digits, ID, inhalt, CR. Empty for an
// address above 99.
std::string pm_request_frame(const pm_com_message& request);

// Sends the request to tcp.Host:tcp.Port and collects the answer line. The
// timeout bounds the connect and the time from the send to the answer's
// carriage return; each single read waits at most tcp.ReadTimeout. Never
// raises: failures come back as ok = false.
pm_com_message pm_com_exchange(TcpClient& tcp, const pm_com_message& request, uint32_t timeout_ms);

}  // namespace st
