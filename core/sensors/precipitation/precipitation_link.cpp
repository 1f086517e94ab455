/*
 * Turns the request into a command frame and trades it for one answer line; an empty frame returns
 * without a value before the transport is used.
 */
#include "sensors/precipitation/precipitation_link.h"

namespace st {

Result<std::string> precipitation_exchange(Transport& transport, const precipitation_request& request,
                                           const Timing& timing) {
    const std::string frame = precipitation_request_frame(request);
    if (frame.empty()) return {};
    Reception r = exchange(transport, frame, cut_precipitation_line, timing);
    if (!r.ok()) return {std::nullopt, std::move(r.fault)};
    return {std::move(r.frame), {}};
}

}  // namespace st
