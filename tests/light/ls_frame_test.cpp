// The light sensor's wire rules without a connection: how received bytes are
// cut into frames and how acknowledgements and answers are judged, from
// rows of bytes as a sensor sends them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "light_wire.h"
#include "sensors/light/ls_frame.h"

namespace st {

// Feeds hand-written byte rows to the judging functions and compares verdict, code, addresses and
// frame data with what each row expects. Rows are written as hex text, turned into bytes by hex(),
// and judged as an answer or as an acknowledgement. The tables of good rows are used twice: once
// to be judged whole, and once cut at every length, where they must come out incomplete. Further
// tests flip single bits, join two frames and push the length limits. PrintTo lets gtest show a
// verdict as a word when a comparison fails.
static void PrintTo(ls_verdict v, std::ostream* os) {
    *os << (v == ls_verdict::incomplete ? "incomplete" : v == ls_verdict::good ? "good" : "bad");
}

namespace {

using testing::sensor_answer;
using V = ls_verdict;

// "00 61 62" -> the three bytes.
std::string hex(std::string_view text) {
    // Bytes are pairs of digits and spaces between pairs are skipped, so the digits of one pair
    // must stand together. The inner ++i steps over the second digit. Empty text gives no bytes, a
    // single digit left at the end is dropped, and std::stoi throws on a pair that does not begin
    // as a number.
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == ' ') continue;
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        ++i;
    }
    return out;
}

// What a row leaves out is expected to be zero or empty. A bad row that stops after its code
// therefore also demands that no identifier, content or address is reported, even where the
// frame's bytes hold them.
struct AnswerRow {
    const char* name;
    const char* bytes;  // hex
    ls_verdict verdict;
    int32_t code = 0;
    std::string id = "";
    std::string inhalt = "";
    char to = 0;
    char from = 0;
};

// Good answers, each one whole frame.
const AnswerRow kGoodAnswers[] = {
    {"BC with three items", "00 61 62 42 43 30 3b 31 3b 32 23 34 33 33 7b 24 7d", V::good, 1, "BC", "0;1;2", 'a', 'b'},
    {"one item", "00 61 62 42 43 37 23 32 32 33 7b 24 7d", V::good, 1, "BC", "7", 'a', 'b'},
    {"empty content", "00 61 62 42 43 23 31 36 38 7b 24 7d", V::good, 1, "BC", "", 'a', 'b'},
    {"content holding '#': split at the last", "00 61 62 42 43 31 23 32 23 33 30 32 7b 24 7d", V::good, 1, "BC", "1#2",
     'a', 'b'},
    {"other addresses: not compared", "00 71 72 42 41 34 37 31 31 3b 30 3b 30 3b 30 23 36 39 32 7b 24 7d", V::good, 1,
     "BA", "4711;0;0;0", 'q', 'r'},
    {"'#' at position 3: identifier 'B#', no content", "00 61 62 42 23 31 30 31 7b 24 7d", V::good, 1, "B#", "", 'a',
     'b'},
    {"control and high bytes between the characters", "0d 0a 00 61 ff 62 42 80 43 37 01 23 32 1b 32 33 7b 24 7f 7d",
     V::good, 1, "BC", "7", 'a', 'b'},
};

TEST(LightFrameJudge, AnswerRows) {
    std::vector<AnswerRow> rows(std::begin(kGoodAnswers), std::end(kGoodAnswers));
    // The codes follow the stage that failed: 101 for no usable '#', 102 for no readable number
    // behind the last '#', 103 for a number that differs from the computed sum. An incomplete
    // frame keeps code 0.
    const AnswerRow bad[] = {
        {"nothing", "", V::incomplete},
        {"no end marker yet", "00 61 62 42 43 37 23 32 32 33 7b 24", V::incomplete},
        {"no '#'", "00 61 62 42 43 30 3b 31 7b 24 7d", V::bad, 101},
        {"only '#' at position 0", "00 23 62 42 43 30 7b 24 7d", V::bad, 101},
        {"a lone '}'", "7d", V::bad, 101},
        {"no checksum digits", "00 61 62 42 43 30 3b 31 23 7b 24 7d", V::bad, 102},
        {"'#' inside the end marker", "00 61 62 42 43 37 7b 23 7d", V::bad, 102},
        {"checksum in letters", "00 61 62 42 43 37 23 41 42 7b 24 7d", V::bad, 102},
        {"checksum mismatch", "00 61 62 42 43 30 3b 31 23 39 39 39 7b 24 7d", V::bad, 103},
        {"negative checksum", "00 61 62 42 43 37 23 2d 31 7b 24 7d", V::bad, 103},
    };
    // Good and bad rows go through the same loop, so every field is compared for both.
    rows.insert(rows.end(), std::begin(bad), std::end(bad));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto j = ls_judge_answer(hex(r.bytes));
        EXPECT_EQ(j.verdict, r.verdict);
        EXPECT_EQ(j.code, r.code);
        EXPECT_EQ(j.ID, r.id);
        EXPECT_EQ(j.inhalt, r.inhalt);
        EXPECT_EQ(j.zeiladresse, r.to);
        EXPECT_EQ(j.absenderadresse, r.from);
        EXPECT_EQ(j.frame.complete, r.verdict != V::incomplete);
        // A checksum counts as read only when digits were found, so the flag is set for a good
        // answer and for a mismatch, but not for 101, 102 or an incomplete frame.
        EXPECT_EQ(j.checksum_read, r.code == 1 || r.code == 103);
        if (r.code == 1) {
            EXPECT_EQ(j.read_checksum, j.computed_checksum);
        }
    }
}

