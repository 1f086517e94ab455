// Simulated hygro-thermo transmitter: a Modbus RTU slave at address 1 behind
// a serial-to-Ethernet converter, answering function 4 (Read Input
// Registers) for its eight registers: temperature and humidity as IEEE
// singles (low word first), each with a status word, and the serial number.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "../device.h"
#include "common/modbus_utils.h"

namespace st::sim {

namespace {

// Recognises a read request by its first four bytes and answers such requests from a fixed
// register image. The Transmitter constructor fills regs_, on_bytes() cuts input_ into eight-byte
// requests and checks their CRC, and answer() turns each one into a reply frame, an exception or
// nothing. A new connection empties input_ but leaves requests_ alone, so scenarios that depend on
// the count carry on across reconnects.
Claim claim(std::string_view b) {
    // Modbus RTU: address 1, function 4, first register 0
    static constexpr unsigned char head[4] = {0x01, 0x04, 0x00, 0x00};
    for (size_t i = 0; i < b.size() && i < 4; ++i) {
        if (static_cast<unsigned char>(b[i]) != head[i]) return Claim::No;
    }
    return b.size() >= 4 ? Claim::Yes : Claim::Maybe;
}

constexpr uint8_t kAddress = 1;
constexpr uint8_t kReadInputRegisters = 4;
constexpr size_t kRequestSize = 8;
constexpr size_t kMaxInput = 256;
constexpr uint8_t kIllegalDataAddress = 2;
constexpr uint8_t kDeviceFailure = 4;

// The CRC covers the frame as passed in, so it has to be computed before the first append. It goes
// out low byte first, unlike the register values.
std::string with_crc(std::string frame) {
    const uint16_t crc = mb_crc16(std::string_view(frame));
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

std::string exception_answer(uint8_t code) {
    return with_crc(
        {static_cast<char>(kAddress), static_cast<char>(0x80 | kReadInputRegisters), static_cast<char>(code)});
}

class Transmitter : public Device {
public:
    explicit Transmitter(std::string scenario) : scenario_(std::move(scenario)) {
        const uint32_t temperature = std::bit_cast<uint32_t>(21.3f);
        const uint32_t humidity = std::bit_cast<uint32_t>(50.0f);
        const uint32_t serial = 123456;
        // Low word first: 21.3f is 0x41AA6666, stored as 0x6666 then 0x41AA, and serial 123456 is
        // 0x0001E240, stored as 0xE240 then 0x0001. The test below reads scenario_ because the
        // parameter has already been moved from.
        regs_ = {
            static_cast<uint16_t>(temperature & 0xFFFF),
            static_cast<uint16_t>(temperature >> 16),
            0,  // temperature status
            static_cast<uint16_t>(humidity & 0xFFFF),
            static_cast<uint16_t>(humidity >> 16),
            static_cast<uint16_t>(scenario_ == "status-error" ? 1 : 0),  // humidity status
            static_cast<uint16_t>(serial & 0xFFFF),
            static_cast<uint16_t>(serial >> 16),
        };
    }

    void on_connect() override { input_.clear(); }

    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        // The inner min keeps the subtraction from going below zero. Input beyond 256 buffered
        // bytes is cut off.
        input_.append(in.substr(0, kMaxInput - std::min(kMaxInput, input_.size())));
        // Several requests arriving together are answered in order, and an incomplete one stays
        // buffered for the next call.
        while (input_.size() >= kRequestSize) {
            const auto* b = reinterpret_cast<const uint8_t*>(input_.data());
            const uint16_t crc = mb_crc16(std::span<const uint8_t>(b, kRequestSize - 2));
            if (b[6] != (crc & 0xFF) || b[7] != (crc >> 8)) {
                // a garbled frame: the line goes quiet and the buffer is dropped
                input_.clear();
                return;
            }
            const std::string request = input_.substr(0, kRequestSize);
            // Only this request is removed, so the next one starts at index 0. The copy above
            // keeps its bytes available to answer().
            input_.erase(0, kRequestSize);
            answer(request, replies);
        }
        if (input_.size() >= kMaxInput) input_.clear();
    }

private:
    void answer(const std::string& request, std::vector<Reply>& replies) {
        const auto* b = reinterpret_cast<const uint8_t*>(request.data());
        // A request for another station gets no reply and is not counted.
        if (b[0] != kAddress) return;
        ++requests_;
        if (scenario_ == "silence") return;
        if (b[1] != kReadInputRegisters) {
            // The refused function code is echoed with its top bit set, so function 3 comes back
            // as 0x83 with exception code 1.
            replies.push_back({with_crc({static_cast<char>(kAddress), static_cast<char>(0x80 | b[1]), 1}), 5, false});
            return;
        }
        if (scenario_ == "exception") {
            replies.push_back({exception_answer(kDeviceFailure), 5, false});
            return;
        }
        const unsigned first = b[2] << 8 | b[3];
        unsigned count = b[4] << 8 | b[5];
        // Keeps the loop below inside regs_: first 6 with count 2 ends at 8 and passes, first 7
        // with count 2 ends at 9 and is refused.
        if (count == 0 || first + count > regs_.size()) {
            replies.push_back({exception_answer(kIllegalDataAddress), 5, false});
            return;
        }
        // a transmitter that leaves out its last register
        if (scenario_ == "short-7-registers" && count == regs_.size()) count = regs_.size() - 1;

        // The byte count uses the possibly reduced count, so a shortened answer announces 14 bytes
        // and is consistent in itself, with a valid CRC.
        std::string frame = {static_cast<char>(kAddress), static_cast<char>(kReadInputRegisters),
                             static_cast<char>(2 * count)};
        for (unsigned i = first; i < first + count; ++i) {
            frame += static_cast<char>(regs_[i] >> 8);
            frame += static_cast<char>(regs_[i] & 0xFF);
        }
        frame = with_crc(frame);
        // requests_ already includes the current request, so the first two are spoiled and the
        // third is good. Requests refused with an exception count as well.
        const bool spoil = scenario_ == "bad-crc" || (scenario_ == "healthy-on-third" && requests_ < 3);
        // Flips one bit in the high CRC byte, leaving data and length intact so that only the CRC
        // check fails.
        if (spoil) frame.back() = static_cast<char>(frame.back() ^ 0x01);
        replies.push_back({frame, 5, false});
    }

    std::string scenario_;
    std::array<uint16_t, 8> regs_{};
    std::string input_;
    // Lives as long as the object and is not reset by on_connect().
    int requests_ = 0;
};

std::unique_ptr<Device> make(const std::string& scenario) { return std::make_unique<Transmitter>(scenario); }

}  // namespace

DeviceKind hygro_thermo_kind() {
    return {"hygro_thermo",
            {"healthy", "bad-crc", "exception", "short-7-registers", "status-error", "healthy-on-third", "silence"},
            claim,
            make};
}

}  // namespace st::sim
