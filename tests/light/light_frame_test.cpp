// The light sensor's wire rules without a connection: where a frame ends in
// the raw bytes received, and how acknowledgements and answers are judged,
// from rows of bytes as a sensor sends them.
#include "sensors/light/light_frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "light_wire.h"

namespace st {
namespace {

using testing::sensor_answer;
using State = FrameCut::State;

// The value incomplete comes from the cut, when no frame has ended yet, and is also what Judged
// starts with; good and bad come from the judge's own flag.
enum class V { incomplete, good, bad };

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of V.
// Without it failures would not show the names.
void PrintTo(V v, std::ostream* os) { *os << (v == V::incomplete ? "incomplete" : v == V::good ? "good" : "bad"); }

// "00 61 62" -> the three bytes.
std::string hex(std::string_view text) {
    std::string out;
    // A blank moves i by one, a pair of digits by two. For 00 61: i = 0 gives 0x00, i = 2 is the
    // blank, i = 3 gives 0x61. A single digit left at the end is dropped.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == ' ') continue;
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        ++i;
    }
    return out;
}

// What the link makes of raw bytes: the cutter finds the frame at their
// front, the judge sees the frame's kept characters.
template <class Judgement>
struct Judged {
    V verdict = V::incomplete;
    // Counts noise bytes too, so it is the offset of the next frame in the buffer; 0 while
    // incomplete.
    size_t length = 0;  // raw bytes of the frame
    std::string text;   // its kept characters
    // Left as default-initialised while the frame is incomplete; the rows expect code 0 and empty
    // values then.
    Judgement j;
};
// Judgement is deduced from the function passed in. The judge runs on the kept characters of the
// cut bytes, so neither noise nor bytes behind the frame reach it.
template <class Judgement>
Judged<Judgement> judged(std::string_view bytes, Judgement (*judge)(std::string_view)) {
    Judged<Judgement> out;
    const FrameCut cut = cut_light_frame(bytes);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function with a
    // result does not allow.
    EXPECT_NE(cut.state, State::Invalid) << "every frame is judged";
    if (cut.state != State::Complete) return out;
    out.length = cut.length;
    out.text = light_kept_text(bytes.substr(0, cut.length));
    out.j = judge(out.text);
    out.verdict = out.j.good ? V::good : V::bad;
    return out;
}
Judged<light_answer_judgement> answer_of(std::string_view bytes) { return judged(bytes, light_judge_answer); }
Judged<light_ack_judgement> ack_of(std::string_view bytes) { return judged(bytes, light_judge_ack); }

// Rows of bad answers name just the code. The defaults then demand that a refused answer hands out
// no identifier, content or addresses.
struct AnswerRow {
    const char* name;
    const char* bytes;  // hex
    V verdict;
    int32_t code = 0;
    std::string id = "";
    std::string content = "";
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

// The codes follow the order of the checks: 101 when there is no usable '#', 102 when no number
// can be read behind the last one, 103 when the sum differs. The good row 'one item' adds up as 66
// + 67 + 55 + 35 = 223, that is B, C, 7 and the '#' itself.
TEST(LightFrameJudge, AnswerRows) {
    std::vector<AnswerRow> rows(std::begin(kGoodAnswers), std::end(kGoodAnswers));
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
    rows.insert(rows.end(), std::begin(bad), std::end(bad));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string bytes = hex(r.bytes);
        const auto a = answer_of(bytes);
        EXPECT_EQ(a.verdict, r.verdict);
        EXPECT_EQ(a.length, r.verdict == V::incomplete ? 0 : bytes.size());
        EXPECT_EQ(a.j.code, r.code);
        EXPECT_EQ(a.j.id, r.id);
        EXPECT_EQ(a.j.content, r.content);
        EXPECT_EQ(a.j.destination_address, r.to);
        EXPECT_EQ(a.j.sender_address, r.from);
        // A checksum was read when the judge got as far as comparing it: with codes 1 and 103, not
        // with 101 and 102.
        EXPECT_EQ(a.j.checksum_read, r.code == 1 || r.code == 103);
        if (r.code == 1) {
            EXPECT_EQ(a.j.read_checksum, a.j.computed_checksum);
        }
    }
}

// An answer reception that ends before any frame (a sensor that hung up)
// holds no characters: they have no separator.
TEST(LightFrameJudge, NoCharactersHaveNoSeparator) {
    // Empty text cannot come out of a complete frame, which holds at least its '}', so the judge
    // is called directly.
    const auto j = light_judge_answer("");
    EXPECT_FALSE(j.good);
    EXPECT_EQ(j.code, 101);
}

TEST(LightFrameJudge, ChecksumsOfAMismatch) {
    // read as written, "-1" as its 32-bit pattern; computed over "BC0;1#" and "BC7#"
    const auto a = answer_of(hex("00 61 62 42 43 30 3b 31 23 39 39 39 7b 24 7d"));
    EXPECT_EQ(a.j.read_checksum, 999u);
    EXPECT_EQ(a.j.computed_checksum, 66u + 67 + 48 + 59 + 49 + 35);
    const auto b = answer_of(hex("00 61 62 42 43 37 23 2d 31 7b 24 7d"));
    // The text -1 is not refused as unreadable: it becomes 4294967295, which is 2 to the 32 less
    // 1, and so fails in the comparison with code 103 and not 102.
    EXPECT_EQ(b.j.read_checksum, 4294967295u);
    EXPECT_EQ(b.j.computed_checksum, 223u);
}

// A good acknowledgement has code 0, a good answer code 1. Code 20 is a negative acknowledgement,
// 13 a wrong number of characters.
struct AckRow {
    const char* name;
    const char* bytes;  // hex
    V verdict;
    int32_t code = 0;
    char to = 0;
    char from = 0;
};

// Seven kept characters: two addresses, two marks, then the end marker. The mark at position 3,
// counted from 0 without the NUL, decides alone.
const AckRow kGoodAcks[] = {
    {"positive", "00 61 62 21 21 7b 24 7d", V::good, 0, 'a', 'b'},
    {"other addresses: not compared", "00 71 72 21 21 7b 24 7d", V::good, 0, 'q', 'r'},
    {"position 2 is not examined", "00 61 62 3f 21 7b 24 7d", V::good, 0, 'a', 'b'},
    {"control and high bytes between", "00 61 0d 62 0a 21 ff 21 80 7b 24 01 7d", V::good, 0, 'a', 'b'},
};

TEST(LightFrameJudge, AcknowledgementRows) {
    std::vector<AckRow> rows(std::begin(kGoodAcks), std::end(kGoodAcks));
    // The length is judged before the mark. A negative acknowledgement still yields its addresses,
    // one of the wrong length yields none.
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
        const auto a = ack_of(hex(r.bytes));
        EXPECT_EQ(a.verdict, r.verdict);
        EXPECT_EQ(a.j.code, r.code);
        EXPECT_EQ(a.j.to, r.to);
        EXPECT_EQ(a.j.from, r.from);
    }
}

