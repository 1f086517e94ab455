/*
 * Turns text into the structs of site.h, and an address number back into text. The parsers build
 * on one another: parse_listen and parse_scenario_lines pass their address part to
 * parse_address_range, which has parse_address read each end. parse_address reports bad text as an
 * empty optional, and parse_address_range turns that into an exception. parse_scenario_lines
 * catches such exceptions and throws them again with source and line in front. No state is kept
 * between calls.
 */
#include "site.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "common/command_line.h"

namespace st::sim {

namespace {

// The result is a view into the caller's text and must not outlive it. A '\r' is cut at the end
// because std::getline leaves it there when lines end in CR LF.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "KIND=NAME"
std::pair<std::string, std::string> kind_and_scenario(std::string_view text, std::string_view whole) {
    const size_t eq = text.find('=');
    // The first '=' splits, so "light=a=b" gives "light" and "a=b"; an empty part on either side
    // is refused.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
        throw std::invalid_argument("expected KIND=NAME in '" + std::string(whole) + "'");
    }
    return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

}  // namespace

std::optional<uint32_t> parse_address(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::string address_text(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf);
}

AddressRange parse_address_range(std::string_view text) {
    const size_t dash = text.find('-');
    // Without a dash, substr(0, npos) is the whole text, and both ends become that one address.
    const auto first = parse_address(text.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_address(text.substr(dash + 1));
    if (!first || !last) throw std::invalid_argument("not an IPv4 address or range: '" + std::string(text) + "'");
    // Keeps first <= last, without which the unsigned subtraction in AddressRange::size() would
    // wrap.
    if (*last < *first) throw std::invalid_argument("range ends before it starts: '" + std::string(text) + "'");
    return {*first, *last};
}

ListenSpec parse_listen(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("expected ADDRESS:PORT or FIRST-LAST:PORT, got '" + std::string(text) + "'");
    }
    // port 0: a free port of the system's choosing
    const std::string_view port_text = text.substr(colon + 1);
    const auto port = whole_number(port_text, 0, 65535);
    if (!port) {
        throw std::invalid_argument("bad port in '" + std::string(text) +
                                    "': " + not_a_whole_number(port_text, 0, 65535));
    }
    return {parse_address_range(text.substr(0, colon)), static_cast<uint16_t>(*port)};
}

std::vector<ScenarioAssignment> parse_scenario_lines(std::istream& in, const std::string& source_name) {
    std::vector<ScenarioAssignment> out;
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        std::string_view line = trimmed(raw);
        // a byte-order mark, as editors on some systems write one
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line = trimmed(line.substr(3));
        // Skipped lines still count, so error messages give the line number an editor shows.
        if (line.empty() || line.front() == '#') continue;
        try {
            std::string_view fields[3];
            std::string_view rest = line;
            for (int i = 0; i < 3; ++i) {
                const size_t comma = rest.find(',');
                // The first two fields must be followed by a comma and the third must not: "a,b"
                // fails at i == 1, "a,b,c,d" at i == 2.
                if ((comma == std::string_view::npos) != (i == 2)) {
                    throw std::invalid_argument("expected ADDRESS,KIND,SCENARIO");
                }
                fields[i] = trimmed(rest.substr(0, comma));
                if (fields[i].empty()) throw std::invalid_argument("expected ADDRESS,KIND,SCENARIO");
                if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
            }
            out.push_back({parse_address_range(fields[0]), std::string(fields[1]), std::string(fields[2]), number});
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(source_name + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return out;
}

EveryRule parse_every(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("expected N:KIND=NAME, got '" + std::string(text) + "'");
    }
    const std::string_view n_text = text.substr(0, colon);
    // The lower bound of 1 keeps EveryRule::matches() from taking a remainder by zero.
    const auto n = whole_number(n_text, 1, kMaxEvery);
    if (!n)
        throw std::invalid_argument("bad N in '" + std::string(text) +
                                    "': " + not_a_whole_number(n_text, 1, kMaxEvery));
    auto [kind, scenario] = kind_and_scenario(text.substr(colon + 1), text);
    return {static_cast<uint32_t>(*n), std::move(kind), std::move(scenario)};
}

}  // namespace st::sim
