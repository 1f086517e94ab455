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

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <chrono>
#include <cstdio>

#include "common/errors.h"
#include "common/http_client.h"
#include "common/numbers.h"
#include "common/routine_context.h"
#include "common/text.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "converter/converter_check.h"
#include "device.h"
#include "engine/check_record.h"
#include "engine/reports.h"
#include "engine/site_file.h"
#include "sensors/climate/cs_mb_com.h"
#include "sensors/climate/cs_telegram.h"
#include "sensors/hygro_thermo/ts_telegram.h"
#include "sensors/ispin/ispin_com.h"
#include "sensors/light/ls_frame.h"
#include "sensors/light/ls_v5_messages.h"
#include "sensors/precipitation/pm_telegram.h"
#include "sensors/visibility/sws_com.h"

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

// The bytes as the answer to both register block reads of the climate
// sensor, then as its data block.
void climate_modbus(std::string_view in) {
    (void)st::cs_mb_judge_answer(in, 1, 3, st::kCsMbSerialRegisters);
    const st::CsMbAnswer answer = st::cs_mb_judge_answer(in, 1, 4, st::kCsMbDataRegisters);
    st::CS_MB_DataBlock block{};
    if (answer.verdict == st::CsMbVerdict::Good) {
        std::copy_n(answer.registers.begin(), std::min(answer.registers.size(), block.size()), block.begin());
    } else {
        const auto words = registers<st::kCsMbDataRegisters>(in);
        std::memcpy(block.data(), words.data(), sizeof block);
    }
    (void)st::cs_mb_decode_work_data(block);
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

// Text from outside the program that reaches people and files: site files,
// device bytes shown on a terminal or put into JSON, XML and report file
// names. First bytes from kOutsideTextTargets on pick these; besides not
// crashing, each result must keep its promise (abort() otherwise).
namespace {

constexpr uint8_t kOutsideTextTargets = 0xF0;

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// visible_text() output holds no character it would mark itself.
void check_visible(const std::string& shown) {
    if (st::first_hidden_character(shown).has_value()) broken("visible text holds a hidden character");
    if (!st::is_utf8(shown)) broken("visible text is not UTF-8");
}

st::DeviceResult device_result(std::string_view in) {
    st::DeviceResult r;
    r.device.name = std::string(in.substr(0, in.size() / 2));
    r.device.ip = "10.0.0.1";
    r.device.port = "9000";
    r.record.selector_entry = "light sensor";
    r.record.ip_text = "10.0.0.1";
    r.record.port_text = "9000";
    r.record.started = true;
    r.record.reason = std::string(in.substr(in.size() / 2));
    r.record.entries = {std::string(in), r.record.reason};
    return r;
}

int outside_text(uint8_t which, std::string_view in) {
    switch (which % 5) {
        case 0: {
            const st::SiteFile f = st::parse_site_file("f.csv", in);
            for (const auto& e : f.errors) check_visible(st::visible_text(st::error_text(f, e), st::Tabs::Show));
            for (const auto& d : f.devices) {
                if (st::first_hidden_character(d.name).has_value()) broken("a site name holds a hidden character");
            }
            break;
        }
        case 1: {
            check_visible(st::visible_text(in, st::Tabs::Show));
            (void)st::visible_text(in, st::Tabs::Keep);
            break;
        }
        case 2: {
            // the line form is one line and means the same as the object
            QJsonObject o;
            o["text"] = QString::fromStdString(std::string(in));
            const std::string line = st::json_line(o);
            if (line.find('\n') != line.size() - 1) broken("a JSON line holds a line break");
            const QJsonObject back = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (back != o) broken("a JSON line means something else");
            (void)st::json_lines({device_result(in)});
            break;
        }
        case 3: {
            const std::string name = st::report_file_name(in);
            if (name.empty() || name.size() > 100 || name.front() == '.' || name.find('/') != std::string::npos ||
                name.find('\0') != std::string::npos || st::first_hidden_character(name).has_value() ||
                !st::is_utf8(name)) {
                broken("a report file name is unsafe");
            }
            break;
        }
        case 4: {
            // JUnit stays well-formed XML whatever the device sent
            const QByteArray xml = st::junit_xml(std::string(in.substr(0, 20)), {device_result(in)},
                                                 std::chrono::system_clock::time_point{}, std::chrono::milliseconds(1));
            QXmlStreamReader reader(xml);
            while (!reader.atEnd()) reader.readNext();
            if (reader.hasError()) broken("JUnit XML is not well-formed");
            (void)st::text_report(device_result(in));
            break;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t target = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    if (target >= kOutsideTextTargets) return outside_text(target - kOutsideTextTargets, in);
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
            case 5: {
                const st::CS_com_message answer = st::cs_answer_from_bytes(in);
                (void)st::cs_decode_sn(answer);
                (void)st::cs_decode_tr_00004_short(answer);
                break;
            }
            case 6: climate_modbus(in); break;
            case 7: {
                (void)st::sws_parse_visdata(in, "A1");
                NullLog log;
                st::TVaisalaStatus status;
                status.ResponseOk = true;
                st::sws_parse_status_report(in, status, log);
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
