// Building the V5 requests and decoding their answers.
#include <gtest/gtest.h>

#include "sensors/light/light_messages.h"

namespace st {
namespace {

// Stands in for a received message, so the addresses are swapped against the requests below. `ok`
// drives three fields at once: false gives no answer, not ok and error 103, so a case built with
// it can't tell which of the three the decoder looked at.
light_message answer(const std::string& id, const std::string& content, bool ok = true) {
    light_message m;
    m.destination_address = 'a';
    m.sender_address = 'b';
    m.id = id;
    m.content = content;
    m.has_answer = ok;
    m.ok = ok;
    m.error_code = ok ? 1 : 103;
    return m;
}

// "x;x;...": n items, each the same text, with `item` replaced.
std::string items(size_t n, const std::string& fill, size_t item = SIZE_MAX, const std::string& value = "") {
    std::string out;
    // The default `item` of SIZE_MAX never matches an index, so each item gets `fill`. With n = 3,
    // fill "1", item 1 and value "x" the result is "1;x;1"; an empty value still keeps its
    // separators.
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ";";
        out += i == item ? value : fill;
    }
    return out;
}

TEST(LightV5Requests, CarryAddressesIdentifierAndAskForAnAnswer) {
    struct Case {
        // The three builders share one signature, so a function pointer lets the same checks run
        // on each.
        light_message (*make)(light_addresses);
        const char* id;
    };
    for (const Case& c : {Case{light_identification_request, "AA"}, Case{light_readings_request, "AB"},
                          Case{light_status_request, "AC"}}) {
        SCOPED_TRACE(c.id);
        // The first address is the destination and the second the sender; different letters make a
        // swap show up.
        const auto m = c.make(light_addresses{'b', 'a'});
        EXPECT_EQ(m.destination_address, 'b');
        EXPECT_EQ(m.sender_address, 'a');
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.content, "");
        EXPECT_TRUE(m.has_answer);
        EXPECT_TRUE(m.ok);
        EXPECT_EQ(m.error_code, 0);
    }
}

