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

// Delimiter choice of split_at_chars: one flag per character.
struct split_char_set {
    bool full_stop = false;               // .
    bool colon = false;                   // :
    bool comma = false;                   // ,
    bool semicolon = false;               // ;
    bool underscore = false;              // _
    bool hyphen_minus = false;            // -
    bool number_sign = false;             // #
    bool plus_sign = false;               // +
    bool asterisk = false;                // *
    bool question_mark = false;           // ?
    bool backslash = false;               // '\'
    bool slash = false;                   // /
    bool ampersand = false;               // &
    bool percent_sign = false;            // %
    bool dollar_sign = false;             // $
    bool double_quote = false;            // "
    bool exclamation_mark = false;        // !
    bool circumflex_accent = false;       // ^
    bool opening_parenthesis = false;     // (
    bool closing_parenthesis = false;     // )
    bool opening_square_bracket = false;  // [
    bool closing_square_bracket = false;  // ]
    bool opening_curly_brace = false;     // {
    bool closing_curly_brace = false;     // }
    bool equals_sign = false;             // =
    bool less_than_sign = false;          // <
    bool greater_than_sign = false;       // >
    bool blank = false;                   // space
    bool commercial_at = false;           // @
    bool vertical_bar = false;            // |

    bool is_delimiter(char c) const;
};

void split_at_chars(std::string_view text, const split_char_set& set, std::vector<std::string>& list);

// Separates several delimiter strings in the delimiter argument of
// split_by_delimiters (the character U+FFFF, UTF-8 encoded).
inline constexpr std::string_view kDelimiterSeparator = "\xEF\xBF\xBF";
void split_by_delimiters(std::string_view text, std::string_view delimiters, std::vector<std::string>& list);

// 2^n for n = 0..31, otherwise 0.
uint32_t bit_value(int32_t n);
// Decimal digit of value at a position counted from the units (1..9), else 0.
int32_t decimal_digit(int32_t value, int32_t position);

}  // namespace st
