// Sensor tables of the Yask line (7912 x 5436 monochrome sensor, 8-bit registers at 8-bit
// addresses; only the low byte of a value is sent). The sensor is programmed once by its
// initialisation table; afterwards only the gain and offset bit fields change.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"

namespace kyr::yask {

// SensorInitTable: written in every attempt of InitCamera's start-up with the FPGA (between
// FPGA register 34 = 1 and 34 = 3). It sets the two gain fields to 16 (gain 12) and the offset
// field to 231 (offset 3); InitCamera then writes the stored settings over them.
inline constexpr SensorRegEntry kSensorInitTable[] = {
    {0x40, 0xE2}, {0x3F, 0xCA}, {0x47, 0x3F}, {0x3B, 0xF4}, {0x3A, 0x3B}, {0x37, 0x5E},
    {0x31, 0xEE}, {0x30, 0x13}, {0x2F, 0x2E}, {0x2E, 0xEF}, {0x45, 0x1C}, {0x39, 0x7E},
    {0x38, 0xFE}, {0x36, 0x0D}, {0x35, 0x1F}, {0x34, 0x7D}, {0x33, 0xF0}, {0x32, 0xFB},
    {0x3C, 0xF2}, {0x3D, 0x41}, {0x46, 0xBD}, {0x44, 0x6D}, {0x42, 0xD2}, {0x43, 0x31},
    {0x41, 0x90}, {0x3E, 0x10}, {0x2B, 0x22}, {0x2C, 0xF3}, {0x2D, 0x5C}, {0x29, 0x20},
    {0x19, 0x08},
};
static_assert(std::size(kSensorInitTable) == 31);

// One bit field of the sensor, named by its first register. The value is stored least
// significant bit first: from `firstBit` of the first register up, then on from bit 0 of each
// following register, over `width` bits in all. WriteYaskReg changes a field by reading,
// modifying and writing each of its registers.
struct SensorField {
    uint8_t firstRegister;
    uint8_t firstBit;
    uint8_t width;
};

inline constexpr uint8_t kGainField1 = 0x3D;   // gain + 4
inline constexpr uint8_t kGainField2 = 0x3E;   // gain + 4
inline constexpr uint8_t kOffsetField = 0x2C;  // offset - 28, 8-bit two's complement

inline constexpr SensorField kSensorFields[] = {
    {kGainField1, 2, 6},   // 0x3D bits 2-7
    {kGainField2, 0, 6},   // 0x3E bits 0-5
    {0x3A, 7, 6},          // 0x3A bit 7, 0x3B bits 0-4; not written by the line
    {kOffsetField, 5, 8},  // 0x2C bits 5-7, 0x2D bits 0-4
};
static_assert(std::size(kSensorFields) == 4);

}  // namespace kyr::yask
