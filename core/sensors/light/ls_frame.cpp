/*
 * Outgoing messages become framed text whose checksum comes from ls_com_checksum. Incoming bytes
 * first pass ls_cut_frame, which filters and delimits them, and the kept text then goes to
 * ls_check_ack or ls_check_answer; the two judge functions chain both steps. No state survives a
 * call, so a growing reception has to be passed in again from its start each time. Once a frame is
 * complete, frame.consumed tells where the next one begins.
 */
#include "sensors/light/ls_frame.h"

#include "common/numbers.h"

namespace st {

// Characters are summed as unsigned char, so Latin-1 bytes above 127 count positive even where
// plain char is signed. For the ID "AA" with empty content the sum is 65 + 65 + 35 = 165.
uint32_t ls_com_checksum(std::string_view id, std::string_view inhalt) {
    uint32_t sum = 0;
    for (unsigned char c : id) sum += c;
    for (unsigned char c : inhalt) sum += c;
    return sum + static_cast<unsigned char>('#');
}

std::string ls_com_frame(const ls_com_message& message) {
    // The NUL is built by count, because a "\0" literal would be read as an empty C string.
    std::string frame(1, '\0');
    frame += message.zeiladresse;
    frame += message.absenderadresse;
    frame += message.ID;
    frame += message.inhalt;
    frame += '#';
    frame += std::to_string(ls_com_checksum(message.ID, message.inhalt));
    frame += "{$}";
    return frame;
}

std::string ls_com_ack_frame(char sensor_address, char own_address) {
    std::string frame(1, '\0');
    frame += sensor_address;
    frame += own_address;
    frame += "!!{$}";
    return frame;
}

ls_frame ls_cut_frame(std::string_view received) {
    ls_frame frame;
    for (size_t i = 0; i < received.size(); ++i) {
        const char c = received[i];
        if (!ls_keeps_byte(c)) continue;
        // over-long: the character that finds the buffer full is dropped
        const bool full = frame.text.size() >= ls_receive_buffer_chars;
        if (!full) frame.text.push_back(c);
        if (full || c == '}') {
            frame.complete = true;
            frame.consumed = i + 1;
            return frame;
        }
    }
    frame.consumed = received.size();
    return frame;
}

ls_ack_judgement ls_check_ack(std::string_view text) {
    ls_ack_judgement j;
    j.frame = {true, std::string(text), text.size()};
    j.verdict = ls_verdict::bad;
    if (text.size() != ls_ack_chars) {
        j.code = ls_code_ack_length;
        return j;
    }
    j.to = text[0];
    j.from = text[1];
    if (text[3] == '!') {
        j.verdict = ls_verdict::good;
    } else {
        j.code = ls_code_nak_twice;
    }
    return j;
}

ls_ack_judgement ls_judge_ack(std::string_view received) {
    ls_frame frame = ls_cut_frame(received);
    if (!frame.complete) return {ls_verdict::incomplete, 0, 0, 0, std::move(frame)};
    ls_ack_judgement j = ls_check_ack(frame.text);
    // ls_check_ack knows only the kept characters, so the cut's own frame replaces its copy. A NUL
    // followed by a 7-character acknowledgement gives consumed 8, not 7, and the answer's bytes
    // start there.
    j.frame = std::move(frame);
    return j;
}

namespace {

// Touches only verdict and code, so both sums stay readable after a checksum mismatch.
ls_answer_judgement bad_answer(ls_answer_judgement j, int32_t code) {
    j.verdict = ls_verdict::bad;
    j.code = code;
    return j;
}

}  // namespace

ls_answer_judgement ls_check_answer(std::string_view text) {
    ls_answer_judgement j;
    j.frame = {true, std::string(text), text.size()};
    if (text.size() > ls_max_answer_chars) return bad_answer(std::move(j), ls_code_answer_too_long);

    // The last "#" separates content and checksum; the content may hold "#"
    // itself. One at position 0 leaves no room for addresses and identifier.
    const size_t n = text.rfind('#');
    if (n == std::string_view::npos || n == 0) return bad_answer(std::move(j), ls_code_no_separator);

    // The checksum digits run from behind the "#" to before the end marker
    // "{$}"; a "#" inside the end marker leaves no digits at all.
    const std::string_view sum_text = n + 5 <= text.size() ? text.substr(n + 1, text.size() - 4 - n) : "";
    // For "12AA#165{$}" the size is 11 and n is 4, so 11 - 4 - 4 = 3 digits are taken from
    // position 5.
    const auto read_sum = try_str_to_int(sum_text);
    if (!read_sum) return bad_answer(std::move(j), ls_code_checksum_unreadable);
    j.checksum_read = true;
    j.read_checksum = static_cast<uint32_t>(*read_sum);
    // Starts behind the two addresses and includes the "#" at n, the same range ls_com_checksum
    // covers when sending.
    for (size_t i = 2; i <= n; ++i) j.computed_checksum += static_cast<unsigned char>(text[i]);
    if (j.read_checksum != j.computed_checksum) return bad_answer(std::move(j), ls_code_checksum_wrong);

    // n + 5 <= size and n >= 1, so positions 0 to 3 exist
    j.verdict = ls_verdict::good;
    j.code = ls_code_ok;
    j.zeiladresse = text[0];
    j.absenderadresse = text[1];
    j.ID = std::string(text.substr(2, 2));
    j.inhalt = n > 4 ? std::string(text.substr(4, n - 4)) : std::string();
    return j;
}

ls_answer_judgement ls_judge_answer(std::string_view received) {
    ls_frame frame = ls_cut_frame(received);
    if (!frame.complete) {
        ls_answer_judgement j;
        j.frame = std::move(frame);
        return j;
    }
    ls_answer_judgement j = ls_check_answer(frame.text);
    j.frame = std::move(frame);
    return j;
}

}  // namespace st
