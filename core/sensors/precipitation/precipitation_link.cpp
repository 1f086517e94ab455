#include "sensors/precipitation/precipitation_link.h"

namespace st {

std::optional<std::string> precipitation_exchange(Transport& transport, const precipitation_request& request,
                                                  const Timing& timing) {
    const std::string frame = precipitation_request_frame(request);
    if (frame.empty()) return std::nullopt;
    Reception r = exchange(transport, frame, cut_precipitation_line, timing);
    if (!r.ok()) return std::nullopt;
    return std::move(r.frame);
}

}  // namespace st
