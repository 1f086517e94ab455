#pragma once
// The converter's web page over the common link: the GET request, where
// the response ends, and its status and body. Pure functions of bytes; the
// link (common/link.h) adds the connection and the waits.
//
// The response is HTTP/1.x as a small web server sends it: a status line,
// header fields, then a body framed by Content-Length, by the chunked
// transfer coding, or by the server's close. Interim (1xx) responses
// before the final one are skipped. A response that is not a success ends
// with its head: the page it may carry is not wanted.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/link.h"

namespace st {

// Status line and header fields together. A chunked body's size lines and
// trailer fields may take this much more than the data they carry.
inline constexpr size_t kHttpMaxHeadBytes = 64 * 1024;
inline constexpr size_t kHttpMaxBodyBytes = 1024 * 1024;
// The longest a response can be, chunk framing included.
inline constexpr size_t kHttpMaxResponseBytes = 2 * (kHttpMaxHeadBytes + kHttpMaxBodyBytes);

// "GET <path> HTTP/1.1" with the header fields a browser-like client sends,
// asking the server to close after the response. The Host field names the
// port only when it is not the standard one.
std::string http_get_request(std::string_view host, int port, std::string_view path);

// Where the response in `received` ends. Incomplete, and complete at the
// close, for a body that runs to the server's close; Invalid, with the
// reason in words, for bytes that are not a response or exceed the caps.
FrameCut cut_http_response(std::string_view received);

struct HttpResponse {
    int status = 0;    // 0: the bytes are not a whole response
    std::string body;  // as sent, de-chunked; empty unless the status is a success
    bool success() const { return status >= 200 && status <= 299; }
};
// The status and body of a response the cutter found complete (or that
// ended at the close where the cutter allows that).
HttpResponse decode_http_response(std::string_view frame);

}  // namespace st
