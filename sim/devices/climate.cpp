// Simulated climate sensor behind a serial-to-Ethernet converter. Depending
// on the scenario it is configured for Modbus RTU (unit 1: serial number in
// holding registers 40007/40008, 88 measurement input registers from 35001)
// or for the Thies ASCII protocol (bus address 01: "SN" and telegram "TR4").
// A sensor configured for one protocol does not answer the other.
//
// Scenarios:
//   healthy          Modbus, all values available, no error bits
//   general-error    Modbus, sensor state reports the general error bit
//   static-error     Modbus, static error bit and the air temperature missing
//   not-ready        Modbus, the air pressure missing
//   no-serial        Modbus, the serial number registers answer with an exception
//   silence          answers nothing at all
//   flood            answers every request with an endless stream of bytes
//   ascii-only       ASCII; Modbus frames get no answer, so the tool spends its
//                    full Modbus waits (about three minutes) before it falls back
//   ascii-noise      ASCII; Modbus frames come back as line noise of the size of
//                    a register answer, so the Modbus reads fail at once
//   ascii-not-ready  as ascii-noise, the telegram flags a value with "F"
//   ascii-bad-check  as ascii-noise, the telegram's check digits are wrong
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../device.h"
#include "common/modbus_utils.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // ASCII: address "01" then the command letters ("01SN", "01TR4");
    // Modbus RTU: address 1, function 3 or 4, a register other than 0
    if (b.empty()) return Claim::Maybe;
    if (b[0] == '0') {
        if (b.size() >= 2 && b[1] != '1') return Claim::No;
        if (b.size() >= 3) return b[2] >= 'A' && b[2] <= 'Z' ? Claim::Yes : Claim::No;
        return Claim::Maybe;
    }
    if (b[0] != 0x01) return Claim::No;
    if (b.size() >= 2 && b[1] != 0x03 && b[1] != 0x04) return Claim::No;
    if (b.size() < 4) return Claim::Maybe;
    return (b[2] == 0 && b[3] == 0) ? Claim::No : Claim::Yes;
}

constexpr uint8_t kUnitId = 1;
constexpr const char* kAsciiAddress = "01";
constexpr uint32_t kSerialNumber = 6123456;
constexpr uint16_t kSerialAddress = 40007;
constexpr uint16_t kDataAddress = 35001;
constexpr size_t kDataRegisters = 88;
constexpr size_t kMaxInput = 512;  // longer garbage is dropped
constexpr size_t kFloodBytes = 512 * 1024;
constexpr int kAsciiAnswerDelayMs = 30;

// The register block as the sensor measures it, before scenario changes.
std::vector<uint16_t> healthy_block() {
    std::vector<uint16_t> r(kDataRegisters, 0);
    auto put = [&r](size_t k, uint32_t v) {
        r[k] = static_cast<uint16_t>(v >> 16);
        r[k + 1] = static_cast<uint16_t>(v & 0xFFFF);
    };
    auto put_signed = [&put](size_t k, int32_t v) { put(k, static_cast<uint32_t>(v)); };
    put(0, 55);           // wind speed 5,5 m/s
    put(2, 1805);         // wind direction 180,5°
    put_signed(4, 213);   // air temperature 21,3 °C
    put_signed(6, 254);   // housing 25,4 °C
    put_signed(8, 210);   // acoustical 21 °C
    put_signed(10, 215);  // uncorrected 21,5 °C
    put(12, 456);         // humidity 45,6 %
    put_signed(14, -15);  // dew point -1,5 °C
    put(16, 101325);      // 1013,25 hPa
    put(18, 102050);      // 1020,5 hPa
    put(20, 123);         // brightness north 12,3 klux
    put(22, 456);
    put(24, 789);
    put(26, 12);
    put(28, 135);              // brightness direction 135°
    put(30, 789);              // maximum 78,9 klux
    put(32, 0);                // precipitation status
    put(34, 1250);             // 1,25 mm/h
    put(36, 3500);             // 3,5 mm/d
    put(38, 61);               // light rain
    put(40, 20240315);         // date
    put(42, 93015);            // 9:30:15
    put_signed(44, 9000330);   // longitude 9,00033°
    put_signed(46, 53550000);  // latitude 53,55°
    put_signed(48, 352);       // sun elevation 35,2°
    put_signed(50, -1604);     // sun azimuth -160,4°
    put_signed(52, 12);        // height 12 m
    put(54, 0x80);             // heater on
    put(56, 240);              // supply 24 V
    put(58, 3600000);          // live counter
    return r;
}

uint8_t xor_check(std::string_view bytes) {
    uint8_t x = 0;
    for (unsigned char c : bytes) x ^= c;
    return x;
}

// Telegram 4: STX, the 16 values separated by blanks, " *", two check
// digits (XOR of everything after the STX up to the "*"), CR LF ETX.
std::string telegram4(bool flagged, bool bad_check) {
    const std::string values = std::string("05.5 180 +021.3 045.6 ") + (flagged ? "FFFF.F" : "1013.2") +
                               " 012345 180 001.250 61 +53.55000 +009.00033 0012 +35.2 160.4 15.03.24 09:30:15 ";
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(xor_check(values) ^ (bad_check ? 0x5A : 0)));
    return "\x02" + values + "*" + digits + "\r\n\x03";
}