// A frame cut anywhere before its "}" waits for more; bytes behind a whole
// frame change neither where it ends nor what it holds.
TEST(LightFrameCut, TruncationsWaitAndBytesBehindTheFrameAreLeft) {
    // Both tables go in, so the rows with noise between the characters are cut at every place as
    // well.
    std::vector<std::string> frames;
    for (const auto& r : kGoodAnswers) frames.push_back(hex(r.bytes));
    for (const auto& r : kGoodAcks) frames.push_back(hex(r.bytes));
    for (const auto& whole : frames) {
        // Starts at 0, so an empty buffer waits too, and stops short of the whole frame, whose
        // last byte is its one '}'.
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(::testing::PrintToString(whole) + ", first " + std::to_string(n) + " bytes");
            EXPECT_EQ(cut_light_frame(whole.substr(0, n)).state, State::Incomplete);
        }
        // A stray '}', a full acknowledgement and more bytes than a frame may hold. The second has
        // its length spelled out because it starts with a NUL.
        for (const std::string& behind : {std::string("}"), std::string("\0ab!!{$}", 8), std::string(2000, 'x')}) {
            SCOPED_TRACE(::testing::PrintToString(whole) + " with " + std::to_string(behind.size()) + " bytes behind");
            const FrameCut cut = cut_light_frame(whole + behind);
            EXPECT_EQ(cut.state, State::Complete);
            EXPECT_EQ(cut.length, whole.size());
        }
    }
}

