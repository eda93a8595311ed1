// Sensor tables of the Trul line (1920 x 1080 colour sensor, 8-bit registers at 16-bit
// addresses; only the low byte of a value is sent). Register 0x0100 is the streaming switch
// (1 streaming, 0 standby).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::trul {

// ---- Initialisation table ---------------------------------------------------------------------
//
// SensorInitTable, written by InitCamera (239 entries, no pause): a software reset (0x0103) with
// the sensor in standby, the sensor set-up including the full output size 1920 x 1080
// (0x3208-0x320B), the line length (0x320C/0x320D), the frame length (0x320E/0x320F), exposure
// and gain, then a second write of six registers, streaming on (0x0100 = 1) and a second write of
// five more. InitCamera puts the sensor back into standby right after it.
//
// MISSING DATA: entries 1-2 and 228-239 are real, and so are the values of the size, line
// length, frame length, exposure and gain registers in kInitNamed. Their place in the table, the
// earlier writes of the registers written again at the end (value 0 here) and 202 filler entries
// (value 0 to registers from 0x3000 up, which the line writes nowhere else) are placeholders.
// Real hardware needs the real table.
inline constexpr std::array<SensorRegEntry, 2> kInitHead{{
    {0x0103, 0x01},
    {0x0100, 0x00},
}};

inline constexpr uint16_t kInitFillerFirst = 0x3000;
inline constexpr size_t kInitFillerCount = 202;

inline constexpr std::array<SensorRegEntry, 23> kInitNamed{{
    {0x3208, 0x07}, {0x3209, 0x80}, {0x320A, 0x04}, {0x320B, 0x38}, {0x320C, 0x04}, {0x320D, 0x1A},
    {0x320E, 0x05}, {0x320F, 0x10}, {0x3301, 0x00}, {0x3622, 0x00}, {0x3633, 0x00}, {0x363A, 0x00},
    {0x363E, 0x00}, {0x36E9, 0x00}, {0x36EA, 0x00}, {0x36ED, 0x00}, {0x36F9, 0x00}, {0x36FA, 0x00},
    {0x36FD, 0x00}, {0x3E01, 0x50}, {0x3E02, 0xA0}, {0x3E08, 0x03}, {0x3E09, 0x40},
}};

inline constexpr std::array<SensorRegEntry, 12> kInitTail{{
    {0x36E9, 0x35},
    {0x36EA, 0x72},
    {0x36ED, 0x04},
    {0x36F9, 0x35},
    {0x36FA, 0x72},
    {0x36FD, 0x04},
    {0x0100, 0x01},
    {0x363E, 0x22},
    {0x3301, 0x20},
    {0x3622, 0xF7},
    {0x363A, 0x80},
    {0x3633, 0x43},
}};

inline constexpr auto kSensorInitTable =
    Join(kInitHead, PlaceholderTable<kInitFillerCount>({.first = kInitFillerFirst}), kInitNamed,
         kInitTail);
static_assert(std::size(kSensorInitTable) == 239);

// Written by InitCamera right after the table: standby again, then three fixed settings.
inline constexpr SensorRegEntry kInitFixedWrites[] = {
    {0x0100, 0x00},
    {0x3228, 0x11},
    {0x5002, 0x06},
    {0x5000, 0x06},
};
static_assert(std::size(kInitFixedWrites) == 4);

// ---- Long exposure ----------------------------------------------------------------------------

// SetExp on entering long-exposure mode (from 500 ms), after the FPGA mode bits.
inline constexpr SensorRegEntry kEnterLongExp[] = {
    {0x3231, 0x02}, {0x3230, 0x00}, {0x3222, 0x02}, {0x3224, 0x82}, {0x3223, 0xE8},
};
static_assert(std::size(kEnterLongExp) == 5);

// SetExp on leaving long-exposure mode: the same registers back to their streaming values.
inline constexpr SensorRegEntry kExitLongExp[] = {
    {0x3231, 0x04}, {0x3230, 0x00}, {0x3222, 0x00}, {0x3224, 0x92}, {0x3223, 0xC0},
};
static_assert(std::size(kExitLongExp) == 5);

// The capture thread at the start of each long exposure, before the FPGA exposure bit: the
// sensor goes into standby for the exposure.
inline constexpr SensorRegEntry kLongExpBegin[] = {
    {0x3800, 0x00},
    {0x0100, 0x00},
    {0x3800, 0x10},
    {0x3800, 0x40},
};
static_assert(std::size(kLongExpBegin) == 4);

// The capture thread at the end of each long exposure, before the FPGA exposure bit is cleared:
// the sensor streams again and reads the frame out.
inline constexpr SensorRegEntry kLongExpEnd[] = {
    {0x3223, 0xC8},
    {0x0100, 0x01},
};
static_assert(std::size(kLongExpEnd) == 2);

}  // namespace kyr::trul
