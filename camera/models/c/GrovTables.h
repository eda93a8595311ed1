// Sensor tables of the Grov line (4144 x 2822 sensor) and of the Qued line (8288 x 5644 sensor,
// driven by the Grov line's code with its own constants). Both sensors take 8-bit registers at
// 16-bit addresses; 0x302B holds groups of writes (1 before, 0 after).
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::grov {

// ---- Initialisation tables ----
//
// MISSING DATA: only the entries below are known for the two initialisation tables; every other
// entry is a placeholder (a register from 0x3200 upward, value 0; no operation of the lines names
// one of them). Real hardware needs the real register values in their place. The placeholders
// hold no pause and none of the registers the lines' code writes itself (readout mode, gain,
// offset, crop window, blanking, line length, hold, stream control) beyond the known entries.

// Both tables open with these entries (the only pause of either table is the 20 ms here).
inline constexpr SensorRegEntry kInitHead[] = {
    {0x3033, 0x10}, {0x303C, 0x02}, {0xFFFF, 20}, {0x3111, 0x00}, {0x31E8, 0xF0}, {0x31E9, 0x00},
};

// Known Grov entries between head and tail, in register order: stream control 0x3000 and
// 0x310B, SSH1 0x302C/2D, 0x3033 a second time, the sensor line length 0x3084-0x3087, 0x30E2,
// and Write_Vsize/Y_Out_Size 0x3130-0x3133. SetExp, SetFPSPerc and Cam_SetResolution rewrite the
// shutter, line-length and size registers.
inline constexpr SensorRegEntry kGrovInitGiven[] = {
    {0x3000, 0x12}, {0x302C, 0x05}, {0x302D, 0x00}, {0x3033, 0x10}, {0x3084, 0x60},
    {0x3085, 0x09}, {0x3086, 0x60}, {0x3087, 0x09}, {0x30E2, 0x00}, {0x310B, 0x00},
    {0x3130, 0x18}, {0x3131, 0x0B}, {0x3132, 0x08}, {0x3133, 0x0B},
};
inline constexpr SensorRegEntry kGrovInitTail[] = {
    {0x3A3B, 0x00},
    {0x3010, 0x00},
    {0x3011, 0x00},
    {0x3146, 0x00},
};

// Known Qued entries before the placeholders, in register order: 0x3000, 0x303C a second time
// (now 0x01), the line length 0x3084-0x3087, 0x310B and Write_Vsize/Y_Out_Size 0x3130-0x3133.
inline constexpr SensorRegEntry kQuedInitGiven[] = {
    {0x3000, 0x12}, {0x303C, 0x01}, {0x3084, 0x00}, {0x3085, 0x00}, {0x3086, 0x00}, {0x3087, 0x00},
    {0x310B, 0x00}, {0x3130, 0x30}, {0x3131, 0x16}, {0x3132, 0x10}, {0x3133, 0x16},
};
// After the placeholders: 0x35E5 (also written when the stream starts), still in register order,
// then the closing entries.
inline constexpr SensorRegEntry kQuedInitTail[] = {
    {0x35E5, 0x9A},
    {0x3EF8, 0x10},
    {0x3EFA, 0x00},
    {0x3EFC, 0x10},
};

// The placeholders: writes of 0 to registers from 0x3200 upward.
inline constexpr PlaceholderRegs kInitPlaceholders{.first = 0x3200};

// MISSING DATA: 166 of the 190 entries are placeholders (see above). Written in order by
// InitCamera of the four Grov classes.
inline constexpr auto kGrovSensorInit =
    Join(kInitHead, kGrovInitGiven, PlaceholderTable<166>(kInitPlaceholders), kGrovInitTail);
static_assert(std::size(kGrovSensorInit) == 190);
// MISSING DATA: 171 of the 192 entries are placeholders (see above). Written in order by
// InitCamera of the Qued class.
inline constexpr auto kQuedSensorInit =
    Join(kInitHead, kQuedInitGiven, PlaceholderTable<171>(kInitPlaceholders), kQuedInitTail);
static_assert(std::size(kQuedSensorInit) == 192);

// ---- ADC readout modes ----

// One ADC mode: its register table (written by InitSensorMode inside the 0x302B hold) and the
// shortest line length (pkg, FPGA clock periods) it allows, which InitSensorMode stores.
struct ReadoutMode {
    std::span<const SensorRegEntry> regs;
    int minPkg;
};

// Grov: the two tables set the same registers in the same order. The high-speed mode serves
// 8-bit output only; 16-bit output always uses the normal mode.
inline constexpr SensorRegEntry kGrovHighSpeedRegs[] = {
    {0x3004, 0x00}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3068, 0x1A},
    {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A},
    {0x3581, 0x08}, {0x3583, 0x72}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
    {0x3E7E, 0x00}, {0x3E7F, 0x08}, {0x3ED0, 0x80}, {0x3ED1, 0x10},
};
static_assert(std::size(kGrovHighSpeedRegs) == 22);
inline constexpr SensorRegEntry kGrovNormalRegs[] = {
    {0x3004, 0x00}, {0x3005, 0x0B}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3068, 0x44},
    {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0A}, {0x3580, 0x09},
    {0x3581, 0x07}, {0x3583, 0x51}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
    {0x3E7E, 0x00}, {0x3E7F, 0x08}, {0x3ED0, 0x80}, {0x3ED1, 0x10},
};
static_assert(std::size(kGrovNormalRegs) == 22);

