#pragma once
// The HTTP client of the converter check: one GET at a time, bounded in
// time and size. Built on QNetworkAccessManager with a local event loop, so
// it works on whichever thread runs the test (that thread needs no running
// event loop of its own, but a QCoreApplication must exist).
#include <cstddef>
#include <string>

namespace st {

class HttpClient {
public:
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;
    // Whole request, however the server dribbles its bytes.
    static constexpr int kOverallLimitMs = 30000;

    int ConnectTimeout = 0;  // ms without progress while connecting
    int ReadTimeout = 0;     // ms without progress while reading
    int port_override = 0;   // tests only: a port other than the URL's
    std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    // Returns the body (bytes as sent). Raises IoError on any failure: no
    // connection, time-out, an error status, a redirection (not followed),
    // a body larger than kMaxBodyBytes.
    std::string Get(const std::string& url);
};

}  // namespace st
