// Sensor table of the Klev line.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::klev {

// MISSING DATA: only the pause, the window and black-level entries, the two writes of
// 0x3230 = 0x31 and the last entry are known. Every other entry is a placeholder, and so are the
// places of the known entries inside the table: entry 1 (0x3005) and entry 193 (0x493C) stand for
// the ends of the table's register range with value 0, the rest are writes of 0 to consecutive
// registers from 0x3006 on. Real hardware needs the real table.
// The Klev sensor's initialisation table, the same for both classes, written in order by
// InitCamera (0xFFFF: a pause of value ms; only the low byte of each value is sent): a 20 ms pause,
// then 194 writes to registers from 0x3005 to 0x493C, 0x3230 written twice, the last 0x43F8. It
// sets the full 1608 x 1104 window at (0, 0) and a black level of 0xF0, which SetStartPos,
// Cam_SetResolution and SetOffset replace; it writes none of the other registers the line's code
// sets (standby 0x3000, hold 0x3034, shutter 0x3240-0x3242, gain 0x3510/0x3514/0x3515, long
// exposure 0x3598).
// Known entries: the window at 0x3120-0x3127 (start x, start y, width, height; low byte first)
// and the black level at 0x35C0/0x35C1.
inline constexpr KnownEntry kKlevInitKnown[] = {
    {0, {0xFFFF, 20}},     {1, {0x3005, 0x00}},   {40, {0x3120, 0x00}},  {41, {0x3121, 0x00}},
    {42, {0x3122, 0x00}},  {43, {0x3123, 0x00}},  {44, {0x3124, 0x48}},  {45, {0x3125, 0x06}},
    {46, {0x3126, 0x50}},  {47, {0x3127, 0x04}},  {60, {0x3230, 0x31}},  {100, {0x35C0, 0xF0}},
    {101, {0x35C1, 0x00}}, {150, {0x3230, 0x31}}, {193, {0x493C, 0x00}}, {194, {0x43F8, 0xFB}},
};
// The registers the line's code sets in the placeholders' range (hold, shutter, gain, long
// exposure), which the placeholders keep clear of.
inline constexpr uint16_t kKlevLineRegs[] = {0x3034, 0x3240, 0x3241, 0x3242,
                                             0x3510, 0x3514, 0x3515, 0x3598};
inline constexpr auto kKlevSensorInit =
    PlaceholderTable<195>({.first = 0x3006, .avoid = kKlevLineRegs}, kKlevInitKnown);
static_assert(std::size(kKlevSensorInit) == 195);

}  // namespace kyr::klev
