// A stand-in for the engine's site file writer while this library is built
// without it: weak, so the engine's own definition takes its place at link
// time wherever that is present. It writes the five columns the reader
// knows (no notes).
#include "checks.h"
#include "common/routine_frame.h"
#include "engine/check_record.h"
#include "engine/site_file.h"

namespace st {

namespace {

std::string csv_field(const std::string& text) {
    const bool quoted = text.find_first_of(",\"") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '#'));
    if (!quoted) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

__attribute__((weak)) std::string site_file_text(const std::vector<SiteDevice>& devices) {
    std::string out = "name,sensor,ip,port,edition\n";
    for (const SiteDevice& d : devices) {
        const RoutineInfo* info = routine_info(d.index);
        out += csv_field(d.name) + "," + csv_field(info != nullptr ? info->selector_entry : "") + "," +
               csv_field(d.ip) + "," + csv_field(d.port) + "," + edition_text(d.extended) + "\n";
    }
    return out;
}

}  // namespace st
