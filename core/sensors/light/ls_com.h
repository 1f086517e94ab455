#pragma once
// The light sensor link: one addressed, check-summed message per call over a
// fresh TCP connection, with the sensor's acknowledgement, its answer and the
// tool's acknowledgement of that answer. Failures come back as result codes,
// never as exceptions; a cancelled test ends the call with Cancelled
// (common/cancel.h) after the connection was closed. The rules by which the
// sensor's bytes are judged are in ls_frame.h.
#include <cstdint>
#include <string>
#include <vector>

#include "common/tcp_client.h"
#include "sensors/light/ls_frame.h"

namespace st {

// One complete exchange on `tcp` (Host and Port already set). `timeout` (ms)
// bounds the connect, each one-byte read and the reception of one frame.
// The trace (German, one entry per line, UTF-8) is appended to `log_file`
// in the 8-bit code page with CR LF endings when the name is longer than
// three characters, and copied to `trace` when given.
ls_com_message ls_com_exchange(TcpClient& tcp, const ls_com_message& message, bool ethernet, uint32_t timeout,
                               const std::string& log_file, std::vector<std::string>* trace = nullptr);

}  // namespace st
