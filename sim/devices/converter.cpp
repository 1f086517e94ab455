// Simulated serial device server's web interface: answers HTTP/1.x GET
// requests with its device-information page and closes the connection.
// Scenarios: the expected model (healthy), another model, a page that names
// the model but lacks the usual layout, "404 Not Found" for everything, and
// a server that accepts but never answers.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../device.h"

namespace st::sim {

namespace {

// Recognises an HTTP GET from its opening bytes and plays a web server that gives one answer per
// connection. claim() asks for more input while the bytes are still a prefix of "GET ", so an
// empty buffer or "GE" is Maybe. ConverterDevice collects input in request_ until the blank line
// that ends the headers, then answer() picks a status and page() builds the HTML for it. The
// length of request_ doubles as the "finished" mark, which holds until on_connect() empties it.
Claim claim(std::string_view b) {
    const std::string_view head = "GET ";
    if (b.size() < head.size()) return head.substr(0, b.size()) == b ? Claim::Maybe : Claim::No;
    return b.substr(0, head.size()) == head ? Claim::Yes : Claim::No;
}

constexpr size_t kMaxRequestBytes = 8192;

// Label and value rows of the page, in page order. The tool takes values by
// their position among the page's non-empty paragraphs.
std::vector<std::pair<std::string, std::string>> page_rows(const std::string& model) {
    return {
        {"Vendor:", "Phoenix Contact"},
        {"Type:", model},
        {"Order No.:", "2700001"},
        {"Serial No.:", "SIM0000042"},
        {"Bootloader Version:", "1.10"},
        {"Firmware Version:", "1.62"},
        {"Hardware Version:", "03"},
        {"<b>System Identification</b>", ""},
        {"Device Name:", "sensortest-sim"},
        {"Description:", "Simulated serial device server"},
        {"Physical Location:", "Lab bench"},
        {"MAC Address:", "00:A0:45:00:00:42"},
        {"Serial Interface Type:", "RS-232"},
        {"<b>Network Settings</b>", ""},
        {"IP Address Assignment:", "Static"},
        {"DHCP:", "disabled"},
        {"BootP:", "disabled"},
        {"<b>Current IP Parameters</b>", ""},
        {"IP Address:", "192.168.1.10"},
        {"<b>Stored IP Parameters</b>", ""},
        {"Subnet Mask:", "255.255.255.0"},
        {"Default Gateway:", "192.168.1.1"},
        {"<b>Serial Port Settings</b>", ""},
        {"Operating Mode:", "Socket Server"},
        {"Application Port:", "9000"},
        {"Socket Timeout:", "0 s"},
        {"Interface:", "RS-232"},
        {"Baud Rate:", "\t9600\t"},
        {"Data Bits:", "8"},
        {"Parity:", "none"},
        {"Stop Bits:", "1"},
        {"Flow Control:", "none"},
    };
}

// Emits at most max_rows rows, then closes the table as usual, so a truncated page is still
// complete HTML. A limit above the row count, such as 1000, yields the whole page.
std::string page(const std::string& model, size_t max_rows) {
    std::string out =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
        "<title>Device Information</title>\r\n</head>\r\n<body>\r\n<table>\r\n";
    const auto rows = page_rows(model);
    for (size_t i = 0; i < rows.size() && i < max_rows; ++i) {
        const auto& [label, value] = rows[i];
        out += "\t<tr><td><p>" + label + "</p></td><td>";
        // a heading's value cell holds a blank paragraph, which the tool skips
        out += "<p>" + (value.empty() ? std::string(" ") : value) + "</p>";
        out += "</td></tr>\r\n";
    }
    out += "</table>\r\n<p>&nbsp;</p>\r\n</body>\r\n</html>\r\n";
    return out;
}

// Content-Length is taken from the body actually passed in, so edits to the page text need no
// matching change here. An empty body gives a length of 0.
std::string response(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nServer: sensortest-sim\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ConverterDevice : public Device {
public:
    explicit ConverterDevice(std::string scenario) : scenario_(std::move(scenario)) {}

    void on_connect() override { request_.clear(); }

    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        // This check also keeps the subtraction below from wrapping around.
        if (request_.size() >= kMaxRequestBytes) return;  // already answered or refused
        request_.append(in.substr(0, kMaxRequestBytes - request_.size()));
        // The whole buffer is searched each time, so a terminator split between two calls is still
        // found.
        const size_t end = request_.find("\r\n\r\n");
        if (end == std::string::npos) {
            // The buffer is full and holds no end of headers. It stays full, so later bytes on
            // this connection hit the check at the top and the refusal is sent once.
            if (request_.size() >= kMaxRequestBytes) {
                replies.push_back({response("431 Request Header Fields Too Large", ""), 0, true});
            }
            return;
        }
        const std::string line = request_.substr(0, request_.find("\r\n"));
        // Padding to the limit makes the size check above discard whatever follows. It comes
        // before the silence test, so a silent connection ignores further input too.
        request_.resize(kMaxRequestBytes);  // one answer per connection
        if (scenario_ == "silence") return;
        replies.push_back({answer(line), 10, true});
    }

private:
    std::string answer(const std::string& request_line) const {
        // "GET <path> HTTP/1.x"
        const size_t first = request_line.find(' ');
        // For "GET /deviceinfo.htm HTTP/1.1" the spaces are at 3 and 19, so the path is the 15
        // characters from 4. Without a second space the path is empty and the answer is 404.
        const size_t second = request_line.find(' ', first + 1);
        const std::string path =
            second == std::string::npos ? std::string() : request_line.substr(first + 1, second - first - 1);
        const std::string not_found = response("404 Not Found", "<html><body>Not Found</body></html>\r\n");
        // The comparison is exact: a query string or different letter case also gives 404.
        if (scenario_ == "not-found" || path != "/deviceinfo.htm") return not_found;
        if (scenario_ == "wrong-model") return response("200 OK", page("FL COMSERVER UNI  232/422/485", 1000));
        // Eight rows end with the "System Identification" heading: vendor, type and versions are
        // there, but no device name, network or serial settings.
        if (scenario_ == "malformed") return response("200 OK", page("FL COMSERVER BASIC  232/422/485", 8));
        return response("200 OK", page("FL COMSERVER BASIC  232/422/485", 1000));
    }

    std::string scenario_;
    std::string request_;
};

std::unique_ptr<Device> make(const std::string& scenario) { return std::make_unique<ConverterDevice>(scenario); }

}  // namespace

// These names must match the strings ConverterDevice compares. "healthy" is compared nowhere: it
// is what remains when no other scenario applies.
DeviceKind converter_kind() {
    return {"converter", {"healthy", "wrong-model", "malformed", "not-found", "silence"}, claim, make};
}

}  // namespace st::sim
