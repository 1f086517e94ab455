// Simulated visibility sensor: a Vaisala sensor with identifier "A1" on a
// serial line. It answers the poll of data message 0 and, while its
// operator line is open ("OPEN A1" ... "CLOSE"), the status command "STA".
// The operator line is state of the sensor, so it outlives the TCP
// connection that opened it; while it is open the sensor answers no polls.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../device.h"

namespace st::sim {

namespace {

// Compared with words that upper() has already converted, so this must stay in upper case. The
// data message and the open confirmation use it, while the status report spells the identifier out
// in its own text.
constexpr std::string_view kId = "A1";
constexpr size_t kMaxLine = 256;  // longer input without CR is dropped
constexpr int kSerialDelayMs = 80;
constexpr int kLateDelayMs = 2500;
constexpr int kWarmUpPolls = 3;

// What a scenario changes about the sensor. The defaults describe the healthy one, so a scenario
// sets only the fields in which it differs.
struct Behaviour {
    int vis_alarm = 0;
    int hardware_code = 0;
    std::string hardware_part = "OK";
    bool confirms_open = true;
    bool report_has_signal = true;
    int warm_up_polls = 0;  // polls answered with missing readings first
    int delay_ms = kSerialDelayMs;
    bool silent = false;
};

// No branch exists for "healthy": it gets the defaults, as would a name misspelt here. Each name
// tested must therefore match the list in visibility_kind() exactly.
Behaviour behaviour_for(const std::string& scenario) {
    Behaviour b;
    if (scenario == "visibility-alarm-1") b.vis_alarm = 1;
    if (scenario == "visibility-alarm-2") b.vis_alarm = 2;
    if (scenario == "visibility-alarm-3") b.vis_alarm = 3;
    if (scenario == "hardware-error") {
        b.hardware_code = 1;
        b.hardware_part = "TRANSMITTER ERROR";
    }
    if (scenario == "hardware-warning") {
        b.hardware_code = 2;
        b.hardware_part = "RECEIVER BACKSCATTER HIGH";
    }
    if (scenario == "unknown-hardware-code") b.hardware_code = 5;
    if (scenario == "warming-up") b.warm_up_polls = kWarmUpPolls;
    if (scenario == "no-opened") b.confirms_open = false;
    if (scenario == "incomplete-report") b.report_has_signal = false;
    if (scenario == "late-answer") b.delay_ms = kLateDelayMs;
    if (scenario == "silence") b.silent = true;
    return b;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Runs of spaces count as one separator and yield no empty words, so " PW  A1 0" gives three
// words. The clear() after the move is needed because a moved-from string has unspecified content.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : line) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

class VisibilitySensor : public Device {
public:
    explicit VisibilitySensor(Behaviour b) : b_(std::move(b)) {}

    void on_connect() override { line_.clear(); }

    // Input may arrive in pieces of any size: characters collect in line_ until a CR hands them
    // on. A line of 256 characters still fits; the 257th marks it as overflowed, and the whole
    // line is then dropped at its CR instead of being handled cut short.
    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        for (const char c : in) {
            if (c != '\r') {
                if (line_.size() < kMaxLine) {
                    line_ += c;
                } else {
                    overflow_ = true;
                }
                continue;
            }
            if (!overflow_) handle_line(line_, replies);
            line_.clear();
            overflow_ = false;
        }
    }

private:
    // Silence is applied only here, so a silent sensor still changes state: OPEN opens the line
    // and polls are counted, but nothing is sent.
    void reply(std::string bytes, std::vector<Reply>& replies) const {
        if (b_.silent) return;
        replies.push_back({std::move(bytes), b_.delay_ms, false});
    }

    void handle_line(std::string_view line, std::vector<Reply>& replies) {
        // The poll is told apart by its leading ENQ and returns in every case, so a malformed one
        // is never taken for operator text. "\x05PW A1 0" leaves the words PW, A1 and 0 once the
        // ENQ is cut off.
        if (!line.empty() && line.front() == '\x05') {
            const auto w = words(line.substr(1));
            if (w.size() == 3 && upper(w[0]) == "PW" && upper(w[1]) == kId && w[2] == "0" && !operator_line_) {
                reply(data_message(), replies);
            }
            return;
        }
        const auto w = words(line);
        // The CR that precedes the ENQ of a poll ends an empty line, which must pass without an
        // answer.
        if (w.empty()) return;
        const std::string command = upper(w[0]);
        // Tested before the check for an open line, since this command has to work while the line
        // is closed. A bare OPEN is accepted as well as OPEN with the identifier.
        if (command == "OPEN") {
            if (w.size() > 2 || (w.size() == 2 && upper(w[1]) != kId)) return;  // another sensor's line
            if (b_.confirms_open) {
                operator_line_ = true;
                reply(std::string(kId) + " LINE OPENED FOR OPERATOR COMMANDS\r\n", replies);
            } else {
                reply(std::string(line) + "\r\n", replies);  // echoed, never confirmed
            }
            return;
        }
        if (!operator_line_) return;  // operator commands need the open line
        if (command == "CLOSE") {
            operator_line_ = false;
            reply("LINE CLOSED\r\n", replies);
        } else if (command == "STA") {
            reply(status_report(), replies);
        } else {
            // Other commands, such as PAR or CONF, are echoed with a prompt and have no effect.
            reply(std::string(line) + "\r\n>", replies);
        }
    }

    // Counts the poll before comparing: with 3 warm-up polls, the first three send slashes and the
    // fourth sends readings. With alarm 1 and hardware code 0 the fields become "10  12500 13100".
    std::string data_message() {
        ++polls_;
        char fields[32] = "00   ////  ////";  // readings not there yet: the sensor sends slashes
        if (polls_ > b_.warm_up_polls) {
            std::snprintf(fields, sizeof fields, "%d%d %6d%6d", b_.vis_alarm, b_.hardware_code, 12500, 13100);
        }
        return "\x01PW " + std::string(kId) + "\x02" + fields + "\x03\r\n";
    }

    std::string status_report() const {
        std::string r =
            "PWD STATUS\r\n"
            "VAISALA PWD22 V 1.08 2007-03-02 SN:H3450012 ID STRING: A1\r\n"
            "\r\n";
        if (b_.report_has_signal) r += "SIGNAL     0.02 OFFSET   140.08 DRIFT    -0.03\r\n";
        r += "REC. BACKSCATTER   1389 CHANGE        0\r\n"
             "TR. BACKSCATTER    -1.2 CHANGE      0.0\r\n"
             "LEDI   3.2 AMBL   -0.2\r\n"
             "VBB  12.5 P12  11.6 M12 -11.7\r\n"
             "TS   24.2 TB   26.2\r\n"
             "TDRD  856 DRD   883 DRY  875.7\r\n"
             "BL   81 TEMP   25.00\r\n"
             "HOOD HEATERS OFF\r\n"
             "HARDWARE : " +
             b_.hardware_part + "\r\n";
        return r;
    }

    Behaviour b_;
    std::string line_;
    bool overflow_ = false;
    bool operator_line_ = false;
    // Not reset by on_connect(), so a warm-up goes on across connections.
    int polls_ = 0;
};

// Yes needs a complete head, Maybe means more bytes could still complete one. "OP" gives Maybe,
// "OPEN" Yes and "STB" No; empty input is a prefix of every head and gives Maybe.
Claim claim(std::string_view b) {
    // the poll (CR ENQ "PW ...") and the operator commands
    static constexpr std::string_view heads[] = {"\r\x05PW", "OPEN", "CLOSE\r", "STA\r", "PAR\r", "CLEAN\r", "CONF\r"};
    bool maybe = false;
    for (const auto h : heads) {
        if (b.size() >= h.size() && b.substr(0, h.size()) == h) return Claim::Yes;
        if (b.size() < h.size() && h.substr(0, b.size()) == b) maybe = true;
    }
    return maybe ? Claim::Maybe : Claim::No;
}

std::unique_ptr<Device> make(const std::string& scenario) {
    return std::make_unique<VisibilitySensor>(behaviour_for(scenario));
}

}  // namespace

DeviceKind visibility_kind() {
    // The first scenario is the one --pty plays when none is named, so "healthy" has to stay in
    // front. The command line checks names against this list, so a new scenario needs an entry
    // here besides its branch in behaviour_for().
    return {"visibility",
            {"healthy", "visibility-alarm-1", "visibility-alarm-2", "visibility-alarm-3", "hardware-error",
             "hardware-warning", "unknown-hardware-code", "warming-up", "no-opened", "incomplete-report", "late-answer",
             "silence"},
            claim,
            make};
}

}  // namespace st::sim
