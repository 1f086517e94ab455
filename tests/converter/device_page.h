/*
 * Builds test responses in steps: a list of items, which a test may alter by index, becomes an
 * HTML page with the items inserted unescaped, and the page becomes a response with matching
 * length.
 */
#pragma once
// Device-information pages made for the tests: one paragraph per item.
#include <string>
#include <vector>

namespace st::device_page {

// "item0", "item1", ...
inline std::vector<std::string> numbered_items(size_t count) {
    std::vector<std::string> items;
    for (size_t i = 0; i < count; ++i) items.push_back("item" + std::to_string(i));
    return items;
}

inline std::string page_of(const std::vector<std::string>& items) {
    std::string page = "<html><head><title>Device Information</title></head><body>\n";
    for (const auto& item : items) page += "<p>" + item + "</p>\n";
    page += "</body>\n</html>\n";
    return page;
}

// Extra headers must each end with CR LF, as Content-Length follows them directly.
inline std::string http_response(const std::string& status, const std::string& body,
                                 const std::string& extra_headers = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nConnection: close\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace st::device_page
