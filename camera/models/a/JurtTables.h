// Sensor tables of the Jurt line.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"

namespace kyr::jurt {

// The Jurt sensor's initialisation table, the same for the three classes, written in order by
// InitCamera (0xFFFF: a pause of value ms; only the low byte of each value is sent). The sensor is
// reset with two 32 ms pauses (0x3003 = 1, then 0) and the last entry leaves it running
// (0x3000 = 0); the capture threads put it in standby and wake it.
inline constexpr SensorRegEntry kJurtSensorInit[] = {
    {0x3003, 0x01}, {0xFFFF, 32},   {0x3003, 0x00}, {0xFFFF, 32},   {0x3005, 0x01},
    {0x3007, 0x40}, {0x3009, 0x01}, {0x300E, 0x00}, {0x3012, 0x2C}, {0x3013, 0x01},
    {0x3018, 0x65}, {0x3019, 0x04}, {0x301A, 0x00}, {0x301B, 0x98}, {0x301C, 0x08},
    {0x3044, 0xF1}, {0x3054, 0x67}, {0x305C, 0x18}, {0x305D, 0x00}, {0x305E, 0x20},
    {0x305F, 0x00}, {0x310B, 0x07}, {0x3110, 0x12}, {0x31ED, 0x38}, {0x3000, 0x00},
};
static_assert(std::size(kJurtSensorInit) == 25);

// Fixed writes that InitCamera makes right after the table, in this order (12-bit readout set up
// again before InitSensorMode chooses the readout).
inline constexpr SensorRegEntry kJurtPostInit[] = {
    {0x305C, 0x18}, {0x305D, 0x00}, {0x305E, 0x20}, {0x305F, 0x00},
    {0x3044, 0xF1}, {0x3005, 0x01}, {0x3036, 0x08}, {0x3007, 0x40},
};
static_assert(std::size(kJurtPostInit) == 8);

}  // namespace kyr::jurt
