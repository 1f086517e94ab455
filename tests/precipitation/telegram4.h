#pragma once
// Builds telegram 4 answers the way a precipitation monitor sends them, with
// knobs for the faults the tests need. The checksum is worked out here on
// its own, not with the tool's code.
#include <cstdio>
#include <string>
#include <vector>

namespace st::testing {

struct Telegram4 {
    // Data fields from field 0 (the address, after the start character).
    // By default a healthy monitor: 20 readings and 15 zero status flags.
    std::vector<std::string> fields = {
        "00",      "4711",    "2.12",    "15.12.25", "04:17:00", "51",   "51",  "DZ",  "000.120", "51", "51", "-DZ",
        "000.125", "000.125", "000.000", "0000.02",  "09500",    "-9.9", "100", "0.0", "0",       "0",  "0",  "0",
        "0",       "0",       "0",       "0",        "0",        "0",    "0",   "0",   "0",       "0",  "0",
    };
    // From the start-of-text to the end-of-text, both included.
    size_t length = 2220;
    // Zero padding fills up to `length`: as a field of its own after the data
    // fields (-1), or appended to the text of one data field.
    int pad_field = -1;
    // Added to the correct checksum.
    int checksum_delta = 0;
    bool lower_case = false;

    static constexpr int kFirstFlag = 20;

    // The full telegram: STX ... checksum ";" CR LF ETX.
    std::string bytes() const {
        std::vector<std::string> f = fields;
        const std::string tail = "HH;\r\n\x03";
        auto assemble = [&] {
            std::string t = "\x02";
            for (const auto& s : f) t += s + ";";
            return t;
        };
        std::string t = assemble();
        if (t.size() + tail.size() < length) {
            const size_t pad = length - t.size() - tail.size();
            if (pad_field < 0) {
                t += std::string(pad - 1, '0') + ";";
            } else {
                f[static_cast<size_t>(pad_field)] += std::string(pad, '0');
                t = assemble();
            }
        }
        t += tail;
        const size_t cs = t.size() - 6;
        unsigned sum = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (i != cs && i != cs + 1) sum += static_cast<unsigned char>(t[i]);
        }
        // two's complement of the byte sum
        const unsigned value = (0u - sum + static_cast<unsigned>(checksum_delta)) & 0xFFu;
        char hex[3];
        std::snprintf(hex, sizeof hex, lower_case ? "%02x" : "%02X", value);
        t[cs] = hex[0];
        t[cs + 1] = hex[1];
        return t;
    }

    // What the link hands over: everything up to and including the CR.
    std::string answer() const {
        const std::string t = bytes();
        return t.substr(0, t.find('\r') + 1);
    }

    std::string checksum_text() const {
        const std::string t = bytes();
        return t.substr(t.size() - 6, 2);
    }
};

}  // namespace st::testing