class ClimateSensor : public Device {
public:
    explicit ClimateSensor(std::string scenario) : scenario_(std::move(scenario)) {
        block_ = healthy_block();
        auto missing = [this](size_t k, uint16_t high) {
            block_[k] = high;
            block_[k + 1] = 0xFFFF;
        };
        if (scenario_ == "general-error") block_[55] |= 0x01;
        if (scenario_ == "static-error") {
            block_[55] |= 0x20;
            missing(4, 0x7FFF);
        }
        if (scenario_ == "not-ready") missing(16, 0xFFFF);
        ascii_ = scenario_.rfind("ascii", 0) == 0;
    }

    void on_connect() override { in_.clear(); }

    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        if (scenario_ == "silence") return;
        if (scenario_ == "flood") {
            replies.push_back({std::string(kFloodBytes, '\x55'), 0, false});
            return;
        }
        in_.append(in);
        if (in_.size() > kMaxInput) in_.clear();
        for (;;) {
            if (in_.empty()) return;
            if (static_cast<uint8_t>(in_[0]) == kUnitId) {
                // a Modbus RTU request is always 8 bytes
                if (in_.size() < 8) return;
                const std::string frame = in_.substr(0, 8);
                in_.erase(0, 8);
                on_modbus(frame, replies);
            } else {
                const size_t cr = in_.find('\r');
                if (cr == std::string::npos) return;
                const std::string line = in_.substr(0, cr);
                in_.erase(0, cr + 1);
                on_ascii(line, replies);
            }
        }
    }

private:
    static std::string with_crc(std::string frame) {
        const uint16_t crc = mb_crc16(std::string_view(frame));
        frame += static_cast<char>(crc & 0xFF);
        frame += static_cast<char>(crc >> 8);
        return frame;
    }

    static Reply exception(uint8_t function, uint8_t code) {
        return {with_crc(std::string{static_cast<char>(kUnitId), static_cast<char>(function | 0x80),
                                     static_cast<char>(code)}),
                10, false};
    }

    void on_modbus(const std::string& f, std::vector<Reply>& replies) {
        const auto* b = reinterpret_cast<const uint8_t*>(f.data());
        const uint16_t crc = mb_crc16(std::string_view(f).substr(0, 6));
        if (b[6] != (crc & 0xFF) || b[7] != (crc >> 8)) return;  // a damaged frame is ignored
        const uint8_t function = b[1];
        const uint16_t start = static_cast<uint16_t>(b[2] << 8 | b[3]);
        const uint16_t count = static_cast<uint16_t>(b[4] << 8 | b[5]);

        if (ascii_) {
            if (scenario_ == "ascii-only") return;
            // The ASCII firmware takes the binary frame for garbage on the
            // line; the converter passes back what it hears as noise.
            replies.push_back({std::string(2u * count + 5u, '\xFF'), 5, false});
            return;
        }
        if (function != 3 && function != 4) {
            replies.push_back(exception(function, 0x01));
            return;
        }
        if (count == 0 || count > 125) {
            replies.push_back(exception(function, 0x03));
            return;
        }
        std::vector<uint16_t> regs;
        if (function == 3 && start == kSerialAddress && count <= 2 && scenario_ != "no-serial") {
            const uint16_t sn[2] = {static_cast<uint16_t>(kSerialNumber >> 16),
                                    static_cast<uint16_t>(kSerialNumber & 0xFFFF)};
            regs.assign(sn, sn + count);
        } else if (function == 4 && start >= kDataAddress && start + count <= kDataAddress + kDataRegisters) {
            regs.assign(block_.begin() + (start - kDataAddress), block_.begin() + (start - kDataAddress + count));
        } else {
            replies.push_back(exception(function, 0x02));
            return;
        }
        std::string answer{static_cast<char>(kUnitId), static_cast<char>(function), static_cast<char>(2 * count)};
        for (uint16_t r : regs) {
            answer += static_cast<char>(r >> 8);
            answer += static_cast<char>(r & 0xFF);
        }
        answer = with_crc(answer);
        // about 0,5 ms per byte on the 19200 baud line
        replies.push_back({answer, 5 + static_cast<int>(answer.size() / 2), false});
    }

    void on_ascii(const std::string& line, std::vector<Reply>& replies) {
        if (!ascii_) return;
        if (line.compare(0, 2, kAsciiAddress) != 0) return;  // another station's command
        const std::string command = line.substr(2);
        char sn[16];
        std::snprintf(sn, sizeof sn, "%08u", static_cast<unsigned>(kSerialNumber));
        if (command == "SN") {
            replies.push_back({std::string("!") + kAsciiAddress + "SN" + sn + "\r", kAsciiAnswerDelayMs, false});
        } else if (command == "TR4") {
            replies.push_back({telegram4(scenario_ == "ascii-not-ready", scenario_ == "ascii-bad-check"),
                               kAsciiAnswerDelayMs, false});
        }
    }

    std::string scenario_;
    bool ascii_ = false;
    std::vector<uint16_t> block_;
    std::string in_;
};

std::unique_ptr<Device> make(const std::string& scenario) { return std::make_unique<ClimateSensor>(scenario); }

}  // namespace

DeviceKind climate_kind() {
    return {"climate",
            {"healthy", "general-error", "static-error", "not-ready", "no-serial", "silence", "flood", "ascii-only",
             "ascii-noise", "ascii-not-ready", "ascii-bad-check"},
            claim,
            make};
}

}  // namespace st::sim
