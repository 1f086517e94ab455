/*
 * Fetches the converter's web page over HTTP, decides whether it is the expected device and reads
 * the device data out of it. converter_check() aims the transport at the web port, runs one
 * exchange and searches the page for the detection text; only then does parse_device_info() pick
 * the values by their position among the page's paragraphs. The table kFields drives both that
 * parsing and the detailed report. Failures end in a false result, with the reason put into words
 * for the test's failure cause, while a page of unexpected layout travels as an exception and is
 * caught before the check returns.
 */
#include "converter/converter_check.h"

#include <exception>
#include <vector>

#include "checks.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/tools.h"

namespace st {

namespace {

// Page item (counted in the cleaned paragraph list), field and log label.
struct FieldSpec {
    // Counted from 0, after empty paragraphs have been dropped.
    size_t item;
    std::string ConverterData::*field;
    const char* label;
};

// The highest item is 58, so a page needs at least 59 non-empty paragraphs to be accepted. The
// order of the rows is also the order of the lines in the detailed report.
constexpr FieldSpec kFields[] = {
    {1, &ConverterData::Vendor, "Vendor: "},
    {3, &ConverterData::ConvType, "Converter type: "},
    {5, &ConverterData::OrderNo, "Order no.: "},
    {7, &ConverterData::Serial, "Serial number: "},
    {9, &ConverterData::BootLV, "Bootloader version: "},
    {11, &ConverterData::Firmware, "Firmware version: "},
    {13, &ConverterData::Hardware, "Hardware version: "},
    {22, &ConverterData::MAC, "MAC address: "},
    {24, &ConverterData::SerialIntType, "Serial interface type: "},
    {34, &ConverterData::IP, "IP address: "},
    {37, &ConverterData::Subnet, "Subnet mask: "},
    {39, &ConverterData::DefGateway, "Default gateway: "},
    {44, &ConverterData::AppPort, "Application port: "},
    {50, &ConverterData::BaudRate, "Baud rate: "},
    {52, &ConverterData::DataBits, "Data bits: "},
    {54, &ConverterData::Parity, "Parity: "},
    {56, &ConverterData::StopBits, "Stop bits: "},
    {58, &ConverterData::FlowControl, "Flow control: "},
};

// The paragraph that closes within this many characters of "</html>" is
// the page's last one.
constexpr std::ptrdiff_t kLastParagraphDistance = 20;

// Blanks and tabs go everywhere; white space and control characters only
// at the ends.
std::string clean_paragraph(std::string_view text) {
    // " Type A\r\n" becomes "TypeA": the blanks go first, then the line break at the end. A line
    // break between two words would stay.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t') out.push_back(c);
    }
    // The cast matters where char is signed: bytes from 0x80 up, which are parts of UTF-8 letters,
    // would be negative there and be trimmed as if they were controls.
    const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t begin = 0;
    while (begin < out.size() && is_trimmed(out[begin])) ++begin;
    size_t end = out.size();
    while (end > begin && is_trimmed(out[end - 1])) --end;
    return out.substr(begin, end - begin);
}

// Why the page could not be had, in a technician's words: from the
// response's status, else from how the exchange ended.
std::string page_failure_words(const Fault& f, int status, const std::string& where) {
    // An HTTP status outranks the link fault, so a 404 reads "converter page: HTTP status 404".
    // Without one, the wording depends on how far the exchange got: faults in connecting and
    // silence after it keep the prefix, while later faults become "converter page not readable"
    // with a reason.
    const std::string prefix = "converter page: ";
    if (status != 0) return prefix + "HTTP status " + std::to_string(status);
    std::string unreadable;
    switch (f.status) {
        case LinkStatus::Refused:
        case LinkStatus::ConnectTimedOut:
        case LinkStatus::ConnectFailed: return prefix + fault_words(f);
        case LinkStatus::Silent:
            return prefix + "connected to " + where + ", but no byte within " + seconds_words(f.waited_ms);
        case LinkStatus::TimedOut: unreadable = "HTTP request timed out"; break;
        case LinkStatus::HungUp: unreadable = "HTTP response ended early"; break;
        case LinkStatus::WriteFailed:
        case LinkStatus::Broken:
            // The transport's own error text is preferred because it is more exact; the general
            // words for the status stand in when there is none.
            unreadable = "HTTP request failed: " + (f.detail.empty() ? link_status_text(f.status) : f.detail);
            break;
        case LinkStatus::Ok: break;
        case LinkStatus::Invalid: unreadable = f.detail.empty() ? invalid_answer_words(f) : f.detail; break;
    }
    return "converter page not readable: " + unreadable;
}

// Why a page that came is not the converter's.
std::string other_page_words(const std::string& page) {
    // A page with the same layout but without the detection text is taken for another model and
    // named by its type, which appears without blanks because the parser removes them. A parsing
    // error is an expected outcome here and leads to the general words.
    try {
        const ConverterData data = parse_device_info(page);
        if (!data.ConvType.empty()) return "converter page: other model \"" + data.ConvType + "\"";
    } catch (const std::exception&) {
        // not a device-information page at all
    }
    return "converter page not readable";
}

}  // namespace

