#include "sensors/hygro_thermo/hygro_thermo_link.h"

#include <string>

namespace st {

hygro_thermo_frame hygro_thermo_exchange(Transport& transport, const hygro_thermo_frame& request,
                                         const Timing& timing) {
    const Reception r =
        exchange(transport, std::string(request.begin(), request.end()), cut_hygro_thermo_answer, timing);
    if (!r.ok()) return {};
    return hygro_thermo_frame(r.frame.begin(), r.frame.end());
}

}  // namespace st
