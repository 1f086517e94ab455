#include "sensors/light/light_messages.h"

#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/tools.h"

namespace st {

namespace {

light_message make_request(light_addresses addresses, const char* id) {
    light_message m;
    m.destination_address = addresses.destination_address;
    m.sender_address = addresses.sender_address;
    m.id = id;
    m.has_answer = true;
    m.ok = true;
    return m;
}

// The content items, or nothing when the answer is not the expected one.
std::optional<std::vector<std::string>> items_of(const light_message& answer, const char* id, size_t count) {
    if (!answer.ok || answer.id != id) return std::nullopt;
    split_char_set semicolon;
    semicolon.semicolon = true;
    std::vector<std::string> items;
    split_at_chars(answer.content, semicolon, items);
    if (items.size() != count) return std::nullopt;
    return items;
}

// Status words are 16 bits wide; the sensor's text may carry more.
std::optional<uint16_t> word_of(const std::string& item) {
    const auto v = try_str_to_int(item);
    if (!v) return std::nullopt;
    return static_cast<uint16_t>(static_cast<uint32_t>(*v) & 0xFFFFu);
}

bool bit_of(uint16_t word, int bit) { return (word & bit_value(bit)) != 0; }

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// One flag of "BC": bit `bit` of item `item`, or (bit -1) the item equal to 1.
struct BcFlag {
    int item;
    int bit;
    bool light_status::*field;
};

// one flag per line, as the telegram lists them
// clang-format off
constexpr BcFlag kBcFlags[] = {
    {0, 0, &light_status::item0_bit0},
    {0, 1, &light_status::item0_bit1},
    {0, 2, &light_status::item0_bit2},
    {0, 3, &light_status::item0_bit3},
    {0, 4, &light_status::item0_bit4},
    {0, 5, &light_status::item0_bit5},
    {0, 6, &light_status::item0_bit6},
    {0, 7, &light_status::item0_bit7},
    {0, 8, &light_status::item0_bit8},
    {0, 9, &light_status::item0_bit9},
    {0, 10, &light_status::item0_bit10},
    {0, 15, &light_status::item0_bit15},
    {1, 0, &light_status::item1_bit0},
    {1, 1, &light_status::item1_bit1},
    {1, 2, &light_status::item1_bit2},
    {1, 3, &light_status::item1_bit3},
    {1, 4, &light_status::item1_bit4},
    {1, 5, &light_status::item1_bit5},
    {1, 6, &light_status::item1_bit6},
    {1, 7, &light_status::item1_bit7},
    {1, 8, &light_status::item1_bit8},
    {1, 9, &light_status::item1_bit9},
    {1, 10, &light_status::item1_bit10},
    {1, 11, &light_status::item1_bit11},
    {1, 12, &light_status::item1_bit12},
    {1, 13, &light_status::item1_bit13},
    {1, 14, &light_status::item1_bit14},
    {1, 15, &light_status::item1_bit15},
    {2, 0, &light_status::fault_item2_bit0},
    {2, 6, &light_status::fault_item2_bit6},
    {2, 7, &light_status::fault_item2_bit7},
    {3, 0, &light_status::fault_item3_bit0},
    {3, 1, &light_status::item3_bit1},
    {4, 0, &light_status::fault_item4_bit0},
    {5, -1, &light_status::item5_set},
    {6, -1, &light_status::item6_set},
    {7, -1, &light_status::item7_set},
    {8, 0, &light_status::item8_bit0},
    {8, 4, &light_status::item8_bit4},
    {8, 5, &light_status::item8_bit5},
    {8, 6, &light_status::item8_bit6},
    {8, 7, &light_status::item8_bit7},
    {9, 0, &light_status::item9_bit0},
    {9, 1, &light_status::item9_bit1},
    {9, 2, &light_status::item9_bit2},
    {9, 3, &light_status::item9_bit3},
    {9, 4, &light_status::item9_bit4},
    {9, 5, &light_status::item9_bit5},
    {9, 6, &light_status::item9_bit6},
    {9, 7, &light_status::item9_bit7},
    {10, 0, &light_status::item10_bit0},
    {10, 1, &light_status::item10_bit1},
    {10, 2, &light_status::no_valid_gps_signal},
    {10, 3, &light_status::item10_bit3},
    {10, 4, &light_status::item10_bit4},
    {10, 5, &light_status::item10_bit5},
    {11, 0, &light_status::fault_item11_bit0},
    {11, 1, &light_status::item11_bit1},
    {12, 0, &light_status::item12_bit0},
    {12, 1, &light_status::item12_bit1},
    {12, 2, &light_status::item12_bit2},
    {12, 3, &light_status::item12_bit3},
    {12, 4, &light_status::item12_bit4},
    {12, 5, &light_status::item12_bit5},
    {12, 6, &light_status::item12_bit6},
    {12, 7, &light_status::item12_bit7},
    {12, 8, &light_status::item12_bit8},
    {12, 9, &light_status::item12_bit9},
    {12, 10, &light_status::item12_bit10},
    {13, 0, &light_status::item13_bit0},
    {13, 1, &light_status::item13_bit1},
    {13, 2, &light_status::item13_bit2},
    {13, 3, &light_status::item13_bit3},
    {13, 4, &light_status::item13_bit4},
    {13, 5, &light_status::item13_bit5},
    {13, 6, &light_status::item13_bit6},
    {13, 7, &light_status::item13_bit7},
    {13, 8, &light_status::item13_bit8},
    {13, 9, &light_status::item13_bit9},
    {13, 10, &light_status::item13_bit10},
    {13, 11, &light_status::item13_bit11},
    {13, 12, &light_status::item13_bit12},
    {13, 13, &light_status::item13_bit13},
    {13, 14, &light_status::item13_bit14},
    {13, 15, &light_status::item13_bit15},
};
// clang-format on

}  // namespace

bool light_reports_fault(const light_status& s) {
    return s.fault_item2_bit0 || s.fault_item2_bit6 || s.fault_item2_bit7 || s.fault_item3_bit0 || s.fault_item4_bit0 ||
           s.fault_item11_bit0;
}

light_message light_identification_request(light_addresses addresses) { return make_request(addresses, "AA"); }
light_message light_readings_request(light_addresses addresses) { return make_request(addresses, "AB"); }
light_message light_status_request(light_addresses addresses) { return make_request(addresses, "AC"); }

light_identification light_decode_identification(const light_message& answer) {
    light_identification r;
    const auto items = items_of(answer, "BA", 4);
    if (!items) return r;

    const auto id = word_of((*items)[0]);
    if (!id) return r;
    r.sensor_id = *id;

    const auto status = word_of((*items)[1]);
    if (!status) return r;
    bool* const status_bits[] = {&r.item1_bit0, &r.item1_bit1, &r.item1_bit2, &r.item1_bit3,
                                 &r.item1_bit4, &r.item1_bit5, &r.item1_bit6, &r.item1_bit7,
                                 &r.item1_bit8, &r.item1_bit9, &r.item1_bit10};
    for (int bit = 0; bit <= 10; ++bit) *status_bits[bit] = bit_of(*status, bit);
    r.item1_bit15 = bit_of(*status, 15);

    const auto item2 = word_of((*items)[2]);
    if (!item2) return r;
    r.item2_set = *item2 == 1;

    const auto item3 = word_of((*items)[3]);
    if (!item3) return r;
    r.item3_set = *item3 == 1;

    r.ok = true;
    return r;
}

light_readings light_decode_readings(const light_message& answer) {
    light_readings r;
    const auto items = items_of(answer, "BB", 18);
    if (!items) return r;
    const auto& it = *items;

    // Items in ascending order; the first that does not parse ends the decode.
    auto real = [&it](size_t i, double& field, double factor = 1.0) {
        const auto v = try_str_to_float(it[i]);
        if (!v) return false;
        field = *v * factor;
        return true;
    };
    auto set = [&it](size_t i, bool& field) {
        const auto v = word_of(it[i]);
        if (!v) return false;
        field = *v == 1;
        return true;
    };

    if (!real(0, r.sensitivity)) return r;
    if (!real(1, r.item1)) return r;
    if (!real(2, r.latitude, kDegreesPerRadian)) return r;
    if (!real(3, r.longitude, kDegreesPerRadian)) return r;
    if (!real(4, r.item4)) return r;
    if (!real(5, r.mjd)) return r;
    const auto item6 = try_str_to_int(it[6]);
    if (!item6) return r;
    r.item6 = *item6;
    if (!real(7, r.item7)) return r;
    if (!real(8, r.item8)) return r;
    if (!real(9, r.item9)) return r;
    if (!set(10, r.shadow_detected)) return r;
    if (!set(11, r.item11_set)) return r;
    if (!real(12, r.light_d1)) return r;
    if (!real(13, r.light_d2)) return r;
    if (!real(14, r.light_d3)) return r;
    if (!real(15, r.light_d4)) return r;
    if (!real(16, r.temperature)) return r;
    if (!real(17, r.direct_light)) return r;

    r.ok = true;
    return r;
}

light_status light_decode_status(const light_message& answer) {
    light_status r;
    const auto items = items_of(answer, "BC", 14);
    if (!items) return r;

    size_t flag = 0;
    constexpr size_t kFlagCount = sizeof kBcFlags / sizeof kBcFlags[0];
    for (int item = 0; item < 14; ++item) {
        const auto word = word_of((*items)[static_cast<size_t>(item)]);
        if (!word) return r;
        for (; flag < kFlagCount && kBcFlags[flag].item == item; ++flag) {
            const BcFlag& f = kBcFlags[flag];
            r.*f.field = f.bit < 0 ? *word == 1 : bit_of(*word, f.bit);
        }
    }

    r.ok = true;
    return r;
}

}  // namespace st
