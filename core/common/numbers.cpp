/*
 * Converts numbers to and from text by fixed rules: a decimal comma, and hexadecimal integers
 * after a $, x or 0x. The try_ functions scan the text by hand and return nothing on a bad
 * character or range, and their throwing partners wrap them. Finite values written by float_to_str
 * can be read back by try_str_to_float to 15 digits, but its NAN and INF texts are refused.
 */
#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/errors.h"

namespace st {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Leading spaces are skipped, but trailing ones are refused as bad digits, unlike in
// try_str_to_float.
std::optional<int32_t> try_str_to_int(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return std::nullopt;

    bool hex = false;
    // "$1F", "x1F" and "0x1F" all give 31. A prefix with no digit after it is refused below.
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= text.size()) return std::nullopt;

    if (hex) {
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const int d = hex_value(text[i]);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(d);
            // Checked at each digit, so a long text cannot overflow the 64-bit value.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        uint32_t pattern = static_cast<uint32_t>(value);
        // Hexadecimal text is a 32-bit pattern, not a magnitude: "$FFFFFFFF" gives -1, and
        // "-$FFFFFFFF" negates that pattern to 1.
        if (negative) pattern = 0u - pattern;
        return static_cast<int32_t>(pattern);
    }

    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // 2147483648 must pass here because with a minus sign it is INT32_MIN; without one, the
        // range check after the loop refuses it.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t str_to_int(std::string_view text) {
    if (auto v = try_str_to_int(text)) return *v;
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

std::optional<double> try_str_to_float(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    if (b == e) return std::nullopt;

    // Rebuild the number with a decimal point for from_chars, which does not
    // depend on the C locale.
    std::string s;
    s.reserve(e - b);
    size_t i = b;
    if (text[i] == '+' || text[i] == '-') {
        // A plus sign is dropped, as from_chars does not accept one in front of the number.
        if (text[i] == '-') s.push_back('-');
        ++i;
    }
    size_t mantissa_digits = 0;
    while (i < e && text[i] >= '0' && text[i] <= '9') {
        s.push_back(text[i++]);
        ++mantissa_digits;
    }
    // Only a comma separates decimals. In "1.5" the scan stops at the point and the whole text is
    // refused.
    if (i < e && text[i] == ',') {
        s.push_back('.');
        ++i;
        while (i < e && text[i] >= '0' && text[i] <= '9') {
            s.push_back(text[i++]);
            ++mantissa_digits;
        }
    }
    // At least one digit is needed on either side of the comma, so ",5" passes and "," does not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < e && (text[i] == 'e' || text[i] == 'E')) {
        s.push_back('e');
        ++i;
        if (i < e && (text[i] == '+' || text[i] == '-')) s.push_back(text[i++]);
        size_t exp_digits = 0;
        while (i < e && text[i] >= '0' && text[i] <= '9') {
            s.push_back(text[i++]);
            ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != e) return std::nullopt;

    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ptr != s.data() + s.size()) return std::nullopt;
    // from_chars leaves value untouched when out of range, so the result is chosen here: "1e999"
    // gives nothing and "1e-999" gives 0.
    if (ec == std::errc::result_out_of_range) {
        // overflow is an error; underflow (a negative exponent) reads as zero
        if (s.find("e-") == std::string::npos) return std::nullopt;
        return 0.0;
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

double str_to_float(std::string_view text) {
    if (auto v = try_str_to_float(text)) return *v;
    throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
}

std::string float_to_str(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal too, so it is written without a sign.
    if (value == 0.0) return "0";

    // 15 significant digits, rounded: d.dddddddddddddde±x
    char buf[64];
    // Fourteen decimals and the digit before the point make 15. The sign is left out here and put
    // back when the output is assembled.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific, 14);
    (void)ec;
    const std::string sci(buf, end);
    const size_t epos = sci.find('e');
    // The point at index 1 is skipped: 1234.5 arrives as 1.23450000000000e+03 and, once its zeros
    // are trimmed, leaves the digits 12345 and the exponent 3.
    std::string digits = sci.substr(0, 1) + sci.substr(2, epos - 2);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    // Plain notation covers 0,00001 up to just below 1E15; values outside get an exponent, such as
    // 1,5E-7.
    if (exp10 >= -5 && exp10 < 15) {
        if (exp10 >= 0) {
            const size_t int_len = static_cast<size_t>(exp10) + 1;
            if (digits.size() <= int_len) {
                // The trimmed zeros are put back where they stand before the comma: 1200 has
                // digits 12 and needs four places.
                out += digits + std::string(int_len - digits.size(), '0');
            } else {
                // With exponent 3 the first four digits stand before the comma, so 12345 becomes
                // 1234,5.
                out += digits.substr(0, int_len) + "," + digits.substr(int_len);
            }
        } else {
            // For 0.00123 the exponent is -3, which puts two zeros between the comma and the
            // digits.
            out += "0," + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "," + digits.substr(1);
        out += "E" + std::to_string(exp10);
    }
    return out;
}

std::string int_to_str(long long value) { return std::to_string(value); }

}  // namespace st
