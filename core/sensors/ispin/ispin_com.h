#pragma once
// The ISpin sensor's Modbus TCP link: two blocks of holding registers, each
// read over a connection of its own, and their decoding into the current
// readings (work data) and the header of the current sample.
//
// Every failure of the sensor is reported through the results: a connection
// that cannot be opened, that the sensor closes or breaks, an answer that is
// not complete in time, and an answer that does not match its request. Only
// a cancellation of the running test leaves a read (as Cancelled); the
// connection a block read opened is closed first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/tcp_client.h"

namespace st {

struct IspinComSettings {
    uint8_t UnitID = 1;
    uint32_t RespTimeout = 15000;  // ms until the answer must be complete
    uint32_t PollTime = 1000;      // ms of one wait for data before the deadline is checked
};

// Connecting to the sensor gives up after this long.
inline constexpr int kIspinConnectTimeoutMs = 1000;
// Bytes of an answer collected at most. The longest Modbus TCP frame is
// 260 bytes (header of 6, then a length of at most 254), so an answer is
// always judged before this is reached.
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

// What the bytes received so far make of the answer to `request` (the 12
// bytes of ispin_build_request). An answer is one Modbus TCP frame: the MBAP
// header (transaction identifier, protocol identifier, length of what
// follows, unit identifier), the function code and its data. Each part is
// judged as soon as it is in:
// - the header (7 bytes): the request's transaction identifier, protocol
//   identifier 0, a length of 2 to 254, the request's unit identifier;
// - the frame (6 + length bytes): the request's function code (with bit 7
//   set it is an exception answer), then for reads (codes 1 to 4) the byte
//   count that the requested quantity takes and a length of 3 + byte count,
//   for single writes (5, 6) a length of 6 and the request's address and
//   value echoed. Other codes need the function code only.
// Bytes after the frame are not part of it.
struct IspinAnswer {
    enum class State { Incomplete, Good, Bad };
    State state = State::Incomplete;
    size_t frame_bytes = 0;  // once the header is in: 6 + announced length
    const char* fault = "";  // Bad: the rule the answer broke
    // Good: the registers in machine order (codes 3, 4), or one word of 0
    // or 1 per bit, byte count x 8 but at most 250 (codes 1, 2).
    std::vector<uint16_t> words;
};
IspinAnswer ispin_check_answer(std::string_view request, std::string_view received);

// One request on the connection `tcp` already holds: collects the answer
// until it is judged or RespTimeout has passed (checked after every wait of
// up to PollTime ms). Fills `data` from a good answer, at most as many words
// as it holds, and returns whether one came. A connection that the sensor
// closed or broke is a request without answer.
bool ispin_modbus_request(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings,
                          uint8_t function_code, uint16_t first_register, std::span<uint16_t> data, uint16_t count);

// Connects (replacing a connection left open), reads `count` holding
// registers into `dest` and closes the connection again.
bool ispin_read_holding_registers(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings,
                                  uint16_t first_register, uint16_t count, std::span<uint16_t> dest);

IspinWorkData ispin_read_work_data(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings);
IspinSampleData ispin_read_sample_data(TcpClient& tcp, uint16_t& last_transaction_id, const IspinComSettings& settings);

// Register index k is the k-th word of the block.
IspinWorkData ispin_decode_work_data(std::span<const uint16_t> registers);
IspinSampleData ispin_decode_sample_data(std::span<const uint16_t> registers);

// The quality code's three texts; empty where a digit has no text.
std::string ispin_rotor_speed_text(int32_t quality_code);
std::string ispin_accelerometer_text(int32_t quality_code);
std::string ispin_sensor_path_text(int32_t quality_code);

}  // namespace st
