/*
 * Turns the number text of a device telegram into a double, independent of the locale. The text is
 * trimmed, its sign taken off and its digits copied with a point as separator before from_chars
 * converts them.
 */
#include "common/reading.h"

#include <charconv>

namespace st {

std::optional<double> device_number(std::string_view text) {
    // Compared as unsigned, so that bytes from 0x80 up do not count as control characters where
    // char is signed.
    const auto is_filler = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && is_filler(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_filler(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes neither a sign nor a comma, nor an exponent here
    std::string digits;
    // Counted only when a separator is met: "05,5" becomes "05.5" and gives 5.5, while the second
    // point of "15.03.24" ends in nullopt.
    int points = 0;
    int figures = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++figures;
            digits += c;
        } else if ((c == '.' || c == ',') && ++points == 1) {
            digits += '.';
        } else {
            return std::nullopt;
        }
    }
    // A lone sign or separator has no digit and is no number.
    if (figures == 0) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace st
