/*
 * Pins a set of small helpers: waits, checks of IP address and port entries, dates from day
 * numbers, text splitting, and single bits and digits. The waits are judged by elapsed time and by
 * processor time together, so that one which is punctual but keeps a core busy fails too. The
 * helpers for text and numbers are driven by tables, where the rows next to a limit or with an
 * empty field carry the rules.
 */
#include "common/tools.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <regex>

#include "common/errors.h"
#include "common/link.h"
#include "test_support.h"

namespace st {
namespace {

using Clock = std::chrono::steady_clock;

// A queued slot must not run in the middle of a test that waits: it could
// start a piece of another test on the same thread.
TEST(WaitMs, RunsNoEventOfTheThread) {
    bool fired = false;
    // Due at once, but it can run only when the thread handles events. That it fires after
    // processEvents() proves that it was pending during both waits and not simply lost.
    QTimer::singleShot(0, [&] { fired = true; });
    wait_ms(0);
    wait_ms(20);
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}

TEST(WaitTiming, WaitMsWaitsAtLeastTheTime) {
    const auto start = Clock::now();
    wait_ms(100);
    EXPECT_TRUE(testing::took(testing::ms_since(start), 100));
    // took() judges the wait with some slack, so the lower limit is checked once more without it.
    EXPECT_GE(testing::ms_since(start), 100) << "never shorter, not even by the clock slack";
}

TEST(WaitTiming, WaitMsDoesNotSpinACore) {
    // std::clock() counts the processor time of the process, not the time that passes. A sleeping
    // wait of 200 ms uses hardly any, a spinning one nearly 200 ms; the limit of 100 lies between
    // them.
    const std::clock_t cpu_before = std::clock();
    wait_ms(200);
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    EXPECT_LT(cpu_ms, 100.0);
}

// The light sensor link's pauses of 5 and 9 ms: exact, and asleep for all
// but their last fraction.
TEST(WaitTiming, ExactWaitMsWaitsTheExactTimeWithoutSpinning) {
    // The limits follow the length: a wait of 5 ms must end before 50 ms and use less than 2.5 ms
    // of processor time, one of 9 ms before 54 ms with less than 4.5 ms.
    for (const int ms : {5, 9}) {
        SCOPED_TRACE(ms);
        const std::clock_t cpu_before = std::clock();
        const auto start = Clock::now();
        exact_wait_ms(ms);
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
        EXPECT_GE(took, ms);
        // a wait that overshoots by ten times its length is no exact wait,
        // however loaded the machine
        EXPECT_LT(took, ms + 45.0);
        // a spinning wait costs its whole length in processor time
        EXPECT_LT(cpu_ms, ms / 2.0);
    }
}

// Takes four plain decimal groups from 0 to 255 and nothing around them. It is stricter than
// normalize_ip() about blanks and leading zeros, but accepts a zero in the first or last group,
// which normalize_ip() refuses.
TEST(IsValidIp, Table) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"10.1.2.0", true},
        {"1.2.3.0", true},
        {"255.255.255.255", true},
        {"010.1.2.3", false},
        {"00.0.0.0", false},
        {"1.2.3.04", false},
        {"1.2.3.4.", false},
        {"1..2.3", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"1.2.3", false},
        {"256.1.1.1", false},
        {"1.2.3.4.5", false},
        {"", false},
        {"1.2.3.-4", false},
        {"a.b.c.d", false},
        {"1.2.3.99999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_ip(c.text), c.valid) << "'" << c.text << "'";
}

// Returns the address with its groups rewritten as plain numbers, or \"0\" when it cannot be used.
// The groups may have leading zeros, a leading blank or the $ notation, so $A becomes 10. A zero
// is refused in the first and last group but kept in the middle, as in 1.2.0.4.
TEST(NormalizeIp, Table) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"010.001.002.003", "10.1.2.3"},
        {"001.2.3.4", "1.2.3.4"},
        {"192.168.0.1", "192.168.0.1"},
        {"1.2.0.4", "1.2.0.4"},
        {"$A.1.1.1", "10.1.1.1"},
        {" 1.2.3.4", "1.2.3.4"},
        {"1.2.3.4.5", "0"},
        {"1.2.3.x", "0"},
        {"0.1.2.3", "0"},
        {"1.2.3.0", "0"},
        {"1.2.3", "0"},
        {"1.2.3.256", "0"},
        {"1..2.3", "0"},
        {"-1.2.3.4", "0"},
        {"", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_ip(c.text), c.result) << "'" << c.text << "'";
}

// The text follows the integer reader's rules, so a leading blank and $50 pass and a trailing
// blank does not; the number must then lie from 1 to 65535.
TEST(IsValidPort, Table) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"1", true},  {"65535", true}, {"9000", true}, {" 80", true},  {"$50", true}, {"65536", false},
        {"0", false}, {"-1", false},   {"80 ", false}, {"80a", false}, {"", false},   {"abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_port(c.text), c.valid) << "'" << c.text << "'";
}