// The sum runs over the character codes from the identifier up to and including the last '#'; the
// two addresses in front are left out.
TEST(LightFrameJudge, ChecksumsOfAMismatch) {
    // read as written, "-1" as its 32-bit pattern; computed over "BC0;1#" and "BC7#"
    const auto a = ls_judge_answer(hex("00 61 62 42 43 30 3b 31 23 39 39 39 7b 24 7d"));
    EXPECT_EQ(a.read_checksum, 999u);
    // 66 + 67 + 48 + 59 + 49 + 35 = 324, against the 999 in the frame.
    EXPECT_EQ(a.computed_checksum, 66u + 67 + 48 + 59 + 49 + 35);
    const auto b = ls_judge_answer(hex("00 61 62 42 43 37 23 2d 31 7b 24 7d"));
    EXPECT_EQ(b.read_checksum, 4294967295u);
    // 66 + 67 + 55 + 35 = 223, the number that the good "one item" row carries for the same
    // content.
    EXPECT_EQ(b.computed_checksum, 223u);
}

// Unlike an answer, a good acknowledgement has code 0, not 1. A negative one (code 20) still
// reports both addresses, while a wrong length (code 13) leaves them zero.
struct AckRow {
    const char* name;
    const char* bytes;  // hex
    ls_verdict verdict;
    int32_t code = 0;
    char to = 0;
    char from = 0;
};

const AckRow kGoodAcks[] = {
    {"positive", "00 61 62 21 21 7b 24 7d", V::good, 0, 'a', 'b'},
    {"other addresses: not compared", "00 71 72 21 21 7b 24 7d", V::good, 0, 'q', 'r'},
    {"position 2 is not examined", "00 61 62 3f 21 7b 24 7d", V::good, 0, 'a', 'b'},
    {"control and high bytes between", "00 61 0d 62 0a 21 ff 21 80 7b 24 01 7d", V::good, 0, 'a', 'b'},
};

TEST(LightFrameJudge, AcknowledgementRows) {
    std::vector<AckRow> rows(std::begin(kGoodAcks), std::end(kGoodAcks));
    // The length is that of the kept characters: "ab!!{$}" has 7, and any other count gives 13
    // before a sign is looked at. With 7 characters, position 3 alone decides: '!' is positive,
    // and '?' gives 20.
    const AckRow bad[] = {
        {"nothing", "", V::incomplete},
        {"no '}' yet", "00 61 62 21 21 7b 24", V::incomplete},
        {"negative", "00 61 62 3f 3f 7b 24 7d", V::bad, 20, 'a', 'b'},
        {"'!' at position 2 only is negative", "00 61 62 21 3f 7b 24 7d", V::bad, 20, 'a', 'b'},
        {"6 characters", "00 61 62 21 7b 24 7d", V::bad, 13},
        {"8 characters", "00 61 62 21 21 21 7b 24 7d", V::bad, 13},
        {"a lone '}'", "7d", V::bad, 13},
        {"an answer where the acknowledgement belongs", "00 61 62 42 43 37 23 32 32 33 7b 24 7d", V::bad, 13},
    };
    rows.insert(rows.end(), std::begin(bad), std::end(bad));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto j = ls_judge_ack(hex(r.bytes));
        EXPECT_EQ(j.verdict, r.verdict);
        EXPECT_EQ(j.code, r.code);
        EXPECT_EQ(j.to, r.to);
        EXPECT_EQ(j.from, r.from);
    }
}

