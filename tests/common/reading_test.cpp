#include "common/reading.h"

#include <gtest/gtest.h>

#include <optional>

namespace st {
namespace {

// Numbers as the climate sensor's and the precipitation monitor's text
// telegrams write them, and what is no number.
TEST(DeviceNumber, Table) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"05.5", 5.5},
        {"+021.3", 21.3},
        {"\x02"
         "05.5",
         5.5},  // the telegram's first value keeps its STX
        {"-0.25", -0.25},
        {"0012", 12.0},
        {"  1.250 ", 1.25},
        {"1,5", 1.5},
        {".5", 0.5},
        {"7.", 7.0},
        {"+53.55000", 53.55},
        {"FFFF.F", std::nullopt},  // a value the sensor could not measure
        {"15.03.24", std::nullopt},
        {"09:30:15", std::nullopt},
        {"1e5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"--1", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_number(c.text), c.value) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace st
