/*
 * Builds the table of simulated device kinds on first use and searches it by exact name.
 */
#include "device.h"

namespace st::sim {

const std::vector<DeviceKind>& device_kinds() {
    static const std::vector<DeviceKind> kinds = {
        light_kind(),      precipitation_kind(), hygro_thermo_kind(), climate_kind(),
        visibility_kind(), ispin_kind(),         converter_kind(),
    };
    return kinds;
}

const DeviceKind* find_kind(std::string_view name) {
    for (const auto& k : device_kinds()) {
        // Stays valid after return: the table is static and const.
        if (k.name == name) return &k;
    }
    return nullptr;
}

}  // namespace st::sim