// Qued: the two tables set the same registers in the same order (not ascending). The Qued
// sensor takes the high-speed mode in 8-bit and 16-bit output alike.
inline constexpr SensorRegEntry kQuedHighSpeedRegs[] = {
    {0x3005, 0x01}, {0x3C08, 0x49}, {0x3C0C, 0x0D}, {0x3734, 0x36}, {0x3736, 0x43}, {0x3738, 0x39},
    {0x3047, 0x01}, {0x304F, 0x24}, {0x3052, 0xE8}, {0x3352, 0x4B}, {0x3356, 0x4A}, {0x3066, 0x00},
    {0x3068, 0x44}, {0x366A, 0x1A}, {0x366B, 0x16}, {0x366C, 0x10}, {0x366D, 0x09}, {0x3671, 0x00},
    {0x367E, 0x00}, {0x367F, 0x07}, {0x3581, 0x0A}, {0x3583, 0x75}, {0x3688, 0x00},
};
static_assert(std::size(kQuedHighSpeedRegs) == 23);
inline constexpr SensorRegEntry kQuedNormalRegs[] = {
    {0x3005, 0x06}, {0x3C08, 0x3F}, {0x3C0C, 0x1B}, {0x3734, 0x4A}, {0x3736, 0x57}, {0x3738, 0x4D},
    {0x3047, 0x02}, {0x304F, 0x2A}, {0x3052, 0xEE}, {0x3352, 0x50}, {0x3356, 0x4F}, {0x3066, 0x64},
    {0x3068, 0x1A}, {0x366A, 0x04}, {0x366B, 0x04}, {0x366C, 0x00}, {0x366D, 0x00}, {0x3671, 0x05},
    {0x367E, 0xFF}, {0x367F, 0x06}, {0x3581, 0x08}, {0x3583, 0x72}, {0x3688, 0x05},
};
static_assert(std::size(kQuedNormalRegs) == 23);

inline constexpr ReadoutMode kGrovHighSpeed{kGrovHighSpeedRegs, 729};
inline constexpr ReadoutMode kGrovNormal{kGrovNormalRegs, 852};
inline constexpr ReadoutMode kQuedHighSpeed{kQuedHighSpeedRegs, 600};
inline constexpr ReadoutMode kQuedNormal{kQuedNormalRegs, 752};

}  // namespace kyr::grov
