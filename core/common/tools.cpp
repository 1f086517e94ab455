/*
 * Holds stateless helpers for waits, input checks, date conversion, splitting and small
 * arithmetic. The address and port checks report bad input through their results, while the date
 * functions raise ConversionError. mjd_to_date_time reads its fields back out of the text
 * mjd_to_text makes, so the layout of that text ties the two together.
 */
#include "common/tools.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <thread>

#include "common/cancel.h"
#include "common/errors.h"
#include "common/numbers.h"

namespace st {

using Clock = std::chrono::steady_clock;

void wait_ms(int32_t ms) {
    // A monotonic clock; the wait sleeps on the cancellation and nothing
    // else, so a stop ends it at once and no event of the thread can run a
    // piece of another test in the middle of this one.
    sleep_until_or_cancel(Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0));
}

// The comparison is done unsigned, before the cast, so a large value cannot turn into a negative
// time-out.
int clamp_ms(uint32_t ms) { return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

bool is_valid_ip(std::string_view text) {
    if (text.empty()) return false;
    std::string group;
    int dots = 0;
    // The length is tested before the conversion, so std::stoi sees one to three digits and cannot
    // throw. An empty group, as in "1..2.3", fails.
    auto group_ok = [&group] {
        if (group.empty()) return false;
        if (group.size() > 3) return false;  // too many digits: above 255
        return std::stoi(group) <= 255;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (!group_ok()) return false;
            ++dots;
            group.clear();
        } else if (c >= '0' && c <= '9') {
            group.push_back(c);
            if (c == '0' && group.size() == 1) {
                // "0" alone is a group; a leading zero is not allowed
                if (i + 1 < text.size() && text[i + 1] != '.') return false;
            }
        } else {
            return false;
        }
    }
    // No dot follows the last group, so it is checked here. Only the total of three dots makes it
    // four groups.
    return group_ok() && dots == 3;
}

std::string normalize_ip(std::string_view text) {
    std::vector<size_t> dots;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') dots.push_back(i);
    }
    if (dots.size() != 3) return "0";
    const std::string_view groups[4] = {
        text.substr(0, dots[0]),
        text.substr(dots[0] + 1, dots[1] - dots[0] - 1),
        text.substr(dots[1] + 1, dots[2] - dots[1] - 1),
        text.substr(dots[2] + 1),
    };
    int32_t values[4];
    for (int i = 0; i < 4; ++i) {
        const auto v = try_str_to_int(groups[i]);
        if (!v) return "0";
        if (*v < 0 || *v > 255) return "0";
        values[i] = *v;
    }
    if (values[0] == 0 || values[3] == 0) return "0";
    return std::to_string(values[0]) + "." + std::to_string(values[1]) + "." + std::to_string(values[2]) + "." +
           std::to_string(values[3]);
}

bool is_valid_port(std::string_view text) {
    const auto v = try_str_to_int(text);
    return v && *v >= 1 && *v <= 65535;
}

namespace {

std::string two_digits(long long v) {
    std::string s = std::to_string(v);
    if (v >= 0 && v < 10) s = "0" + s;
    return s;
}

}  // namespace

// 60000 gives z = 2460001, a = 2460014, b = 2461538, c = 6738, d = 2461054 and e = 15, hence day
// 25, month 2, year 2023: "25.02.2023;00:00:00".
std::string mjd_to_text(std::string_view mjd_text) {
    const double mjd = str_to_float(mjd_text);
    // Far outside any calendar the day arithmetic below overflows; such a
    // number is no date.
    if (!std::isfinite(mjd) || std::abs(mjd) > 1e9) {
        throw ConversionError("'" + std::string(mjd_text) + "' is not a valid date");
    }
    // Julian day to calendar date (Meeus)
    const double jd = mjd + 2400000.5;
    // Julian days begin at noon; adding a half moves the break to midnight, so z is the whole day
    // and f the time of day.
    const double z = std::trunc(jd + 0.5);
    const double f = (jd + 0.5) - z;
    double a = z;
    // 2299161 is 15 October 1582, the first Gregorian day. Earlier days skip the leap-century
    // correction and come out in the Julian calendar.
    if (z >= 2299161) {
        const double alpha = std::trunc((z - 1867216.25) / 36524.25);
        a = z + 1 + alpha - std::trunc(alpha / 4);
    }
    const double b = a + 1524;
    const double c = std::trunc((b - 122.1) / 365.25);
    const double d = std::trunc(365.25 * c);
    const double e = std::trunc((b - d) / 30.6001);
    const double day_f = b - d - std::trunc(30.6001 * e) + f;
    // The count of months starts in March, so January and February appear as e = 14 and 15 and
    // belong to the following year, hence 4715 instead of 4716.
    const long long month = static_cast<long long>(e < 14 ? e - 1 : e - 13);
    const long long year = static_cast<long long>(month > 2 ? c - 4716 : c - 4715);

    const double day_t = std::trunc(day_f);
    const double hour_f = (day_f - day_t) * 24;
    const double hour_t = std::trunc(hour_f);
    const double minute_f = (hour_f - hour_t) * 60;
    const double minute_t = std::trunc(minute_f);
    const double second_f = (minute_f - minute_t) * 60;
    // Fractions are cut off, not rounded, so 59.9 seconds stays 59 and needs no carry into the
    // minute.
    const double second_t = std::trunc(second_f);

    std::string year_text = std::to_string(year);
    if (year_text.size() == 2) year_text = "20" + year_text;
    return two_digits(static_cast<long long>(day_t)) + "." + two_digits(month) + "." + year_text + ";" +
           two_digits(static_cast<long long>(hour_t)) + ":" + two_digits(static_cast<long long>(minute_t)) + ":" +
           two_digits(static_cast<long long>(second_t));
}