// The whole part counts days from 17.11.1858 and the fraction is the part of the day gone by: 0,75
// * 24 gives 18 hours. In the last row 0,123456 * 86400 is 10666.6 seconds, or 02:57:46.6, and the
// rest of the second is cut off, not rounded up.
TEST(MjdToText, Table) {
    const struct {
        const char* mjd;
        const char* text;
    } cases[] = {
        {"60000,5", "25.02.2023;12:00:00"},      {"51544", "01.01.2000;00:00:00"},
        {"51544,75", "01.01.2000;18:00:00"},     {"0", "17.11.1858;00:00:00"},
        {"59945,123456", "01.01.2023;02:57:46"},
    };
    for (const auto& c : cases) EXPECT_EQ(mjd_to_text(c.mjd), c.text) << c.mjd;
    // Three ways to fail: a point in place of the decimal comma, no text, and a readable number
    // far beyond the dates that can be shown.
    EXPECT_THROW(mjd_to_text("60000.5"), ConversionError);
    EXPECT_THROW(mjd_to_text(""), ConversionError);
    EXPECT_THROW(mjd_to_text("1E300"), ConversionError);
}

// The same moment as the table's last row, here taken from a number and checked field by field, so
// a fault in the calculation can be told from one in the text form.
TEST(MjdToDateTime, FillsTheRecord) {
    const DateTime t = mjd_to_date_time(59945.123456);
    EXPECT_EQ(t.year, 2023);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 2);
    EXPECT_EQ(t.minute, 57);
    EXPECT_EQ(t.second, 46);
    EXPECT_THROW(mjd_to_date_time(1e300), ConversionError);
}

TEST(TimestampText, HasTheDateAndTimePattern) {
    // Only the shape can be checked, not the value. regex_match() has to cover the whole text, so
    // extra characters at either end would fail.
    EXPECT_TRUE(std::regex_match(timestamp_text(), std::regex(R"(\d\d\.\d\d\.\d{4};\d\d:\d\d:\d\d)")))
        << timestamp_text();
}

// Neighbouring delimiters and one at the end yield empty fields. An empty list comes back for
// empty text and also for a lone delimiter.
TEST(SplitAtChar, Table) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_at_char("12;345;1;0", ';'), (V{"12", "345", "1", "0"}));
    EXPECT_EQ(split_at_char("a;;b", ';'), (V{"a", "", "b"}));
    EXPECT_EQ(split_at_char("a;b;", ';'), (V{"a", "b", ""}));
    EXPECT_EQ(split_at_char(";a", ';'), (V{";a"}));  // the first character is never a delimiter
    EXPECT_EQ(split_at_char("", ';'), V{});
    EXPECT_EQ(split_at_char(";", ';'), V{});
    EXPECT_EQ(split_at_char("x", ';'), (V{"x"}));
    EXPECT_EQ(split_at_char("a|b;c", '|'), (V{"a", "b;c"}));
}

// The delimiters come as one string, parted by kDelimiterSeparator, and may be longer than one
// character. Unlike split_at_char(), a delimiter at the very start counts and gives an empty first
// field.
TEST(SplitByDelimiters, Table) {
    using V = std::vector<std::string>;
    auto split = [](const char* text, std::string delims) {
        V out;
        split_by_delimiters(text, delims, out);
        return out;
    };
    const std::string semi_blank = std::string(";") + std::string(kDelimiterSeparator) + " ";
    EXPECT_EQ(split("1;2;;3;", ";"), (V{"1", "2", "", "3", ""}));
    EXPECT_EQ(split(";a", ";"), (V{"", "a"}));
    EXPECT_EQ(split("", ";"), V{});
    EXPECT_EQ(split("abc", ";"), (V{"abc"}));
    EXPECT_EQ(split("a b;c", semi_blank), (V{"a", "b", "c"}));
    // Semicolon and blank are two delimiters side by side, not one, hence the empty field between
    // them.
    EXPECT_EQ(split("a; b", semi_blank), (V{"a", "", "b"}));
    // \"<>\" is matched as a whole although \"<\" is a delimiter too; otherwise the \">\" would be
    // left at the front of \"b\".
    EXPECT_EQ(split("a<>b<c", std::string("<>") + std::string(kDelimiterSeparator) + "<"), (V{"a", "b", "c"}));
    EXPECT_EQ(split("a  b", " "), (V{"a", "", "b"}));
}

// Bits are numbered from 0 to 31, and a number outside that gives 0 rather than a shift by too
// much. Digits are numbered from 1 at the right, so digit 3 of 1234 is 2; a place the number does
// not have gives 0, and a negative number gives negative digits.
TEST(BitValueAndDecimalDigit, Table) {
    EXPECT_EQ(bit_value(0), 1u);
    EXPECT_EQ(bit_value(15), 0x8000u);
    EXPECT_EQ(bit_value(31), 0x80000000u);
    EXPECT_EQ(bit_value(32), 0u);
    EXPECT_EQ(bit_value(-1), 0u);

    EXPECT_EQ(decimal_digit(1234, 1), 4);
    EXPECT_EQ(decimal_digit(1234, 3), 2);
    EXPECT_EQ(decimal_digit(1234, 5), 0);
    EXPECT_EQ(decimal_digit(1234, 0), 0);
    EXPECT_EQ(decimal_digit(1234, 10), 0);
    EXPECT_EQ(decimal_digit(-1234, 1), -4);
    EXPECT_EQ(decimal_digit(987654321, 9), 9);
    EXPECT_EQ(decimal_digit(710, 2), 1);
}

}  // namespace
}  // namespace st
