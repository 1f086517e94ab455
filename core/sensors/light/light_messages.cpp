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
    std::vector<std::string> items = split_at_char(answer.content, ';');
    if (items.size() != count) return std::nullopt;
    return items;
}

// Status words are 16 bits wide; the sensor's text may carry more.
std::optional<uint16_t> word_of(const std::string& item) {
    const auto v = try_str_to_int(item);
    if (!v) return std::nullopt;
    return static_cast<uint16_t>(static_cast<uint32_t>(*v) & 0xFFFFu);
}

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The bits of each "BC" word the sensor documents; 0 marks the words that
// are values compared with 1.
constexpr uint16_t kStatusBitsKept[kLightStatusWords] = {
    0x87FF,  // bits 0 to 10, 15
    0xFFFF,  // bits 0 to 15
    0x00C1,  // bits 0, 6, 7
    0x0003,  // bits 0, 1
    0x0001,  // bit 0
    0,       // compared with 1
    0,       // compared with 1
    0,       // compared with 1
    0x00F1,  // bits 0, 4 to 7
    0x00FF,  // bits 0 to 7
    0x003F,  // bits 0 to 5
    0x0003,  // bits 0, 1
    0x07FF,  // bits 0 to 10
    0xFFFF,  // bits 0 to 15
};

}  // namespace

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
    r.status_word = static_cast<uint16_t>(*status & 0x87FF);  // bits 0 to 10, 15

    const auto item2 = word_of((*items)[2]);
    if (!item2) return r;
    r.value2_is_one = *item2 == 1;

    const auto item3 = word_of((*items)[3]);
    if (!item3) return r;
    r.value3_is_one = *item3 == 1;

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
    if (!set(11, r.value11_is_one)) return r;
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
    const auto items = items_of(answer, "BC", kLightStatusWords);
    if (!items) return r;

    // Words in ascending order; the first that does not parse ends the decode.
    for (size_t i = 0; i < kLightStatusWords; ++i) {
        const auto word = word_of((*items)[i]);
        if (!word) return r;
        const uint16_t kept = kStatusBitsKept[i];
        r.words[i] = kept == 0 ? uint16_t{*word == 1} : static_cast<uint16_t>(*word & kept);
    }

    r.ok = true;
    return r;
}

}  // namespace st