// A reception's cut: every good acknowledgement and answer as the frame
// cut ends it, also with line ends between its characters; text with a
// line end, a console's, at once.
TEST(LightFrameCut, TextWithLineEndsIsNoAnswer) {
    std::vector<std::string> frames;
    for (const auto& r : kGoodAcks) frames.push_back(hex(r.bytes));
    for (const auto& r : kGoodAnswers) frames.push_back(hex(r.bytes));
    for (const std::string& answer : frames) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(cut_light_reception(answer).state, State::Complete);
        EXPECT_EQ(cut_light_reception(answer).length, cut_light_frame(answer).length);
        std::string with_line_ends = answer;
        // Position 3 lies behind the NUL and both addresses in the rows without noise, so the line
        // end falls inside the frame.
        with_line_ends.insert(3, "\r\n");
        EXPECT_EQ(cut_light_reception(with_line_ends).state, State::Complete);
    }
    EXPECT_EQ(cut_light_reception("Serial server setup console\r\n").code, FaultCode::NotThisKind);
    // Without a line end, plain text could still become a frame, so the reception waits on.
    EXPECT_EQ(cut_light_reception("Serial server setup console").state, State::Incomplete);
    // The '}' at the end does not save this text. It lacks the leading NUL of the good frames, and
    // its 3 is not the sum of BA12#, which is 265.
    EXPECT_EQ(cut_light_reception("ab\r\nBA12#3{$}").code, FaultCode::NotThisKind);
}

// Each byte of a good frame with its lowest bit flipped, position by position.
TEST(LightFrameJudge, OneByteChanged) {
    struct Change {
        size_t at;
        const char* what;
        V verdict;
        int32_t code;
        // Bytes that do not touch the addresses leave them at a and b, so those rows omit them.
        char to = 'a';
        char from = 'b';
    };
    {
        const std::string answer = hex("00 61 62 42 43 37 23 32 32 33 7b 24 7d");  // abBC7#223{$}
        // Flipping turns 'a' (0x61) into '`' (0x60), '7' into '6' and '}' (0x7d) into '|'. With
        // content 6 the sum is 222 against the 223 sent; a first digit 2 turned 3 sends 323
        // against 223.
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
        // Ties the table to the frame: one row per byte, so none is left out.
        ASSERT_EQ(std::size(changes), answer.size());
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string("answer byte ") + std::to_string(c.at) + ": " + c.what);
            std::string changed = answer;
            changed[c.at] = static_cast<char>(changed[c.at] ^ 1);
            const auto a = answer_of(changed);
            EXPECT_EQ(a.verdict, c.verdict);
            EXPECT_EQ(a.j.code, c.code);
            EXPECT_EQ(a.j.destination_address, c.verdict == V::good ? c.to : 0);
            EXPECT_EQ(a.j.sender_address, c.verdict == V::good ? c.from : 0);
        }
    }
    {
        const std::string ack = hex("00 61 62 21 21 7b 24 7d");  // ab!!{$}
        // Flipping '!' gives a blank, which is a kept character. The length stays 7, so position 3
        // ends in code 20 and not 13.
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
            const auto a = ack_of(changed);
            EXPECT_EQ(a.verdict, c.verdict);
            EXPECT_EQ(a.j.code, c.code);
            EXPECT_EQ(a.j.to, c.to);
            EXPECT_EQ(a.j.from, c.from);
        }
    }
}

