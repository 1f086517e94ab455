/*
 * Lists the serial ports libserialport finds, replacing a device name by its link in the by-id
 * folder where there is one. Both sides are resolved to their real paths first, so a link and a
 * device name that lead to the same node meet in the map.
 */
#include <libserialport.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "serial_port_dialog.h"

namespace st {

namespace {

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

}  // namespace

std::vector<SerialPortName> list_serial_ports(const std::string& by_id_folder) {
    // the stable names, by the device they lead to
    std::map<std::string, std::string> by_id;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields no entries, and the ports
    // keep their device names.
    for (const auto& entry : std::filesystem::directory_iterator(by_id_folder, error)) {
        by_id.emplace(real_path(entry.path().string()), entry.path().string());
    }
    std::vector<SerialPortName> out;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return out;
    for (sp_port** p = ports; *p != nullptr; ++p) {
        const std::string device = sp_get_port_name(*p);
        const char* description = sp_get_port_description(*p);
        const auto stable = by_id.find(real_path(device));
        out.push_back({stable != by_id.end() ? stable->second : device, description != nullptr ? description : ""});
    }
    sp_free_port_list(ports);
    return out;
}

}  // namespace st
