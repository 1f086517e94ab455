// Judging a Modbus TCP answer against its request from the bytes received so
// far: incomplete, good (with the words it carries) or bad (with the rule
// it broke). No sockets here; the link tests show the same on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/link.h"
#include "cut_reason.h"

#include "ispin_wire.h"
#include "sensors/ispin/ispin_data.h"
#include "sensors/ispin/ispin_frame.h"

namespace st {
namespace {

using State = IspinAnswer::State;
using ispin_wire::from_hex;
using ispin_wire::hex;

// Gives the states readable names, so a failed comparison prints a word such as "bad" instead of a
// raw enum value. The "?" is reached only by a value outside the three cases.
const char* state_name(State s) {
    switch (s) {
        case State::Incomplete: return "incomplete";
        case State::Good: return "good";
        case State::Bad: return "bad";
    }
    return "?";
}

// Transaction 1, unit 1: two holding registers from 41100.
const char* const kRead2 = "00 01 00 00 00 06 01 03 A0 8B 00 02";
// The length field 07 counts what follows it: unit, function code, byte count and four data bytes.
// With the six bytes up to and including that field, the frame is 13 bytes long, and its data are
// the words 0x00FA and 0x0102.
const char* const kGood2 = "00 01 00 00 00 07 01 03 04 00 FA 01 02";

// Table of request and answer pairs, each checked in a single call. Most bad rows differ from a
// good answer in one respect, so the expected fault names the rule that row breaks. When adding a
// row, keep the length field in step with the bytes, or a length fault may hide the rule meant.
TEST(IspinCheckAnswer, RulesOfTheDevice) {
    struct Row {
        const char* name;
        const char* request;
        const char* answer;
        State state;
        // An empty text stands for FaultCode::None. Any other text must match fault_code_name
        // exactly.
        const char* fault;
        // Stays empty for bad and incomplete answers, and also for a good write echo, which
        // carries no words to hand on.
        std::vector<uint16_t> words;
    };
    // The two rows with lengths 00 FF and FF FF hold just seven bytes and still expect a verdict:
    // an impossible length has to be refused from the header, not waited for. In the coil row the
    // data byte 05 is 00000101, read from the lowest bit up, and all eight bits come back although
    // three coils were asked for. Ten discrete inputs need two bytes, so a byte count of 1 is
    // wrong. An exception answer repeats the function code with the top bit set, as 03 becomes 83
    // and 06 becomes 86.
    const Row rows[] = {
        {"registers, high byte first", kRead2, kGood2, State::Good, "", {0x00FA, 0x0102}},
        {"bytes after the frame are not part of it",
         kRead2,
         "00 01 00 00 00 07 01 03 04 00 FA 01 02 00 02 00",
         State::Good,
         "",
         {0x00FA, 0x0102}},
        {"nothing yet", kRead2, "", State::Incomplete, "", {}},
        {"header, data still to come", kRead2, "00 01 00 00 00 07 01 03 04 00", State::Incomplete, "", {}},
        {"answer to an earlier request",
         kRead2,
         "00 00 00 00 00 07 01 03 04 00 FA 01 02",
         State::Bad,
         "wrong transaction",
         {}},
        {"protocol identifier not 0",
         kRead2,
         "00 01 00 01 00 07 01 03 04 00 FA 01 02",
         State::Bad,
         "wrong protocol",
         {}},
        {"length without a function code", kRead2, "00 01 00 00 00 01 01", State::Bad, "wrong length", {}},
        {"length beyond the longest frame", kRead2, "00 01 00 00 00 FF 01", State::Bad, "wrong length", {}},
        {"length of 65535", kRead2, "00 01 00 00 FF FF 01", State::Bad, "wrong length", {}},
        {"other unit", kRead2, "00 01 00 00 00 07 02 03 04 00 FA 01 02", State::Bad, "foreign unit", {}},
        {"exception answer", kRead2, "00 01 00 00 00 03 01 83 02", State::Bad, "Modbus exception", {}},
        {"other function code", kRead2, "00 01 00 00 00 07 01 04 04 00 FA 01 02", State::Bad, "wrong function", {}},
        {"fewer registers than asked for",
         kRead2,
         "00 01 00 00 00 05 01 03 02 00 FA",
         State::Bad,
         "wrong byte count",
         {}},
        {"more registers than asked for",
         kRead2,
         "00 01 00 00 00 09 01 03 06 00 FA 01 02 03 04",
         State::Bad,
         "wrong byte count",
         {}},
        {"no byte count", kRead2, "00 01 00 00 00 02 01 03", State::Bad, "wrong byte count", {}},
        {"length disagrees with the byte count",
         kRead2,
         "00 01 00 00 00 08 01 03 04 00 FA 01 02 55",
         State::Bad,
         "wrong length",
         {}},
        {"no request", "", kGood2, State::Bad, "no such read", {}},
        // the other function codes of the link
        {"input registers",
         "00 07 00 00 00 06 05 04 00 00 00 01",
         "00 07 00 00 00 05 05 04 02 12 34",
         State::Good,
         "",
         {0x1234}},
        {"coils: one word per bit of the bytes",
         "00 07 00 00 00 06 05 01 00 10 00 03",
         "00 07 00 00 00 04 05 01 01 05",
         State::Good,
         "",
         {1, 0, 1, 0, 0, 0, 0, 0}},
        {"discrete inputs: 10 bits take 2 bytes",
         "00 07 00 00 00 06 05 02 00 10 00 0A",
         "00 07 00 00 00 04 05 02 01 FF",
         State::Bad,
         "wrong byte count",
         {}},
        {"single coil echoed",
         "00 07 00 00 00 06 05 05 00 01 FF 00",
         "00 07 00 00 00 06 05 05 00 01 FF 00",
         State::Good,
         "",
         {}},
        {"single coil, other value echoed",
         "00 07 00 00 00 06 05 05 00 01 FF 00",
         "00 07 00 00 00 06 05 05 00 01 00 00",
         State::Bad,
         "wrong echo",
         {}},
        {"single register, short echo",
         "00 07 00 00 00 06 05 06 01 2B 12 34",
         "00 07 00 00 00 04 05 06 01 2B",
         State::Bad,
         "wrong length",
         {}},
        {"single register refused",
         "00 07 00 00 00 06 05 06 01 2B 12 34",
         "00 07 00 00 00 03 05 86 02",
         State::Bad,
         "Modbus exception",
         {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const IspinAnswer got = ispin_check_answer(from_hex(r.request), from_hex(r.answer));
        EXPECT_EQ(state_name(got.state), std::string(state_name(r.state)));
        // fault_code_name is called only when there is a fault; None is turned into the empty text
        // the good and incomplete rows expect.
        EXPECT_EQ(got.fault == FaultCode::None ? std::string() : fault_code_name(got.fault), r.fault);
        EXPECT_EQ(got.words, r.words);
    }
}

// Good answers of each kind; every cut of them waits for the rest.
struct GoodAnswer {
    const char* name;
    // Raw bytes, already converted from hex, so the tests can cut or change them by index.
    std::string request;
    std::string answer;
};

// Covers a short register read, the full work data block, a bit read and a write echo. The tests
// below rely on each pair being judged good as it stands.
std::vector<GoodAnswer> good_answers() {
    const std::string work_request = ispin_build_request(1, 1, 3, kIspinWorkFirstRegister, {}, kIspinWorkRegisterCount);
    std::vector<uint16_t> work(kIspinWorkRegisterCount);
    // Register i gets the value i in both of its bytes, for example 0x0202 for register 2. The
    // values differ from one register to the next, and the cast loses nothing up to index 255.
    for (size_t i = 0; i < work.size(); ++i) work[i] = static_cast<uint16_t>(0x0101 * i);
    return {
        {"two registers", from_hex(kRead2), from_hex(kGood2)},
        {"work data block", work_request, ispin_wire::answer_registers(work_request, work)},
        {"coils", from_hex("00 07 00 00 00 06 05 01 00 10 00 03"), from_hex("00 07 00 00 00 04 05 01 01 05")},
        {"single coil", from_hex("00 07 00 00 00 06 05 05 00 01 FF 00"),
         from_hex("00 07 00 00 00 06 05 05 00 01 FF 00")},
    };
}

TEST(IspinCheckAnswer, EveryCutOfAGoodAnswerWaitsForTheRest) {
    for (const auto& g : good_answers()) {
        SCOPED_TRACE(g.name);
        // The loop stops one byte short of the whole answer. Below seven bytes the frame size must
        // be reported as 0; from seven on, the length field and the unit are in, and the full size
        // must be known although the verdict is still incomplete.
        for (size_t n = 0; n < g.answer.size(); ++n) {
            const IspinAnswer got = ispin_check_answer(g.request, g.answer.substr(0, n));
            EXPECT_EQ(got.state, State::Incomplete) << n << " bytes: " << hex(g.answer.substr(0, n));
            // once the header is in, the frame's size is known
            EXPECT_EQ(got.frame_bytes, n >= 7 ? g.answer.size() : 0u) << n << " bytes";
        }
        // The counterpart to the cuts: the last missing byte alone turns the verdict from
        // incomplete to good.
        const IspinAnswer whole = ispin_check_answer(g.request, g.answer);
        EXPECT_EQ(whole.state, State::Good);
        EXPECT_EQ(whole.frame_bytes, g.answer.size());
    }
}

TEST(IspinCheckAnswer, OneChangedByteBeforeTheDataIsNeverGood) {
    // Header, function code and byte count: any change makes the answer bad,
    // at once or (a longer announced length) once that many bytes are in.
    // A changed data byte is still a good answer, with other words.
    for (const auto& g : good_answers()) {
        const IspinAnswer original = ispin_check_answer(g.request, g.answer);
        // Byte 7 of the request is the function code. For the reads 1 to 4 the data follow seven
        // header bytes, the function code and the byte count, so they start at index 9. A write
        // echo has 12 bytes, so index 12 lies past its end and each of its bytes must make the
        // answer bad.
        const size_t data_from = g.request[7] <= 4 ? 9 : 12;  // single writes: the whole frame is echoed
        for (size_t i = 0; i < g.answer.size(); ++i) {
            // Flips the lowest bit, the highest bit and all bits. On the function code, 0x80 turns
            // a normal answer into the form of an exception, 03 into 83.
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                SCOPED_TRACE(std::string(g.name) + ", byte " + std::to_string(i) + " ^ " + std::to_string(flip));
                std::string changed = g.answer;
                changed[i] = static_cast<char>(changed[i] ^ flip);
                IspinAnswer got = ispin_check_answer(g.request, changed);
                // The frame is still well formed here, so only the words may differ. In the coil
                // answer, 05 ^ 01 gives 04 and the first word changes from 1 to 0.
                if (i >= data_from) {
                    EXPECT_EQ(got.state, State::Good);
                    EXPECT_NE(got.words, original.words);
                    continue;
                }
                // Reached when the changed length announces more than is there, as when the coil
                // answer's 04 becomes 05 and asks for 11 bytes instead of 10. The two assertions
                // make sure that the resize below adds bytes instead of cutting some off, and that
                // the size stays within the longest frame.
                if (got.state == State::Incomplete) {
                    ASSERT_GT(got.frame_bytes, changed.size());
                    ASSERT_LE(got.frame_bytes, kIspinMaxAnswerBytes);
                    // Zero bytes fill the frame up to the announced size, so the second check can
                    // no longer wait and has to find the fault.
                    changed.resize(got.frame_bytes, '\0');
                    got = ispin_check_answer(g.request, changed);
                }
                EXPECT_EQ(got.state, State::Bad) << hex(changed);
                EXPECT_NE(got.fault, FaultCode::None);
            }
        }
    }
}

// The same kinds of answer seen through cut_ispin_answer, which reports where the frame ends
// instead of which words it carries.
TEST(IspinCutAnswer, FrameEndsWhereItsHeaderSays) {
    struct Row {
        const char* name;
        const char* answer;
        FrameCut::State state;
        // The size of the whole frame, header included, when it is complete; 0 while it is
        // incomplete or when it is invalid.
        size_t length;
        std::string reason;
    };
    using S = FrameCut::State;
    // Trailing bytes leave the length at 13. The rows for a wrong transaction, unit or length stop
    // after seven bytes, so the header alone must be enough to refuse them. The reason for an
    // exception carries the code from the answer's last byte, 02, where the fault in the table
    // further up has only the general name.
    const Row rows[] = {
        {"registers", kGood2, S::Complete, 13, ""},
        {"bytes after the frame are not part of it", "00 01 00 00 00 07 01 03 04 00 FA 01 02 00 01 00 00", S::Complete,
         13, ""},
        {"nothing yet", "", S::Incomplete, 0, ""},
        {"header, data still to come", "00 01 00 00 00 07 01 03 04 00", S::Incomplete, 0, ""},
        {"answer to an earlier request", "00 00 00 00 00 07 01", S::Invalid, 0, "wrong transaction"},
        {"other unit", "00 01 00 00 00 07 02", S::Invalid, 0, "foreign unit"},
        {"length beyond the longest frame", "00 01 00 00 00 FF 01", S::Invalid, 0, "wrong length"},
        {"exception answer", "00 01 00 00 00 03 01 83 02", S::Invalid, 0, "exception 2"},
        {"fewer registers than asked for", "00 01 00 00 00 05 01 03 02 00 FA", S::Invalid, 0, "wrong byte count"},
    };
    const std::string request = from_hex(kRead2);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const FrameCut cut = cut_ispin_answer(request, from_hex(r.answer));
        EXPECT_EQ(cut.state, r.state);
        EXPECT_EQ(cut.length, r.length);
        EXPECT_EQ(cut_reason(cut), r.reason);
    }
    // every cut of each good answer waits for the rest
    for (const auto& g : good_answers()) {
        SCOPED_TRACE(g.name);
        for (size_t n = 0; n < g.answer.size(); ++n) {
            EXPECT_EQ(cut_ispin_answer(g.request, g.answer.substr(0, n)).state, S::Incomplete) << n << " bytes";
        }
        // With nothing behind the frame, the cut must fall exactly at the end of the bytes.
        EXPECT_EQ(cut_ispin_answer(g.request, g.answer).length, g.answer.size());
    }
}

}  // namespace
}  // namespace st
