// The transmitter's request and readings, and its answers as the common
// Modbus framing judges them (the rows of bytes are in
// tests/common/modbus_frame_test.cpp).
#include <gtest/gtest.h>

#include <random>

#include "common/modbus_frame.h"
#include "rtu.h"
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"

namespace st {
namespace {

using testing::as_bytes;
using testing::from_hex;
using testing::kHealthyRegisters;
using testing::register_answer;
using testing::to_hex;
using testing::with_crc;

std::string request_hex(uint8_t address, uint16_t first, uint16_t count) {
    const std::string bytes = modbus_request_bytes(ModbusFraming::Rtu, hygro_thermo_request(address, first, count));
    return to_hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The words of an answer to the test's read, or none when it is no answer.
std::vector<uint16_t> words_of(const std::vector<uint8_t>& answer) {
    const ModbusRequest request = hygro_thermo_request(1, 0, kHygroThermoValueRegisters);
    const std::string bytes = as_bytes(answer);
    const FrameCut cut = cut_modbus_answer(ModbusFraming::Rtu, request, bytes);
    if (cut.state != FrameCut::State::Complete) return {};
    return modbus_answer_words(ModbusFraming::Rtu, request, std::string_view(bytes).substr(0, cut.length));
}

TEST(HygroThermoRequest, ReadInputRegistersFrames) {
    const struct {
        uint8_t address;
        uint16_t first;
        uint16_t count;
        const char* frame;
    } rows[] = {
        {1, 0, 8, "01 04 00 00 00 08 F1 CC"},
        {0x11, 8, 1, "11 04 00 08 00 01 B2 98"},
        {0xF7, 0x1234, 0x7D, "F7 04 12 34 00 7D 60 0B"},
    };
    for (const auto& row : rows) EXPECT_EQ(request_hex(row.address, row.first, row.count), row.frame);
}

TEST(HygroThermoAnswer, TakenAsTheTransmitterAnswers) {
    // its address is not compared, and it carries as many registers as it
    // counts: fewer than 8 is a wrong answer, not a missing one
    const struct {
        const char* name;
        std::vector<uint8_t> answer;
        std::vector<uint16_t> words;
    } rows[] = {
        {"eight registers", register_answer(kHealthyRegisters), kHealthyRegisters},
        {"seven registers", register_answer({1, 2, 3, 4, 5, 6, 7}), {1, 2, 3, 4, 5, 6, 7}},
        {"other address", register_answer({9}, 0x22), {9}},
        {"registers come high byte first", with_crc(from_hex("01 04 04 12 34 AB CD")), {0x1234, 0xABCD}},
        {"exception answer", with_crc(from_hex("01 84 02")), {}},
    };
    for (const auto& row : rows) EXPECT_EQ(words_of(row.answer), row.words) << row.name;
}

TEST(HygroThermoValues, ReadingsFromEightRegistersLowWordFirst) {
    const hygro_thermo_readings v = hygro_thermo_read_values(kHealthyRegisters);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.temperature, 21.3f);
    EXPECT_EQ(v.temperature_status, 0);
    EXPECT_EQ(v.humidity, 50.0f);
    EXPECT_EQ(v.humidity_status, 0);
    EXPECT_EQ(v.serial_number, 123456u);

    // status words and the high half of the serial number
    const hygro_thermo_readings w =
        hygro_thermo_read_values(words_of(register_answer({0, 0xC120, 3, 0, 0x3F80, 0xFFFF, 0x5678, 0x1234, 0xAAAA})));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.temperature, -10.0f);
    EXPECT_EQ(w.temperature_status, 3);
    EXPECT_EQ(w.humidity, 1.0f);
    EXPECT_EQ(w.humidity_status, 0xFFFF);
    EXPECT_EQ(w.serial_number, 0x12345678u);
}

TEST(HygroThermoValues, FewerThanEightRegistersOrBadAnswerGiveNoReadings) {
    for (const auto& answer :
         {register_answer({0x6666, 0x41AA, 0, 0, 0x4248, 0, 0xE240}), with_crc(from_hex("01 84 04"))}) {
        const hygro_thermo_readings v = hygro_thermo_read_values(words_of(answer));
        EXPECT_FALSE(v.ok) << to_hex(answer);
        EXPECT_EQ(v.serial_number, 0u);
        EXPECT_EQ(v.temperature, 0.0f);
    }
}

TEST(HygroThermoAnswer, AnyBytesAreJudgedWithoutHarm) {
    // random frames with a valid CRC reach the registers with every byte count
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> frame(rng() % 300);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        if (frame.size() > 1) frame[1] = 4;
        const auto answer = (i % 2) ? with_crc(frame) : frame;
        const std::string bytes = as_bytes(answer);
        const ModbusRequest request = hygro_thermo_request(1, 0, kHygroThermoValueRegisters);
        const FrameCut cut = cut_modbus_answer(ModbusFraming::Rtu, request, bytes);
        if (cut.state == FrameCut::State::Complete) {
            ASSERT_EQ(cut.length, 5u + answer[2]);
            const auto words =
                modbus_answer_words(ModbusFraming::Rtu, request, std::string_view(bytes).substr(0, cut.length));
            EXPECT_EQ(words.size(), answer[2] / 2u);
            hygro_thermo_read_values(words);
        }
    }
}

}  // namespace
}  // namespace st
