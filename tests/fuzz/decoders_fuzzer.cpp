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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QXmlStreamReader>
#include <chrono>
#include <cstdio>

#include "common/errors.h"
#include "common/modbus_frame.h"
#include "common/numbers.h"
#include "common/routine_context.h"
#include "common/text.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "converter/converter_check.h"
#include "converter/http_frame.h"
#include "device.h"
#include "engine/check_record.h"
#include "engine/reports.h"
#include "engine/site_file.h"
#include "sensors/climate/climate_ascii_telegram.h"
#include "sensors/climate/climate_modbus_frame.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"
#include "sensors/ispin/ispin_data.h"
#include "sensors/ispin/ispin_routine.h"
#include "sensors/light/light_frame.h"
#include "sensors/light/light_messages.h"
#include "sensors/light/light_sensor_routine.h"
#include "sensors/precipitation/precipitation_telegram.h"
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

// The promises of a frame cutter on the bytes received so far, checked on
// a copy of exactly their size (so a read past the end is caught): a
// complete frame has a length within them and above 0, and bytes after it
// change neither the verdict nor the length. Gives the cut.
template <class Cut>
st::FrameCut checked_cut(const Cut& cut, std::string_view in) {
    const std::vector<char> exact(in.begin(), in.end());
    const st::FrameCut whole = cut(std::string_view(exact.data(), exact.size()));
    if (whole.state != st::FrameCut::State::Complete) return whole;
    if (whole.length == 0 || whole.length > in.size()) std::abort();
    const std::string frame(in.substr(0, whole.length));
    for (const std::string& behind : {std::string(), std::string(1, '\0'), std::string("\r\x01\xFF"),
                                      std::string(in.substr(whole.length)), std::string(in)}) {
        const std::string longer = frame + behind;
        const std::vector<char> copy(longer.begin(), longer.end());
        const st::FrameCut again = cut(std::string_view(copy.data(), copy.size()));
        if (again.state != whole.state || again.length != whole.length) std::abort();
    }
    return whole;
}

void light_decode(const st::light_message& m, char which) {
    if (which == 'A') (void)st::light_decode_identification(m);
    if (which == 'B') (void)st::light_decode_readings(m);
    if (which == 'C') (void)st::light_decode_status(m);
}

// The next frame of the light sensor link in the raw bytes as they come,
// with the cutter's promises checked: the kept characters of a complete
// one, or nothing.
std::optional<std::string> light_frame(std::string_view& in) {
    const st::FrameCut cut = checked_cut(st::cut_light_frame, in);
    if (cut.state == st::FrameCut::State::Invalid) std::abort();  // every frame is judged
    // a reception the link ends is the frame the frame cut finds
    const st::FrameCut reception = checked_cut(st::cut_light_reception, in);
    if (reception.state == st::FrameCut::State::Complete &&
        (cut.state != reception.state || cut.length != reception.length))
        std::abort();
    if (cut.state != st::FrameCut::State::Complete) return std::nullopt;
    std::string text = st::light_kept_text(in.substr(0, cut.length));
    if (text.empty() || text.size() > st::light_receive_buffer_chars) std::abort();
    in.remove_prefix(cut.length);
    return text;
}

// What the light sensor link judges: the acknowledgement, then the answer
// from the bytes behind it. A good answer goes on to the decoder. The
// judges' own promises are checked too.
void light_link(std::string_view in, char which) {
    const auto ack_text = light_frame(in);
    if (!ack_text) return;
    const auto ack = st::light_judge_ack(*ack_text);
    if (ack.good && ack_text->size() != st::light_ack_chars) std::abort();
    const auto answer_text = light_frame(in);
    if (!answer_text) return;
    const auto answer = st::light_judge_answer(*answer_text);
    if (!answer.good) return;
    if (answer.code != st::light_code_ok || answer.id.size() != 2 || answer.read_checksum != answer.computed_checksum ||
        answer_text->size() > st::light_max_answer_chars) {
        std::abort();
    }
    st::light_message m;
    m.destination_address = answer.destination_address;
    m.sender_address = answer.sender_address;
    m.id = answer.id;
    m.content = answer.content;
    m.ok = m.has_answer = true;
    light_decode(m, which);
}

void light(std::string_view in, const char* id) {
    st::light_message m;
    m.id = id;
    m.content = std::string(in);
    m.ok = m.has_answer = true;
    light_decode(m, id[1]);
    light_link(in, id[1]);
}

