#pragma once
// Link to the hygro-thermo transmitter: a Modbus RTU frame sent unchanged
// over a plain TCP connection (no Modbus TCP header), one connection per
// exchange.
#include <cstdint>

#include "common/tcp_client.h"
#include "sensors/hygro_thermo/ts_telegram.h"

namespace st {

// Sends the request to tcp.Host:tcp.Port and reads the answer: 5 bytes, and
// unless they are an exception answer, the byte count's further bytes. The
// timeout bounds the connect; each read waits at most tcp.ReadTimeout.
// Returns the answer bytes, or an empty frame on any failure. Never raises.
ts_frame ts_com_exchange(TcpClient& tcp, const ts_frame& request, uint32_t timeout_ms);

}  // namespace st
