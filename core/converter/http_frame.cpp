/*
 * Builds the GET request for the converter's web page and finds where the response ends in the
 * bytes received so far. One walker, ResponseWalk, parses the head, picks the body framing and
 * steps over the body. cut_http_response runs it without a body, to learn whether more bytes are
 * needed; decode_http_response runs it once more over the finished frame and collects the body on
 * the way. A walk starts at the first byte and keeps nothing for the next one, so both functions
 * apply the same rules about where a body begins and ends.
 */
#include "converter/http_frame.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.h"

namespace st {

namespace {

constexpr int kStandardHttpPort = 80;
constexpr std::string_view kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The four-iterator std::equal compares the lengths too, so a mere prefix of a name does not
// match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

// Characters of a header field name (a token).
bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Blanks are refused here, so "Content-Length : 5", with a blank before the colon, is a bad
    // header line.
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// Shared by the declared length, the chunk sizes and the body that runs to the close, so the limit
// reads the same whichever framing reaches it.
FrameCut body_too_large() {
    return FrameCut::invalid(FaultCode::TooLong, 0,
                             "HTTP body larger than " + std::to_string(kHttpMaxBodyBytes) + " bytes");
}
FrameCut malformed(std::string_view what) {
    return FrameCut::invalid(FaultCode::HttpMalformed, 0, "HTTP response malformed: " + std::string(what));
}

// One walk over a response: the cutter's verdict and, when asked for, the
// body's bytes on the way.
class ResponseWalk {
public:
    // Both the bytes and the body string are only referred to and must outlive the walk. A null
    // body means measure only.
    ResponseWalk(std::string_view in, std::string* body) : in_(in), body_(body) {}

    // head() must come first: it sets the status and the framing fields and leaves pos_ on the
    // first body byte.
    FrameCut run() {
        if (auto stop = head()) return *stop;
        // only a successful response carries the page
        if (status < 200 || status > 299 || status == 204) return FrameCut::complete(pos_);
        if (chunked_) return chunked_body();
        if (has_length_) {
            // The cap comes before the wait for data: a declared length of 2000000 is refused as
            // soon as the head is in.
            if (length_ > kHttpMaxBodyBytes) return body_too_large();
            if (in_.size() - pos_ < length_) return FrameCut::incomplete();
            take(length_);
            return FrameCut::complete(pos_);
        }
        // no length: the body is what comes until the server closes
        if (in_.size() - pos_ > kHttpMaxBodyBytes) return body_too_large();
        // Takes all there is so far. More may follow, so the verdict stays the same on every call
        // until the server closes.
        take(in_.size() - pos_);
        return FrameCut::until_close();
    }

    // 0 until a status line has been parsed; read by decode_http_response after run().
    int status = 0;

private:
    // More bytes can still turn Partial into a whole line; TooLong and NoCr are final.
    enum class LineState { Whole, Partial, TooLong, NoCr };

    // The line at the read position, without its end (LF, or CR LF when
    // `crlf` is set; a CR before an LF always goes). It may take at most
    // `budget` bytes, its end included, which it uses up.
    LineState next_line(size_t& budget, bool crlf, std::string_view& line) {
        // Only a Whole line moves pos_ and uses up the budget. After any other result head() can
        // still look at the same bytes.
        const size_t lf = in_.find('\n', pos_);
        if (lf == std::string_view::npos) return in_.size() - pos_ > budget ? LineState::TooLong : LineState::Partial;
        const size_t length = lf + 1 - pos_;
        if (length > budget) return LineState::TooLong;
        size_t end = lf;
        // The test against pos_ keeps an empty line from looking at the byte before it, which
        // belongs to the previous line or lies before the buffer.
        if (end > pos_ && in_[end - 1] == '\r') {
            --end;
        } else if (crlf) {
            return LineState::NoCr;
        }
        budget -= length;
        line = in_.substr(pos_, end - pos_);
        pos_ = lf + 1;
        return LineState::Whole;
    }

    // Moves `count` bytes at the read position to the body.
    void take(size_t count) {
        // Callers have checked that `count` bytes are there. Otherwise substr would quietly
        // shorten the piece and pos_ would run past the end.
        if (body_ != nullptr) body_->append(in_.substr(pos_, count));
        pos_ += count;
    }

