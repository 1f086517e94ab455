// Every decoder of device answers, and every simulated device, on arbitrary
// bytes. The first byte picks the target; the rest is what the device (or,
// for the simulator, the tool) sent. Nothing may crash, read out of bounds
// or raise anything but the tool's own errors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/http_client.h"
#include "common/numbers.h"
#include "common/routine_context.h"
#include "common/tools.h"
#include "converter/converter_check.h"
#include "device.h"
#include "sensors/climate/climate_ascii_telegram.h"
#include "sensors/climate/climate_modbus_frame.h"
#include "sensors/hygro_thermo/ts_telegram.h"
#include "sensors/ispin/ispin_data.h"
#include "sensors/ispin/ispin_frame.h"
#include "sensors/light/ls_frame.h"
#include "sensors/light/ls_v5_messages.h"
#include "sensors/precipitation/pm_telegram.h"
#include "sensors/visibility/visibility_messages.h"

namespace {

class NullLog : public st::LogSink {
public:
    void clear() override {}
    void add(const std::string&) override {}
};

// The registers of a block read: the bytes as big-endian words, padded or
// cut to the block's size.
template <size_t N>
std::vector<uint16_t> registers(std::string_view bytes) {
    std::vector<uint16_t> words(N, 0);
    for (size_t i = 0; i < N && 2 * i + 1 < bytes.size(); ++i) {
        words[i] =
            static_cast<uint16_t>((static_cast<uint8_t>(bytes[2 * i]) << 8) | static_cast<uint8_t>(bytes[2 * i + 1]));
    }
    return words;
}

void light_decode(const st::ls_com_message& m, char which) {
    if (which == 'A') (void)st::ls_v5_read_BA(m);
    if (which == 'B') (void)st::ls_v5_read_BB(m);
    if (which == 'C') (void)st::ls_v5_read_BC(m);
}

// What the light sensor link judges, on the bytes as they come: the
// acknowledgement, then the answer from the bytes behind it. A good answer
// goes on to the decoder. The judges' own promises are checked too.
void light_link(std::string_view in, char which) {
    const auto ack = st::ls_judge_ack(in);
    if (ack.frame.consumed > in.size() || ack.frame.text.size() > st::ls_receive_buffer_chars) std::abort();
    if (ack.verdict == st::ls_verdict::good && ack.frame.text.size() != st::ls_ack_chars) std::abort();
    for (const auto& answer : {st::ls_judge_answer(in.substr(ack.frame.consumed)), st::ls_check_answer(in)}) {
        if (answer.verdict != st::ls_verdict::good) continue;
        if (answer.code != st::ls_code_ok || answer.ID.size() != 2 ||
            answer.read_checksum != answer.computed_checksum || answer.frame.text.size() > st::ls_max_answer_chars) {
            std::abort();
        }
        st::ls_com_message m;
        m.zeiladresse = answer.zeiladresse;
        m.absenderadresse = answer.absenderadresse;
        m.ID = answer.ID;
        m.inhalt = answer.inhalt;
        m.ok = m.antwort = true;
        light_decode(m, which);
    }
}

void light(std::string_view in, const char* id) {
    st::ls_com_message m;
    m.ID = id;
    m.inhalt = std::string(in);
    m.ok = m.antwort = true;
    light_decode(m, id[1]);
    light_link(in, id[1]);
}

// A frame cutter's promises on any bytes, checked on a copy of exactly
// their size (so a read past the end is caught): a complete frame lies
// within the bytes and is not empty, and bytes after it change nothing.
template <class Cut>
void cutter_keeps_promises(std::string_view in, const Cut& cut) {
    const std::vector<char> exact(in.begin(), in.end());
    const std::string_view bytes(exact.data(), exact.size());
    const st::FrameCut whole = cut(bytes);
    if (whole.state != st::FrameCut::State::Complete) return;
    if (whole.length == 0 || whole.length > bytes.size()) std::abort();
    const std::vector<char> frame(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole.length));
    std::vector<char> longer = frame;
    longer.insert(longer.end(), {'\r', '\x01', '\xFF'});
    for (const auto& v : {frame, longer}) {
        const st::FrameCut again = cut(std::string_view(v.data(), v.size()));
        if (again.state != whole.state || again.length != whole.length) std::abort();
    }
}

// The climate sensor's ASCII answer: where it ends, the record and both decoders.
void climate_ascii(std::string_view in) {
    cutter_keeps_promises(in, st::cut_climate_ascii_answer);
    const st::ClimateAsciiMessage answer = st::climate_ascii_answer_from_bytes(in);
    (void)st::climate_ascii_decode_serial(answer);
    (void)st::climate_ascii_decode_telegram4(answer);
}

// The bytes as the answer to both register block reads of the climate
// sensor (cut, then its registers), then as its data block.
void climate_modbus(std::string_view in) {
    struct Read {
        uint8_t function;
        uint16_t count;
    };
    for (const Read read : {Read{3, st::kClimateModbusSerialRegisters}, Read{4, st::kClimateModbusDataRegisters}}) {
        const uint16_t count = read.count;
        const auto cut = [read](std::string_view bytes) {
            return st::cut_climate_modbus_answer(bytes, 1, read.function, read.count);
        };
        cutter_keeps_promises(in, cut);
        const st::FrameCut answer = cut(in);
        if (answer.state == st::FrameCut::State::Complete &&
            st::climate_modbus_registers(in.substr(0, answer.length)).size() != count) {
            std::abort();
        }
    }
    st::ClimateModbusBlock block{};
    const auto words = registers<st::kClimateModbusDataRegisters>(in);
    std::memcpy(block.data(), words.data(), sizeof block);
    (void)st::climate_modbus_decode(block);
}

