// The whole numbers every command line takes, and the one way they are refused.
#include "common/command_line.h"

#include <gtest/gtest.h>

namespace st {
namespace {

TEST(CommandLineNumbers, DigitsWithinTheRangeOnly) {
    const struct {
        const char* text;
        std::optional<int> value;
    } rows[] = {
        {"1", 1},     {"512", 512}, {"0512", 512}, {"000001", 1}, {"0", {}},           {"513", {}},
        {"", {}},     {" 4", {}},   {"4 ", {}},    {"+4", {}},    {"-4", {}},          {"$10", {}},
        {"0x10", {}}, {"4.0", {}},  {"many", {}},  {"4\t", {}},   {"99999999999", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("'") + row.text + "'");
        EXPECT_EQ(whole_number(row.text, 1, 512), row.value);
    }
    EXPECT_EQ(whole_number("0", 0, 65535), 0);
    EXPECT_EQ(whole_number("65535", 0, 65535), 65535);
    EXPECT_EQ(not_a_whole_number("abc", 1, 1024), "'abc' is not a whole number from 1 to 1024");
}

// The help's option lines come from the table the command line is read
// with: names short ones first, the value, the help aligned at the column.
TEST(CommandLineHelp, OptionLinesFromTheTable) {
    const std::vector<CommandLineOption> table = {
        {.names = {"port", "p"}, .value_name = "PORT", .help = "TCP port"},
        {.names = {"hostname", "H", "ip"}, .value_name = "ADDRESS", .help = "the device\nor a host name"},
        {.names = {"help", "h"}, .help = "this text", .group_start = true},
    };
    EXPECT_EQ(options_help(table, 18),
              "  -p, --port PORT TCP port\n"
              "  -H, --hostname, --ip ADDRESS\n"
              "                  the device\n"
              "                  or a host name\n"
              "\n"
              "  -h, --help      this text\n");
}

// A switch is found where the parser would find it: not as the value of an
// option that takes one (long or short, compacted, after '='), not after
// "--"; the options of every table are known.
TEST(CommandLineSwitch, GivenOnlyAsAnOption) {
    const std::vector<CommandLineOption> first = {
        {.names = {"title"}, .value_name = "TEXT"},
        {.names = {"plugin"}},
        {.names = {"verbose", "v"}},
    };
    const std::vector<CommandLineOption> second = {
        {.names = {"hostname", "H"}, .value_name = "ADDRESS"},
        {.names = {"plugin"}},
        {.names = {"x"}},
    };
    const struct {
        std::vector<std::string> args;
        bool given;
    } rows[] = {
        {{"--plugin"}, true},
        {{"--title", "a", "--plugin"}, true},
        {{"--title=--plugin"}, false},
        {{"--title", "--plugin"}, false},
        {{"--title", "--plugin", "--plugin"}, true},
        {{"-H", "--plugin"}, false},
        {{"--hostname", "--plugin"}, false},
        {{"-vH", "--plugin"}, false},
        {{"-Hx", "--plugin"}, true},  // x is the value of -H
        {{"-vx", "--plugin"}, true},
        {{"--unknown", "--plugin"}, true},  // unknown: takes nothing
        {{"--", "--plugin"}, false},
        {{"-", "--plugin"}, true},
        {{"--plugin=1"}, false},  // a switch with a value is no switch (the parser refuses it)
        {{"plugin"}, false},
        {{}, false},
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const auto& a : row.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(switch_given("plugin", row.args, {&first, &second}), row.given);
    }
    EXPECT_TRUE(switch_given("v", {"-xv"}, {&first, &second}));
    EXPECT_FALSE(switch_given("v", {"-Hv"}, {&first, &second}));
}

}  // namespace
}  // namespace st
