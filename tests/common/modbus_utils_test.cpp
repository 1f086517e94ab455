#include "common/modbus_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace st {
namespace {

TEST(MbCrc16, PublishedCheckValuesAndFrames) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t crc;
    };
    const std::vector<Row> rows = {
        {"the published check value", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        {"a read of one register", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},
        // the transmitter's request goes out with CRC bytes F1 CC
        {"the transmitter's request", {0x01, 0x04, 0x00, 0x00, 0x00, 0x08}, 0xCCF1},
        {"no bytes", {}, 0xFFFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mb_crc16(std::span<const uint8_t>(row.bytes)), row.crc);
        const std::string text(row.bytes.begin(), row.bytes.end());
        EXPECT_EQ(mb_crc16(std::string_view(text)), row.crc);
    }
}

TEST(MbCrc16, SumsExactlyTheBytesOfTheSpan) {
    // a frame with its CRC appended: the CRC covers the bytes before it, and
    // the bytes of the frame after the span do not count
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_EQ(mb_crc16(std::span<const uint8_t>(frame, 6)), 0x0A84);
    EXPECT_NE(mb_crc16(std::span<const uint8_t>(frame, 7)), 0x0A84);
    // over the whole frame, its own CRC included, the CRC is 0
    EXPECT_EQ(mb_crc16(std::span<const uint8_t>(frame)), 0x0000);
    EXPECT_EQ(mb_crc16(std::span<const uint8_t>()), 0xFFFF);
}

TEST(MbSwap16, ExchangesBytes) {
    EXPECT_EQ(mb_swap16(0x1234), 0x3412);
    EXPECT_EQ(mb_swap16(0x00FF), 0xFF00);
}

TEST(MbUnpackBits, LeastSignificantFirstAndBoundedByCapacity) {
    const uint8_t src[] = {0x05, 0x80};
    std::array<uint16_t, 16> dest{};
    dest.fill(7);
    mb_unpack_bits(src, 8, dest.data(), dest.size());
    EXPECT_EQ((std::array<uint16_t, 8>{dest[0], dest[1], dest[2], dest[3], dest[4], dest[5], dest[6], dest[7]}),
              (std::array<uint16_t, 8>{1, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dest[8], 7);  // beyond the bit count: untouched

    std::array<uint16_t, 4> small{9, 9, 9, 9};
    mb_unpack_bits(src, 8, small.data(), 3);
    EXPECT_EQ(small, (std::array<uint16_t, 4>{1, 0, 1, 9}));

    mb_unpack_bits(src, 16, dest.data(), dest.size());
    EXPECT_EQ(dest[15], 1);
    EXPECT_EQ(dest[14], 0);
}

TEST(MbSwapRegisters, HighByteFirstOnTheWire) {
    const uint8_t src[] = {0x00, 0xFA, 0x01, 0x02};
    uint16_t dest[2] = {};
    mb_swap_registers(src, 2, dest);
    EXPECT_EQ(dest[0], 0x00FA);
    EXPECT_EQ(dest[1], 0x0102);
}

}  // namespace
}  // namespace st