// A rule every judgement of an answer keeps; a breach is a crash.
void require(bool rule) {
    if (!rule) std::abort();
}

// The ISpin register blocks, and the answer check on the bytes as an answer:
// to a request made from the answer's own header (so that good answers are
// within reach) and to the work-data request of the test.
void ispin(std::string_view in) {
    (void)st::ispin_decode_work_data(registers<st::kIspinWorkRegisterCount>(in));
    (void)st::ispin_decode_sample_data(registers<st::kIspinSampleRegisterCount>(in));
    const auto byte = [&](size_t i) { return i < in.size() ? static_cast<uint8_t>(in[i]) : uint8_t{0}; };
    const uint8_t function = byte(7) & 0x7F;
    const auto quantity = static_cast<uint16_t>(function <= 2 ? byte(8) * 8 : byte(8) / 2);
    const std::string requests[] = {
        st::ispin_build_request(static_cast<uint16_t>((byte(0) << 8) | byte(1)), byte(6), function, 1, {}, quantity),
        st::ispin_build_request(1, 1, 3, st::kIspinWorkFirstRegister, {}, st::kIspinWorkRegisterCount),
    };
    using State = st::IspinAnswer::State;
    for (const auto& request : requests) {
        cutter_keeps_promises(in, [&request](std::string_view bytes) { return st::cut_ispin_answer(request, bytes); });
        const st::IspinAnswer whole = st::ispin_check_answer(request, in);
        require(whole.frame_bytes <= st::kIspinMaxAnswerBytes);
        if (whole.state == State::Incomplete) continue;
        if (whole.frame_bytes == 0) continue;  // judged by the header
        // bytes after the frame change nothing; a cut of a good frame waits
        const st::IspinAnswer frame = st::ispin_check_answer(request, in.substr(0, whole.frame_bytes));
        require(frame.state == whole.state && frame.words == whole.words);
        if (whole.state == State::Good) {
            require(st::ispin_check_answer(request, in.substr(0, whole.frame_bytes - 1)).state == State::Incomplete);
        }
    }
}

// The converter check's side: the bytes as the web server's response (in
// pieces of a size the input picks, as a connection may cut them), the body
// as the device-information page; and the bytes as a page of their own.
void converter(std::string_view in) {
    const size_t piece = in.empty() ? 1 : 1 + static_cast<uint8_t>(in.back()) % 16;
    size_t at = 0;
    try {
        const std::string body = st::read_http_response([&](std::string& buffer) {
            if (at == in.size()) return false;
            const size_t n = std::min(piece, in.size() - at);
            buffer.append(in.substr(at, n));
            at += n;
            return true;
        });
        (void)st::parse_device_info(st::converter_page_text(body));
    } catch (const st::Error&) {
        // not a complete successful response, or a page too short to parse
    }
    (void)st::parse_device_info(st::converter_page_text(in));
}

void sim_device(size_t kind_index, std::string_view in) {
    const auto& kinds = st::sim::device_kinds();
    const auto& kind = kinds[kind_index % kinds.size()];
    (void)kind.claim(in);
    for (const auto& scenario : kind.scenarios) {
        auto device = kind.make(scenario);
        device->on_connect();
        std::vector<st::sim::Reply> replies;
        // in two pieces, as a connection may deliver them
        device->on_bytes(in.substr(0, in.size() / 2), replies);
        device->on_bytes(in.substr(in.size() / 2), replies);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t target = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (target % 18) {
            case 0: light(in, "BA"); break;
            case 1: light(in, "BB"); break;
            case 2: light(in, "BC"); break;
            case 3: {
                st::pm_com_message answer;
                answer.inhalt = std::string(in);
                answer.ok = true;
                (void)st::pm_decode_tr_00004_short(answer);
                break;
            }
            case 4: {
                const st::ts_frame frame(in.begin(), in.end());
                (void)st::ts_answer_to_values(st::ts_parse_answer(frame));
                break;
            }
            case 5: climate_ascii(in); break;
            case 6: climate_modbus(in); break;
            case 7: {
                (void)st::visibility_parse_data(in, "A1");
                NullLog log;
                st::VisibilityStatus status;
                status.response_ok = true;
                st::visibility_parse_status(in, status, log);
                break;
            }
            case 8: ispin(in); break;
            case 9: converter(in); break;
            case 10: {
                (void)st::try_str_to_int(in);
                (void)st::try_str_to_float(in);
                (void)st::is_valid_ip(in);
                (void)st::normalize_ip(in);
                std::vector<std::string> pieces;
                st::split_by_delimiters(in, std::string(";") + std::string(st::kDelimiterSeparator) + " ", pieces);
                st::split_char_set set;
                set.semicolon = set.blank = true;
                st::split_at_chars(in, set, pieces);
                (void)st::mjd_to_text(in);
                break;
            }
            default: sim_device(static_cast<size_t>(target % 18 - 11), in); break;
        }
    } catch (const st::Error&) {
        // the tool's own errors (a page too short to parse, a text that is
        // no number) are how these functions report bad input
    }
    return 0;
}
