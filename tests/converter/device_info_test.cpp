// Cutting the device-information page into paragraphs and taking the
// converter's fields by position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/converter_check.h"
#include "device_page.h"

namespace st {
namespace {

using device_page::numbered_items;
using device_page::page_of;

// Fields are taken by the index of their paragraph, counted from 0. The highest index used is 58,
// so 59 items are the smallest page that fills every field.
TEST(DeviceInfoParse, FieldsComeFromTheirItems) {
    const ConverterData d = parse_device_info(page_of(numbered_items(59)));
    // Both lists go through the fields in the same order, so a difference at one place points to
    // one field: the eighth entry is MAC and has to come from item 22.
    const std::vector<std::string> got = {
        d.Vendor, d.ConvType, d.OrderNo,    d.Serial,  d.BootLV,   d.Firmware, d.Hardware, d.MAC,      d.SerialIntType,
        d.IP,     d.Subnet,   d.DefGateway, d.AppPort, d.BaudRate, d.DataBits, d.Parity,   d.StopBits, d.FlowControl,
    };
    const std::vector<std::string> expected = {
        "item1",  "item3",  "item5",  "item7",  "item9",  "item11", "item13", "item22", "item24",
        "item34", "item37", "item39", "item44", "item50", "item52", "item54", "item56", "item58",
    };
    EXPECT_EQ(got, expected);
}

// Blanks are removed everywhere in a paragraph, while tabs and line ends are removed only at its
// two ends. Item 1 is read back as Vendor, so each row shows the cleaning on a single field.
TEST(DeviceInfoParse, ParagraphsAreCleaned) {
    struct Row {
        std::string raw;
        std::string cleaned;
    };
    const Row rows[] = {
        {"Phoenix Contact", "PhoenixContact"},  // blanks go inside values too
        {"FL COMSERVER BASIC  232/422/485", "FLCOMSERVERBASIC232/422/485"},
        {"\t 9600 \t", "9600"},
        {"\r\n  none\r\n", "none"},
        {"a\r\nb", "a\r\nb"},                    // control characters stay inside
        {"<b>8</b> &amp; 1", "<b>8</b>&amp;1"},  // nested tags and entities stay
    };
    for (const auto& r : rows) {
        auto items = numbered_items(59);
        items[1] = r.raw;
        EXPECT_EQ(parse_device_info(page_of(items)).Vendor, r.cleaned) << r.raw;
    }
}

// Paragraphs that are empty after cleaning are skipped before counting. The page has 61 paragraphs
// here, two of them empty, and item 1 and item 58 still end up in their own fields.
TEST(DeviceInfoParse, EmptyParagraphsDoNotCount) {
    auto items = numbered_items(59);
    items.insert(items.begin() + 1, " \t ");
    items.insert(items.begin() + 1, "");
    const ConverterData d = parse_device_info(page_of(items));
    EXPECT_EQ(d.Vendor, "item1");
    EXPECT_EQ(d.FlowControl, "item58");
}

TEST(DeviceInfoParse, PagesWithoutTheLayoutAreRefused) {
    struct Row {
        const char* name;
        std::string page;
    };
    std::string upper = page_of(numbered_items(59));
    // Each replacement destroys the match it was found by, so searching again from the same
    // position moves on to the next tag.
    for (size_t at = upper.find("<p>"); at != std::string::npos; at = upper.find("<p>", at)) upper[at + 1] = 'P';
    for (size_t at = upper.find("</p>"); at != std::string::npos; at = upper.find("</p>", at)) upper[at + 2] = 'P';
    std::string without_end = page_of(numbered_items(59));
    // Erases from the closing tag to the end of the string, the final line end included.
    without_end.erase(without_end.find("</html>"));
    // 58 items are numbered 0 to 57, so the page lacks just the one that is added without its
    // closing tag.
    std::string open_last = page_of(numbered_items(58));
    open_last.insert(open_last.rfind("</body>"), "<p>item58");  // never closed
    const Row rows[] = {
        {"upper-case tags", upper},
        {"58 items", page_of(numbered_items(58))},
        {"no </html>: one paragraph only", without_end},
        {"last paragraph not closed", open_last},
        {"empty page", ""},
    };
    for (const auto& r : rows) {
        EXPECT_THROW(parse_device_info(r.page), PageLayoutError) << r.name;
    }
}

TEST(DeviceInfoParse, ParagraphClosingCloseToTheEndIsTheLast) {
    // The paragraph whose "</p>" starts fewer than 20 characters before
    // "</html>" ends the scan; the one after it is not taken.
    for (const int distance : {19, 20}) {
        auto items = numbered_items(58);
        std::string page = page_of(items);
        // These 20 characters consist of the 13 of the paragraph and the 7 of the closing html
        // tag.
        const std::string last = "<p>item58</p></html>";
        // "</p>" of item57, padding, then the last paragraph right before </html>
        const size_t end = page.find("</p>\n</body>");
        page.erase(end + 4);
        // The distance is made of the 4 characters of item 57's closing tag, the padding and the
        // 13 characters of the last paragraph: 2 blanks give 19 and 3 give 20. At 19 the scan ends
        // with item 57, which leaves 58 items and no flow control.
        page += std::string(static_cast<size_t>(distance) - 4 - (last.size() - 7), ' ') + last;
        ASSERT_EQ(page.find("</html>") - end, static_cast<size_t>(distance));
        if (distance < 20) {
            EXPECT_THROW(parse_device_info(page), PageLayoutError) << distance;
        } else {
            EXPECT_EQ(parse_device_info(page).FlowControl, "item58") << distance;
        }
    }
}

TEST(DeviceInfoPageText, Utf8IsKeptOtherBytesAreLatin1) {
    // The literal is split before the e because a hexadecimal escape would take that letter as one
    // more digit.
    EXPECT_EQ(converter_page_text("Gr\xC3\xBC\xC3\x9F"
                                  "e"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(converter_page_text("Gr\xFC\xDF"
                                  "e"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    // C3 starts a two-byte UTF-8 sequence, but the text ends there. The byte is then read as
    // Latin-1 and becomes the character U+00C3, which is C3 83 in UTF-8.
    EXPECT_EQ(converter_page_text("cut \xC3"), "cut \xC3\x83");
    // The length is given because the zero byte would otherwise end the string; it has to come
    // through unchanged.
    EXPECT_EQ(converter_page_text(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace st
