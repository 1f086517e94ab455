/*
 * Builds the frames that go out, finds where a received frame ends and judges its text. Received
 * bytes go first to a cut, whose length counts raw bytes; light_kept_text then filters that frame,
 * and the two judges work on the filtered text. The cut and the filter share light_keeps_byte and
 * the same character limit and must stay in step, or the judged text would not be the frame that
 * was cut.
 */
#include "sensors/light/light_frame.h"

#include "common/numbers.h"

namespace st {

// Identifier "AB" and content "1" give 65 + 66 + 49 + 35 = 215. The unsigned loop variable makes
// Latin-1 bytes above 127 count as positive values.
uint32_t light_checksum(std::string_view id, std::string_view content) {
    uint32_t sum = 0;
    for (unsigned char c : id) sum += c;
    for (unsigned char c : content) sum += c;
    return sum + static_cast<unsigned char>('#');
}

std::string light_request_frame(const light_message& message) {
    std::string frame(1, '\0');
    frame += message.destination_address;
    frame += message.sender_address;
    frame += message.id;
    frame += message.content;
    frame += '#';
    frame += std::to_string(light_checksum(message.id, message.content));
    frame += "{$}";
    return frame;
}

std::string light_ack_frame(char sensor_address, char own_address) {
    std::string frame(1, '\0');
    frame += sensor_address;
    frame += own_address;
    frame += "!!{$}";
    return frame;
}

FrameCut cut_light_frame(std::string_view received) {
    size_t kept = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        const char c = received[i];
        if (!light_keeps_byte(c)) continue;
        // over-long: the character that finds the buffer full ends the frame
        if (kept == light_receive_buffer_chars || c == '}') return FrameCut::complete(i + 1);
        ++kept;
    }
    return FrameCut::incomplete();
}

FrameCut cut_light_reception(std::string_view received) {
    const FrameCut cut = cut_light_frame(received);
    // Only the frame itself is examined, since a line end behind it belongs to the next one;
    // without a complete frame, everything received counts.
    const std::string_view before =
        received.substr(0, cut.state == FrameCut::State::Complete ? cut.length : received.size());
    if (before.find_first_of("\r\n") != std::string_view::npos && reads_as_text(before)) {
        return FrameCut::invalid(FaultCode::NotThisKind);
    }
    return cut;
}

std::string light_kept_text(std::string_view frame) {
    std::string text;
    for (const char c : frame) {
        // Stopping before the append leaves an over-long frame at 1024 characters, which
        // light_judge_answer then rejects as above 255.
        if (text.size() == light_receive_buffer_chars) break;
        if (light_keeps_byte(c)) text.push_back(c);
    }
    return text;
}

light_ack_judgement light_judge_ack(std::string_view text) {
    light_ack_judgement j;
    if (text.size() != light_ack_chars) {
        j.code = light_code_ack_length;
        return j;
    }
    j.to = text[0];
    j.from = text[1];
    if (text[3] == '!') {
        j.good = true;
    } else {
        j.code = light_code_nak_twice;
    }
    return j;
}

namespace {

// Passing the judgement through keeps the sums read so far in a failed result.
light_answer_judgement bad_answer(light_answer_judgement j, int32_t code) {
    j.code = code;
    return j;
}

}  // namespace

light_answer_judgement light_judge_answer(std::string_view text) {
    light_answer_judgement j;
    if (text.size() > light_max_answer_chars) return bad_answer(std::move(j), light_code_answer_too_long);

    // The last "#" separates content and checksum; the content may hold "#"
    // itself. One at position 0 leaves no room for addresses and identifier.
    const size_t n = text.rfind('#');
    if (n == std::string_view::npos || n == 0) return bad_answer(std::move(j), light_code_no_separator);

    // The checksum digits run from behind the "#" to before the end marker
    // "{$}"; a "#" inside the end marker leaves no digits at all.
    const std::string_view sum_text = n + 5 <= text.size() ? text.substr(n + 1, text.size() - 4 - n) : "";
    // For "baAB1#215{$}" n is 5 and the size 12, so 12 - 4 - 5 = 3 digits are taken from position
    // 6.
    const auto read_sum = try_str_to_int(sum_text);
    if (!read_sum) return bad_answer(std::move(j), light_code_checksum_unreadable);
    j.checksum_read = true;
    j.read_checksum = static_cast<uint32_t>(*read_sum);
    // Starts behind the two addresses and includes the "#", the same range light_checksum sums.
    for (size_t i = 2; i <= n; ++i) j.computed_checksum += static_cast<unsigned char>(text[i]);
    if (j.read_checksum != j.computed_checksum) return bad_answer(std::move(j), light_code_checksum_wrong);

    // n + 5 <= size and n >= 1, so positions 0 to 3 exist
    j.good = true;
    j.code = light_code_ok;
    j.destination_address = text[0];
    j.sender_address = text[1];
    j.id = std::string(text.substr(2, 2));
    j.content = n > 4 ? std::string(text.substr(4, n - 4)) : std::string();
    return j;
}

}  // namespace st
