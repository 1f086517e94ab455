#pragma once
// The light sensor's wire rules: the message record, the frames the tool
// sends, and how the bytes a sensor sends are delimited into frames and
// judged. Pure functions: no connection, no clock, no trace. The link
// (ls_com.h) reads the bytes with its deadlines and asks these functions
// what the bytes collected so far amount to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// Characters of every acknowledgement a sensor sends.
inline constexpr size_t ls_ack_chars = 7;

// Sum of the byte values of identifier, content and "#".
uint32_t ls_com_checksum(std::string_view id, std::string_view inhalt);
// The frame as it goes out: NUL, destination, sender, ID, content, "#",
// decimal checksum, "{$}".
std::string ls_com_frame(const ls_com_message& message);
// The tool's acknowledgement of an answer: NUL, sensor, tool, "!!{$}".
std::string ls_com_ack_frame(char sensor_address, char own_address);

// --- Delimiting what a sensor sends -------------------------------------

// A received frame keeps only the bytes 32 to 126; the others (the leading
// NUL, line ends, noise) count neither in its length nor in its checksum.
constexpr bool ls_keeps_byte(char byte) {
    const auto c = static_cast<unsigned char>(byte);
    return c >= 32 && c <= 126;
}

// One frame cut from the front of the received bytes. It is complete at the
// first kept "}" (which it keeps), or when a kept character arrives while
// ls_receive_buffer_chars are already held (that character is dropped and
// the frame is over-long). Bytes behind a complete frame belong to the
// next one: nothing is discarded between acknowledgement and answer.
struct ls_frame {
    bool complete = false;
    std::string text;     // the kept characters (all so far while incomplete)
    size_t consumed = 0;  // bytes of the input the frame took
};
ls_frame ls_cut_frame(std::string_view received);

// --- Judging ---------------------------------------------------------------

enum class ls_verdict { incomplete, good, bad };

// The sensor's acknowledgement of the tool's frame: exactly 7 characters,
// position 0 the address it is for, 1 the acknowledging station, 3 "!"
// when positive (position 2 is not examined, the last is the "}"). The
// addresses are not compared with the request.
struct ls_ack_judgement {
    ls_verdict verdict = ls_verdict::incomplete;
    // bad: ls_code_ack_length for a wrong length; ls_code_nak_twice for a
    // negative acknowledgement (the link writes the frame once more before
    // that code stands).
    int32_t code = 0;
    char to = 0;  // set for every 7-character acknowledgement
    char from = 0;
    ls_frame frame;
};
// A complete frame's kept characters.
ls_ack_judgement ls_check_ack(std::string_view text);
// The bytes received so far.
ls_ack_judgement ls_judge_ack(std::string_view received);

// The sensor's answer: destination and sender at positions 0 and 1, the
// identifier at 2 and 3, the content up to the last "#", then the decimal
// checksum and the end marker "{$}" (only its "}" is tested, by the cut).
// The checksum sums the characters from position 2 up to the last "#".
// Neither the addresses nor the identifier are compared with the request.
struct ls_answer_judgement {
    ls_verdict verdict = ls_verdict::incomplete;
    int32_t code = 0;  // good: ls_code_ok; bad: ls_code_answer_too_long to ls_code_checksum_wrong
    // Both sums are known once the checksum text was read (good, and bad
    // with ls_code_checksum_wrong).
    bool checksum_read = false;
    uint32_t read_checksum = 0;
    uint32_t computed_checksum = 0;
    // The decoded fields, set when good.
    char zeiladresse = 0;
    char absenderadresse = 0;
    std::string ID;
    std::string inhalt;
    ls_frame frame;
};
// A complete frame's kept characters (also an empty one, when nothing was
// received at all).
ls_answer_judgement ls_check_answer(std::string_view text);
// The bytes received so far.
ls_answer_judgement ls_judge_answer(std::string_view received);

}  // namespace st
