/*
 * Fetches one page over HTTP with a single GET on a non-blocking socket. HttpClient::Get clears
 * the last results, parses the URL and runs an Exchange, which connects, sends the request and
 * then lets a ResponseReader pull bytes through a callback. The reader knows nothing of sockets;
 * it parses the head first, because the head decides how the end of the body is found. Failures
 * travel as IoError: the Exchange notes in the client which stage broke and rethrows, and Get
 * fills in for errors raised before the exchange could run. Each socket wait has its own deadline,
 * capped by one overall limit.
 */
#include "common/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "common/cancel.h"
#include "common/errors.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

// Used when the URL names no port. The Host header leaves this port out and names any other.
constexpr int kDefaultHttpPort = 80;

// Raises the error type that Exchange::run and Get catch to record a failure; another exception
// type would pass them without setting last_failure.
[[noreturn]] void fail(const std::string& message) { throw IoError(message); }

[[noreturn]] void fail_too_large_body() {
    fail("HTTP body larger than " + std::to_string(HttpClient::kMaxBodyBytes) + " bytes");
}

// Plain ASCII comparison, independent of the locale and well defined for negative char values,
// which std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of one hexadecimal digit, or -1 for any other character; the chunk size loop uses the -1
// to find where the number ends.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case is ignored, so "content-length" and "Content-Length" name the same field; bytes
// outside A-Z must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns a view into the caller's characters, so it is valid only as long as they are. Only
// spaces and tabs go.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Characters of a header field name (a token).
bool is_token_char(char c) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed. Space counts as
    // no token character, so "Content-Length : 5" is refused as a bad header line.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A parsed URL. The address is kept twice: as text for the Host header, messages and traces, and
// in binary form for connect.
struct Target {
    std::string host;  // IPv4 address as written
    int port = kDefaultHttpPort;
    std::string path;  // with the query, without the fragment
    in_addr address{};
};

// "http://" address [":" port] [path]. Host names are not resolved (a
// lookup would wait without a deadline); the converter is addressed by IP.
Target parse_url(const std::string& url, int port_override) {
    // Raises and never returns; the Target return type only lets callers write "return invalid()".
    const auto invalid = [&url]() -> Target { fail("invalid URL '" + url + "'"); };
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || !equals_ignoring_case(std::string_view(url).substr(0, scheme.size()), scheme)) {
        return invalid();
    }
    const std::string_view rest = std::string_view(url).substr(scheme.size());
    const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = rest.substr(authority_end);
    path = path.substr(0, std::min(path.find('#'), path.size()));

    Target t;
    const size_t colon = authority.find(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // At most five digits keeps std::stoi from overflowing: the largest value it sees is
        // 99999, which the range check below then refuses.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return invalid();
        t.port = std::stoi(std::string(port));
        if (t.port < 1 || t.port > 65535) return invalid();
    }
    // inet_pton takes nothing but a dotted IPv4 address, so host names, and user names before an
    // @, end here as an invalid URL.
    if (t.host.empty() || ::inet_pton(AF_INET, t.host.c_str(), &t.address) != 1) return invalid();
    // The path goes into the request line unescaped. A space or line break in it would split that
    // line, so control characters and spaces are refused rather than encoded.
    for (char c : path) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return invalid();
    }
    // The request needs a path that starts with a slash: an empty one becomes "/", and "?q=1"
    // becomes "/?q=1".
    t.path = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    // Applied last, so a port written in the URL must still be valid even when it is replaced.
    // Zero or a negative value keeps the URL's port.
    if (port_override > 0) {
        if (port_override > 65535) return invalid();
        t.port = port_override;
    }
    return t;
}

// Owns one TCP socket and closes it on every way out, exceptions included. It cannot be copied,
// because two owners would close the same descriptor twice.
class Socket {
public:
    // Non-blocking, so connect, send and recv return at once and the waiting is left to
    // Exchange::wait_for with its deadline. When creation fails the constructor throws, so the
    // destructor never sees a negative descriptor.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        if (fd_ < 0) fail(std::string("HTTP request failed: socket: ") + std::strerror(errno));
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads one response from the bytes a source supplies: status line,
// header fields, body. Only the body of a successful, complete response
// comes back; anything else raises IoError.
class ResponseReader {
public:
    // Keeps a reference, not a copy: the source must outlive the reader.
    explicit ResponseReader(const HttpByteSource& more) : more_(more) {}

