#pragma once
// The ISpin sensor's readings: the register blocks of the current readings
// (work data) and of the header of the current sample, and their decoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/fault.h"

namespace st {

// Current readings: averages and instantaneous values, heater states and
// the quality code with its three texts.
struct IspinWorkData {
    bool connected = false;      // the block came
    Fault fault;                 // why it did not
    bool decoded = false;        // every value was in it
    double wind_speed_avg = 0;   // m/s
    double yaw_angle_avg = 0;    // degrees
    double inclination_avg = 0;  // degrees
    double wind_speed = 0;       // m/s
    double yaw_angle = 0;        // degrees
    double inclination = 0;      // degrees
    double temperature = 0;      // degrees Celsius
    double rotor_position = 0;   // degrees
    double rotor_speed = 0;      // angular, degrees per second
    bool heater1_on = false;
    bool heater2_on = false;
    bool heater3_on = false;
    int32_t quality_code = 0;
    std::string rotor_speed_text;
    std::string accelerometer_text;
    std::string sensor_path_text;
};

// Header of the sample the sensor is currently collecting.
struct IspinSampleData {
    bool ok = false;        // the block came
    Fault fault;            // why it did not
    double time_stamp = 0;  // days since 1899-12-30, fraction = time of day
    uint32_t time_ms = 0;
    std::string id;  // 32 characters (bytes), zero bytes included
    uint32_t number = 0;
};

// Register blocks, as register numbers (the request carries number - 1).
inline constexpr uint16_t kIspinWorkFirstRegister = 41100;
inline constexpr uint16_t kIspinWorkRegisterCount = 60;
inline constexpr uint16_t kIspinSampleFirstRegister = 41000;
inline constexpr uint16_t kIspinSampleRegisterCount = 23;

// Register index k is the k-th word of the block.
IspinWorkData ispin_decode_work_data(std::span<const uint16_t> registers);
IspinSampleData ispin_decode_sample_data(std::span<const uint16_t> registers);

// The quality code's three texts; empty where a digit has no text.
std::string ispin_rotor_speed_text(int32_t quality_code);
std::string ispin_accelerometer_text(int32_t quality_code);
std::string ispin_sensor_path_text(int32_t quality_code);

}  // namespace st