    // Status line, header fields and the blank line that ends them, interim
    // responses skipped. Nothing when the head is whole.
    std::optional<FrameCut> head() {
        // One budget for the final head and all interim responses before it, so a long run of 1xx
        // responses also meets the limit.
        size_t budget = kHttpMaxHeadBytes;
        const auto too_large = [] {
            return FrameCut::invalid(FaultCode::TooLong, 0,
                                     "HTTP header block larger than " + std::to_string(kHttpMaxHeadBytes) + " bytes");
        };
        for (;;) {
            std::string_view line;
            switch (next_line(budget, false, line)) {
                case LineState::Whole: break;
                case LineState::TooLong: return too_large();
                // Only Partial gets here, since NoCr needs `crlf` set.
                default: {
                    // bytes that cannot begin a status line need not be waited for
                    constexpr std::string_view kVersion = "HTTP/1.";
                    // Compares only as much as has arrived: "HT" may still become a status line,
                    // "SSH" is refused at once, and no bytes at all means wait.
                    const std::string_view begun = in_.substr(pos_, kVersion.size());
                    if (kVersion.substr(0, begun.size()) != begun) return malformed("not a status line");
                    return FrameCut::incomplete();
                }
            }
            if (!parse_status_line(line)) return malformed("not a status line");
            // The framing fields of a skipped interim response must not apply to the next one.
            chunked_ = false;
            has_length_ = false;
            std::string transfer_coding;
            // Starts false because the first header line has no field before it to continue.
            bool folding_allowed = false;
            for (;;) {
                const LineState got = next_line(budget, false, line);
                if (got == LineState::TooLong) return too_large();
                if (got != LineState::Whole) return FrameCut::incomplete();
                if (line.empty()) break;
                if (line.front() == ' ' || line.front() == '\t') {
                    // a folded continuation of the previous field: irrelevant
                    // unless that field frames the body, which must not fold
                    if (!folding_allowed) return malformed("folded header line");
                    continue;
                }
                const size_t colon = line.find(':');
                const std::string_view name = line.substr(0, colon);
                if (colon == 0 || colon == std::string_view::npos ||
                    !std::all_of(name.begin(), name.end(), is_token_char)) {
                    return malformed("bad header line");
                }
                const std::string_view value = without_blanks_around(line.substr(colon + 1));
                folding_allowed = true;
                if (equals_ignoring_case(name, "Content-Length")) {
                    if (auto bad = content_length(value)) return bad;
                    folding_allowed = false;
                } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
                    if (!transfer_coding.empty()) transfer_coding += ',';
                    // Several Transfer-Encoding fields count as one comma-separated list, judged
                    // when the head is whole.
                    transfer_coding += value;
                    folding_allowed = false;
                }
            }
            if (!transfer_coding.empty()) {
                if (auto bad = transfer_codings(transfer_coding)) return bad;
            }
            // Other 1xx responses go round again for the next status line. 101 ends the walk, as
            // what follows it is no longer HTTP/1.x.
            if (status >= 200 || status == 101) return std::nullopt;
        }
    }

    // "HTTP/1.x NNN[ reason]"
    bool parse_status_line(std::string_view line) {
        // The length test comes first and keeps the indexing inside the line: "HTTP/1.1 200" has
        // exactly 12 characters.
        const bool ok = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && is_digit(line[7]) && line[8] == ' ' &&
                        is_digit(line[9]) && is_digit(line[10]) && is_digit(line[11]) &&
                        (line.size() == 12 || line[12] == ' ') && line[9] != '0';
        if (ok) status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        return ok;
    }

