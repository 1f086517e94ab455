#pragma once
// Modbus requests on a connection of their own: the link of common/link.h
// with the framing of common/modbus_frame.h. A call gives the words of the
// answer or the fault why none came; only a cancelled test (Cancelled)
// leaves a call, with the connection closed.
#include <cstdint>
#include <vector>

#include "common/link.h"
#include "common/modbus_frame.h"
#include "common/transport.h"

namespace st {

using ModbusWords = Result<std::vector<uint16_t>>;

// RTU frames sent unchanged over a plain TCP connection (to a serial
// converter): open, send, receive, close.
ModbusWords modbus_rtu_call(Transport& transport, const ModbusRequest& request, const Timing& timing);

// A Modbus TCP client for one check. It counts the transactions of its
// requests: the first request carries 1, 0xFFFF is followed by 0.
class ModbusTcpClient {
public:
    ModbusTcpClient(Transport& transport, uint8_t unit, const Timing& timing, uint16_t last_transaction = 0)
        : transport_(transport), unit_(unit), timing_(timing), transaction_(last_transaction) {}

    // Connects (replacing a connection left open), takes the next
    // transaction identifier once connected, sends, receives the answer and
    // closes. The request's unit and transaction are the client's.
    ModbusWords call(ModbusRequest request);
    ModbusWords read(uint8_t function, uint16_t address, uint16_t count) {
        return call(modbus_read(unit_, function, address, count));
    }
    ModbusWords write_single(uint8_t function, uint16_t address, uint16_t word) {
        return call(modbus_write_single(unit_, function, address, word));
    }
    // The identifier of the last request that went out (0 before the first).
    uint16_t last_transaction() const { return transaction_; }

private:
    Transport& transport_;
    uint8_t unit_;
    Timing timing_;
    uint16_t transaction_;
};

}  // namespace st
