#pragma once
// The converter check: fetches the serial device server's device-information
// page over HTTP and tells whether it is the expected model.
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/link.h"
#include "common/routine_frame.h"
#include "converter/http_frame.h"

namespace st {

extern const RoutineInfo kConverterTestInfo;
bool converter_check(TestContext& ctx);

// The model the page must name (two blanks between "BASIC" and "232").
inline constexpr std::string_view kConverterDetectionText = "FL COMSERVER BASIC  232/422/485";
inline constexpr std::string_view kConverterPagePath = "/deviceinfo.htm";
inline constexpr int kConverterHttpPort = 80;
inline constexpr int kConverterHttpTimeoutMs = 5000;
// The whole response, counted from the sent request, however slowly the
// server dribbles it.
inline constexpr int kConverterPageLimitMs = 30000;

// The waits of the page request: the web server gets the time-out to accept
// and then for every piece of the response, the first one included.
// Why the converter check refuses a serial port, wherever one is named.
inline constexpr const char* kConverterNotSerial =
    "the converter check fetches a web page over TCP; it cannot use a serial port";

inline constexpr Timing kConverterPageTiming = [] {
    Timing t;
    t.connect_ms = kConverterHttpTimeoutMs;
    t.first_byte_ms = kConverterHttpTimeoutMs;
    t.between_bytes_ms = kConverterHttpTimeoutMs;
    t.answer_ms = kConverterPageLimitMs;
    t.max_answer_bytes = kHttpMaxResponseBytes;
    return t;
}();

// The device's identity and settings, as cleaned page paragraphs (blanks
// and tabs removed).
struct ConverterData {
    std::string Vendor;
    std::string ConvType;
    std::string OrderNo;
    std::string Serial;
    std::string BootLV;
    std::string Firmware;
    std::string Hardware;
    std::string MAC;
    std::string SerialIntType;
    std::string IP;
    std::string Subnet;
    std::string DefGateway;
    std::string AppPort;
    std::string BaudRate;
    std::string DataBits;
    std::string Parity;
    std::string StopBits;
    std::string FlowControl;
};

// The page did not have the paragraph layout of the device-information page.
class PageLayoutError : public Error {
public:
    using Error::Error;
};

// Cuts the page into its <p> paragraphs, cleans them and takes the fields
// by position. Raises PageLayoutError when the page has too few paragraphs.
ConverterData parse_device_info(std::string_view page);

// The response body as UTF-8 text: kept when it already is UTF-8, otherwise
// read as Latin-1.
std::string converter_page_text(std::string_view body);

}  // namespace st
