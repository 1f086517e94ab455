#pragma once
// Climate sensor over Modbus RTU: the RTU frames travel unchanged over a
// plain TCP connection to the serial-to-Ethernet converter. Reads the
// serial number (2 holding registers) and the data block (88 input
// registers) and decodes the block.
//
// A converter that hangs up, a broken connection or an answer that fails
// its checks is a try without answer: the block read returns false and the
// caller's attempts go on. Only a cancelled test (Cancelled) leaves a read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    double WS_avg = 0;    // m/s
    double WD_avg = 0;    // degrees
    double AT = 0;        // °C
    double GT = 0;        // housing, °C
    double AkT = 0;       // acoustical, °C
    double AT_ncorr = 0;  // uncorrected air temperature, °C
    double RH = 0;        // %
    double TP = 0;        // dew point, °C
    double AP = 0;        // absolute air pressure, hPa
    double relAP = 0;     // relative air pressure, hPa
    double HellN_klux = 0;
    double HellO_klux = 0;
    double HellS_klux = 0;
    double HellW_klux = 0;
    uint32_t HellDir = 0;  // degrees
    double maxHell_klux = 0;
    uint32_t rainState = 0;
    double rainIntensity = 0;  // mm/h
    double rainAmount = 0;     // mm/d
    uint32_t rainType = 0;
    std::string rainTypemsg;
    uint32_t Date = 0;  // yyyymmdd
    uint32_t Time = 0;  // hhmmss
    double Longitude = 0;
    double Latitude = 0;
    double sunElev = 0;
    double sunAzi = 0;
    int32_t heigth = 0;  // m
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

// What the bytes received so far after a register request amount to.
enum class CsMbVerdict {
    Incomplete,  // nothing wrong yet; the answer needs more bytes
    Good,        // a complete answer to the request, every check passed
    Bad,         // cannot become the answer asked for: no answer for this try
};

struct CsMbAnswer {
    CsMbVerdict verdict = CsMbVerdict::Incomplete;
    std::vector<uint16_t> registers;  // the `count` registers of a good answer
};

// The sensor's answer to a read of `count` registers (1 to 125) with
// function 3 or 4 from unit `unit_id` is exactly
//     unit | function | byte count = 2 * count | registers, high byte first | CRC-16, low byte first
// (2 * count + 5 bytes; the CRC covers everything before it). The bytes are
// judged bad as soon as one shows they cannot be that answer: another unit,
// another function (an exception answer carries the function with bit 7
// set), another byte count (such as 255), or a CRC that does not match.
// The answer is complete with its CRC: bytes after it are not part of it.
// A pure function of the bytes, for any bytes.
CsMbAnswer cs_mb_judge_answer(std::string_view received, uint8_t unit_id, uint8_t function_code, uint16_t count);

// One request on the open connection. Sends the frame, then collects the
// answer until cs_mb_judge_answer decides or RespTimeout passes. True for a
// good answer; its registers (at most `capacity`) are then in `data`. A
// connection that is closed or breaks, and a bad or missing answer, give
// false.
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
