#pragma once
// The ISpin sensor's Modbus TCP link: two blocks of holding registers, each
// read over a connection of its own, and their decoding into the current
// readings (work data) and the header of the current sample.
//
// Connection failures, time-outs and answers with another function code are
// reported through the results. Errors that the TCP client raises while a
// request is written or its answer awaited pass through to the caller; the
// connection a block read opened is closed first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/tcp_client.h"

namespace st {

struct IspinComSettings {
    uint8_t UnitID = 1;
    uint32_t RespTimeout = 15000;  // ms until the answer must have begun
    uint32_t PollTime = 1000;      // ms of one wait for data before the deadline is checked
};

// Connecting to the sensor gives up after this long.
inline constexpr int kIspinConnectTimeoutMs = 1000;
// Longest answer kept: MBAP header, function code, byte count, 260 data bytes.
inline constexpr size_t kIspinMaxAnswerBytes = 269;

// Current readings: averages and instantaneous values, heater states and
// the quality code with its three texts.
struct IspinWorkData {
    bool conOk = false;
    bool RespOk = false;
    double WS_ravg_ntf = 0;   // m/s
    double YA_ravg_corr = 0;  // degrees
    double IA_ravg_corr = 0;  // degrees
    double WS_ntf = 0;        // m/s
    double YA_corr = 0;       // degrees
    double IA_corr = 0;       // degrees
    double T = 0;             // degrees Celsius
    double RP = 0;            // rotor position, degrees
    double ARS = 0;           // angular rotor speed, degrees per second
    bool H1 = false;
    bool H2 = false;
    bool H3 = false;
    int32_t QC = 0;
    std::string cMessage;  // rotor speed
    std::string pMessage;  // accelerometers
    std::string vMessage;  // sensor paths
};

// Header of the sample the sensor is currently collecting.
struct IspinSampleData {
    bool SampleDataOk = false;
    double SampleTimeStamp = 0;  // days since 1899-12-30, fraction = time of day
    uint32_t SampleTimems = 0;
    std::string SampleID;  // 32 characters (bytes), zero bytes included
    uint32_t SampleNumber = 0;
};

// Register blocks, as register numbers (the request carries number - 1).
inline constexpr uint16_t kIspinWorkFirstRegister = 41100;
inline constexpr uint16_t kIspinWorkRegisterCount = 60;
inline constexpr uint16_t kIspinSampleFirstRegister = 41000;
inline constexpr uint16_t kIspinSampleRegisterCount = 23;

// Advances the transaction counter (0xFFFF wraps to 0) and returns it.
uint16_t ispin_next_transaction_id(uint16_t& last_transaction_id);

// The 12-byte Modbus TCP request for one function code. Register numbers
// count from 1; the request carries the protocol address (number - 1).
std::string ispin_build_request(uint16_t transaction_id, uint8_t unit_id, uint8_t function_code,
                                uint16_t first_register, std::span<const uint16_t> data, uint16_t count);

// One request on the connection `tcp` already holds. Fills `data` from the
// answer (registers for codes 3 and 4, one word per bit for 1 and 2) and
// returns whether an answer with the request's function code came in time.
bool ispin_modbus_request(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings,
                          uint8_t function_code, uint16_t first_register, std::span<uint16_t> data, uint16_t count);

// Connects (unless connected), reads `count` holding registers into `dest`,
// and closes the connection it opened.
bool ispin_read_holding_registers(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings,
                                  uint16_t first_register, uint16_t count, std::span<uint16_t> dest);

IspinWorkData ispin_read_work_data(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings);
IspinSampleData ispin_read_sample_data(TcpClient& tcp, uint16_t& last_transaction_id,
                                       const IspinComSettings& settings);

// Register index k is the k-th word of the block.
IspinWorkData ispin_decode_work_data(std::span<const uint16_t> registers);
IspinSampleData ispin_decode_sample_data(std::span<const uint16_t> registers);

// The quality code's three texts; empty where a digit has no text.
std::string ispin_rotor_speed_text(int32_t quality_code);
std::string ispin_accelerometer_text(int32_t quality_code);
std::string ispin_sensor_path_text(int32_t quality_code);

}  // namespace st