DateTime mjd_to_date_time(double mjd) {
    // Going through the text keeps the fields equal to what mjd_to_text shows, with fractions of a
    // second dropped.
    const std::string text = mjd_to_text(float_to_str(mjd));
    // pos1 counts from 1, and the positions below assume a four-digit year: in
    // "25.02.2023;14:05:09" the hour starts at 12 and the second at 18.
    auto field = [&text](size_t pos1, size_t len) -> int {
        if (pos1 - 1 + len > text.size()) throw ConversionError("date text too short: '" + text + "'");
        return str_to_int(text.substr(pos1 - 1, len));
    };
    DateTime out;
    out.day = field(1, 2);
    out.month = field(4, 2);
    out.year = field(7, 4);
    out.hour = field(12, 2);
    out.minute = field(15, 2);
    out.second = field(18, 2);
    return out;
}

std::string timestamp_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Fills the local tm; localtime would return a buffer shared between threads.
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y;%H:%M:%S", &tm);
    return buf;
}

std::vector<std::string> split_at_char(std::string_view text, char delimiter) {
    std::vector<std::string> list;
    if (text.empty()) return list;
    if (text.size() == 1) {
        if (text[0] != delimiter) list.emplace_back(text);
        return list;
    }
    size_t start = 0;  // position 0 is never a delimiter
    // Starting at 1 keeps a leading delimiter as text: ";a;b;" split at ';' gives ";a", "b" and an
    // empty piece.
    for (size_t i = 1; i < text.size(); ++i) {
        const bool last = i + 1 == text.size();
        if (text[i] == delimiter) {
            list.emplace_back(text.substr(start, i - start));
            start = i + 1;
            if (last) list.emplace_back();
        } else if (last) {
            list.emplace_back(text.substr(start));
        }
    }
    return list;
}

// Appends to list without clearing it; an empty text adds nothing.
void split_by_delimiters(std::string_view text, std::string_view delimiters, std::vector<std::string>& list) {
    std::vector<std::string_view> delims;
    size_t from = 0;
    for (;;) {
        const size_t sep = delimiters.find(kDelimiterSeparator, from);
        const std::string_view d = delimiters.substr(from, sep == std::string_view::npos ? sep : sep - from);
        // Empty delimiters are dropped: one would match at once with length 0, and the loop below
        // would never advance.
        if (!d.empty()) delims.push_back(d);
        if (sep == std::string_view::npos) break;
        from = sep + kDelimiterSeparator.size();
    }
    if (text.empty()) return;
    if (delims.empty()) {
        list.emplace_back(text);
        return;
    }
    std::string_view rest = text;
    bool ended_on_delimiter = false;
    while (!rest.empty()) {
        size_t best = std::string_view::npos;
        size_t best_len = 0;
        for (const auto d : delims) {
            const size_t p = rest.find(d);
            // The earliest match wins, and at the same place the delimiter listed first. With "\r"
            // listed before "\r\n", "x\r\ny" gives "x" and "\ny", so a longer delimiter must
            // precede its own prefix.
            if (p != std::string_view::npos && (best == std::string_view::npos || p < best)) {
                best = p;
                best_len = d.size();
            }
        }
        if (best == std::string_view::npos) {
            list.emplace_back(rest);
            ended_on_delimiter = false;
            break;
        }
        list.emplace_back(rest.substr(0, best));
        rest.remove_prefix(best + best_len);
        ended_on_delimiter = true;
    }
    // A delimiter at the very end leaves rest empty and ends the loop, so the empty last piece is
    // added here: "a,b," gives "a", "b" and "".
    if (ended_on_delimiter) list.emplace_back();
}

uint32_t bit_value(int32_t n) {
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so those are
    // answered first.
    if (n < 0 || n > 31) return 0;
    return uint32_t{1} << n;
}

int32_t decimal_digit(int32_t value, int32_t position) {
    if (position < 1 || position > 9) return 0;
    int32_t v = value;
    for (int32_t i = 1; i < position; ++i) v /= 10;
    // 5678 at position 3 is divided twice to 56, and the remainder is 6. The remainder keeps the
    // sign, so -25 at position 1 gives -5.
    return v % 10;
}

}  // namespace st
