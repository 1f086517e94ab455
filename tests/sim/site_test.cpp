// How a site is told to the simulator: listen ranges, scenario files and
// rules, with the messages a user sees for bad ones.
#include "site.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace st::sim {
namespace {

// Good texts are parsed and turned back into text for comparison; bad ones must throw with the
// right reason.
TEST(SiteSyntax, ListenAddressesAndRanges) {
    const struct {
        const char* text;
        const char* first;
        const char* last;
        uint16_t port;
        uint64_t size;
    } rows[] = {
        {"127.0.0.1:9000", "127.0.0.1", "127.0.0.1", 9000, 1},
        {"127.0.20.1-127.0.21.244:9000", "127.0.20.1", "127.0.21.244", 9000, 500},
        {"127.1.2.3-127.1.2.3:0", "127.1.2.3", "127.1.2.3", 0, 1},
        {"127.0.0.255-127.0.1.0:65535", "127.0.0.255", "127.0.1.0", 65535, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const ListenSpec l = parse_listen(r.text);
        EXPECT_EQ(address_text(l.range.first), r.first);
        EXPECT_EQ(address_text(l.range.last), r.last);
        EXPECT_EQ(l.port, r.port);
        EXPECT_EQ(l.range.size(), r.size);
    }

    const struct {
        const char* text;
        // A part of the expected message, enough to tell a bad port from a bad address.
        const char* message;
    } bad[] = {
        {"127.0.0.1", "expected ADDRESS:PORT or FIRST-LAST:PORT"},
        {"127.0.0.1:", "bad port"},
        {"127.0.0.1:65536", "bad port"},
        {"127.0.0.1:90a", "bad port"},
        {"127.0.0.1:-1", "bad port"},
        {"localhost:9000", "not an IPv4 address or range"},
        {"127.0.0.1-:9000", "not an IPv4 address or range"},
        {"127.0.0.01:9000", "not an IPv4 address or range"},
        {"127.0.0.9-127.0.0.1:9000", "range ends before it starts"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        try {
            parse_listen(b.text);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

TEST(SiteSyntax, ScenarioFileLines) {
    // Mixes a comment, a blank line, spaces around fields, a Windows line end and a range, which
    // all have to be read in one pass.
    std::istringstream in(
        "# station, kind, scenario\n"
        "\n"
        "127.0.20.1,light,gps-warning\n"
        "  127.0.20.2 , visibility ,  late-answer  \r\n"
        "127.0.20.10-127.0.20.19,*,silence\n");
    const auto got = parse_scenario_lines(in, "site.csv");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(address_text(got[0].range.first), "127.0.20.1");
    EXPECT_EQ(got[0].kind, "light");
    EXPECT_EQ(got[0].scenario, "gps-warning");
    EXPECT_EQ(got[0].line, 3);
    EXPECT_EQ(got[1].kind, "visibility");
    EXPECT_EQ(got[1].scenario, "late-answer");
    EXPECT_EQ(got[2].range.size(), 10u);
    EXPECT_EQ(got[2].kind, "*");
    EXPECT_EQ(got[2].line, 5);

    // a byte-order mark before the first line, as site files take one
    for (const char* text :
         {"\xEF\xBB\xBF"
          "127.0.0.1,light,nak\n",
          "\xEF\xBB\xBF# comment\n127.0.0.1,light,nak\n", "\xEF\xBB\xBF  127.0.0.1 ,light,nak\r\n"}) {
        // In the second text the mark stands before a comment: unless it is dropped first, the
        // line does not begin with # and would be taken for an entry.
        SCOPED_TRACE(text);
        std::istringstream with_mark(text);
        const auto marked = parse_scenario_lines(with_mark, "site.csv");
        ASSERT_EQ(marked.size(), 1u);
        EXPECT_EQ(address_text(marked[0].range.first), "127.0.0.1");
        EXPECT_EQ(marked[0].scenario, "nak");
    }

    // The literal with the mark is split because a hex escape takes all hex digits that follow:
    // \xBF127 would be read as one number.
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"127.0.0.1,light\n", "site.csv:1: expected ADDRESS,KIND,SCENARIO"},
        {"# fine\n127.0.0.1,light,healthy,extra\n", "site.csv:2: expected ADDRESS,KIND,SCENARIO"},
        {"127.0.0.1,,healthy\n", "site.csv:1: expected ADDRESS,KIND,SCENARIO"},
        {"127.0.0.300,light,healthy\n", "site.csv:1: not an IPv4 address or range"},
        {"# a mark only first\n\xEF\xBB\xBF"
         "127.0.0.1,light,healthy\n",
         "site.csv:2: not an IPv4 address or range"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        std::istringstream bad_in(b.text);
        try {
            parse_scenario_lines(bad_in, "site.csv");
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // Compares the beginning, not just a part: file name and line number must lead the
            // message, while its end is left open.
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(b.message).size()), b.message) << e.what();
        }
    }
}

TEST(SiteSyntax, EveryNthAddress) {
    const EveryRule tenth = parse_every("10:*=silence");
    EXPECT_EQ(tenth.n, 10u);
    EXPECT_EQ(tenth.kind, "*");
    EXPECT_EQ(tenth.scenario, "silence");
    // of 500 addresses the 10th, 20th, ... 500th: 50 of them
    int matched = 0;
    // Positions count from 0, so the rule matches where position + 1 is a multiple of 10: 9, 19,
    // up to 499. Each match adds 1.
    for (uint64_t position = 0; position < 500; ++position) matched += tenth.matches(position);
    EXPECT_EQ(matched, 50);
    EXPECT_FALSE(tenth.matches(0));
    EXPECT_TRUE(tenth.matches(9));
    EXPECT_TRUE(tenth.matches(499));
    // With N = 1 even the first position matches.
    EXPECT_TRUE(parse_every("1:light=nak").matches(0));

    // Covers N as zero, not a number or missing, then a missing kind, scenario or separator.
    for (const char* bad :
         {"0:*=silence", "x:*=silence", "10", "10:silence", "10:=silence", "10:light=", ":light=nak"}) {
        SCOPED_TRACE(bad);
        // Checks the type of the exception alone, not its wording.
        EXPECT_THROW(parse_every(bad), std::invalid_argument);
    }
}

}  // namespace
}  // namespace st::sim