    std::string read() {
        read_head();
        // Redirections and 101 fail here too, before any of the body is parsed.
        if (status_ < 200 || status_ > 299) fail("HTTP status " + std::to_string(status_));
        // A 204 response has no body whatever its header fields say; reading on could wait for
        // bytes that never come.
        if (status_ == 204) return {};
        // The order matters: chunked framing wins over a Content-Length, and only without either
        // does the end of the connection mark the end of the body.
        if (chunked_) return read_chunked_body();
        if (has_length_) return read_sized_body();
        return read_body_until_close();
    }

private:
    // The source's next bytes into the input buffer; false when none came
    // (the end of the stream).
    bool receive() {
        if (at_end_) return false;
        // Drops the parsed bytes before asking for more, so the buffer does not keep the whole
        // response. This moves the unread bytes to the front, so positions held across a call must
        // be relative to pos_.
        if (pos_ > 0) {
            in_.erase(0, pos_);
            pos_ = 0;
        }
        const size_t before = in_.size();
        // A source that reports success but adds nothing counts as ended, which keeps callers from
        // looping forever. Bytes added together with a false result are still used; the end then
        // shows on the next call.
        at_end_ = !more_(in_) || in_.size() == before;
        return in_.size() > before;
    }

    size_t buffered() const { return in_.size() - pos_; }

    // The next line without its end (LF, or CRLF when `crlf` is set; a CR
    // before an LF always goes). It may take at most `budget` bytes, which
    // it uses up; when it would need more, `too_large` is the error.
    std::string next_line(size_t& budget, bool crlf, const std::string& too_large) {
        // Offset from pos_ up to which no LF was found. Being relative, it stays right when
        // receive() shifts the buffer, and a line arriving in small pieces is not searched again
        // from its start.
        size_t scanned = 0;
        for (;;) {
            const size_t lf = in_.find('\n', pos_ + scanned);
            if (lf != std::string::npos) {
                // The LF and any CR count against the budget, so even empty lines use it up.
                const size_t length = lf + 1 - pos_;
                if (length > budget) fail(too_large);
                budget -= length;
                size_t end = lf;
                if (end > pos_ && in_[end - 1] == '\r') {
                    --end;
                } else if (crlf) {
                    fail("HTTP response malformed: a line ends without CR LF");
                }
                std::string line = in_.substr(pos_, end - pos_);
                pos_ = lf + 1;
                return line;
            }
            scanned = buffered();
            // Checked before asking for more, so a line that never ends cannot grow the buffer
            // without bound.
            if (scanned > budget) fail(too_large);
            if (!receive()) fail("HTTP response ended early");
        }
    }

    static const std::string& head_too_large() {
        static const std::string message =
            "HTTP header block larger than " + std::to_string(HttpClient::kMaxHeadBytes) + " bytes";
        return message;
    }

    // Status line, header fields and the blank line that ends them;
    // interim (1xx) responses before the final one are skipped.
    void read_head() {
        // One budget for the whole loop: interim responses share it with the final one, so an
        // endless run of them ends with the size error.
        size_t budget = HttpClient::kMaxHeadBytes;
        for (;;) {
            const std::string status_line = next_line(budget, false, head_too_large());
            parse_status_line(status_line);
            read_header_fields(budget);
            // 101 is no interim answer with a final one to follow: it leaves the loop, and read()
            // refuses it as a status outside 200 to 299.
            if (status_ >= 200 || status_ == 101) return;
            // Framing fields of an interim response must not decide how the final response's body
            // is read.
            chunked_ = false;
            has_length_ = false;
        }
    }

    // "HTTP/1.x NNN[ reason]"
    void parse_status_line(const std::string& line) {
        // The shortest valid line is twelve characters, "HTTP/1.1 200"; the size test comes first
        // so that the indexes after it stay in range. A first status digit of 0 is refused, so the
        // code is at least 100.
        const bool ok = line.size() >= 12 && line.compare(0, 7, "HTTP/1.") == 0 && is_digit(line[7]) &&
                        line[8] == ' ' && is_digit(line[9]) && is_digit(line[10]) && is_digit(line[11]) &&
                        (line.size() == 12 || line[12] == ' ') && line[9] != '0';
        if (!ok) fail("HTTP response malformed: not a status line");
        status_ = std::stoi(line.substr(9, 3));
    }