// A frame cut anywhere before its "}" waits for more; what was kept so far
// is only its printable characters.
TEST(LightFrameJudge, EveryTruncationOfAGoodFrameIsIncomplete) {
    // Builds the expected text with the same byte filter the frame cutter offers, so this checks
    // the cutting and not which bytes are kept.
    auto kept_of = [](const std::string& bytes) {
        std::string out;
        for (char c : bytes) {
            if (ls_keeps_byte(c)) out.push_back(c);
        }
        return out;
    };
    for (const auto& r : kGoodAnswers) {
        const std::string whole = hex(r.bytes);
        // n stops one short of the whole frame, so the closing '}' is always missing; n = 0 covers
        // nothing received. This needs rows whose sole '}' is their last byte.
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(std::string(r.name) + ", first " + std::to_string(n) + " bytes");
            const auto j = ls_judge_answer(whole.substr(0, n));
            EXPECT_EQ(j.verdict, V::incomplete);
            EXPECT_EQ(j.frame.text, kept_of(whole.substr(0, n)));
            // Dropped bytes count as consumed too: the first 4 bytes of the noisy row, 0d 0a 00
            // 61, keep just "a" but consume 4.
            EXPECT_EQ(j.frame.consumed, n);
        }
    }
    for (const auto& r : kGoodAcks) {
        const std::string whole = hex(r.bytes);
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(std::string(r.name) + ", first " + std::to_string(n) + " bytes");
            EXPECT_EQ(ls_judge_ack(whole.substr(0, n)).verdict, V::incomplete);
        }
    }
}

// Each byte of a good frame with its lowest bit flipped, position by position.
TEST(LightFrameJudge, OneByteChanged) {
    // The addresses default to those of the unchanged frame, so a row names them only where the
    // flip alters them or where none are expected.
    struct Change {
        size_t at;
        const char* what;
        ls_verdict verdict;
        int32_t code;
        char to = 'a';
        char from = 'b';
    };
    {
        const std::string answer = hex("00 61 62 42 43 37 23 32 32 33 7b 24 7d");  // abBC7#223{$}
        // The leading NUL is byte 0, so byte n is character position n - 1. Flipping byte 5 turns
        // '7' into '6': the sum falls to 222 while the frame still says 223, hence 103. Byte 12
        // turns '}' into '|', and no end is found.
        const Change changes[] = {
            {0, "NUL becomes another control byte", V::good, 1},
            {1, "destination", V::good, 1, '`'},
            {2, "sender", V::good, 1, 'a', 'c'},
            {3, "identifier", V::bad, 103},
            {4, "identifier", V::bad, 103},
            {5, "content", V::bad, 103},
            {6, "'#'", V::bad, 101},
            {7, "checksum digit", V::bad, 103},
            {8, "checksum digit", V::bad, 103},
            {9, "checksum digit", V::bad, 103},
            {10, "'{' is not examined", V::good, 1},
            {11, "'$' is not examined", V::good, 1},
            {12, "'}': the frame goes on", V::incomplete, 0, 0, 0},
        };
        // Ties the table to the frame: a byte without a row, or a row too many, stops the test
        // before the loop.
        ASSERT_EQ(std::size(changes), answer.size());
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string("answer byte ") + std::to_string(c.at) + ": " + c.what);
            std::string changed = answer;
            changed[c.at] = static_cast<char>(changed[c.at] ^ 1);
            const auto j = ls_judge_answer(changed);
            EXPECT_EQ(j.verdict, c.verdict);
            EXPECT_EQ(j.code, c.code);
            // An answer reports addresses only when it is good, so the 'a' and 'b' that bad rows
            // carry by default are replaced by 0 here.
            EXPECT_EQ(j.zeiladresse, c.verdict == V::good ? c.to : 0);
            EXPECT_EQ(j.absenderadresse, c.verdict == V::good ? c.from : 0);
        }
    }
    {
        const std::string ack = hex("00 61 62 21 21 7b 24 7d");  // ab!!{$}
        // '!' with its lowest bit flipped is a space, which is still a kept character. The length
        // stays 7, so byte 4 gives 20 and not 13.
        const Change changes[] = {
            {0, "NUL becomes another control byte", V::good, 0},
            {1, "address it is for", V::good, 0, '`'},
            {2, "acknowledging station", V::good, 0, 'a', 'c'},
            {3, "position 2 is not examined", V::good, 0},
            {4, "position 3: negative", V::bad, 20},
            {5, "'{' is not examined", V::good, 0},
            {6, "'$' is not examined", V::good, 0},
            {7, "'}': the frame goes on", V::incomplete, 0, 0, 0},
        };
        ASSERT_EQ(std::size(changes), ack.size());
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string("acknowledgement byte ") + std::to_string(c.at) + ": " + c.what);
            std::string changed = ack;
            changed[c.at] = static_cast<char>(changed[c.at] ^ 1);
            const auto j = ls_judge_ack(changed);
            EXPECT_EQ(j.verdict, c.verdict);
            EXPECT_EQ(j.code, c.code);
            // Compared without the condition used for answers, because a negative acknowledgement
            // reports its addresses as well.
            EXPECT_EQ(j.to, c.to);
            EXPECT_EQ(j.from, c.from);
        }
    }
}