    std::optional<FrameCut> content_length(std::string_view value) {
        if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit)) {
            return malformed("bad Content-Length");
        }
        // For "000" the search finds nothing and the minimum makes it 3, so no digits remain and
        // the length is 0.
        const size_t digits = std::min(value.find_first_not_of('0'), value.size());
        // Nine significant digits are already far above the body cap, and stopping here keeps the
        // sum below from overflowing. Up to 99999999 passes and is judged in run(), as a chunked
        // coding may make the length irrelevant.
        if (value.size() - digits > 8) return body_too_large();
        size_t length = 0;
        for (const char c : value.substr(digits)) length = length * 10 + static_cast<size_t>(c - '0');
        // Repeating the same length is accepted, even as "10" and "010".
        if (has_length_ && length != length_) return malformed("conflicting Content-Length");
        has_length_ = true;
        length_ = length;
        return std::nullopt;
    }

    // Only "chunked" is understood; a body in any other coding would not be
    // the page as sent.
    std::optional<FrameCut> transfer_codings(const std::string& codings) {
        std::string_view rest = codings;
        bool chunked = false;
        while (!rest.empty()) {
            const size_t comma = std::min(rest.find(','), rest.size());
            const std::string_view coding = without_blanks_around(rest.substr(0, comma));
            // Without a comma left, comma + 1 would be one past the end, which remove_prefix must
            // not be given.
            rest.remove_prefix(std::min(comma + 1, rest.size()));
            if (coding.empty()) continue;
            if (chunked || !equals_ignoring_case(coding, "chunked")) {
                return FrameCut::invalid(FaultCode::HttpMalformed, 0,
                                         "HTTP transfer coding '" + codings + "' not supported");
            }
            chunked = true;
        }
        if (!chunked) return malformed("empty Transfer-Encoding");
        chunked_ = true;  // overrides any Content-Length
        return std::nullopt;
    }

    // chunk-size [; extensions] CRLF data CRLF ... "0" CRLF trailers CRLF,
    // with strict hexadecimal sizes: anything else means the transfer did
    // not complete.
    FrameCut chunked_body() {
        size_t framing_budget = kHttpMaxHeadBytes;
        // Sum of the chunk sizes so far; the cap applies to the whole body, not just to each
        // chunk.
        size_t data = 0;
        // the next line, ended by CR LF, within the framing budget
        const auto framing_line = [&](std::string_view& line) -> std::optional<FrameCut> {
            switch (next_line(framing_budget, true, line)) {
                case LineState::Whole: return std::nullopt;
                case LineState::Partial: return FrameCut::incomplete();
                case LineState::TooLong:
                    return FrameCut::invalid(FaultCode::TooLong, 0,
                                             "HTTP chunk framing larger than the data it carries");
                case LineState::NoCr: break;
            }
            return malformed("a line ends without CR LF");
        };
        std::string_view line;
        for (;;) {
            if (auto stop = framing_line(line)) return *stop;
            size_t i = 0;
            size_t size = 0;
            for (; i < line.size(); ++i) {
                const auto digit = hex_digit_value(line[i]);
                if (!digit) break;
                size = size * 16 + static_cast<size_t>(*digit);
                // Tested after each digit, so size stays below 16 times the cap plus 16 and cannot
                // overflow, however many digits follow.
                if (size > kHttpMaxBodyBytes) return body_too_large();
            }
            const std::string_view extension = without_blanks_around(line.substr(i));
            // i counts the hexadecimal digits. "1A" (26 bytes) and "1A ;x" pass; a line without
            // digits, "1A x" and "1A " with only blanks after the size do not.
            if (i == 0 || (!extension.empty() && extension.front() != ';') || (extension.empty() && i != line.size())) {
                return malformed("bad chunk size line");
            }
            if (size == 0) break;
            if (data + size > kHttpMaxBodyBytes) return body_too_large();
            if (in_.size() - pos_ < size) return FrameCut::incomplete();
            take(size);
            data += size;
            // A one-byte chunk costs five bytes of framing and earns one, so the starting 65536
            // bytes last for about 16000 of them.
            framing_budget += size;  // the data earns room for its framing
            // The CR LF after the data is read as a line of its own, which must be empty.
            if (auto stop = framing_line(line)) return *stop;
            if (!line.empty()) return malformed("chunk data longer than its size");
        }
        // trailer fields up to the blank line
        for (;;) {
            // Trailer fields are checked for their form and dropped; they still use up the framing
            // budget.
            if (auto stop = framing_line(line)) return *stop;
            if (line.empty()) return FrameCut::complete(pos_);
            const size_t colon = line.find(':');
            if (colon == 0 || colon == std::string_view::npos) return malformed("bad trailer line");
        }
    }

    std::string_view in_;
    std::string* body_;
    // Never beyond in_.size(), so the subtractions from the size cannot wrap.
    size_t pos_ = 0;  // read position
    bool chunked_ = false;
    bool has_length_ = false;
    // Means something only while has_length_ is set.
    size_t length_ = 0;
};

}  // namespace

std::string http_get_request(std::string_view host, int port, std::string_view path) {
    std::string request = "GET ";
    request.append(path).append(" HTTP/1.1\r\nHost: ").append(host);
    if (port != kStandardHttpPort) request.append(":").append(std::to_string(port));
    request.append("\r\nAccept: ").append(kAccept).append("\r\nUser-Agent: ").append(kUserAgent);
    // The body without a stated length ends only at the close, so the server is asked for it. The
    // second CR LF is the blank line that ends the request.
    request.append("\r\nConnection: close\r\n\r\n");
    return request;
}

// `received` must hold the response from its first byte, not just the newest piece.
FrameCut cut_http_response(std::string_view received) { return ResponseWalk(received, nullptr).run(); }

HttpResponse decode_http_response(std::string_view frame) {
    HttpResponse response;
    ResponseWalk walk(frame, &response.body);
    const FrameCut cut = walk.run();
    // A complete response must fill the frame exactly; bytes left over after it make the frame not
    // whole.
    const bool whole = cut.state == FrameCut::State::Complete ? cut.length == frame.size() : cut.complete_at_close;
    // A fresh response, because the walk may already have put part of a body into the other one.
    if (!whole) return {};
    response.status = walk.status;
    return response;
}

}  // namespace st
