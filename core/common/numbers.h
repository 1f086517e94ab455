#pragma once
// Number <-> text conversions with the tool's fixed format settings: the
// decimal separator is a comma everywhere (log lines, device telegrams).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace st {

// Integer conversion used for port texts, IP groups and telegram fields:
// leading blanks, optional sign, then decimal digits or a hexadecimal number
// introduced by "$", "x", "X", "0x" or "0X". Decimal values must fit signed
// 32 bits; hexadecimal values are 32-bit patterns ("$FFFFFFFF" is -1).
// Anything else (also a trailing blank) fails.
std::optional<int32_t> try_str_to_int(std::string_view text);
// Same, raising ConversionError on failure.
int32_t str_to_int(std::string_view text);

// Floating-point text with a decimal comma: leading and trailing blanks,
// optional sign, digits with an optional comma, optional exponent (E/e).
// A decimal point does not parse.
std::optional<double> try_str_to_float(std::string_view text);
double str_to_float(std::string_view text);

// General format with up to 15 significant digits, no trailing zeros and a
// decimal comma: fixed notation while 0,00001 <= |v| and at most 15 integer
// digits, otherwise the short scientific form (1,5E-7, 1E20).
std::string float_to_str(double value);

std::string int_to_str(long long value);

}  // namespace st
