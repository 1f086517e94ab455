/*
 * Derives the name and lock file name of an endpoint, and words the outcome of waiting for its
 * lock. An endpoint is the address and port text joined by a colon.
 */
#include "common/endpoint_lock.h"

#include <cstdio>

#include "common/numbers.h"
#include "common/tools.h"

namespace st {

std::optional<std::string> endpoint_lock_name(std::string_view ip_text, std::string_view port_text) {
    // an address with leading zeros is no valid one; a port may be written in other forms
    if (!is_valid_ip(ip_text) || !is_valid_port(port_text)) return std::nullopt;
    // Going through the number gives different spellings of one port the same lock name.
    return std::string(ip_text) + ":" + std::to_string(*try_str_to_int(port_text));
}

std::string endpoint_lock_file_name(const std::string& endpoint) {
    std::string name;
    for (const char c : endpoint) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
        // The colon becomes a dash, as does a leading dot: "a:502" gives "a-502.lock".
        name += plain && !(name.empty() && c == '.') ? c : '-';
    }
    return name + ".lock";
}

std::string other_check_words(const EndpointWait& wait) {
    std::string words = "another check of " + wait.endpoint;
    if (wait.holder_pid > 0) words += " (PID " + std::to_string(wait.holder_pid) + ")";
    return words;
}

// A problem with the lock outranks any waiting; an empty endpoint or an uncontended lock gives no
// words.
std::string endpoint_wait_words(const EndpointWait& wait) {
    if (wait.endpoint.empty()) return {};
    if (!wait.problem.empty()) return "checked without the lock of " + wait.endpoint + ": " + wait.problem;
    if (!wait.contended) return {};
    // tenths of a second, in digits whatever the locale
    const long long tenths = (wait.waited.count() + 50) / 100;
    char seconds[32];
    // Rounded to the nearest tenth: 1250 ms makes 13 tenths, printed as "1.3".
    std::snprintf(seconds, sizeof seconds, "%lld.%lld", tenths / 10, tenths % 10);
    return std::string("waited ") + seconds + " s for " + other_check_words(wait) +
           (wait.obtained ? "" : ", and did not get its turn");
}

}  // namespace st
