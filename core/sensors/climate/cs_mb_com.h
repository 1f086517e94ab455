#pragma once
// Climate sensor over Modbus RTU: the RTU frames travel unchanged over a
// plain TCP connection to the serial-to-Ethernet converter. Reads the
// serial number (2 holding registers) and the data block (88 input
// registers) and decodes the block.
//
// Errors of the client while an answer is awaited or read are not caught
// here: the block read closes its connection and lets them pass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/tcp_client.h"

namespace st {

struct CS_MB_Settings {
    uint8_t UnitID = 0;        // Modbus slave address
    uint32_t RespTimeout = 0;  // ms to wait for a whole answer
    uint32_t PollTime = 0;     // ms, longest single wait for incoming data
    uint32_t ConTimeout = 0;   // ms, connect time-out
};

struct CS_MB_WorkData {
    bool ConOk = false;      // serial number and data block were both read
    bool RespOk = false;     // the data block was decoded
    bool GenError = false;   // sensor state bit 0
    bool StatError = false;  // sensor state bit 5
    bool Heater = false;     // sensor state bit 7
    bool Ready = false;      // no value carried its not-available marker
    uint32_t SN = 0;
    double WS_avg = 0;        // m/s
    double WD_avg = 0;        // degrees
    double AT = 0;            // °C
    double GT = 0;            // housing, °C
    double AkT = 0;           // acoustical, °C
    double AT_ncorr = 0;      // uncorrected air temperature, °C
    double RH = 0;            // %
    double TP = 0;            // dew point, °C
    double AP = 0;            // absolute air pressure, hPa
    double relAP = 0;         // relative air pressure, hPa
    double HellN_klux = 0;
    double HellO_klux = 0;
    double HellS_klux = 0;
    double HellW_klux = 0;
    uint32_t HellDir = 0;     // degrees
    double maxHell_klux = 0;
    uint32_t rainState = 0;
    double rainIntensity = 0; // mm/h
    double rainAmount = 0;    // mm/d
    uint32_t rainType = 0;
    std::string rainTypemsg;
    uint32_t Date = 0;        // yyyymmdd
    uint32_t Time = 0;        // hhmmss
    double Longitude = 0;
    double Latitude = 0;
    double sunElev = 0;
    double sunAzi = 0;
    int32_t heigth = 0;       // m
    uint32_t sensorState = 0;
    double sensorSupply = 0;  // V
    uint32_t LiveCounter = 0;
};

inline constexpr uint16_t kCsMbSerialAddress = 40007;
inline constexpr uint16_t kCsMbSerialRegisters = 2;
inline constexpr uint16_t kCsMbDataAddress = 35001;
inline constexpr uint16_t kCsMbDataRegisters = 88;
inline constexpr int kCsMbAttempts = 6;

using CS_MB_DataBlock = std::array<uint16_t, kCsMbDataRegisters>;

// The 8-byte request: unit, function, start address, count, CRC (low byte first).
std::string cs_mb_frame(uint8_t unit_id, uint8_t function_code, uint16_t start, uint16_t count);

// One request on the open connection (raises the client's error if it is
// no longer open). True when an answer of the full size with the request's
// function code came; its registers (at most `capacity`, at most what the
// answer holds) are then in `data`. Address, byte count and CRC of the
// answer are not checked.
bool cs_mb_request(TcpClient& tcp, const CS_MB_Settings& settings, uint8_t function_code, uint16_t start,
                   uint16_t* data, size_t capacity, uint16_t count);

// One block read on its own connection: `count` registers into `dest`
// (zeros where none came).
bool cs_mb_read_holding_registers(TcpClient& tcp, const CS_MB_Settings& settings, uint16_t start, uint16_t count,
                                  uint16_t* dest);
bool cs_mb_read_input_registers(TcpClient& tcp, const CS_MB_Settings& settings, uint16_t start, uint16_t count,
                                uint16_t* dest);

// Serial number and data block, 6 attempts each.
CS_MB_WorkData cs_mb_read_work_data(TcpClient& tcp, const CS_MB_Settings& settings);

CS_MB_WorkData cs_mb_decode_work_data(const CS_MB_DataBlock& registers);

// Text for a precipitation type code; empty for an unknown code.
std::string cs_mb_rain_type_text(uint32_t code);

}  // namespace st
