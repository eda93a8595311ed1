// Sensor tables of the Hirn line (752 x 480 sensor, both Hirn classes) and of the Dulk line
// (640 x 480 sensor, the same sensor family). Registers and values are 16 bits wide.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"

namespace kyr::hirn {

// Gain steps, one per gain index 0..59 (index = gain 1..100 scaled to 60 steps, rounded, - 1).
// Indices below kFirstDigitalGainIndex go to the analogue gain register 0x35 (16 to 32 in steps
// of 1, 34 to 78 in steps of 2, 104 to 111); the others to the digital gain register 0x80 (1268
// to 1279). Crossing the boundary, SetGain first parks the other register (0x80 = 1268 going
// down, 0x35 = 111 going up). The Dulk line uses the same table.
inline constexpr uint16_t kGainTable[] = {
    16,  17,  18,  19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   30,
    31,  32,  34,  36,   38,   40,   42,   44,   46,   48,   50,   52,   54,   56,   58,
    60,  62,  64,  66,   68,   70,   72,   74,   76,   78,   104,  105,  106,  107,  108,
    109, 110, 111, 1268, 1269, 1270, 1271, 1272, 1273, 1274, 1275, 1276, 1277, 1278, 1279,
};
static_assert(std::size(kGainTable) == 60);
inline constexpr int kFirstDigitalGainIndex = 48;
inline constexpr uint16_t kAnalogGainReg = 0x35;
inline constexpr uint16_t kDigitalGainReg = 0x80;

// Written in order by InitCamera of both Hirn classes, before the gain, exposure and clock.
inline constexpr SensorRegEntry kHirnSensorInit[] = {
    {0xAF, 0}, {0x9A, 752}, {0xA0, 480}, {0x2C, 0}, {0x0D, 0x320},
};
static_assert(std::size(kHirnSensorInit) == 5);

// Written in order by InitCamera of the Dulk class: the Hirn writes (still 752 and 480, although
// this sensor is 640 columns wide), then 0x70 = 0.
inline constexpr SensorRegEntry kDulkSensorInit[] = {
    {0xAF, 0}, {0x9A, 752}, {0xA0, 480}, {0x2C, 0}, {0x0D, 0x320}, {0x70, 0},
};
static_assert(std::size(kDulkSensorInit) == 6);

}  // namespace kyr::hirn