    void read_header_fields(size_t& budget) {
        std::string transfer_coding;
        // False at first, so a folded line directly after the status line is refused as well:
        // there is no field it could continue.
        bool folding_allowed = false;
        for (;;) {
            const std::string line = next_line(budget, false, head_too_large());
            if (line.empty()) break;
            if (line.front() == ' ' || line.front() == '\t') {
                // a folded continuation of the previous field: irrelevant
                // unless that field frames the body, which must not fold
                if (!folding_allowed) fail("HTTP response malformed: folded header line");
                continue;
            }
            const size_t colon = line.find(':');
            const std::string_view name = std::string_view(line).substr(0, colon);
            if (colon == 0 || colon == std::string::npos || !std::all_of(name.begin(), name.end(), is_token_char)) {
                fail("HTTP response malformed: bad header line");
            }
            const std::string_view value = trim(std::string_view(line).substr(colon + 1));
            folding_allowed = true;
            if (equals_ignoring_case(name, "Content-Length")) {
                take_content_length(value);
                folding_allowed = false;
            } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
                // Repeated Transfer-Encoding fields are joined with commas and judged together, as
                // if sent as one list.
                if (!transfer_coding.empty()) transfer_coding += ',';
                transfer_coding += value;
                folding_allowed = false;
            }
        }
        if (!transfer_coding.empty()) take_transfer_coding(transfer_coding);
    }

