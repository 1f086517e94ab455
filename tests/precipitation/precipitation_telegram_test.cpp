/*
 * Checks the request frame, the line cut and the telegram 4 decoder in memory, without a
 * connection. The Telegram4 builder supplies a valid telegram; a test changes its fields, length
 * or checksum settings and then calls answer() for the line as the link would deliver it. Because
 * the builder works out the checksum from the changed content, a refusal comes from the property
 * under test and not from a stale checksum. Tests that need a broken line edit the finished string
 * instead.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cut_reason.h"
#include "sensors/precipitation/precipitation_telegram.h"
#include "telegram4.h"

namespace st {
namespace {

using testing::Telegram4;

precipitation_telegram4 decode(const std::string& line) { return precipitation_decode_telegram4(line); }

TEST(PrecipitationRequest, Telegram4IsTheCommandLineForTheAddress) {
    const precipitation_request r = precipitation_request_telegram4(0);
    EXPECT_EQ(r.address, 0);
    EXPECT_EQ(r.command, "TR");
    EXPECT_EQ(r.parameters, "00004");
    EXPECT_EQ(precipitation_request_frame(r), "00TR00004\r");

    EXPECT_EQ(precipitation_request_frame(precipitation_request_telegram4(7)), "07TR00004\r");
    EXPECT_EQ(precipitation_request_frame(precipitation_request_telegram4(99)), "99TR00004\r");
    // An address beyond two digits gives an empty frame, not a cut or three-digit one, so a caller
    // can tell that there is nothing to send.
    EXPECT_EQ(precipitation_request_frame(precipitation_request_telegram4(100)), "");
}

// The answer line ends at the first carriage return, whatever comes after.
TEST(PrecipitationLineCut, Rows) {
    using State = FrameCut::State;
    const std::string telegram = Telegram4{}.answer();
    // The length counts the carriage return, so "A\r" is 2, and it is 0 unless the state is
    // Complete. The row with a zero byte passes its size of 7 explicitly, because a plain literal
    // would end at that byte.
    const struct {
        const char* name;
        std::string received;
        State state;
        size_t length;
        const char* reason;
    } rows[] = {
        {"nothing", "", State::Incomplete, 0, ""},
        {"no carriage return yet",
         "\x02"
         "00;4711;",
         State::Incomplete, 0, ""},
        {"line feed is no line end", "A\n", State::Incomplete, 0, ""},
        {"shortest line", "A\r", State::Complete, 2, ""},
        {"telegram 4", telegram, State::Complete, telegram.size(), ""},
        {"bytes after the line are left",
         telegram + "\n\x03"
                    "01;\r",
         State::Complete, telegram.size(), ""},
        {"every byte value before the end", std::string("\x02\xE4\xFF\0;1\r", 7), State::Complete, 7, ""},
        {"a carriage return alone", "\r", State::Invalid, 0, "empty line"},
        {"... also with a line behind it", "\rA\r", State::Invalid, 0, "empty line"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FrameCut cut = cut_precipitation_line(row.received);
        EXPECT_EQ(cut.state, row.state);
        EXPECT_EQ(cut.length, row.length);
        EXPECT_EQ(cut_reason(cut), row.reason);
    }
    // every cut of telegram 4 before its carriage return waits for more
    for (size_t n = 0; n + 1 < telegram.size(); ++n) {
        // ASSERT stops at the first wrong prefix; EXPECT could print a failure for each of some
        // two thousand lengths.
        ASSERT_EQ(cut_precipitation_line(std::string_view(telegram).substr(0, n)).state, State::Incomplete) << n;
    }
}

TEST(PrecipitationTelegram4, HealthyTelegramDecodesItsFields) {
    Telegram4 t;
    t.fields[0] = "12";
    t.fields[1] = "1234567";
    const precipitation_telegram4 r = decode(t.answer());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.address, 12);
    EXPECT_EQ(r.serial_number, 1234567u);
    EXPECT_EQ(r.metar_1min, "-DZ");
    // The intensity stays text, leading zeros included; it is not turned into a number.
    EXPECT_EQ(r.intensity_1min, "000.125");
    for (int k = 0; k < kTelegram4FlagCount; ++k) EXPECT_FALSE(precipitation_telegram4_flag(r, k)) << "flag " << k;
    EXPECT_FALSE(precipitation_telegram4_has_error(r));
}

TEST(PrecipitationTelegram4, AddressKeepsItsLowEightBits) {
    Telegram4 t;
    t.fields[0] = "300";
    const precipitation_telegram4 r = decode(t.answer());
    ASSERT_TRUE(r.ok);
    // 300 - 256 = 44. A larger address in a telegram is wrapped and accepted, while a request
    // refuses any address above 99.
    EXPECT_EQ(r.address, 300 % 256);
}

TEST(PrecipitationTelegram4, LengthWindowFromStartToEndOfText) {
    // Both ends of the window are inclusive: 2212 and 2230 pass, one byte less or more is refused.
    const struct {
        size_t length;
        bool ok;
    } rows[] = {{2211, false}, {2212, true}, {2230, true}, {2231, false}};
    for (const auto& row : rows) {
        Telegram4 t;
        t.length = row.length;
        // Makes sure the builder really reached the wanted length; otherwise the row would test
        // some other length.
        ASSERT_EQ(t.bytes().size(), row.length);
        EXPECT_EQ(decode(t.answer()).ok, row.ok) << "length " << row.length;
    }
}

TEST(PrecipitationTelegram4, ChecksumIsTwosComplementOfEveryOtherByte) {
    // vary a field that is not decoded until the checksum shows a letter,
    // so that the lower-case row tests something
    Telegram4 t;
    // A higher last digit raises the byte sum by one and so lowers the checksum by one, which soon
    // changes its hex digits.
    for (int v = 0; v < 100 && t.checksum_text().find_first_of("ABCDEF") == std::string::npos; ++v) {
        t.fields[2] = "2." + std::to_string(v);
    }
    ASSERT_NE(t.checksum_text().find_first_of("ABCDEF"), std::string::npos);

    const struct {
        const char* name;
        int delta;
        bool lower;
        bool ok;
    } rows[] = {
        {"correct", 0, false, true},     {"lower-case hex", 0, true, true},   {"one above", 1, false, false},
        {"one below", -1, false, false}, {"off by 0x80", 0x80, false, false},
    };
    for (const auto& row : rows) {
        // Works on a copy, so one row's offset and letter case do not carry over into the next.
        Telegram4 v = t;
        // The offset is applied to the correct checksum. 0x80 changes only the top bit, which a
        // comparison of seven bits would miss.
        v.checksum_delta = row.delta;
        v.lower_case = row.lower;
        EXPECT_EQ(decode(v.answer()).ok, row.ok) << row.name << ": " << v.checksum_text();
    }
}

TEST(PrecipitationTelegram4, ChecksumCoversTheCompletingLineFeedAndEndOfText) {
    // A monitor's checksum includes LF and ETX, which the link never reads.
    // A checksum made without them must not pass.
    Telegram4 t;
    std::string answer = t.answer();
    const unsigned lf_etx = 0x0A + 0x03;
    // The checksum is the negated byte sum, so leaving out LF and ETX makes it larger by their
    // sum, 0x0D. A right value of 0x3A would become 0x47; the mask keeps the result to one byte.
    const unsigned right = std::stoul(t.checksum_text(), nullptr, 16);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", (right + lf_etx) & 0xFF);
    // Counted from the end: the carriage return is last, one byte stands before it, and the two
    // checksum digits are at size - 4 and size - 3.
    answer[answer.size() - 4] = hex[0];
    answer[answer.size() - 3] = hex[1];
    EXPECT_FALSE(decode(answer).ok);
}

TEST(PrecipitationTelegram4, ChecksumThatIsNotHexadecimalIsRefused) {
    // " 1" and "-1" matter most: the standard number parsers skip a leading blank and take a sign,
    // so both would pass as numbers there.
    for (const char* cs : {"G0", "0G", " 1", "1 ", "-1", "$F"}) {
        std::string answer = Telegram4{}.answer();
        answer[answer.size() - 4] = cs[0];
        answer[answer.size() - 3] = cs[1];
        EXPECT_FALSE(decode(answer).ok) << cs;
    }
}

TEST(PrecipitationTelegram4, FramingStartsAtFirstStxAndEndsAtFirstCr) {
    const std::string bare = Telegram4{}.answer();
    // The first carriage return ends the line even when it comes before the start character, which
    // leaves no telegram to decode. Noise before the start character is skipped.
    const struct {
        const char* name;
        std::string line;
        bool ok;
    } rows[] = {
        {"bare", bare, true},
        {"leading noise", "xyz;12;" + bare, true},
        {"trailing bytes", bare + "\n\x03more\r", true},
        {"CR before the start", "\r" + bare, false},
        {"no start character", bare.substr(1), false},
        {"no carriage return", bare.substr(0, bare.size() - 1), false},
        {"empty", "", false},
        {"start and CR only", "\x02\r", false},
    };
    const precipitation_telegram4 reference = decode(bare);
    for (const auto& row : rows) {
        const precipitation_telegram4 r = decode(row.line);
        EXPECT_EQ(r.ok, row.ok) << row.name;
        // Comparing fields shows that the noise did not shift them: "xyz;12;" holds two
        // separators, which would move every field by two places if they were counted.
        if (row.ok) {
            EXPECT_EQ(r.serial_number, reference.serial_number) << row.name;
            EXPECT_EQ(r.metar_1min, reference.metar_1min) << row.name;
        }
    }
}

TEST(PrecipitationTelegram4, EachStatusFieldSetsItsOwnFlag) {
    for (int k = 0; k < kTelegram4FlagCount; ++k) {
        // Any of these non-zero values sets the flag, not just 1.
        for (const char* value : {"1", "2"}) {
            Telegram4 t;
            t.fields[static_cast<size_t>(Telegram4::kFirstFlag + k)] = value;
            const precipitation_telegram4 r = decode(t.answer());
            ASSERT_TRUE(r.ok) << "flag " << k;
            for (int j = 0; j < kTelegram4FlagCount; ++j) {
                // Checks every flag, not only the one set, so a field that also raised a
                // neighbour's flag would fail here.
                EXPECT_EQ(precipitation_telegram4_flag(r, j), j == k)
                    << "field " << Telegram4::kFirstFlag + k << " = " << value << ", flag " << j;
            }
            // the first seven flags are errors, the other eight warnings
            EXPECT_EQ(precipitation_telegram4_has_error(r), k < 7) << "flag " << k;
        }
    }
}

// Ties the named members to positions, which the test by index cannot do. Fields 20 and 26 are the
// first and last errors, 27 and 34 the first and last warnings; the two members expected false
// catch a shifted name.
TEST(PrecipitationTelegram4, NamedFlagsFollowTelegramOrder) {
    Telegram4 t;
    t.fields[20] = "1";  // laser
    t.fields[26] = "1";  // sensor supply
    t.fields[27] = "1";  // window heating, laser head
    t.fields[34] = "1";  // laser power control output high
    const precipitation_telegram4 r = decode(t.answer());
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.error_laser);
    EXPECT_FALSE(r.error_static_signal);
    EXPECT_TRUE(r.error_sensor_supply);
    EXPECT_TRUE(r.warning_laser_head_window_heating);
    EXPECT_FALSE(r.warning_arm_heating);
    EXPECT_TRUE(r.warning_laser_power_control_high);
}

TEST(PrecipitationTelegram4, FieldsThatMustBeNumbersOrPresentRefuseTheTelegram) {
    const struct {
        const char* name;
        size_t field;
        const char* value;
    } rows[] = {
        {"empty status field", 25, ""},           {"letters in a status field", 30, "x"},
        {"blank after a status value", 34, "1 "}, {"serial number not a number", 1, "47A1"},
        {"letters in the address", 0, "A1"},
    };
    // Numbers must fill their whole field: "47A1" is not read as 47, and the blank in "1 " is not
    // trimmed. One bad field refuses the whole telegram instead of leaving a default value in it.
    for (const auto& row : rows) {
        Telegram4 t;
        t.fields[row.field] = row.value;
        EXPECT_FALSE(decode(t.answer()).ok) << row.name;
    }
}

TEST(PrecipitationTelegram4, TelegramWithoutTheStatusFieldsIsRefused) {
    Telegram4 t;
    // Keeps fields 0 to 19 and drops the status fields, which begin at 20.
    t.fields.resize(20);  // readings only
    t.pad_field = 2;      // keep the length in the window without extra fields
    // Rules out the length window as the cause of the refusal below.
    ASSERT_EQ(t.bytes().size(), t.length);
    EXPECT_FALSE(decode(t.answer()).ok);
}

TEST(PrecipitationTelegram4, AnyBytesDecodeWithoutHarm) {
    // mutated and truncated telegrams: the decoder must stay inside its input
    std::mt19937 rng(4);
    const std::string base = Telegram4{}.answer();
    for (int i = 0; i < 3000; ++i) {
        std::string s = base;
        const int edits = 1 + static_cast<int>(rng() % 8);
        // Stops once the string is empty, because the modulo by s.size() would then divide by
        // zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const size_t pos = rng() % s.size();
            switch (rng() % 4) {
                case 0: s[pos] = static_cast<char>(rng() % 256); break;
                // erase limits the count to what is left, so a position near the end is fine.
                case 1: s.erase(pos, 1 + rng() % 40); break;
                // Inserts a start character, carriage return, separator or digit, the bytes most
                // likely to upset framing and field splitting.
                case 2: s.insert(pos, 1, static_cast<char>("\x02\r;0"[rng() % 4])); break;
                case 3: s.resize(pos); break;
            }
        }
        const precipitation_telegram4 r = decode(s);
        // Success is allowed, since an edit can write back the byte that was already there. The
        // main check is that decode returns at all for such input.
        if (r.ok) {
            // only a telegram that kept its frame and a matching checksum passes
            EXPECT_NE(s.find('\x02'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace st
