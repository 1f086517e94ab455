#pragma once
// The light sensor link: one addressed, check-summed message per call over a
// fresh TCP connection, with the sensor's acknowledgement, its answer and the
// tool's acknowledgement of that answer. Failures come back as result codes,
// never as exceptions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tcp_client.h"

namespace st {

// One message. The same record serves as request and as result. Addresses
// and texts are wire characters (one byte each, Latin-1).
struct ls_com_message {
    char zeiladresse = 0;      // destination address
    char absenderadresse = 0;  // sender address
    std::string ID;            // two-character message identifier
    std::string inhalt;        // content
    bool antwort = false;      // request: an answer is expected; result: one arrived with a matching checksum
    bool ok = false;           // request: fit to be sent; result: the exchange succeeded
    int32_t fehlercode = 0;    // result code (see below)
};

// Result codes of ls_com_exchange; ok is true exactly for ls_code_ok.
inline constexpr int32_t ls_code_ok = 1;
inline constexpr int32_t ls_code_bad_id = 2;
inline constexpr int32_t ls_code_not_ok = 3;
inline constexpr int32_t ls_code_too_long = 4;
inline constexpr int32_t ls_code_connect = 10;
inline constexpr int32_t ls_code_send = 11;
inline constexpr int32_t ls_code_ack_timeout = 12;
inline constexpr int32_t ls_code_ack_length = 13;
inline constexpr int32_t ls_code_answer_timeout = 14;
inline constexpr int32_t ls_code_nak_twice = 20;
inline constexpr int32_t ls_code_answer_too_long = 100;
inline constexpr int32_t ls_code_no_separator = 101;
inline constexpr int32_t ls_code_checksum_unreadable = 102;
inline constexpr int32_t ls_code_checksum_wrong = 103;

// "z" addresses every station: no acknowledgement either way.
inline constexpr char ls_broadcast_address = 'z';
// Longest frame that may go out, leading NUL and "{$}" included.
inline constexpr size_t ls_max_frame_bytes = 255;
// Longest answer that is evaluated.
inline constexpr size_t ls_max_answer_chars = 255;
// Kept characters one reception collects at most; one more before the
// closing "}" ends the reception as an over-long frame.
inline constexpr size_t ls_receive_buffer_chars = 1024;

// Sum of the byte values of identifier, content and "#".
uint32_t ls_com_checksum(std::string_view id, std::string_view inhalt);
// The frame as it goes out: NUL, destination, sender, ID, content, "#",
// decimal checksum, "{$}".
std::string ls_com_frame(const ls_com_message& message);
// The tool's acknowledgement of an answer: NUL, sensor, tool, "!!{$}".
std::string ls_com_ack_frame(char sensor_address, char own_address);

// One complete exchange on `tcp` (Host and Port already set). `timeout` (ms)
// bounds the connect, each one-byte read and the reception of one frame.
// The trace (German, one entry per line, UTF-8) is appended to `log_file`
// in the 8-bit code page with CR LF endings when the name is longer than
// three characters, and copied to `trace` when given.
ls_com_message ls_com_exchange(TcpClient& tcp, const ls_com_message& message, bool ethernet, uint32_t timeout,
                               const std::string& log_file, std::vector<std::string>* trace = nullptr);

}  // namespace st