// A frame ends at its first "}": what follows belongs to the next frame,
// as when acknowledgement and answer arrive in one piece.
TEST(LightFrameJudge, BytesBehindAFrameBelongToTheNext) {
    const std::string ack = hex("00 61 62 21 21 7b 24 7d");
    const std::string answer = hex("00 61 62 42 43 37 23 32 32 33 7b 24 7d");
    const auto a = ls_judge_ack(ack + answer);
    EXPECT_EQ(a.verdict, V::good);
    EXPECT_EQ(a.frame.text, "ab!!{$}");
    // Must hold before going on, since consumed is the offset at which the answer is looked for
    // next.
    ASSERT_EQ(a.frame.consumed, ack.size());
    // The joined string is a temporary that lives until the end of this statement, so the view
    // into it may be used during the call only.
    const auto b = ls_judge_answer(std::string_view(ack + answer).substr(a.frame.consumed));
    EXPECT_EQ(b.verdict, V::good);
    EXPECT_EQ(b.inhalt, "7");
    EXPECT_EQ(b.frame.consumed, answer.size());
}

// Answers are evaluated up to 255 characters; a reception holds at most
// 1024, and one more kept character before "}" ends it as over-long.
TEST(LightFrameJudge, OverLongFrames) {
    // Grows the content until one more 'x' would pass the limit; size() - 1 leaves out the leading
    // NUL, which is not kept. It ends at 242 of them: 2 addresses, 2 identifier letters, 242, '#',
    // the 5 digits of 29208 and "{$}" make 255.
    std::string content;
    while (sensor_answer('a', 'b', "BC", content + "x").size() - 1 <= ls_max_answer_chars) content += "x";
    const std::string longest = sensor_answer('a', 'b', "BC", content);
    // A checksum gaining a digit lengthens the frame by two at once and could skip 255, so the
    // exact length is checked before the rows rely on it.
    ASSERT_EQ(ls_cut_frame(longest).text.size(), 255u);

    const std::string junk_1024 = "ab" + std::string(1022, 'x');
    const std::string noisy_1024 = [&] {
        std::string s;
        for (char c : junk_1024) s += std::string("\x01") + c;  // noise does not count towards the cap
        return s;
    }();
    // kept and consumed differ by noise and by the character that ends an over-long reception: for
    // "yz}" the 'y' is consumed as byte 1025 but not kept, and "z}" stays unread.
    const struct {
        const char* name;
        std::string bytes;
        ls_verdict answer_verdict;
        int32_t answer_code;
        size_t kept;
        size_t consumed;
    } rows[] = {
        {"255 characters are evaluated", longest, V::good, 1, 255, longest.size()},
        {"256 characters are not", sensor_answer('a', 'b', "BC", content + "x"), V::bad, 100, 256, longest.size() + 1},
        {"1024 characters without '}' wait for more", junk_1024, V::incomplete, 0, 1024, 1024},
        {"... with noise between them", noisy_1024, V::incomplete, 0, 1024, 2048},
        {"a '}' behind them is dropped and ends the frame", junk_1024 + "}", V::bad, 100, 1024, 1025},
        {"so does any other character", junk_1024 + "yz}", V::bad, 100, 1024, 1025},
        {"a control byte does not", junk_1024 + "\r", V::incomplete, 0, 1024, 1025},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto j = ls_judge_answer(r.bytes);
        EXPECT_EQ(j.verdict, r.answer_verdict);
        EXPECT_EQ(j.code, r.answer_code);
        EXPECT_EQ(j.frame.text.size(), r.kept);
        EXPECT_EQ(j.frame.consumed, r.consumed);
        // an over-long acknowledgement has the wrong length
        const auto a = ls_judge_ack(r.bytes);
        // Even the 255-character answer that is good above fails here, as it does not have 7
        // characters.
        EXPECT_EQ(a.verdict, r.answer_verdict == V::incomplete ? V::incomplete : V::bad);
        EXPECT_EQ(a.code, r.answer_verdict == V::incomplete ? 0 : 13);
    }
}

// Without a transport nothing is received, and nothing is no answer.
TEST(LightFrameJudge, NothingReceivedHasNoSeparator) {
    // Calls the check directly, which takes its text as a finished frame. Through ls_judge_answer
    // the same empty input is incomplete with code 0, as the first bad answer row shows.
    const auto j = ls_check_answer("");
    EXPECT_EQ(j.verdict, V::bad);
    EXPECT_EQ(j.code, 101);
    EXPECT_TRUE(j.frame.complete);
}

}  // namespace
}  // namespace st
