// Sensor tables of the Nisp line (1280 x 1024 mono sensor). Registers and values are 16 bits wide.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"

namespace kyr::nisp {

// Gain steps written to register 0x35: 10 to 32, 81 to 103, 602 to 615. 8-bit output uses all 60
// steps, 16-bit output the first kGainSteps16Bit (index = gain 0..100 scaled to the step count,
// rounded, at most the last step).
inline constexpr uint16_t kGainTable[] = {
    10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,
    25,  26,  27,  28,  29,  30,  31,  32,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102,
    103, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613, 614, 615,
};
static_assert(std::size(kGainTable) == 60);
inline constexpr int kGainSteps8Bit = 60;
inline constexpr int kGainSteps16Bit = 50;
inline constexpr uint16_t kGainReg = 0x35;

// Written in order by InitCamera, before the black level, gain, exposure and clock.
inline constexpr SensorRegEntry kSensorInit[] = {
    {0x29, 0}, {0x3F, 3}, {0x40, 6}, {0x4A, 96}, {0x4E, 12},
};
static_assert(std::size(kSensorInit) == 5);

}  // namespace kyr::nisp
