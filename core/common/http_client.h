#pragma once
// The HTTP client of the converter check: one GET at a time over its own
// connection ("Connection: close"), bounded in time and size. A small,
// strict HTTP/1.1 client on a plain socket whose every wait is a poll with
// a deadline, so it runs on whichever thread runs the test and needs no
// event loop. Every wait also ends with Cancelled when the thread's test is
// cancelled (common/cancel.h).
#include <cstddef>
#include <functional>
#include <string>

#include "common/transport.h"

namespace st {

class HttpClient {
public:
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;
    // Status line and header fields together. A chunked body's size lines
    // and trailer fields may take this much more than the data they carry.
    static constexpr size_t kMaxHeadBytes = 64 * 1024;
    // Whole request, however the server dribbles its bytes.
    static constexpr int kOverallLimitMs = 30000;

    int ConnectTimeout = 0;  // ms to connect and send the request (0 = only the overall limit)
    int ReadTimeout = 0;     // ms without a received byte after that (0 = only the overall limit)
    int port_override = 0;   // a port other than the URL's (the converter's web port in tests)
    std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    // Fetches an "http://<IPv4 address>[:port][/path]" URL and returns the
    // body (bytes as sent). Raises IoError on any failure: no connection,
    // time-out, an error status, a redirection (not followed), a response
    // that is not well-formed HTTP/1.x or ends early, a header block larger
    // than kMaxHeadBytes, a body larger than kMaxBodyBytes.
    std::string Get(const std::string& url);

    // Told of the connection, the request, every piece of the response and
    // the failures, as the transports tell theirs (may be empty).
    TrafficObserver traffic;

    // What the last Get came to, for the reason a failed check gives: Ok,
    // Refused, ConnectTimedOut (waited_ms: the connect time), Silent (no
    // byte within waited_ms), or any other failure with the error's words.
    StepResult last_failure;
    // The status code of the last response (0 when none began).
    int last_status = 0;
};

// Appends the next bytes the server sent to its argument; false at the end
// of the stream.
using HttpByteSource = std::function<bool(std::string&)>;

// The response reader of HttpClient::Get on its own, without a socket:
// reads one response from `more` and returns the body, raising IoError
// where Get would (time-outs aside).
std::string read_http_response(const HttpByteSource& more);

}  // namespace st