// A frame ends at its first "}": what follows belongs to the next frame,
// as when acknowledgement and answer arrive in one piece.
TEST(LightFrameCut, BytesBehindAFrameBelongToTheNext) {
    const std::string ack = hex("00 61 62 21 21 7b 24 7d");
    const std::string answer = hex("00 61 62 42 43 37 23 32 32 33 7b 24 7d");
    const std::string both = ack + answer;
    const auto a = ack_of(both);
    EXPECT_EQ(a.verdict, V::good);
    EXPECT_EQ(a.text, "ab!!{$}");
    ASSERT_EQ(a.length, ack.size());
    const auto b = answer_of(std::string_view(both).substr(a.length));
    EXPECT_EQ(b.verdict, V::good);
    EXPECT_EQ(b.j.content, "7");
    EXPECT_EQ(b.length, answer.size());
}

// Answers are evaluated up to 255 characters; a frame holds at most 1024,
// and one more kept character before "}" ends it as over-long.
TEST(LightFrameCut, OverLongFrames) {
    // Grown by real frames, because the checksum's digits count as well. The subtracted 1 is the
    // leading NUL, which is not kept: 242 times x gives 4 + 242 + 1 + 5 + 3 = 255 characters.
    std::string content;
    while (sensor_answer('a', 'b', "BC", content + "x").size() - 1 <= light_max_answer_chars) content += "x";
    const std::string longest = sensor_answer('a', 'b', "BC", content);
    ASSERT_EQ(answer_of(longest).text.size(), 255u);

    const std::string junk_1024 = "ab" + std::string(1022, 'x');
    // 2048 raw bytes, yet 1024 kept characters.
    const std::string noisy_1024 = [&] {
        std::string s;
        for (char c : junk_1024) s += std::string("\x01") + c;  // noise does not count towards the cap
        return s;
    }();
    // The length of 1025 takes in the character that overflowed, while the kept text stays at
    // 1024. With yz} the y ends the frame and z} is left for the next one.
    const struct {
        const char* name;
        std::string bytes;
        V answer_verdict;
        int32_t answer_code;
        size_t kept;
        size_t length;
    } rows[] = {
        {"255 characters are evaluated", longest, V::good, 1, 255, longest.size()},
        {"256 characters are not", sensor_answer('a', 'b', "BC", content + "x"), V::bad, 100, 256, longest.size() + 1},
        {"1024 characters without '}' wait for more", junk_1024, V::incomplete, 0, 0, 0},
        {"... with noise between them", noisy_1024, V::incomplete, 0, 0, 0},
        {"a '}' behind them is dropped and ends the frame", junk_1024 + "}", V::bad, 100, 1024, 1025},
        {"so does any other character", junk_1024 + "yz}", V::bad, 100, 1024, 1025},
        {"a control byte does not", junk_1024 + "\r", V::incomplete, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto a = answer_of(r.bytes);
        EXPECT_EQ(a.verdict, r.answer_verdict);
        EXPECT_EQ(a.j.code, r.answer_code);
        EXPECT_EQ(a.text.size(), r.kept);
        EXPECT_EQ(a.length, r.length);
        // an over-long acknowledgement has the wrong length
        const auto k = ack_of(r.bytes);
        EXPECT_EQ(k.verdict, r.answer_verdict == V::incomplete ? V::incomplete : V::bad);
        // Even the longest good answer is code 13 here, since an acknowledgement has 7 characters.
        EXPECT_EQ(k.j.code, r.answer_verdict == V::incomplete ? 0 : 13);
    }
}

// What came of a frame that never ended is shown by its kept characters.
TEST(LightFrameCut, KeptTextOfBytesSoFar) {
    EXPECT_EQ(light_kept_text(hex("00 61 62 0d 0a 21")), "ab!");
    EXPECT_EQ(light_kept_text(std::string(3000, 'x')).size(), light_receive_buffer_chars);
}

}  // namespace
}  // namespace st
