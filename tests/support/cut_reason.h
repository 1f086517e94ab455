#pragma once
// A cutter's verdict in short words for the tables of cases: "bad CRC",
// "exception 2", empty for no fault.
#include <string>

#include "common/fault.h"
#include "common/link.h"

namespace st {

inline std::string cut_reason(FaultCode code, int number) {
    if (code == FaultCode::None) return {};
    if (code == FaultCode::ModbusException) return "exception " + std::to_string(number);
    return fault_code_name(code);
}
inline std::string cut_reason(const FrameCut& cut) { return cut_reason(cut.code, cut.number); }

}  // namespace st