// The bytes as the precipitation monitor's answer: the line the cutter
// finds goes on to the decoder; the bytes as one line too.
void precipitation(std::string_view in) {
    const st::FrameCut cut = checked_cut(st::cut_precipitation_line, in);
    if (cut.state == st::FrameCut::State::Complete) {
        (void)st::precipitation_decode_telegram4(in.substr(0, cut.length));
    }
    (void)st::precipitation_decode_telegram4(in);
}

// A rule every judgement of an answer keeps; a breach is a crash.
void require(bool rule) {
    if (!rule) std::abort();
}

// The bytes as the answer to a Modbus request, with the promises of the
// common framing checked: a complete frame is as long as its framing says
// (RTU: unit, function, byte count, data, CRC; TCP: 6 + its length field),
// every shorter cut of it waits, and its words are as many as it carries.
void modbus(st::ModbusFraming framing, const st::ModbusRequest& request, std::string_view in) {
    const st::FrameCut cut = checked_cut(st::modbus_cutter(framing, request), in);
    if (cut.state != st::FrameCut::State::Complete) return;
    const std::string_view frame = in.substr(0, cut.length);
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(frame[i]); };
    const bool tcp = framing == st::ModbusFraming::Tcp;
    const bool read = request.function <= st::kModbusReadInputRegisters;
    require(frame.size() >= (tcp ? 8u : 4u));
    if (tcp) require(frame.size() == 6u + (byte(4) << 8 | byte(5)));
    if (!tcp && read) require(frame.size() == 5u + byte(2));
    require(st::cut_modbus_answer(framing, request, frame.substr(0, frame.size() - 1)).state ==
            st::FrameCut::State::Incomplete);
    const std::vector<uint16_t> words = st::modbus_answer_words(framing, request, frame);
    const size_t data = read ? byte(tcp ? 8 : 2) : 0;
    if (request.function >= st::kModbusReadHoldingRegisters && read) require(words.size() == data / 2);
    if (request.function <= st::kModbusReadDiscreteInputs) {
        require(words.size() == std::min<size_t>(data * 8, st::kModbusMaxReadBits));
    }
    if (!read) require(words.empty());
}

// The bytes as the hygro-thermo transmitter's answer, then its readings
// from the bytes as registers.
void hygro_thermo(std::string_view in) {
    modbus(st::ModbusFraming::Rtu, st::hygro_thermo_request(1, 0, st::kHygroThermoValueRegisters), in);
    (void)st::hygro_thermo_read_values(registers<st::kHygroThermoValueRegisters>(in));
}

// The climate sensor's ASCII answer: where it ends, the record and both decoders.
void climate_ascii(std::string_view in) {
    (void)checked_cut(st::cut_climate_ascii_answer, in);
    const st::ClimateAsciiMessage answer = st::climate_ascii_answer_from_bytes(in);
    (void)st::climate_ascii_decode_serial(answer);
    (void)st::climate_ascii_decode_telegram4(answer);
}

// The bytes as the answer to both register block reads of the climate
// sensor, then as its data block.
void climate_modbus(std::string_view in) {
    modbus(st::ModbusFraming::Rtu,
           st::modbus_read(1, st::kClimateModbusReadHolding, st::kClimateModbusSerialAddress,
                           st::kClimateModbusSerialRegisters),
           in);
    modbus(
        st::ModbusFraming::Rtu,
        st::modbus_read(1, st::kClimateModbusReadInput, st::kClimateModbusDataAddress, st::kClimateModbusDataRegisters),
        in);
    st::ClimateModbusBlock block{};
    const auto words = registers<st::kClimateModbusDataRegisters>(in);
    std::memcpy(block.data(), words.data(), sizeof block);
    (void)st::climate_modbus_decode(block);
}

