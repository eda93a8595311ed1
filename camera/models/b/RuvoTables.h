// Sensor tables and line-length tables of the Ruvo line.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>

#include "camera/core/object/CameraBase.h"

namespace kyr::ruvo {

// The Ruvo sensor's initialisation table, the same for the seven classes, written in order by
// InitCamera (0xFFFF: a pause of value ms; only the low byte of each value is sent). Its first
// entry puts the sensor in standby (0x0200 = 1), where it stays until a capture thread starts
// streaming.
inline constexpr SensorRegEntry kRuvoSensorInit[] = {
    {0x0200, 0x01}, {0xFFFF, 20},   {0x0228, 0x30}, {0x0292, 0x20}, {0x0293, 0x00}, {0x0294, 0x20},
    {0x0295, 0x00}, {0x02A0, 0xA4}, {0x02A5, 0x08}, {0x02BC, 0x10}, {0x02BE, 0x45}, {0x02BF, 0x20},
    {0x02C0, 0x02}, {0x02D7, 0x00}, {0x0412, 0x20}, {0x0413, 0x20}, {0x041A, 0x08}, {0x0567, 0x04},
    {0x0568, 0x11}, {0x056C, 0x05}, {0x0573, 0x0C}, {0x0575, 0x0F}, {0x058F, 0x7C}, {0x07B7, 0x04},
    {0x07C5, 0x85}, {0x07D5, 0x5A}, {0x0825, 0x10}, {0x082B, 0xE0}, {0x082C, 0x0A}, {0x0830, 0xAF},
    {0x0831, 0x10},
};
static_assert(std::size(kRuvoSensorInit) == 31);

// Fixed writes that InitCamera makes right after the table, in this order: every class but the
// Mini, and the Mini.
inline constexpr SensorRegEntry kRuvoPostInit[] = {
    {0x021C, 0x00},
    {0x0214, 0x00},
    {0x0300, 0x03},
    {0x0213, 0x00},
};
static_assert(std::size(kRuvoPostInit) == 4);

inline constexpr SensorRegEntry kRuvoMiniPostInit[] = {
    {0x02A9, 0x30}, {0x02C2, 0xA0}, {0x0205, 0x20}, {0x021C, 0x41}, {0x0214, 0x01}, {0x0300, 0x03},
    {0x056A, 0x21}, {0x0586, 0x68}, {0x0587, 0x10}, {0x05A8, 0x31}, {0x062A, 0x90}, {0x062B, 0x51},
    {0x062C, 0xC9}, {0x064C, 0xA0}, {0x0652, 0x90}, {0x0655, 0xB0}, {0x07B1, 0x26}, {0x0213, 0x00},
};
static_assert(std::size(kRuvoMiniPostInit) == 18);

// ADC register sets, written in this order by Set16BitMode of every class but the Mini: the
// high-speed set for 8-bit output with high speed on, the normal set otherwise (16-bit output
// always). Both write the same twelve registers.
inline constexpr SensorRegEntry kRuvoAdcNormal[] = {
    {0x021C, 0x11}, {0x0214, 0x01}, {0x02BC, 0x10}, {0x02BF, 0x20}, {0x02C0, 0x02}, {0x02C6, 0x03},
    {0x02D2, 0x0F}, {0x0412, 0x20}, {0x0413, 0x20}, {0x041A, 0x08}, {0x0568, 0x11}, {0x0575, 0x0F},
};
static_assert(std::size(kRuvoAdcNormal) == 12);

inline constexpr SensorRegEntry kRuvoAdcHighSpeed[] = {
    {0x021C, 0x10}, {0x0214, 0x00}, {0x02BC, 0x30}, {0x02BF, 0x40}, {0x02C0, 0x01}, {0x02C6, 0x01},
    {0x02D2, 0x05}, {0x0412, 0x40}, {0x0413, 0x40}, {0x041A, 0x0F}, {0x0568, 0x22}, {0x0575, 0x0B},
};
static_assert(std::size(kRuvoAdcHighSpeed) == 12);

// Shortest line length that Set16BitMode stores with each ADC set. The Mini has none: its line
// length never falls below a fixed 780.
struct MinPkg {
    int highSpeed;
    int normal;
};
// Classes without DDR buffer, firmware 18 or later and below 18.
inline constexpr MinPkg kRuvoMinPkg{182, 230};
inline constexpr MinPkg kRuvoLegacyMinPkg{360, 462};
// The two DDR classes, any firmware.
inline constexpr MinPkg kRuvoProMinPkg{100, 125};

// One band of the long-exposure line length: exposures below `belowUs` (µs) take `pkg`.
struct PkgBand {
    uint64_t belowUs;
    uint16_t pkg;
};
inline constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// Line length in long-exposure mode, firmware 18 or later, classes without DDR buffer (written to
// the FPGA; the DDR classes keep theirs).
inline constexpr PkgBand kRuvoLongExpPkg[] = {{100000000, 5376}, {kNoLimit, 36864}};
static_assert(std::size(kRuvoLongExpPkg) == 2);

// Line length in long-exposure mode, firmware below 18, every class (written to the sensor, whose
// clock then runs at 13920): the longer the exposure, the longer the line, so that a frame of at
// most 0xFFFF lines, the limit on this firmware, still covers the exposure.
inline constexpr PkgBand kRuvoLegacyLongExpPkg[] = {
    {9000000, 2048},   {18000000, 4096},   {36000000, 8192},
    {72000000, 16384}, {144000000, 32768}, {kNoLimit, 65535},
};
static_assert(std::size(kRuvoLegacyLongExpPkg) == 6);

}  // namespace kyr::ruvo