// UTF-8 has to be tested first, since converting such a body from Latin-1 would encode its
// non-ASCII letters twice. The choice is made for the whole body, so a single invalid byte makes
// all of it Latin-1.
std::string converter_page_text(std::string_view body) {
    return is_utf8(body) ? std::string(body) : latin1_to_utf8(body);
}

ConverterData parse_device_info(std::string_view page) {
    // 1-based position of "</html>", 0 when the page has none.
    const size_t html_end_at = page.find("</html>");
    // Kept signed because the distance worked out below may be negative, which an unsigned type
    // would turn into a huge number.
    const std::ptrdiff_t html_end =
        html_end_at == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(html_end_at) + 1;

    std::vector<std::string> paragraphs;
    size_t from = 0;
    for (;;) {
        // Only the exact tag "<p>" is found. In "<p>AB</p>" the tags stand at 0 and 5, so two
        // characters are taken from position 3. A paragraph that is never closed ends the
        // collection.
        const size_t open = page.find("<p>", from);
        if (open == std::string_view::npos) break;
        const size_t close = page.find("</p>", open + 3);
        if (close == std::string_view::npos) break;
        paragraphs.emplace_back(page.substr(open + 3, close - open - 3));
        from = close + 4;
        // With "</p>" at index 980 and "</html>" at 990 the distance is 991 - 981 = 10, so this
        // paragraph is the last. Without "</html>" the distance is negative and the loop stops
        // after one paragraph; the lookup below then throws, as item 1 is missing.
        if (html_end - (static_cast<std::ptrdiff_t>(close) + 1) < kLastParagraphDistance) break;
    }

    std::vector<std::string> items;
    items.reserve(paragraphs.size());
    for (const auto& p : paragraphs) {
        std::string cleaned = clean_paragraph(p);
        // The item numbers in kFields count what remains after this step, so keeping empty
        // paragraphs would shift the fields.
        if (!cleaned.empty()) items.push_back(std::move(cleaned));
    }

    ConverterData data;
    for (const auto& f : kFields) {
        if (f.item >= items.size()) {
            throw PageLayoutError("device information page has " + std::to_string(items.size()) + " paragraphs, item " +
                                  std::to_string(f.item) + " missing");
        }
        data.*(f.field) = items[f.item];
    }
    return data;
}

// A missing or foreign page is reported with fault_line, and the particular reason goes into the
// failure cause. The default port belongs to the port entry; the page itself is fetched from
// ctx.converter_http_port.
const RoutineInfo kConverterTestInfo{
    .kind = Kind::ConverterTest,
    .selector_entry = "Converter test",
    .wording = "converter",
    .pass_line = "Converter detected",
    .no_answer_line = "",
    .bad_answer_line = "",
    .fault_line = "No converter detected",
    .pause_ms = 0,
    .separator = " ",
    .heading = "Detailed information",
    .default_port = "9000",
    .worst_case_ms = 6000,
};

bool converter_check(TestContext& ctx) {
    const RoutineInfo& info = kConverterTestInfo;
    try {
        // The port entry is checked, although the page always comes from the web port.
        if (!begin_test(ctx, info)) return false;
        // Tested before the transport is aimed: a serial line cannot be pointed at a web address,
        // so the check fails with its own message and sends nothing.
        if (ctx.transport.fixed_target()) {
            ctx.failure_cause = kConverterNotSerial;
            return fail_test(ctx, info, std::string("Error: ") + kConverterNotSerial);
        }
        const Target web{ctx.ip_text, ctx.converter_http_port};
        // Replaces any earlier target, which is not put back when the check ends.
        ctx.transport.set_target(web);
        const Reception r = exchange(ctx.transport, http_get_request(web.host, web.port, kConverterPagePath),
                                     cut_http_response, kConverterPageTiming);
        // Only a complete answer is decoded. A failed exchange continues with an empty response,
        // so it takes the same failure path below as an error status.
        const HttpResponse response = r.ok() ? decode_http_response(r.frame) : HttpResponse{};
        // No page: unreachable, too slow, an error status or a redirection.
        const std::string page = response.success() ? converter_page_text(response.body) : std::string();

        if (page.find(kConverterDetectionText) == std::string::npos) {
            ctx.failure_cause =
                response.success() ? other_page_words(page) : page_failure_words(r.fault, response.status, web.text());
            return fail_test(ctx, info, info.fault_line);
        }
        // Parsing comes before the pass line is added, because it can throw: in the other order
        // the report would say "Converter detected" for a check that returns false.
        const ConverterData data = parse_device_info(page);
        ctx.outcome.serial_number = data.Serial;
        ctx.add_line(info.pass_line);
        ctx.add_line(end_line(info));

        if (ctx.extended) {
            write_detail_heading(ctx, info);
            for (const auto& f : kFields) ctx.add_line(f.label + data.*(f.field));
        }
        return true;
    } catch (const std::exception&) {
        // A page that names the converter but is laid out otherwise ends the
        // check here, without verdict line.
        ctx.outcome.failure_line = "converter page not readable";
        ctx.failure_cause = ctx.outcome.failure_line;
        return false;
    }
}

}  // namespace st
