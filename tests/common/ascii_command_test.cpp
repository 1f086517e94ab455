// The address-prefixed command line of the Thies ASCII protocol.
#include "common/ascii_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace st {
namespace {

TEST(AsciiCommandLine, TwoAddressDigitsLettersParameterCarriageReturn) {
    struct Row {
        uint8_t address;
        std::string letters;
        std::string parameter;
        std::string line;
    };
    const std::vector<Row> rows = {
        {1, "TR", "4", "01TR4\r"},
        {7, "SN", "", "07SN\r"},
        {0, "SN", "", "00SN\r"},
        {10, "TR", "00004", "10TR00004\r"},
        // one byte per character, also above 127
        {99, "XY", "a\xE9", "99XYa\xE9\r"},
        // an address without a two-digit form has no command line
        {100, "SN", "", ""},
        {255, "TR", "4", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.address));
        EXPECT_EQ(ascii_command_line(row.address, row.letters, row.parameter), row.line);
    }
}

}  // namespace
}  // namespace st
