#pragma once
// Shared helpers: waits, input checks, Modified Julian Date conversion, the
// time stamp, the two splitters and two small arithmetic helpers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace st {

// Sleeps `ms` milliseconds; raises Cancelled at once when the calling
// thread's test is cancelled. Runs no events of the thread.
void wait_ms(int32_t ms);

// A time-out in ms as the links' settings hold it (unsigned 32-bit) for the
// clients' int fields: values above INT_MAX become INT_MAX.
int clamp_ms(uint32_t ms);

bool is_valid_ip(std::string_view text);
// Lenient parse for the entry colour: the normalised address or "0".
std::string normalize_ip(std::string_view text);
bool is_valid_port(std::string_view text);

// Modified Julian Date (decimal-comma text) -> "dd.mm.yyyy;hh:nn:ss".
// Raises ConversionError for a text that is not a number, or a number too
// large to be a date.
std::string mjd_to_text(std::string_view mjd_text);

// A calendar date and time of day, as the fields of mjd_to_text's text.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// Raises ConversionError where mjd_to_text does.
DateTime mjd_to_date_time(double mjd);

// Current local date and time as "dd.mm.yyyy;hh:nn:ss".
std::string timestamp_text();

// The pieces of `text` between the `delimiter` characters. The first
// character is never a delimiter; a delimiter at the end gives an empty last
// piece; an empty text gives none.
std::vector<std::string> split_at_char(std::string_view text, char delimiter);

// Separates several delimiter strings in the delimiter argument of
// split_by_delimiters (the character U+FFFF, UTF-8 encoded).
inline constexpr std::string_view kDelimiterSeparator = "\xEF\xBF\xBF";
void split_by_delimiters(std::string_view text, std::string_view delimiters, std::vector<std::string>& list);

// 2^n for n = 0..31, otherwise 0.
uint32_t bit_value(int32_t n);
// Decimal digit of value at a position counted from the units (1..9), else 0.
int32_t decimal_digit(int32_t value, int32_t position);

}  // namespace st
