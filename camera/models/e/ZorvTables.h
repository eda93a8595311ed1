// Sensor tables of the Zorv line (9576 x 6388 sensor, 8-bit registers at 16-bit addresses; only
// the low byte of a value is sent; register 0xFFFF in a table is a pause of value ms). Both
// classes of the line share every table here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"
#include "camera/models/e/GroupTables.h"

namespace kyr::zorv {

using groupe::kHighSpeed;
using groupe::kHwBin2;
using groupe::kHwBin3;
using groupe::kNormal;
using groupe::kPause;

// SensorInitTable: written by InitCamera and again by every InitSensorMode before the mode table.
// It starts the sensor (run/hold register 0x19E = 1, then register 0x00 = 4: start bit set,
// standby clear) and waits 10 ms before the settings. It leaves 0x46 = 0x03 and 0x3A2-0x3A6 at
// the values of gains below 280, so a mode change undoes what InitCamera's fixed writes and
// SetGain put there.
inline constexpr SensorRegEntry kSensorInitTable[] = {
    {0x19E, 0x01}, {0x00, 0x04},  {kPause, 10},   {0x02, 0x10},   {0x25, 0x0A},  {0x46, 0x03},
    {0x4F, 0x08},  {0xC6, 0x08},  {0xDA, 0x31},   {0x1A0, 0x06},  {0x3A0, 0x0F}, {0x3A2, 0x07},
    {0x3A3, 0x11}, {0x3A4, 0x11}, {0x3A5, 0x11},  {0x3A6, 0x11},  {0x4BF, 0x01}, {0x4C3, 0x01},
    {0x4CB, 0x02}, {0x573, 0x00}, {0x586, 0x10},  {0x587, 0x10},  {0x588, 0x10}, {0x589, 0x10},
    {0x67E, 0x06}, {0x6A2, 0x03}, {0x7D0, 0x06},  {0x7D1, 0x0B},  {0x7D3, 0x06}, {0x7D4, 0x0B},
    {0x7D6, 0x06}, {0x113, 0x00}, {0x0120, 0xBC}, {0x0121, 0x01},
};
static_assert(std::size(kSensorInitTable) == 34);

// Written by InitCamera right after the initialisation table (no register hold).
inline constexpr SensorRegEntry kInitFixedWrites[] = {
    {0x02, 0x10}, {0x05, 0x01}, {0xA5, 0x01}, {0x187, 0x04}, {0x46, 0x0F}, {0x4F, 0x08},
};
static_assert(std::size(kInitFixedWrites) == 6);

// ---- Readout mode tables ----------------------------------------------------------------------
//
// SensorModeTable: InitSensorMode writes one of four tables after the initialisation table:
// normal (the full-depth readout), high speed, the sensor's 2 x 2 bin (hardware bins 2 and 4) and
// its 3 x 3 bin (hardware bin 3). They share 76 registers in one order, without a pause; the three
// tables other than the normal one end with 0xA96 = 0x01 (77 entries). Register 0x01 is the
// readout-mode byte.
//
// MISSING DATA: the registers and their order are real; the values of 0x01, 0x06, 0x16, 0x28,
// 0x67 and 0xA80 in all four tables and of 0xA82, 0xA84 and 0xA86 in the three tables other than
// the normal one are real. Every other value is a placeholder 0, and real hardware needs the real
// values (the normal table differs from the high-speed one in 72 registers). The placeholders keep
// what is known: the bin 2/4 table is the high-speed table with other 0x01 and 0x28, and the bin 3
// table is the bin 2/4 table with other 0x01, 0x06 and 0x16 and 0xA80, 0xA82, 0xA84, 0xA86 one
// higher.

// Columns (groupe::ReadoutTable): normal, high speed, hardware bin 2/4, hardware bin 3.
inline constexpr ModeRow<4> kModeTableRows[] = {
    {0x01, {0x00, 0x80, 0x85, 0x89}},
    {0x06, {0x1D, 0x1D, 0x1D, 0x27}},
    {0x16, {0x02, 0x02, 0x02, 0x03}},
    {0x28, {0x0A, 0x0A, 0x04, 0x04}},
    {0x67, {0x30, 0x00, 0x00, 0x00}},
    {0xA9, {0, 0, 0, 0}},
    {0xCC, {0, 0, 0, 0}},
    {0xCE, {0, 0, 0, 0}},
    {0xD1, {0, 0, 0, 0}},
    {0xD3, {0, 0, 0, 0}},
    {0xD4, {0, 0, 0, 0}},
    {0xD5, {0, 0, 0, 0}},
    {0xD7, {0, 0, 0, 0}},
    {0x112, {0, 0, 0, 0}},
    {0x48F, {0, 0, 0, 0}},
    {0x498, {0, 0, 0, 0}},
    {0x509, {0, 0, 0, 0}},
    {0x50F, {0, 0, 0, 0}},
    {0x510, {0, 0, 0, 0}},
    {0x512, {0, 0, 0, 0}},
    {0x513, {0, 0, 0, 0}},
    {0x514, {0, 0, 0, 0}},
    {0x515, {0, 0, 0, 0}},
    {0x517, {0, 0, 0, 0}},
    {0x518, {0, 0, 0, 0}},
    {0x51A, {0, 0, 0, 0}},
    {0x51B, {0, 0, 0, 0}},
    {0x51C, {0, 0, 0, 0}},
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
    {0x5A1, {0, 0, 0, 0}},
    {0x5A2, {0, 0, 0, 0}},
    {0x5A4, {0, 0, 0, 0}},
    {0x5A5, {0, 0, 0, 0}},
    {0x5A6, {0, 0, 0, 0}},
    {0x5A8, {0, 0, 0, 0}},
    {0x5A9, {0, 0, 0, 0}},
    {0x5AB, {0, 0, 0, 0}},
    {0x5AC, {0, 0, 0, 0}},
    {0x5AD, {0, 0, 0, 0}},
    {0x5AF, {0, 0, 0, 0}},
    {0x603, {0, 0, 0, 0}},
    {0x605, {0, 0, 0, 0}},
    {0x62A, {0, 0, 0, 0}},
    {0x630, {0, 0, 0, 0}},
    {0x646, {0, 0, 0, 0}},
    {0x64A, {0, 0, 0, 0}},
    {0x66D, {0, 0, 0, 0}},
    {0x66E, {0, 0, 0, 0}},
    {0x670, {0, 0, 0, 0}},
    {0x671, {0, 0, 0, 0}},
    {0x673, {0, 0, 0, 0}},
    {0x674, {0, 0, 0, 0}},
    {0x676, {0, 0, 0, 0}},
    {0x677, {0, 0, 0, 0}},
    {0x679, {0, 0, 0, 0}},
    {0x68A, {0, 0, 0, 0}},
    {0xA80, {0x81, 0x61, 0x61, 0x62}},
    {0xA81, {0, 0, 0, 0}},
    {0xA82, {0, 0xE5, 0xE5, 0xE6}},
    {0xA83, {0, 0, 0, 0}},
    {0xA84, {0, 0x77, 0x77, 0x78}},
    {0xA85, {0, 0, 0, 0}},
    {0xA86, {0, 0x39, 0x39, 0x3A}},
    {0xA87, {0, 0, 0, 0}},
    {0xA88, {0, 0, 0, 0}},
};
static_assert(std::size(kModeTableRows) == 76);

// The last entry of the high-speed and the two hardware-bin tables.
inline constexpr std::array<SensorRegEntry, 1> kModeTableTail{{{0xA96, 0x01}}};

// MISSING DATA: the placeholders of kModeTableRows.
inline constexpr auto kNormalTable = ModeTable<kNormal>(kModeTableRows);
inline constexpr auto kHighSpeedTable = Join(ModeTable<kHighSpeed>(kModeTableRows), kModeTableTail);
inline constexpr auto kHwBin2Table = Join(ModeTable<kHwBin2>(kModeTableRows), kModeTableTail);
inline constexpr auto kHwBin3Table = Join(ModeTable<kHwBin3>(kModeTableRows), kModeTableTail);
static_assert(std::size(kNormalTable) == 76);
static_assert(std::size(kHighSpeedTable) == 77);
static_assert(std::size(kHwBin2Table) == 77);
static_assert(std::size(kHwBin3Table) == 77);

// What each readout mode sets (the class statics iMinPkg, iVBlank, iFPGAVStart, iFPGAHStart), and
// the FPGA's fast readout in every mode but the normal one. The statics start with the normal
// mode's values. Hardware bin 4 uses the bin 2/4 mode.
inline constexpr groupe::ReadoutMode kNormalMode{kNormalTable, 1515, 52, 49, 24};
inline constexpr groupe::ReadoutMode kHighSpeedMode{kHighSpeedTable, 630, 52, 49, 24, true};
inline constexpr groupe::ReadoutMode kHwBin2Mode{kHwBin2Table, 625, 32, 29, 16, true};
inline constexpr groupe::ReadoutMode kHwBin3Mode{kHwBin3Table, 330, 30, 27, 16, true};

// ---- Gain ranges ------------------------------------------------------------------------------
//
// SetGain writes the range registers for the gain's band (conversion gain in 0x2D), in this order,
// before the analog gain code.
inline constexpr uint16_t kGainRangeRegisters[] = {0x2D, 0x4D, 0x3A2, 0x3A3, 0x3A4, 0x3A5, 0x3A6};

struct GainRange {
    int gainFrom;  // 0.1 dB, inclusive
    int gainTo;    // inclusive
    std::array<uint8_t, std::size(kGainRangeRegisters)> value;
};

inline constexpr GainRange kGainRanges[] = {
    {0, 59, {0x00, 0x08, 0x07, 0x11, 0x11, 0x11, 0x11}},
    {60, 99, {0x04, 0x0A, 0x07, 0x11, 0x11, 0x11, 0x11}},
    {100, 159, {0x01, 0x08, 0x07, 0x11, 0x11, 0x11, 0x11}},
    {160, 279, {0x05, 0x0A, 0x07, 0x11, 0x11, 0x11, 0x11}},
    {280, 700, {0x05, 0x0C, 0x07, 0x11, 0x23, 0x2D, 0x2D}},
};

// ---- Hardware-bin offsets ---------------------------------------------------------------------

inline constexpr BinOffsetRow kBinOffsets[] = {
    {2, {-8, 0}, {-8, 0}},
};
static_assert(std::size(kBinOffsets) == 1);

}  // namespace kyr::zorv
