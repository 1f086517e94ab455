#pragma once
// The light sensor's wire rules: the message record, the frames the tool
// sends, where a frame the sensor sends ends, and how acknowledgements and
// answers are judged. Pure functions: no connection, no clock, no trace.
// The link (light_link.h) receives with its deadlines and asks
// cut_light_frame where the frame in the bytes received so far ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/link.h"

namespace st {

// One message. The same record serves as request and as result. Addresses
// and texts are wire characters (one byte each, Latin-1).
struct light_message {
    char destination_address = 0;
    char sender_address = 0;
    std::string id;       // two-character message identifier
    std::string content;  // between the identifier and the last "#"
    // request: an answer is expected; result: one arrived with a matching checksum
    bool has_answer = false;
    bool ok = false;         // request: fit to be sent; result: the exchange succeeded
    int32_t error_code = 0;  // result code (see below)
    Fault fault;             // result: why the exchange failed on the wire or in the sensor's rules
};

// Result codes of light_exchange; ok is true exactly for light_code_ok.
inline constexpr int32_t light_code_ok = 1;
inline constexpr int32_t light_code_bad_id = 2;
inline constexpr int32_t light_code_not_ok = 3;
inline constexpr int32_t light_code_too_long = 4;
inline constexpr int32_t light_code_connect = 10;
inline constexpr int32_t light_code_send = 11;
inline constexpr int32_t light_code_ack_timeout = 12;
inline constexpr int32_t light_code_ack_length = 13;
inline constexpr int32_t light_code_answer_timeout = 14;
inline constexpr int32_t light_code_nak_twice = 20;
inline constexpr int32_t light_code_answer_too_long = 100;
inline constexpr int32_t light_code_no_separator = 101;
inline constexpr int32_t light_code_checksum_unreadable = 102;
inline constexpr int32_t light_code_checksum_wrong = 103;

// "z" addresses every station: no acknowledgement either way.
inline constexpr char light_broadcast_address = 'z';
// Longest frame that may go out, leading NUL and "{$}" included.
inline constexpr size_t light_max_frame_bytes = 255;
// Longest answer that is evaluated.
inline constexpr size_t light_max_answer_chars = 255;
// Kept characters one frame holds at most; one more before the closing "}"
// ends the frame as an over-long one.
inline constexpr size_t light_receive_buffer_chars = 1024;
// Characters of every acknowledgement a sensor sends.
inline constexpr size_t light_ack_chars = 7;

// Sum of the byte values of identifier, content and "#".
uint32_t light_checksum(std::string_view id, std::string_view content);
// The frame as it goes out: NUL, destination, sender, identifier, content,
// "#", decimal checksum, "{$}".
std::string light_request_frame(const light_message& message);
// The tool's acknowledgement of an answer: NUL, sensor, tool, "!!{$}".
std::string light_ack_frame(char sensor_address, char own_address);

// --- Where a frame the sensor sends ends ----------------------------------

// A received frame keeps only the bytes 32 to 126; the others (the leading
// NUL, line ends, noise) count neither in its length nor in its checksum.
constexpr bool light_keeps_byte(char byte) {
    const auto c = static_cast<unsigned char>(byte);
    return c >= 32 && c <= 126;
}

// The frame at the front of the raw bytes received so far: complete with
// the first kept "}" (which it keeps), or with a kept character that
// arrives while light_receive_buffer_chars are already held (that character
// is dropped and the frame is over-long). The length counts raw bytes, so
// the bytes behind a complete frame belong to the next one: nothing is lost
// between acknowledgement and answer. Never Invalid: every frame is judged.
FrameCut cut_light_frame(std::string_view received);
// The characters a frame consists of: its kept bytes, at most
// light_receive_buffer_chars of them.
std::string light_kept_text(std::string_view frame);
// The same for a reception of the link, the acknowledgement's and the
// answer's: bytes that read as text (reads_as_text) and carry a line end
// before any frame ends come from a console or another text service, not
// from a sensor, whose frames begin with a NUL and hold no line ends:
// NotThisKind at once rather than at the end of the wait.
FrameCut cut_light_reception(std::string_view received);

// --- Judging a complete frame (its kept characters) -------------------------

// The sensor's acknowledgement of the tool's frame: exactly 7 characters,
// position 0 the address it is for, 1 the acknowledging station, 3 "!"
// when positive (position 2 is not examined, the last is the "}"). The
// addresses are not compared with the request.
struct light_ack_judgement {
    bool good = false;
    // not good: light_code_ack_length for a wrong length;
    // light_code_nak_twice for a negative acknowledgement (the link writes
    // the frame once more before that code stands).
    int32_t code = 0;
    char to = 0;  // set for every 7-character acknowledgement
    char from = 0;
};
light_ack_judgement light_judge_ack(std::string_view text);

// The sensor's answer: destination and sender at positions 0 and 1, the
// identifier at 2 and 3, the content up to the last "#", then the decimal
// checksum and the end marker "{$}" (only its "}" is tested, by the cut).
// The checksum sums the characters from position 2 up to the last "#".
// Neither the addresses nor the identifier are compared with the request.
struct light_answer_judgement {
    bool good = false;
    int32_t code = 0;  // good: light_code_ok; else light_code_answer_too_long to light_code_checksum_wrong
    // Both sums are known once the checksum text was read (good, and
    // light_code_checksum_wrong).
    bool checksum_read = false;
    uint32_t read_checksum = 0;
    uint32_t computed_checksum = 0;
    // The decoded fields, set when good.
    char destination_address = 0;
    char sender_address = 0;
    std::string id;
    std::string content;
};
light_answer_judgement light_judge_answer(std::string_view text);

}  // namespace st