    void take_content_length(std::string_view value) {
        if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit)) {
            fail("HTTP response malformed: bad Content-Length");
        }
        const size_t digits = value.find_first_not_of('0');
        // Leading zeros are skipped, then at most eight digits are accepted: "000123" gives 123,
        // and nine digits exceed the body limit anyway. This keeps std::stoul far from overflow.
        if (digits != std::string_view::npos && value.size() - digits > 8) fail_too_large_body();
        const size_t length = digits == std::string_view::npos ? 0 : std::stoul(std::string(value.substr(digits)));
        // The same length sent twice is harmless; two different ones leave the end of the body
        // unclear and are refused.
        if (has_length_ && length != length_) fail("HTTP response malformed: conflicting Content-Length");
        has_length_ = true;
        length_ = length;
    }

    // Only "chunked" is understood; a body in any other coding would not
    // be the page as sent.
    void take_transfer_coding(const std::string& codings) {
        std::string_view rest = codings;
        bool chunked = false;
        while (!rest.empty()) {
            const size_t comma = std::min(rest.find(','), rest.size());
            const std::string_view coding = trim(rest.substr(0, comma));
            // The last coding has no comma after it, so comma + 1 would pass the end of the view,
            // which remove_prefix does not allow.
            rest.remove_prefix(std::min(comma + 1, rest.size()));
            if (coding.empty()) continue;
            // A second "chunked" is refused like an unknown coding, since the body is decoded only
            // once. "gzip, chunked" fails at its first entry.
            if (chunked || !equals_ignoring_case(coding, "chunked")) {
                fail("HTTP transfer coding '" + codings + "' not supported");
            }
            chunked = true;
        }
        if (!chunked) fail("HTTP response malformed: empty Transfer-Encoding");
        chunked_ = true;  // overrides any Content-Length
    }

    // Moves up to `count` buffered bytes to `body`.
    size_t take_data(std::string& body, size_t count) {
        const size_t n = std::min(count, buffered());
        body.append(in_, pos_, n);
        pos_ += n;
        return n;
    }

    std::string read_sized_body() {
        // Must come before reserve(), so that an announced length over the limit allocates
        // nothing.
        if (length_ > HttpClient::kMaxBodyBytes) fail_too_large_body();
        std::string body;
        body.reserve(length_);
        // A length of 0 returns at once without touching the source. Bytes beyond the announced
        // length stay in the buffer and are not part of the body.
        while (body.size() < length_) {
            take_data(body, length_ - body.size());
            if (body.size() < length_ && !receive()) fail("HTTP response ended early: body shorter than announced");
        }
        return body;
    }

    std::string read_body_until_close() {
        std::string body;
        for (;;) {
            // Takes up to one byte more than the limit, so a body of exactly the limit passes and
            // a longer one shows. The check below keeps the subtraction from going under zero on
            // the next round.
            take_data(body, HttpClient::kMaxBodyBytes + 1 - body.size());
            if (body.size() > HttpClient::kMaxBodyBytes) fail_too_large_body();
            // Here the end of the stream is the normal end of the body, not an error as in the
            // other two body readers.
            if (!receive()) return body;
        }
    }

    // chunk-size [; extensions] CRLF data CRLF ... "0" CRLF trailers CRLF,
    // with strict hexadecimal sizes: anything else means the transfer did
    // not complete.
    std::string read_chunked_body() {
        std::string body;
        // Bounds size lines, line ends and trailers. A one-byte chunk costs five bytes of framing,
        // "1", CR LF and the CR LF after the data, and earns one back, so the budget shrinks by
        // four each time and a body of tiny chunks cannot go on forever.
        size_t framing_budget = HttpClient::kMaxHeadBytes;
        const std::string too_large = "HTTP chunk framing larger than the data it carries";
        for (;;) {
            const std::string line = next_line(framing_budget, true, too_large);
            size_t i = 0;
            size_t size = 0;
            for (; i < line.size() && hex_value(line[i]) >= 0; ++i) {
                // "1A" gives 1 * 16 + 10 = 26. Checking the limit after every digit also keeps the
                // multiplication from overflowing, however many digits follow.
                size = size * 16 + static_cast<size_t>(hex_value(line[i]));
                if (size > HttpClient::kMaxBodyBytes) fail_too_large_body();
            }
            size_t after = i;
            while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
            // At least one digit is needed, and after it only the line's end or a semicolon, with
            // blanks allowed before the semicolon. So "5" and "5 ;x" pass, while "5x", ";x" and "5
            // " with nothing after the blank are refused.
            if (i == 0 || (after < line.size() && line[after] != ';') || (after == line.size() && after != i)) {
                fail("HTTP response malformed: bad chunk size line");
            }
            // The chunk of size 0 ends the data; it has no data line of its own, so the trailer
            // lines follow directly.
            if (size == 0) break;
            if (body.size() + size > HttpClient::kMaxBodyBytes) fail_too_large_body();
            const size_t target = body.size() + size;
            while (body.size() < target) {
                take_data(body, target - body.size());
                if (body.size() < target && !receive()) fail("HTTP response ended early: inside a chunk");
            }
            framing_budget += size;  // the data earns room for its framing
            // Exactly CR LF must follow the data. Any text before it means that size and data
            // disagree, and the next size line could not be trusted to start where expected.
            if (!next_line(framing_budget, true, too_large).empty()) {
                fail("HTTP response malformed: chunk data longer than its size");
            }
        }
        // trailer fields up to the blank line
        for (;;) {
            // Trailer fields are checked for a name and a colon and then dropped. The body is
            // returned only after the blank line, so a transfer cut off here still fails.
            const std::string trailer = next_line(framing_budget, true, too_large);
            if (trailer.empty()) return body;
            const size_t colon = trailer.find(':');
            if (colon == 0 || colon == std::string::npos) fail("HTTP response malformed: bad trailer line");
        }
    }

    const HttpByteSource& more_;
    std::string in_;  // received, from pos_ on not yet parsed
    size_t pos_ = 0;
    // Stays set once the source has ended, so the source is not called again after that.
    bool at_end_ = false;
    int status_ = 0;
    bool chunked_ = false;
    bool has_length_ = false;
    // Has a meaning only while has_length_ is set.
    size_t length_ = 0;
};

// One GET exchange on its own connection: connect, send the request, then
// hand what arrives to the response reader. Every received byte is
// progress.
class Exchange {
public:
    // The overall limit starts counting here, before connecting, and covers everything up to the
    // last byte of the body.
    Exchange(HttpClient& client, Target target)
        : client_(client),
          target_(std::move(target)),
          overall_deadline_(Clock::now() + std::chrono::milliseconds(HttpClient::kOverallLimitMs)) {}

