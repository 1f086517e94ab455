// The one Modbus framing of every Modbus kind, from rows of bytes: request
// bytes, and what the bytes received so far make of the answer (incomplete,
// complete with its words, or invalid with the rule it broke), for RTU and
// for TCP. No sockets here; the kinds' link tests show the same on the wire.
#include "common/modbus_frame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/text.h"
#include "cut_reason.h"

namespace st {
namespace {

using S = FrameCut::State;

std::string from_hex(const std::string& text) { return bytes_from_hex(text).value(); }

// Upper case makes the text comparable with the literals in the tables. The cast to unsigned char
// is needed because toupper is undefined for negative values, which bytes from 0x80 up would be
// where char is signed.
std::string hex(const std::string& bytes) {
    std::string out = hex_text(bytes, ' ');
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The CRC worked out here on its own, appended low byte first.
std::string with_crc(std::string frame) {
    // The start value is 0xFFFF, so a frame of no bytes would get the CRC FF FF. Working bit by
    // bit without the code under test keeps an error there from confirming itself.
    uint16_t crc = 0xFFFF;
    // Taking each byte as unsigned char matters: a negative char would be sign-extended and
    // disturb the high half of the CRC.
    for (const unsigned char b : frame) {
        crc ^= b;
        // The bit shifted out decides whether the polynomial is applied, eight times for each
        // byte.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    // Low byte first, unlike the words inside the frame: for 01 04 00 00 00 08 the CRC is 0xCCF1
    // and goes out as F1 CC.
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}
// Gives a row a correct CRC, so that an invalid result comes from the rule the row is about and
// not from the checksum.
std::string rtu(const std::string& text) { return with_crc(from_hex(text)); }

// Tests compare these names rather than the enum values, so a failure prints words. A state not
// listed becomes "?", which matches no expected name.
const char* state_name(S s) {
    switch (s) {
        case S::Incomplete: return "incomplete";
        case S::Complete: return "complete";
        case S::Invalid: return "invalid";
    }
    return "?";
}

// For reads the value is the number of registers or bits asked for; for functions 5 and 6 it is
// the word written. The transaction appears only in TCP frames, so RTU rows leave it at 0.
ModbusRequest request(uint8_t unit, uint8_t function, uint16_t address, uint16_t value, uint16_t transaction = 0) {
    ModbusRequest r;
    r.unit = unit;
    r.function = function;
    r.address = address;
    r.value = value;
    r.transaction = transaction;
    return r;
}
// The hygro-thermo transmitter's read: taken as it answers.
ModbusRequest lenient(uint16_t count) {
    // The two flags relax only what is accepted as an answer. The request bytes are the same as
    // for a strict read, as the table of request bytes shows.
    ModbusRequest r = request(1, 4, 0, count);
    r.any_unit = true;
    r.any_byte_count = true;
    return r;
}

constexpr auto kRtu = ModbusFraming::Rtu;
constexpr auto kTcp = ModbusFraming::Tcp;

// RTU: the serial number read of the climate sensor (unit 1, 2 holding registers).
const ModbusRequest kSerialRead = request(1, 3, 40007, 2);
const std::vector<uint16_t> kSerial = {0x0001, 0xE240};
// TCP: transaction 1, unit 1, two holding registers from address 0xA08B.
const ModbusRequest kRead2 = request(1, 3, 0xA08B, 2, 1);
// Transaction 1, protocol 0, then length 7: unit, function, byte count and four data bytes. That
// makes 13 bytes in all. Many invalid TCP rows below are this frame with one field altered.
const char* const kGood2 = "00 01 00 00 00 07 01 03 04 00 FA 01 02";
// TCP: transaction 7, unit 5.
ModbusRequest tcp7(uint8_t function, uint16_t address, uint16_t value) {
    // A transaction other than the default 0 makes sure the number really comes from the request.
    return request(5, function, address, value, 7);
}

TEST(ModbusRequestBytes, RtuAndTcpRows) {
    struct Row {
        ModbusFraming framing;
        ModbusRequest request;
        const char* bytes;
    };
    // A TCP request announces length 6: unit, function, two address bytes and two for the count or
    // value. The limits show in the count field: a read of 300 registers goes out as 00 7D, which
    // is 125, and a read of 300 coils as 00 FA, which is 250. Writing 7 to a coil becomes FF 00,
    // while a register takes its word unchanged. RTU rows put the unit first and end with the CRC,
    // low byte first.
    const Row rows[] = {
        {kRtu, request(1, 4, 0, 8), "01 04 00 00 00 08 F1 CC"},
        {kRtu, request(0x11, 4, 8, 1), "11 04 00 08 00 01 B2 98"},
        {kRtu, request(0xF7, 4, 0x1234, 0x7D), "F7 04 12 34 00 7D 60 0B"},
        {kRtu, lenient(8), "01 04 00 00 00 08 F1 CC"},
        {kTcp, request(1, 3, 0xA08B, 60, 1), "00 01 00 00 00 06 01 03 A0 8B 00 3C"},
        // reads ask for at most one answer's worth
        {kTcp, modbus_read(5, 3, 0xA08B, 300), "00 00 00 00 00 06 05 03 A0 8B 00 7D"},
        {kTcp, modbus_read(5, 4, 0, 10), "00 00 00 00 00 06 05 04 00 00 00 0A"},
        {kTcp, modbus_read(5, 1, 0xFFFF, 300), "00 00 00 00 00 06 05 01 FF FF 00 FA"},
        {kTcp, modbus_read(5, 2, 16, 16), "00 00 00 00 00 06 05 02 00 10 00 10"},
        // any word but 0 switches a coil on
        {kTcp, modbus_write_single(5, 5, 1, 7), "00 00 00 00 00 06 05 05 00 01 FF 00"},
        {kTcp, modbus_write_single(5, 5, 1, 0), "00 00 00 00 00 06 05 05 00 01 00 00"},
        {kTcp, modbus_write_single(5, 6, 299, 0x1234), "00 00 00 00 00 06 05 06 01 2B 12 34"},
        {kTcp, tcp7(6, 299, 0x1234), "00 07 00 00 00 06 05 06 01 2B 12 34"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(hex(modbus_request_bytes(r.framing, r.request)), r.bytes)
            << "function " << int(r.request.function) << ", value " << r.request.value;
    }
}

TEST(ModbusAnswerCut, RowsOfBytes) {
    // The defaults carry meaning: a row that gives no reason expects none, and a complete row that
    // lists no words expects an answer without any, as with the echo of a write.
    struct Row {
        const char* name;
        ModbusFraming framing;
        ModbusRequest request;
        std::string answer;
        S state;
        std::string reason = {};           // invalid: why
        std::vector<uint16_t> words = {};  // complete: what it carries
    };
    // byte count 16 but only 12 data bytes, CRC right
    const std::string count_too_big = rtu("01 04 10 00 01 00 02 00 03 00 04 00 05 00 06");
    // one byte more than the byte count, CRC over all of it
    const std::string one_byte_more = rtu("01 04 04 00 01 00 00 02");
    // The three head bytes are followed by 255 bytes of 0x55 and the CRC, 260 bytes in all. An odd
    // count leaves half a register at the end, so 127 words are expected and the last byte is
    // dropped.
    std::string count_255 = from_hex("01 04 FF");
    count_255.resize(255 + 3, '\x55');
    count_255 = with_crc(count_255);
    // A rule that is already broken is reported without waiting for the rest: a foreign unit shows
    // at the first RTU byte. The strict read checks the byte count, while the lenient one lets it
    // set the length. With count 16, 3 + 16 + 2 = 21 bytes are due, so 17 bytes are incomplete
    // even though their CRC fits. With one byte too many, the CRC is looked for one place early
    // and fails. An exception without its code is incomplete in RTU, but invalid in TCP, where the
    // announced length says nothing more will come.
    const std::vector<Row> rows = {
        // RTU, the climate sensor's serial number read
        {"serial number answer", kRtu, kSerialRead, from_hex("01 03 04 00 01 E2 40 E2 A3"), S::Complete, "", kSerial},
        {"nothing yet", kRtu, kSerialRead, "", S::Incomplete},
        {"bytes after the CRC are not part of the answer", kRtu, kSerialRead,
         from_hex("01 03 04 00 01 E2 40 E2 A3 55 55 55"), S::Complete, "", kSerial},
        {"two answers in a row", kRtu, kSerialRead, from_hex("01 03 04 00 01 E2 40 E2 A3 01 03 04 00 01 E2 40 E2 A3"),
         S::Complete, "", kSerial},
        {"CRC bytes swapped", kRtu, kSerialRead, from_hex("01 03 04 00 01 E2 40 A3 E2"), S::Invalid, "bad CRC"},
        {"another unit, with a correct CRC", kRtu, kSerialRead, from_hex("02 03 04 00 01 E2 40 D1 A3"), S::Invalid,
         "foreign unit"},
        {"another unit shows at the first byte", kRtu, kSerialRead, from_hex("02"), S::Invalid, "foreign unit"},
        {"another function, with a correct CRC", kRtu, kSerialRead, from_hex("01 04 04 00 01 E2 40 E3 14"), S::Invalid,
         "wrong function"},
        {"exception answer", kRtu, kSerialRead, from_hex("01 83 02 C0 F1"), S::Invalid, "exception 2"},
        {"exception answer shows at its code", kRtu, kSerialRead, from_hex("01 83 02"), S::Invalid, "exception 2"},
        {"exception answer waits for its code", kRtu, kSerialRead, from_hex("01 83"), S::Incomplete},
        {"a setup console's banner", kRtu, kSerialRead, "Serial server setup console\r\nlogin: ", S::Invalid,
         "not this kind"},
        {"a short text is still only a wrong unit", kRtu, kSerialRead, "OK", S::Invalid, "foreign unit"},
        {"byte count 255, with a correct CRC", kRtu, kSerialRead, from_hex("01 03 FF 00 01 E2 40 07 77"), S::Invalid,
         "wrong byte count"},
        {"byte count 255 shows at the byte count", kRtu, kSerialRead, from_hex("01 03 FF"), S::Invalid,
         "wrong byte count"},
        {"byte count of one register", kRtu, kSerialRead, from_hex("01 03 02 00 01 79 84"), S::Invalid,
         "wrong byte count"},
        {"byte count 0", kRtu, kSerialRead, from_hex("01 03 00 20 F0"), S::Invalid, "wrong byte count"},
        {"a good answer of unit 1 when unit 2 was asked", kRtu, request(2, 3, 40007, 2),
         from_hex("01 03 04 00 01 E2 40 E2 A3"), S::Invalid, "foreign unit"},
        {"a read of 0 registers has no answer", kRtu, request(1, 3, 0, 0), from_hex("01 03 00 20 F0"), S::Invalid,
         "no such read"},
        {"a read of 126 registers has no answer", kRtu, request(1, 3, 0, 126), "", S::Invalid, "no such read"},
        {"a read of 251 coils has no answer", kRtu, request(1, 1, 0, 251), "", S::Invalid, "no such read"},
        {"a function the framing does not know has no answer", kRtu, request(1, 7, 0, 0), "", S::Invalid,
         "no such read"},
        // RTU, other functions
        {"coils: one word per bit of the bytes",
         kRtu,
         request(1, 1, 16, 3),
         rtu("01 01 01 05"),
         S::Complete,
         "",
         {1, 0, 1, 0, 0, 0, 0, 0}},
        {"single register echoed", kRtu, request(1, 6, 299, 0x1234), rtu("01 06 01 2B 12 34"), S::Complete},
        {"single register, other value echoed", kRtu, request(1, 6, 299, 0x1234), rtu("01 06 01 2B 12 35"), S::Invalid,
         "wrong echo"},
        // RTU, the hygro-thermo transmitter: taken as it answers
        {"transmitter: eight registers",
         kRtu,
         lenient(8),
         rtu("01 04 10 66 66 41 AA 00 00 00 00 42 48 00 00 E2 40 00 01"),
         S::Complete,
         "",
         {0x6666, 0x41AA, 0, 0, 0x4248, 0, 0xE240, 1}},
        {"transmitter: seven registers are an answer",
         kRtu,
         lenient(8),
         rtu("01 04 0E 00 01 00 02 00 03 00 04 00 05 00 06 00 07"),
         S::Complete,
         "",
         {1, 2, 3, 4, 5, 6, 7}},
        {"transmitter: other address is not compared", kRtu, lenient(8), rtu("22 04 02 00 09"), S::Complete, "", {9}},
        {"transmitter: no registers", kRtu, lenient(8), rtu("01 04 00"), S::Complete},
        {"transmitter: odd byte count", kRtu, lenient(8), rtu("01 04 03 12 34 56"), S::Complete, "", {0x1234}},
        {"transmitter: byte count 255", kRtu, lenient(8), count_255, S::Complete, "",
         std::vector<uint16_t>(127, 0x5555)},
        {"transmitter: CRC swapped", kRtu, lenient(8), from_hex("01 04 02 00 01 79 84"), S::Invalid, "bad CRC"},
        {"transmitter: exception answer", kRtu, lenient(8), rtu("01 84 02"), S::Invalid, "exception 2"},
        {"transmitter: function 0x80", kRtu, lenient(8), from_hex("01 80 02 AA BB CC DD"), S::Invalid,
         "wrong function"},
        {"transmitter: function 3", kRtu, lenient(8), rtu("01 03 02 00 01"), S::Invalid, "wrong function"},
        {"transmitter: byte count larger than the answer", kRtu, lenient(8), count_too_big, S::Incomplete},
        {"transmitter: CRC where data belongs", kRtu, lenient(8), rtu("01 04 04 12 34"), S::Incomplete},
        {"transmitter: one byte more than counted", kRtu, lenient(8), one_byte_more, S::Invalid, "bad CRC"},
        {"transmitter: four bytes", kRtu, lenient(8), from_hex("01 04 00 00"), S::Incomplete},
        // TCP, the ISpin sensor's reads
        {"registers, high byte first", kTcp, kRead2, from_hex(kGood2), S::Complete, "", {0x00FA, 0x0102}},
        {"bytes after the frame are not part of it",
         kTcp,
         kRead2,
         from_hex("00 01 00 00 00 07 01 03 04 00 FA 01 02 00 02 00"),
         S::Complete,
         "",
         {0x00FA, 0x0102}},
        {"nothing yet", kTcp, kRead2, "", S::Incomplete},
        {"header, data still to come", kTcp, kRead2, from_hex("00 01 00 00 00 07 01 03 04 00"), S::Incomplete},
        {"answer to an earlier request", kTcp, kRead2, from_hex("00 00 00 00 00 07 01 03 04 00 FA 01 02"), S::Invalid,
         "wrong transaction"},
        {"answer to an earlier request shows at the header", kTcp, kRead2, from_hex("00 00 00 00 00 07 01"), S::Invalid,
         "wrong transaction"},
        {"protocol identifier not 0", kTcp, kRead2, from_hex("00 01 00 01 00 07 01 03 04 00 FA 01 02"), S::Invalid,
         "wrong protocol"},
        {"a web server's answer", kTcp, kRead2, "HTTP/1.1 400 Bad Request\r\n", S::Invalid, "not this kind"},
        {"length without a function code", kTcp, kRead2, from_hex("00 01 00 00 00 01 01"), S::Invalid, "wrong length"},
        {"length beyond the longest frame", kTcp, kRead2, from_hex("00 01 00 00 00 FF 01"), S::Invalid, "wrong length"},
        {"length of 65535", kTcp, kRead2, from_hex("00 01 00 00 FF FF 01"), S::Invalid, "wrong length"},
        {"other unit", kTcp, kRead2, from_hex("00 01 00 00 00 07 02 03 04 00 FA 01 02"), S::Invalid, "foreign unit"},
        {"other unit shows at the header", kTcp, kRead2, from_hex("00 01 00 00 00 07 02"), S::Invalid, "foreign unit"},
        {"exception answer", kTcp, kRead2, from_hex("00 01 00 00 00 03 01 83 02"), S::Invalid, "exception 2"},
        {"exception answer without its code", kTcp, kRead2, from_hex("00 01 00 00 00 02 01 83"), S::Invalid,
         "exception 0"},
        {"other function code", kTcp, kRead2, from_hex("00 01 00 00 00 07 01 04 04 00 FA 01 02"), S::Invalid,
         "wrong function"},
        {"fewer registers than asked for", kTcp, kRead2, from_hex("00 01 00 00 00 05 01 03 02 00 FA"), S::Invalid,
         "wrong byte count"},
        {"more registers than asked for", kTcp, kRead2, from_hex("00 01 00 00 00 09 01 03 06 00 FA 01 02 03 04"),
         S::Invalid, "wrong byte count"},
        {"no byte count", kTcp, kRead2, from_hex("00 01 00 00 00 02 01 03"), S::Invalid, "wrong byte count"},
        {"length disagrees with the byte count", kTcp, kRead2, from_hex("00 01 00 00 00 08 01 03 04 00 FA 01 02 55"),
         S::Invalid, "wrong length"},
        {"a read of no register", kTcp, request(1, 3, 0xA08B, 0, 1), from_hex(kGood2), S::Invalid, "no such read"},
        // TCP, the other function codes
        {"input registers",
         kTcp,
         tcp7(4, 0, 1),
         from_hex("00 07 00 00 00 05 05 04 02 12 34"),
         S::Complete,
         "",
         {0x1234}},
        {"coils: one word per bit of the bytes",
         kTcp,
         tcp7(1, 16, 3),
         from_hex("00 07 00 00 00 04 05 01 01 05"),
         S::Complete,
         "",
         {1, 0, 1, 0, 0, 0, 0, 0}},
        {"discrete inputs: 10 bits take 2 bytes", kTcp, tcp7(2, 16, 10), from_hex("00 07 00 00 00 04 05 02 01 FF"),
         S::Invalid, "wrong byte count"},
        {"single coil echoed", kTcp, tcp7(5, 1, 0xFF00), from_hex("00 07 00 00 00 06 05 05 00 01 FF 00"), S::Complete},
        {"single coil, other value echoed", kTcp, tcp7(5, 1, 0xFF00), from_hex("00 07 00 00 00 06 05 05 00 01 00 00"),
         S::Invalid, "wrong echo"},
        {"single register, short echo", kTcp, tcp7(6, 299, 0x1234), from_hex("00 07 00 00 00 04 05 06 01 2B"),
         S::Invalid, "wrong length"},
        {"single register refused", kTcp, tcp7(6, 299, 0x1234), from_hex("00 07 00 00 00 03 05 86 02"), S::Invalid,
         "exception 2"},
    };
    for (const auto& r : rows) {
        // The framing is part of the trace because some row names, such as "nothing yet", occur
        // for both RTU and TCP.
        SCOPED_TRACE(std::string(r.framing == kRtu ? "RTU: " : "TCP: ") + r.name + ": " + hex(r.answer));
        const FrameCut cut = cut_modbus_answer(r.framing, r.request, r.answer);
        EXPECT_STREQ(state_name(cut.state), state_name(r.state));
        // The reason is compared in every state, so an incomplete or complete cut must come with
        // an empty one.
        EXPECT_EQ(cut_reason(cut), r.reason);
        // The test goes by the state found, not the one expected, so words are never read from a
        // frame that is not all there.
        if (cut.state != S::Complete) continue;
        // The length may be smaller than the input, since some rows carry bytes behind the frame.
        EXPECT_LE(cut.length, r.answer.size());
        // The word reader gets exactly the frame that was cut, so bytes behind it cannot turn into
        // words.
        EXPECT_EQ(modbus_answer_words(r.framing, r.request, std::string_view(r.answer).substr(0, cut.length)), r.words);
    }
}

// Good answers of each framing and function; the words they carry.
struct GoodAnswer {
    const char* name;
    ModbusFraming framing;
    ModbusRequest request;
    // This must be exactly one frame with nothing behind it: the tests take its size as the
    // expected length and every shorter prefix as incomplete.
    std::string answer;
    std::vector<uint16_t> words;
};

std::string tcp_registers(const ModbusRequest& rq, const std::vector<uint16_t>& words) {
    // The first four request bytes are the transaction and the protocol identifier, which the
    // answer has to repeat.
    std::string out = modbus_request_bytes(kTcp, rq).substr(0, 4);
    // The length counts what follows it: unit, function and byte count make 3, plus two bytes a
    // word. Two words give 7, and the 60 words of the work data block give 123.
    const size_t length = 3 + 2 * words.size();
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(rq.unit);
    out += static_cast<char>(rq.function);
    // The byte count is a single byte, so this helper can carry at most 127 words. The longest
    // list used here has 88, which is 176 bytes.
    out += static_cast<char>(2 * words.size());
    for (const uint16_t w : words) {
        out += static_cast<char>(w >> 8);
        out += static_cast<char>(w & 0xFF);
    }
    return out;
}
// Leaving out the first six bytes removes transaction, protocol and length, so the frame starts at
// the unit. For the serial number that leaves 7 bytes, and the CRC makes it 9.
std::string rtu_registers(const ModbusRequest& rq, const std::vector<uint16_t>& words) {
    // the same PDU behind the unit, and the CRC after it
    return with_crc(tcp_registers(rq, words).substr(6));
}

std::vector<GoodAnswer> good_answers() {
    std::vector<uint16_t> block(88);
    // All words differ, and in each the high and low byte are unlike (0x1F00 up to 0x2161), so a
    // shifted register or swapped bytes would show in the comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0x1F00 + 7 * i);
    std::vector<uint16_t> work(60);
    for (size_t i = 0; i < work.size(); ++i) work[i] = static_cast<uint16_t>(0x0101 * i);
    const ModbusRequest data_read = request(1, 4, 35001, 88);
    const ModbusRequest work_read = request(1, 3, 41099, 60, 1);
    // Coil answers carry eight words per data byte, whatever number was asked for: three coils
    // come as 05, which unpacks from the lowest bit to 1, 0, 1 and five zeros. The echo of a write
    // carries no words, hence the empty lists.
    return {
        {"serial number", kRtu, kSerialRead, rtu_registers(kSerialRead, kSerial), kSerial},
        {"data block", kRtu, data_read, rtu_registers(data_read, block), block},
        {"RTU coils", kRtu, request(1, 1, 16, 3), rtu("01 01 01 05"), {1, 0, 1, 0, 0, 0, 0, 0}},
        {"RTU single register", kRtu, request(1, 6, 299, 0x1234), rtu("01 06 01 2B 12 34"), {}},
        {"two registers", kTcp, kRead2, from_hex(kGood2), {0x00FA, 0x0102}},
        {"work data block", kTcp, work_read, tcp_registers(work_read, work), work},
        {"coils", kTcp, tcp7(1, 16, 3), from_hex("00 07 00 00 00 04 05 01 01 05"), {1, 0, 1, 0, 0, 0, 0, 0}},
        {"single coil", kTcp, tcp7(5, 1, 0xFF00), from_hex("00 07 00 00 00 06 05 05 00 01 FF 00"), {}},
    };
}

TEST(ModbusAnswerCut, EveryCutOfAGoodAnswerWaitsAndBytesBehindItAreLeft) {
    for (const auto& g : good_answers()) {
        SCOPED_TRACE(g.name);
        // Each proper prefix, the empty one included, has to be incomplete. If one were called
        // invalid, a good answer that arrives in pieces would be thrown away.
        for (size_t n = 0; n < g.answer.size(); ++n) {
            EXPECT_EQ(cut_modbus_answer(g.framing, g.request, g.answer.substr(0, n)).state, S::Incomplete)
                << n << " bytes: " << hex(g.answer.substr(0, n));
        }
        // Behind the frame come nothing, the same answer again, or 300 bytes of 0xFF, which is
        // more than a whole frame of either framing. The cut must end at the same place each time.
        for (const std::string& behind : {std::string(), g.answer, std::string(300, '\xFF')}) {
            const FrameCut cut = cut_modbus_answer(g.framing, g.request, g.answer + behind);
            EXPECT_EQ(cut.state, S::Complete) << behind.size() << " bytes behind";
            EXPECT_EQ(cut.length, g.answer.size()) << behind.size() << " bytes behind";
        }
        EXPECT_EQ(modbus_answer_words(g.framing, g.request, g.answer), g.words);
    }
}

TEST(ModbusAnswerCut, OneChangedByteIsNeverTheAnswer) {
    // RTU: the CRC covers every byte, so any change makes the answer
    // invalid. TCP: a change of the header, the function code or the byte
    // count does (at once, or once a longer announced length is in); a
    // changed data byte is still an answer, with other words.
    for (const auto& g : good_answers()) {
        // Functions 5 and 6 are the writes among the good answers. Their answer is an echo, so its
        // address and value are checked as well and no byte of it is free to change.
        const bool write = g.request.function >= 5;
        // From this index on, a changed byte still gives an answer. For TCP reads that is 9: a
        // header of 7, the function and the byte count. In the other cases it is the frame's size,
        // which no index reaches, so every change must be refused.
        const size_t data_from = g.framing == kRtu || write ? g.answer.size() : 9;
        for (size_t i = 0; i < g.answer.size(); ++i) {
            // The lowest bit, the highest bit and all bits: none of the masks is 0, so the byte
            // really changes. On the function byte 0x80 is a special case, as it turns 03 into 83,
            // the mark of an exception answer.
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                SCOPED_TRACE(std::string(g.name) + ", byte " + std::to_string(i) + " ^ " + std::to_string(flip));
                std::string changed = g.answer;
                changed[i] = static_cast<char>(changed[i] ^ flip);
                FrameCut cut = cut_modbus_answer(g.framing, g.request, changed);
                if (i >= data_from) {
                    EXPECT_EQ(cut.state, S::Complete);
                    // With the data altered the frame still fits the request, and the change must
                    // come through in the words instead of being lost.
                    EXPECT_NE(modbus_answer_words(g.framing, g.request, changed), g.words);
                    continue;
                }
                // Only a TCP length that has grown can make the cutter wait: 07 ^ 0x80 announces
                // 135 bytes where 7 are present. In RTU a changed byte count contradicts the
                // request at once.
                if (cut.state == S::Incomplete) {
                    // the longest TCP frame: a header of 6 and a length of 254
                    ASSERT_EQ(g.framing, kTcp);
                    // Padding up to the longest frame supplies everything a changed length can
                    // announce. For 135 the frame is then whole, but its byte count is still 4, so
                    // the two disagree and the answer is invalid. The good TCP answers are all
                    // shorter than 260 bytes, so this never cuts one off.
                    changed.resize(260, '\0');
                    cut = cut_modbus_answer(g.framing, g.request, changed);
                }
                EXPECT_EQ(cut.state, S::Invalid) << hex(changed);
                // Being invalid is not enough; the cut must also carry a code that says why.
                EXPECT_NE(cut.code, FaultCode::None);
            }
        }
    }
}

TEST(ModbusBackend, HeaderAndChecksumLengths) {
    // In RTU only the unit stands before the function code, and the two CRC bytes end the frame.
    // In TCP the header has two bytes each for transaction, protocol and length and one for the
    // unit, 7 in all, and the frame has no checksum of its own.
    EXPECT_EQ(modbus_backend(kRtu).header_length, 1u);
    EXPECT_EQ(modbus_backend(kRtu).checksum_length, 2u);
    EXPECT_EQ(modbus_backend(kTcp).header_length, 7u);
    EXPECT_EQ(modbus_backend(kTcp).checksum_length, 0u);
}

}  // namespace
}  // namespace st