// The ISpin register blocks, and the bytes as a Modbus TCP answer: to a
// request made from the answer's own header (so that good answers are
// within reach, of every function), and to the work-data read of the test.
void ispin(std::string_view in) {
    (void)st::ispin_decode_work_data(registers<st::kIspinWorkRegisterCount>(in));
    (void)st::ispin_decode_sample_data(registers<st::kIspinSampleRegisterCount>(in));
    const auto byte = [&](size_t i) { return i < in.size() ? static_cast<uint8_t>(in[i]) : uint8_t{0}; };
    const uint8_t function = byte(7) & 0x7F;
    const auto quantity = static_cast<uint16_t>(function <= 2 ? byte(8) * 8 : byte(8) / 2);
    st::ModbusRequest own =
        function >= st::kModbusWriteSingleCoil
            ? st::modbus_write_single(byte(6), function, byte(8) << 8 | byte(9), byte(10) << 8 | byte(11))
            : st::modbus_read(byte(6), function, 0, quantity);
    own.transaction = static_cast<uint16_t>(byte(0) << 8 | byte(1));
    st::ModbusRequest work = st::modbus_read(1, st::kModbusReadHoldingRegisters, st::kIspinWorkFirstRegister - 1,
                                             st::kIspinWorkRegisterCount);
    work.transaction = 1;
    modbus(st::ModbusFraming::Tcp, own, in);
    modbus(st::ModbusFraming::Tcp, work, in);
}

// The converter check's side: the bytes as the web server's response, cut
// with the cutter's promises checked. A response that ends there (or at the
// server's close) decodes to a status, a page only when it is a success,
// and the page goes on to the device-information parser; the same bytes one
// short are still waited for. Then the bytes as a page of their own.
void converter(std::string_view in) {
    const st::FrameCut cut = checked_cut(st::cut_http_response, in);
    const bool complete = cut.state == st::FrameCut::State::Complete;
    if (complete || cut.complete_at_close) {
        const std::string_view frame = complete ? in.substr(0, cut.length) : in;
        const st::HttpResponse response = st::decode_http_response(frame);
        require(response.status >= 100 && response.status <= 999);
        require(response.body.size() <= st::kHttpMaxBodyBytes && (response.success() || response.body.empty()));
        if (complete) {
            const st::FrameCut shorter = st::cut_http_response(frame.substr(0, frame.size() - 1));
            require(shorter.state == st::FrameCut::State::Incomplete && !shorter.complete_at_close);
        }
        try {
            (void)st::parse_device_info(st::converter_page_text(response.body));
        } catch (const st::Error&) {
            // a page too short to parse
        }
    } else {
        require(st::decode_http_response(in).status == 0);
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

// Bytes as the numbers of a device's readings: the date and time texts of
// the light, climate and ISpin sensors and the precipitation monitor's flags.
void reading_texts(std::string_view in) {
    uint64_t bits = 0;
    std::memcpy(&bits, in.data(), std::min(in.size(), sizeof bits));
    double as_double = 0;
    std::memcpy(&as_double, &bits, sizeof as_double);
    const auto as_u32 = static_cast<uint32_t>(bits);
    const std::string light = st::light_date_time_text(as_double);
    if (!light.empty() && light.size() != 19) broken("a light sensor date is not dd.mm.yyyy;hh:nn:ss");
    (void)st::climate_date_text(as_u32);
    (void)st::climate_time_text(static_cast<uint32_t>(bits >> 32));
    (void)st::ispin_date_time_text(as_double, QLocale::c());
    const st::precipitation_telegram4 record = st::precipitation_decode_telegram4(in);
    for (int k = -2; k < 40; ++k) (void)st::precipitation_telegram4_flag(record, k);
    (void)st::precipitation_telegram4_has_error(record);
}

int outside_text(uint8_t which, std::string_view in) {
    switch (which % 6) {
        case 5: reading_texts(in); break;
        case 0: {
            const st::SiteFile f = st::parse_site_file("f.csv", in);
            for (const auto& e : f.errors) check_visible(st::visible_text(st::error_text(f, e), st::Tabs::Show));
            for (const auto& d : f.devices) {
                if (st::first_hidden_character(d.name).has_value()) broken("a site name holds a hidden character");
            }
            // what the window saves reads back as the same devices
            if (f.ok()) {
                const st::SiteFile again = st::parse_site_file("g.csv", st::site_file_text(f.devices));
                if (!again.ok() || again.devices.size() != f.devices.size())
                    broken("a saved site file reads back otherwise");
                for (size_t i = 0; again.ok() && i < f.devices.size(); ++i) {
                    const st::SiteDevice &a = f.devices[i], &b = again.devices[i];
                    if (a.name != b.name || a.kind != b.kind || a.ip != b.ip || a.port != b.port ||
                        a.extended != b.extended || a.notes != b.notes) {
                        broken("a saved site file reads back other devices");
                    }
                }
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
            case 3: precipitation(in); break;
            case 4: hygro_thermo(in); break;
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
                (void)st::split_at_char(in, ';');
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