    std::string run() {
        try {
            connect();
            // Each stage is set before its step begins, because note_failure reads it to decide
            // what kind of failure the step's exception was.
            stage_ = Stage::Sending;
            send_request();
            stage_ = Stage::Reading;
            start_reading();
            // The reader pulls bytes through this callback, so time-outs and socket errors raised
            // in receive() pass through the parser to the catch below.
            std::string body = read_http_response([this](std::string& in) { return receive(in); });
            note_status();
            trace(TrafficEvent::Kind::Disconnect);
            return body;
        } catch (const IoError& e) {
            // Recorded before the rethrow, so that Get finds last_failure already set and leaves
            // it alone.
            note_failure(e.what());
            throw;
        }
    }

private:
    enum class Stage { Connecting, Sending, Reading };

    void trace(TrafficEvent::Kind kind, std::string data = {}, std::string message = {}) const noexcept {
        if (!client_.traffic) return;
        try {
            client_.traffic(TrafficEvent{kind, std::chrono::system_clock::now(), target_.host, target_.port,
                                         std::move(data), std::move(message)});
        } catch (...) {
            // a failing trace must not change what the client does
        }
    }

    // The status code of the response's status line, once it came.
    void note_status() {
        // Works on the raw first bytes, apart from the parser, so the code is known even when
        // parsing failed or never finished. Until twelve bytes have come, last_status stays 0.
        if (received_.size() >= 12 && received_.compare(0, 7, "HTTP/1.") == 0 && is_digit(received_[9]) &&
            is_digit(received_[10]) && is_digit(received_[11])) {
            client_.last_status = std::stoi(received_.substr(9, 3));
        }
    }

    void note_failure(const std::string& what) {
        // First of all, so that an error status is kept with the failure: a 404 page gives Invalid
        // here and 404 in last_status.
        note_status();
        StepResult& f = client_.last_failure;
        f.detail = what;
        if (stage_ == Stage::Connecting) {
            f.status = refused_     ? LinkStatus::Refused
                       : timed_out_ ? LinkStatus::ConnectTimedOut
                                    : LinkStatus::ConnectFailed;
            if (timed_out_) f.waited_ms = client_.ConnectTimeout;
            trace(TrafficEvent::Kind::ConnectFailed, {}, what);
            return;
        }
        if (stage_ == Stage::Sending) {
            f.status = LinkStatus::WriteFailed;
        } else if (received_.empty() && timed_out_) {
            f.status = LinkStatus::Silent;
            f.waited_ms = client_.ReadTimeout;
        } else if (timed_out_) {
            f.status = LinkStatus::TimedOut;
        } else {
            f.status = LinkStatus::Invalid;
        }
        trace(TrafficEvent::Kind::Error, {}, what);
        trace(TrafficEvent::Kind::Disconnect);
    }

    // Deadline for progress from now on: `ms` later, never after the
    // overall limit (0 = the overall limit alone).
    Clock::time_point progress_deadline(int ms) const {
        if (ms <= 0) return overall_deadline_;
        // With a time-out of 10 s and 25 s already gone, the result is the overall limit at 30 s,
        // not 35 s.
        return std::min(overall_deadline_, Clock::now() + std::chrono::milliseconds(ms));
    }

    // Waits until the socket is ready for `events` or `deadline` passes
    // (then raises the time-out).
    void wait_for(short events, Clock::time_point deadline) {
        for (;;) {
            pollfd p{socket_.fd(), events, 0};
            const int rc = poll_or_cancel(&p, 1, ms_until(deadline));
            if (rc < 0) fail(std::string("HTTP request failed: poll: ") + std::strerror(errno));
            // Ready does not mean well: poll also wakes for errors and hang-ups. The caller's next
            // socket call finds out which it was.
            if (rc > 0) return;
            // The clock decides, not the poll's result: a poll that comes back a little early is
            // simply repeated. The flag is set before raising, because note_failure tells
            // time-outs from other errors by it.
            if (Clock::now() >= deadline) {
                timed_out_ = true;
                fail("HTTP request timed out");
            }
        }
    }

