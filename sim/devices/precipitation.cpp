// Simulated precipitation monitor (address 0). Answers the command line
// "00TR00004" CR with telegram 4: start-of-text, semicolon-separated fields,
// a two-digit hexadecimal checksum, ";", CR, LF, end-of-text. Other lines
// and other addresses get no answer, as on the real serial line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // "00TR00004" CR: two address digits "00", then the command letters
    const std::string_view head = "00";
    if (b.size() < 3) return head.substr(0, b.size()) == b ? Claim::Maybe : Claim::No;
    return b.substr(0, 2) == head && b[2] >= 'A' && b[2] <= 'Z' ? Claim::Yes : Claim::No;
}

// Length of the telegram from start-of-text to end-of-text; the tool
// accepts 2212 to 2230.
constexpr size_t kTelegramLength = 2220;
// A command line is short; anything longer is noise and is dropped.
constexpr size_t kMaxLine = 64;
constexpr int kSupplyErrorFlag = 6;   // sensor supply, the last error flag
constexpr int kFirstWarningFlag = 7;  // eight warning flags follow
constexpr int kFlagCount = 15;

// Telegram 4 with the given status flags; `checksum_offset` spoils the
// checksum on purpose.
std::string telegram_4(const std::vector<int>& flags, int checksum_offset) {
    std::vector<std::string> fields = {
        "00",        // 0 address
        "4711",      // 1 serial number
        "2.12",      // 2 software version
        "15.12.25",  // 3 date
        "04:17:00",  // 4 time
        "51",        // 5 5-minute SYNOP 4680
        "51",        // 6 5-minute SYNOP 4677
        "DZ",        // 7 5-minute METAR
        "000.120",   // 8 5-minute intensity
        "51",        // 9 1-minute SYNOP 4680
        "51",        // 10 1-minute SYNOP 4677
        "-DZ",       // 11 1-minute METAR
        "000.125",   // 12 1-minute intensity mm/h
        "000.125",   // 13 intensity of liquid precipitation
        "000.000",   // 14 intensity of solid precipitation
        "0000.02",   // 15 precipitation amount
        "09500",     // 16 visibility
        "-9.9",      // 17 radar reflectivity
        "100",       // 18 measuring quality
        "0.0",       // 19 maximum hail diameter
    };
    // 20 to 34: the status flags, error flags first
    for (int k = 0; k < kFlagCount; ++k) fields.push_back(std::to_string(flags[static_cast<size_t>(k)]));

    std::string t = "\x02";
    for (const auto& f : fields) t += f + ";";
    // the particle spectrum and the remaining readings: zero counters, as
    // many as the fixed telegram length leaves room for
    const std::string tail = "00;\r\n\x03";  // checksum placeholder, ";", CR, LF, ETX
    size_t room = kTelegramLength - t.size() - tail.size();
    while (room > 0) {
        const size_t width = room >= 8 ? 4 : room;  // "000;" or one last, wider field
        t += std::string(width - 1, '0') + ";";
        room -= width;
    }
    t += tail;

    const size_t cs = t.size() - 6;  // the two digits before ";" CR LF ETX
    unsigned sum = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i != cs && i != cs + 1) sum += static_cast<unsigned char>(t[i]);
    }
    const unsigned checksum = ((256 - sum % 256) % 256 + static_cast<unsigned>(checksum_offset)) % 256;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", checksum);
    t[cs] = hex[0];
    t[cs + 1] = hex[1];
    return t;
}

class PrecipitationMonitor : public Device {
public:
    explicit PrecipitationMonitor(std::string scenario) : scenario_(std::move(scenario)) {}

    void on_connect() override {
        line_.clear();
        overflow_ = false;
    }

    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        for (const char c : in) {
            if (c == '\r') {
                if (!overflow_) answer(line_, replies);
                line_.clear();
                overflow_ = false;
            } else if (line_.size() < kMaxLine) {
                line_ += c;
            } else {
                overflow_ = true;
            }
        }
    }

private:
    void answer(const std::string& line, std::vector<Reply>& replies) {
        if (line != "00TR00004") return;
        ++requests_;
        if (scenario_ == "silence") return;

        std::vector<int> flags(kFlagCount, 0);
        int checksum_offset = 0;
        if (scenario_ == "error-flag") flags[kSupplyErrorFlag] = 1;
        if (scenario_ == "warning-flags") {
            for (int k = kFirstWarningFlag; k < kFlagCount; ++k) flags[static_cast<size_t>(k)] = 1;
            flags[kFirstWarningFlag] = 2;  // any value but 0 sets a flag
        }
        if (scenario_ == "bad-checksum") checksum_offset = 1;
        // a monitor that gets through only at the third request
        if (scenario_ == "healthy-on-third" && requests_ < 3) checksum_offset = 1;
        replies.push_back({telegram_4(flags, checksum_offset), 5, false});
    }

    std::string scenario_;
    std::string line_;
    bool overflow_ = false;
    int requests_ = 0;
};

std::unique_ptr<Device> make(const std::string& scenario) { return std::make_unique<PrecipitationMonitor>(scenario); }

}  // namespace

DeviceKind precipitation_kind() {
    return {"precipitation",
            {"healthy", "error-flag", "warning-flags", "bad-checksum", "healthy-on-third", "silence"},
            claim,
            make};
}

}  // namespace st::sim
