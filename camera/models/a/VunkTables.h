// Sensor tables and timing constants of the Vunk line (it shares the Wesp line's bodies).
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"
#include "camera/models/a/WespTables.h"

namespace kyr::vunk {

// MISSING DATA: entries 8 to 98 (counted from 1) are placeholders: writes of 0 to consecutive
// registers from 0x311E on, standing for 91 writes whose registers (between 0x311D and 0x32EC,
// ascending) and values are not known here. Real hardware needs the real entries.
// The Vunk sensor's initialisation table, written in order by InitCamera (0xFFFF: a pause of value
// ms; only the low byte of each value is sent): a 20 ms pause after 0x3003, then single writes,
// from entry 7 on to distinct registers in ascending order. It writes none of the registers that
// the line's code sets itself.
inline constexpr KnownEntry kVunkInitKnown[] = {
    {0, {0x3003, 0x01}}, {1, {0xFFFF, 20}},   {2, {0x300E, 0x00}}, {3, {0x301D, 0x08}},
    {4, {0x301E, 0x02}}, {5, {0x3048, 0x33}}, {6, {0x311D, 0x0A}}, {98, {0x32EC, 0xF0}},
};
inline constexpr auto kVunkSensorInit = PlaceholderTable<99>({.first = 0x311E}, kVunkInitKnown);
static_assert(std::size(kVunkSensorInit) == 99);

// Fixed writes that InitCamera makes right after the table, in this order.
inline constexpr SensorRegEntry kVunkPostInit[] = {
    {0x305E, 0x20}, {0x3063, 0x74}, {0x3044, 0xE1}, {0x3005, 0x01}, {0x3036, 0x0C}, {0x3007, 0x40},
};
static_assert(std::size(kVunkPostInit) == 6);

// Hardware-bin 2 row of BinOffsetTable, written by the constructor: even and odd positions alike
// take column offset -4 and row offset 0; every other entry keeps "no offset".
inline constexpr BinOffsetRow kVunkBinOffsetRow{2, {-4, 0}, {-4, 0}};

inline constexpr wesp::LineConstants kVunkLine{
    .hStartHwBin2 = 4,
    .hStart = 4,
    .vStartHwBin2 = 7,
    .vStart = 13,
    .hwBin2 = {4640, 0x00, 70},
    .highSpeed = {18560, 0x00, 138},
    .normal = {9280, 0x01, 138},
    .gainBit3009 = false,
    .frameTimeRows = 20,
    .vmaxRows = 21,
    .minSsh1 = 0,
    .longExpReg25 = false,
    .reg3044Normal = 0x61,
    .reg3044HighSpeed = 0x60,
    .usbRate3 = 256981,
    .usbRate2 = 42830,
    .minClock = 4640,
    .autoPercentUsb3 = 80,
    .calcMaxFpsBelowUs = 500000,
};

}  // namespace kyr::vunk