    void connect() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(target_.port));
        addr.sin_addr = target_.address;
        // Lets the small request leave at once instead of being held back to be joined with later
        // data.
        const int one = 1;
        ::setsockopt(socket_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // One deadline for connecting and sending together; send_request does not renew it.
        send_deadline_ = progress_deadline(client_.ConnectTimeout);
        if (::connect(socket_.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
        // On a non-blocking socket EINPROGRESS is the normal answer and means that the connection
        // is still being made.
        if (errno != EINPROGRESS) fail_connect(errno);
        wait_for(POLLOUT, send_deadline_);
        int err = 0;
        socklen_t len = sizeof err;
        // The socket becomes writable when connecting fails as well; SO_ERROR holds the real
        // outcome, with 0 for success.
        if (::getsockopt(socket_.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) fail_connect(err);
        trace(TrafficEvent::Kind::Connect);
    }

    [[noreturn]] void fail_connect(int err) {
        refused_ = err == ECONNREFUSED;
        fail("HTTP request failed: connect to " + target_.host + ":" + std::to_string(target_.port) + ": " +
             std::strerror(err));
    }

    void send_request() {
        // A line break in a value would end its header line early and turn the rest into lines of
        // their own. The path needs no such check, as parse_url has refused control characters.
        if (has_line_break(client_.Accept) || has_line_break(client_.UserAgent)) {
            fail("HTTP request failed: a header value holds a line break");
        }
        std::string host = target_.host;
        if (target_.port != kDefaultHttpPort) host += ":" + std::to_string(target_.port);
        const std::string request = "GET " + target_.path + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nAccept: " + client_.Accept + "\r\nUser-Agent: " + client_.UserAgent +
                                    "\r\nConnection: close\r\n\r\n";
        size_t sent = 0;
        while (sent < request.size()) {
            // May send just a part, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
            // connection closed by the peer into an error code instead of a SIGPIPE, which by
            // default ends the process.
            const ssize_t n = ::send(socket_.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                wait_for(POLLOUT, send_deadline_);
            } else if (n < 0 && errno != EINTR) {
                fail(std::string("HTTP request failed: send: ") + std::strerror(errno));
            }
        }
        trace(TrafficEvent::Kind::Write, request);
    }

    // Called once after the request and again after each received piece, so ReadTimeout limits the
    // silence between pieces, while the overall limit caps the sum.
    void start_reading() { idle_deadline_ = progress_deadline(client_.ReadTimeout); }

    // Waits for what the server sends next and appends it to `in`; false
    // at the end of the stream.
    bool receive(std::string& in) {
        for (;;) {
            wait_for(POLLIN, idle_deadline_);
            char buf[16 * 1024];
            const ssize_t n = ::recv(socket_.fd(), buf, sizeof buf, 0);
            if (n > 0) {
                in.append(buf, static_cast<size_t>(n));
                // the status line is all a failure's reason needs of the response
                if (received_.size() < 64) received_.append(buf, std::min<size_t>(static_cast<size_t>(n), 64));
                trace(TrafficEvent::Kind::Receive, std::string(buf, static_cast<size_t>(n)));
                // Any byte counts as progress and moves the idle deadline.
                start_reading();
                return true;
            }
            if (n == 0) {
                trace(TrafficEvent::Kind::PeerClosed);
                return false;
            }
            // An interrupted call or a wake-up without data goes back to waiting, with the idle
            // deadline unchanged.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(std::string("HTTP request failed: ") + std::strerror(errno));
            }
        }
    }

    HttpClient& client_;
    Target target_;
    // Opened while the Exchange is constructed, so a failure here is raised before run() and is
    // recorded by Get.
    Socket socket_;
    Stage stage_ = Stage::Connecting;
    bool refused_ = false;
    bool timed_out_ = false;
    std::string received_;  // the first bytes of the response
    const Clock::time_point overall_deadline_;
    Clock::time_point send_deadline_;
    Clock::time_point idle_deadline_;
};

}  // namespace

// The reader lives just for this call; bytes that came after the end of the response are dropped
// with its buffer.
std::string read_http_response(const HttpByteSource& more) { return ResponseReader(more).read(); }

std::string HttpClient::Get(const std::string& url) {
    last_failure = {};
    last_status = 0;
    throw_if_cancelled();
    try {
        Exchange exchange(*this, parse_url(url, port_override));
        return exchange.run();
    } catch (const IoError& e) {
        // Still Ok means that run() recorded nothing: the URL was invalid or the socket could not
        // be created. Such errors count as a failed connect, and a more exact reason from the
        // exchange is not overwritten.
        if (last_failure.ok()) last_failure = {LinkStatus::ConnectFailed, e.what(), 0};
        throw;
    }
}

}  // namespace st
