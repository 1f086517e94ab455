#include <gtest/gtest.h>

#include <random>

#include "common/modbus_utils.h"
#include "rtu.h"
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"

namespace st {
namespace {

using testing::from_hex;
using testing::kHealthyRegisters;
using testing::register_answer;
using testing::to_hex;
using testing::with_crc;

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
    for (const auto& row : rows) {
        EXPECT_EQ(to_hex(hygro_thermo_request(row.address, row.first, row.count)), row.frame);
    }
}

TEST(HygroThermoParse, AnswerChecks) {
    const auto healthy = register_answer(kHealthyRegisters);
    auto crc_swapped = healthy;
    std::swap(crc_swapped[crc_swapped.size() - 2], crc_swapped[crc_swapped.size() - 1]);
    // byte count 16 but only 12 data bytes: CRC right, count larger than the answer
    const auto count_too_big = with_crc(from_hex("01 04 10 00 01 00 02 00 03 00 04 00 05 00 06"));
    // byte count 4 but only 2 data bytes: the CRC stands where the last two
    // data bytes belong (byte count + 3 bytes in all)
    const auto crc_as_data = with_crc(from_hex("01 04 04 12 34"));
    // one byte more than byte count + 5
    auto one_byte_more = register_answer({1, 2});
    one_byte_more.insert(one_byte_more.begin() + 5, 0x00);
    one_byte_more = with_crc(std::vector<uint8_t>(one_byte_more.begin(), one_byte_more.end() - 2));
    const struct {
        const char* name;
        std::vector<uint8_t> answer;
        bool ok;
        uint8_t address;
        uint16_t count;
    } rows[] = {
        {"eight registers", healthy, true, 1, 8},
        {"seven registers", register_answer({1, 2, 3, 4, 5, 6, 7}), true, 1, 7},
        {"other address is not compared", register_answer({9}, 0x22), true, 0x22, 1},
        {"no registers", with_crc(from_hex("01 04 00")), true, 1, 0},
        {"odd byte count", with_crc(from_hex("01 04 03 12 34 56")), true, 1, 1},
        {"CRC bytes swapped", crc_swapped, false, 0, 0},
        {"exception answer", with_crc(from_hex("01 84 02")), false, 1, 0},
        {"function 3", with_crc(from_hex("01 03 02 00 01")), false, 1, 0},
        {"byte count larger than the answer", count_too_big, false, 1, 0},
        {"CRC where data belongs", crc_as_data, false, 1, 0},
        {"one byte more than counted", one_byte_more, false, 1, 0},
        {"four bytes", from_hex("01 04 00 00"), false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const auto& row : rows) {
        const hygro_thermo_registers r = hygro_thermo_parse_answer(row.answer);
        EXPECT_EQ(r.ok, row.ok) << row.name;
        EXPECT_EQ(r.address, row.address) << row.name;
        EXPECT_EQ(r.count, row.count) << row.name;
    }
}

// Where an answer ends: after 5 bytes for an exception answer, else after
// byte count + 5; every cut before that waits, bytes behind it are left.
TEST(HygroThermoAnswerCut, Rows) {
    using State = FrameCut::State;
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
    } rows[] = {
        {"eight registers", register_answer(kHealthyRegisters)},
        {"one register", register_answer({0x1234})},
        {"no registers", with_crc(from_hex("01 04 00"))},
        {"odd byte count", with_crc(from_hex("01 04 03 12 34 56"))},
        {"exception answer", with_crc(from_hex("01 84 02"))},
        {"function 0x80 counts its bytes", from_hex("01 80 02 AA BB CC DD")},
        {"byte count 255",
         [] {
             std::vector<uint8_t> f = {1, 4, 255};
             f.resize(255 + 3, 0x55);
             return with_crc(f);
         }()},
        // the cut does not judge: a wrong CRC or function is the parser's business
        {"CRC swapped", from_hex("01 04 02 00 01 79 84")},
        {"function 3", with_crc(from_hex("01 03 02 00 01"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string whole = testing::as_bytes(row.frame);
        for (size_t n = 0; n < whole.size(); ++n) {
            ASSERT_EQ(cut_hygro_thermo_answer(std::string_view(whole).substr(0, n)).state, State::Incomplete) << n;
        }
        for (const std::string& behind : {std::string(), std::string("\x01\x04\x10", 3), std::string(300, '\xFF')}) {
            const FrameCut cut = cut_hygro_thermo_answer(whole + behind);
            EXPECT_EQ(cut.state, State::Complete);
            EXPECT_EQ(cut.length, whole.size()) << behind.size() << " bytes behind";
        }
    }
}

TEST(HygroThermoParse, RegistersComeHighByteFirstAndLaterSlotsStayZero) {
    const hygro_thermo_registers r = hygro_thermo_parse_answer(with_crc(from_hex("01 04 04 12 34 AB CD")));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.regs[0], 0x1234);
    EXPECT_EQ(r.regs[1], 0xABCD);
    for (size_t i = 2; i < r.regs.size(); ++i) EXPECT_EQ(r.regs[i], 0) << "slot " << i;
}

TEST(HygroThermoValues, ReadingsFromEightRegistersLowWordFirst) {
    const hygro_thermo_readings v =
        hygro_thermo_read_values(hygro_thermo_parse_answer(register_answer(kHealthyRegisters)));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.address, 1);
    EXPECT_EQ(v.temperature, 21.3f);
    EXPECT_EQ(v.temperature_status, 0);
    EXPECT_EQ(v.humidity, 50.0f);
    EXPECT_EQ(v.humidity_status, 0);
    EXPECT_EQ(v.serial_number, 123456u);

    // status words and the high half of the serial number
    const hygro_thermo_readings w = hygro_thermo_read_values(
        hygro_thermo_parse_answer(register_answer({0, 0xC120, 3, 0, 0x3F80, 0xFFFF, 0x5678, 0x1234, 0xAAAA})));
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
        const hygro_thermo_readings v = hygro_thermo_read_values(hygro_thermo_parse_answer(answer));
        EXPECT_FALSE(v.ok) << to_hex(answer);
        EXPECT_EQ(v.address, 0);
        EXPECT_EQ(v.serial_number, 0u);
        EXPECT_EQ(v.temperature, 0.0f);
    }
}

TEST(HygroThermoParse, AnyBytesParseWithoutHarm) {
    // random frames with a valid CRC reach the register loop with every byte count
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> frame(rng() % 300);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        if (frame.size() > 1) frame[1] = 4;
        const auto answer = (i % 2) ? with_crc(frame) : frame;
        const hygro_thermo_registers r = hygro_thermo_parse_answer(answer);
        if (r.ok) {
            EXPECT_LE(r.count, 127);
            EXPECT_EQ(answer.size(), 5u + answer[2]);
        }
        hygro_thermo_read_values(r);
    }
}

}  // namespace
}  // namespace st
