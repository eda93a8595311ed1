// Sensor tables of the Wemb line (6248 x 4176 colour sensor, 8-bit registers at 16-bit
// addresses; only the low byte of a value is sent; register 0xFFFF in a table is a pause of value
// ms). The line follows the Zorv line's register scheme with run/hold register 0x1EE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"
#include "camera/models/e/GroupTables.h"

namespace kyr::wemb {

using groupe::kHighSpeed;
using groupe::kHwBin2;
using groupe::kHwBin3;
using groupe::kNormal;
using groupe::kPause;

// SensorInitTable: written by InitCamera and again by every InitSensorMode before the mode table.
// It starts the sensor (run/hold register 0x1EE = 1, then register 0x00 = 4: start bit set,
// standby clear) and waits 10 ms before the settings. It holds none of the gain registers and
// gives InitCamera's fixed-write registers no other value, so a mode change keeps them; it does
// set 0x18, the low byte of the shutter value, which every caller of InitSensorMode rewrites
// through SetExp afterwards.
inline constexpr SensorRegEntry kSensorInitTable[] = {
    {0x1EE, 0x01}, {0x00, 0x04},  {kPause, 10},   {0x03, 0x10},   {0x18, 0x01},  {0x27, 0x06},
    {0x51, 0x08},  {0xD3, 0x08},  {0x133, 0x8C},  {0x368, 0xE0},  {0x400, 0x0E}, {0x454, 0x22},
    {0x456, 0x22}, {0x559, 0x19}, {0x55A, 0x17},  {0x55C, 0x19},  {0x55D, 0x17}, {0x55F, 0x20},
    {0x560, 0x1E}, {0x562, 0x20}, {0x563, 0x1E},  {0x56B, 0x27},  {0x56C, 0x25}, {0x56E, 0x20},
    {0x56F, 0x1E}, {0x573, 0x00}, {0x590, 0x01},  {0x596, 0x19},  {0x597, 0x14}, {0x598, 0x20},
    {0x599, 0x1B}, {0x600, 0x1C}, {0x635, 0x19},  {0x636, 0x15},  {0x637, 0x20}, {0x638, 0x15},
    {0x63A, 0x19}, {0x63B, 0x15}, {0x63C, 0x20},  {0x63D, 0x15},  {0x63F, 0x19}, {0x640, 0x15},
    {0x641, 0x20}, {0x642, 0x15}, {0x66E, 0x11},  {0x671, 0x11},  {0x674, 0x11}, {0x677, 0x11},
    {0x7CC, 0x0A}, {0x113, 0x00}, {0x0120, 0xBC}, {0x0121, 0x01},
};
static_assert(std::size(kSensorInitTable) == 52);

// Written by InitCamera right after the initialisation table (no register hold).
inline constexpr SensorRegEntry kInitFixedWrites[] = {
    {0x03, 0x10}, {0x07, 0x01}, {0xA7, 0x01}, {0x1D8, 0x04}, {0x48, 0x0F}, {0x51, 0x08},
};
static_assert(std::size(kInitFixedWrites) == 6);

// ---- Readout mode tables ----------------------------------------------------------------------
//
// SensorModeTable: InitSensorMode writes one of four tables of 51 entries after the
// initialisation table: normal (the full-depth readout), high speed, the sensor's 2 x 2 bin
// (hardware bins 2 and 4) and its 3 x 3 bin (hardware bin 3), over the same registers in the
// same order, without a pause. Register 0x01 is the readout-mode byte.
//
// MISSING DATA: the registers and their order are real, and so are the values of 0x01, 0x02,
// 0x2A, 0x69 and 0xA2F in all four tables. Every other value is a placeholder 0, and real
// hardware needs the real values (the normal table differs from the high-speed one in 48
// registers). The placeholders keep what is known: the bin 2/4 table is the high-speed table with
// other 0x01 and 0x2A, and the bin 3 table is the bin 2/4 table with another 0x01.
//
// The Zorv tables hold many of the same registers, but each sensor has registers the other lacks
// (51 here, 76 there) and readout values of its own: the two lists stay apart.

// Columns (groupe::ReadoutTable): normal, high speed, hardware bin 2/4, hardware bin 3.
inline constexpr ModeRow<4> kModeTableRows[] = {
    {0x01, {0x00, 0x00, 0x05, 0x07}},
    {0x02, {0x80, 0x54, 0x54, 0x54}},
    {0x2A, {0x0A, 0x0A, 0x04, 0x04}},
    {0x69, {0x30, 0x00, 0x00, 0x00}},
    {0x6C, {0, 0, 0, 0}},
    {0x6D, {0, 0, 0, 0}},
    {0xD6, {0, 0, 0, 0}},
    {0xD8, {0, 0, 0, 0}},
    {0xDB, {0, 0, 0, 0}},
    {0xDD, {0, 0, 0, 0}},
    {0xDF, {0, 0, 0, 0}},
    {0xE2, {0, 0, 0, 0}},
    {0x2D3, {0, 0, 0, 0}},
    {0x50F, {0, 0, 0, 0}},
    {0x512, {0, 0, 0, 0}},
    {0x513, {0, 0, 0, 0}},
    {0x514, {0, 0, 0, 0}},
    {0x515, {0, 0, 0, 0}},
    {0x517, {0, 0, 0, 0}},
    {0x51F, {0, 0, 0, 0}},
    {0x553, {0, 0, 0, 0}},
    {0x574, {0, 0, 0, 0}},
    {0x575, {0, 0, 0, 0}},
    {0x576, {0, 0, 0, 0}},
    {0x577, {0, 0, 0, 0}},
    {0x581, {0, 0, 0, 0}},
    {0x582, {0, 0, 0, 0}},
    {0x583, {0, 0, 0, 0}},
    {0x584, {0, 0, 0, 0}},
    {0x585, {0, 0, 0, 0}},
    {0x59A, {0, 0, 0, 0}},
    {0x603, {0, 0, 0, 0}},
    {0x605, {0, 0, 0, 0}},
    {0x62A, {0, 0, 0, 0}},
    {0x62C, {0, 0, 0, 0}},
    {0x630, {0, 0, 0, 0}},
    {0x632, {0, 0, 0, 0}},
    {0x646, {0, 0, 0, 0}},
    {0x64A, {0, 0, 0, 0}},
    {0x66D, {0, 0, 0, 0}},
    {0x670, {0, 0, 0, 0}},
    {0x673, {0, 0, 0, 0}},
    {0x676, {0, 0, 0, 0}},
    {0x67E, {0, 0, 0, 0}},
    {0x68A, {0, 0, 0, 0}},
    {0xA2F, {0x8F, 0x95, 0x95, 0x95}},
    {0xA30, {0, 0, 0, 0}},
    {0xA31, {0, 0, 0, 0}},
    {0xA32, {0, 0, 0, 0}},
    {0xA36, {0, 0, 0, 0}},
    {0xA37, {0, 0, 0, 0}},
};
static_assert(std::size(kModeTableRows) == 51);

// MISSING DATA: the placeholders of kModeTableRows.
inline constexpr auto kNormalTable = ModeTable<kNormal>(kModeTableRows);
inline constexpr auto kHighSpeedTable = ModeTable<kHighSpeed>(kModeTableRows);
inline constexpr auto kHwBin2Table = ModeTable<kHwBin2>(kModeTableRows);
inline constexpr auto kHwBin3Table = ModeTable<kHwBin3>(kModeTableRows);
static_assert(std::size(kNormalTable) == 51);

// What each readout mode sets (the class statics iMinPkg, iVBlank, iFPGAVStart, iFPGAHStart), and
// the FPGA's fast readout in every mode but the normal one. The statics start with the normal
// mode's values. Hardware bin 4 uses the bin 2/4 mode.
inline constexpr groupe::ReadoutMode kNormalMode{kNormalTable, 1350, 48, 45, 24};
inline constexpr groupe::ReadoutMode kHighSpeedMode{kHighSpeedTable, 370, 48, 45, 24, true};
inline constexpr groupe::ReadoutMode kHwBin2Mode{kHwBin2Table, 490, 28, 25, 18, true};
inline constexpr groupe::ReadoutMode kHwBin3Mode{kHwBin3Table, 250, 24, 23, 11, true};

// ---- Hardware-bin offsets ---------------------------------------------------------------------

inline constexpr BinOffsetRow kBinOffsets[] = {
    {2, {-8, 0}, {-8, 0}},
    {3, {0, -2}, {-3, -5}},
};
static_assert(std::size(kBinOffsets) == 2);

}  // namespace kyr::wemb