TEST(LightV5Decode, AnswersThatAreNotTheExpectedOneGiveZeroedRecords) {
    struct Case {
        const char* name;
        light_message a;
    };
    // Each row departs from a decodable "BA" answer of four whole numbers. The last row has
    // non-zero items after the bad one, so the zero checks also show that nothing behind a failed
    // item is stored.
    const Case cases[] = {
        {"failed exchange", answer("BA", "4711;0;0;0", false)},
        {"identifier of another answer", answer("BB", "4711;0;0;0")},
        {"identifier in lower case", answer("ba", "4711;0;0;0")},
        {"three items", answer("BA", "4711;0;0")},
        {"five items", answer("BA", "4711;0;0;0;0")},
        {"empty content", answer("BA", "")},
        {"leading ';' stays in the first item", answer("BA", ";4711;0;0")},
        {"sensor id with a decimal point", answer("BA", "47.11;65535;1;1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = light_decode_identification(c.a);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.sensor_id, 0);
        EXPECT_EQ(r.status_word, 0);
        EXPECT_FALSE(r.value2_is_one || r.value3_is_one);
    }
}

TEST(LightV5Decode, IdentificationStatusBitsAndSetFlags) {
    const auto r = light_decode_identification(answer("BA", "4711;32768;1;0"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sensor_id, 4711);
    EXPECT_EQ(r.status_word, 0x8000);
    EXPECT_TRUE(r.value2_is_one);
    EXPECT_FALSE(r.value3_is_one);

    // 2048 is bit 11 alone. The decode still succeeds, because a dropped bit is masked out and not
    // treated as an error.
    const auto bit11 = light_decode_identification(answer("BA", "1;2048;0;0"));
    ASSERT_TRUE(bit11.ok);
    EXPECT_EQ(bit11.status_word, 0) << "bits 11 to 14 are not kept";

    const auto low = light_decode_identification(answer("BA", "1;1029;0;0"));  // bits 0, 2, 10
    EXPECT_EQ(low.status_word, 1029);

    // whole numbers are 16-bit values: only the low 16 bits count
    const auto wide = light_decode_identification(answer("BA", "70000;65537;65537;0"));
    ASSERT_TRUE(wide.ok);
    // 70000 wraps to 4464. 65537 wraps to 1, so the flag is compared with 1 after the cut to 16
    // bits, not before.
    EXPECT_EQ(wide.sensor_id, 70000 - 65536);
    EXPECT_EQ(wide.status_word, 1);
    EXPECT_TRUE(wide.value2_is_one);
}

TEST(LightV5Decode, SetFlagIsTrueOnlyForOne) {
    const struct {
        const char* item;
        bool set;
    } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}, {"65537", true}, {" 1", true}, {"$1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const auto r = light_decode_identification(answer("BA", std::string("1;0;0;") + c.item));
        // Any other whole number means false, not a failed decode: "-1" becomes 65535, which isn't
        // 1. A leading blank and the "$" hexadecimal prefix are accepted.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value3_is_one, c.set);
    }
}

// Eighteen items with a decimal comma. Nearly all values differ, so two fields read from each
// other's position would fail the test.
const std::string kReadings = "1,5;2;1;-0,5;4;60000,5;-7;7;8;9;1;0;11;12;13;14;-3,25;250";

TEST(LightV5Decode, ReadingsInRecordOrder) {
    const auto r = light_decode_readings(answer("BB", kReadings));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sensitivity, 1.5);
    EXPECT_EQ(r.item1, 2);
    // The angles arrive in radians and are stored in degrees: 1 * 180 / pi here, and -0.5 * 180 /
    // pi for the longitude, where a few units of rounding are allowed.
    EXPECT_EQ(r.latitude, 57.29577951308232);
    EXPECT_DOUBLE_EQ(r.longitude, -28.64788975654116);
    EXPECT_EQ(r.item4, 4);
    EXPECT_EQ(r.mjd, 60000.5);
    EXPECT_EQ(r.item6, -7);
    EXPECT_EQ(r.item7, 7);
    EXPECT_EQ(r.item8, 8);
    EXPECT_EQ(r.item9, 9);
    EXPECT_TRUE(r.shadow_detected) << "item 10";
    EXPECT_FALSE(r.value11_is_one) << "item 11";
    EXPECT_EQ(r.light_d1, 11);
    EXPECT_EQ(r.light_d2, 12);
    EXPECT_EQ(r.light_d3, 13);
    EXPECT_EQ(r.light_d4, 14);
    EXPECT_EQ(r.temperature, -3.25) << "item 16";
    EXPECT_EQ(r.direct_light, 250) << "item 17";
}

TEST(LightV5Decode, ReadingsThatDoNotParseFailTheWholeDecode) {
    // Each row replaces one item in a list of eighteen "1"s. The light values are parsed as
    // decimals, so "0,5" passes, while items 6 and 10 must be whole numbers. A point is refused
    // even where a fraction is allowed.
    const struct {
        const char* name;
        size_t item;
        const char* value;
        bool ok;
    } cases[] = {
        {"light with decimal comma", 12, "0,5", true},
        {"light with decimal point", 12, "0.5", false},
        {"exponent", 0, "1,5E3", true},
        {"item 6 with a fraction", 6, "3,5", false},
        {"item 6 hexadecimal", 6, "$10", true},
        {"empty item first", 0, "", false},
        {"empty item last", 17, "", false},
        {"shadow not a whole number", 10, "1,0", false},
        {"text", 5, "today", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = light_decode_readings(answer("BB", items(18, "1", c.item, c.value)));
        EXPECT_EQ(r.ok, c.ok);
    }
    // items before the bad one stay decoded
    const auto r = light_decode_readings(answer("BB", items(18, "2", 12, "0.5")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.sensitivity, 2);
    EXPECT_EQ(r.item9, 2);
    // Item 12 is the one that failed, so its field keeps the initial zero while items 0 to 11 hold
    // 2. A failed record can therefore be partly filled, and `ok` has to be checked before its
    // fields are used.
    EXPECT_EQ(r.light_d1, 0);
    EXPECT_EQ(light_decode_readings(answer("BB", items(17, "1"))).ok, false);
    EXPECT_EQ(light_decode_readings(answer("BA", items(18, "1"))).ok, false);
}

// The seven bits the test reads, each from its own word and bit.
TEST(LightV5Decode, StatusFlagsComeFromTheirItemAndBit) {
    // Values are single bits: "4" is bit 2, "64" bit 6, "128" bit 7. The last three rows set bits
    // that survive the masks listed further down but must raise neither flag.
    const struct {
        const char* name;
        size_t item;
        const char* value;
        bool gps;
        bool fault;
    } cases[] = {
        {"no GPS", 10, "4", true, false},        {"item 2 bit 0", 2, "1", false, true},
        {"item 2 bit 6", 2, "64", false, true},  {"item 2 bit 7", 2, "128", false, true},
        {"item 3 bit 0", 3, "1", false, true},   {"item 4 bit 0", 4, "1", false, true},
        {"item 11 bit 0", 11, "1", false, true}, {"item 10 bit 1", 10, "2", false, false},
        {"item 3 bit 1", 3, "2", false, false},  {"item 12 bit 0", 12, "1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = light_decode_status(answer("BC", items(14, "0", c.item, c.value)));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.no_valid_gps_signal(), c.gps);
        EXPECT_EQ(r.reports_fault(), c.fault);
    }
    // bits that are not kept raise no flag: item 2 bits 1 to 5
    const auto unkept = light_decode_status(answer("BC", items(14, "0", 2, "62")));
    ASSERT_TRUE(unkept.ok);
    // 62 is 2 + 4 + 8 + 16 + 32. The mask for word 2 is 0x00C1, bits 0, 6 and 7, so nothing
    // remains.
    EXPECT_EQ(unkept.words[2], 0);
    EXPECT_FALSE(unkept.reports_fault());
    // With all sixteen bits set in each item, what is left in a masked word is the mask itself.
    // Changing which bits the decoder keeps means changing this table.
    const auto all = light_decode_status(answer("BC", items(14, "65535")));
    ASSERT_TRUE(all.ok);
    const std::array<uint16_t, kLightStatusWords> kept = {0x87FF, 0xFFFF, 0x00C1, 0x0003, 0x0001, 0,      0,
                                                          0,      0x00F1, 0x00FF, 0x003F, 0x0003, 0x07FF, 0xFFFF};
    EXPECT_EQ(all.words, kept) << "65535 is not 1 for words 5 to 7";
}

TEST(LightV5Decode, StatusDecodeStopsAtTheFirstBadItem) {
    // "1" suits each word before the bad item: bit 0 is in all their masks, and words 5 to 7 store
    // 1 for an item equal to 1. Words 0 to 8 are thus 1, and word 9 onwards stays 0.
    const auto r = light_decode_status(answer("BC", items(14, "1", 9, "x")));
    EXPECT_FALSE(r.ok);
    for (size_t i = 0; i < kLightStatusWords; ++i) EXPECT_EQ(r.words[i], i < 9 ? 1 : 0) << "word " << i;
}

}  // namespace
}  // namespace st
