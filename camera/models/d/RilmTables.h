// Sensor register tables of the Rilm line (CCameraSRilmVyr, CCameraSRilmVyr_Pro). Both classes
// carry the same 3008 x 3008 sensor: 8-bit registers at 16-bit addresses, of each value only the
// low byte is sent, register 0xFFFF is a pause of value ms. The sensor has no hold register:
// every write takes effect as written.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::rilm {

// Sensor initialisation: InitCamera writes it entry by entry, then kRilmInitFixedWrites. No pauses.
inline constexpr SensorRegEntry kRilmSensorInit[] = {
    {0x019E, 0x01}, {0x0133, 0x8D}, {0x0368, 0xE1}, {0x0000, 0x04}, {0x0028, 0x04}, {0x0029, 0x00},
    {0x00C6, 0x08}, {0x01C0, 0x0A}, {0x01C5, 0x12}, {0x01C6, 0x12}, {0x01C9, 0xDF}, {0x04AA, 0x03},
    {0x04AB, 0x28}, {0x04CF, 0x02}, {0x067A, 0x33}, {0x00AE, 0x01},
};
static_assert(std::size(kRilmSensorInit) == 16);

// InitCamera's writes after the table; 0x00AE = 1 closes them as it closes every table of the line.
inline constexpr SensorRegEntry kRilmInitFixedWrites[] = {
    {0x0001, 0x40}, {0x0002, 0x10}, {0x0005, 0x01}, {0x0187, 0x02},
    {0x00A5, 0x01}, {0x0046, 0x07}, {0x00AE, 0x01},
};
static_assert(std::size(kRilmInitFixedWrites) == 7);

// Written by every InitSensorMode before the mode table; it ends with a pause of 20 ms.
inline constexpr SensorRegEntry kRilmModeBase[] = {
    {0x0053, 0x04}, {0x005B, 0x00}, {0x0111, 0x02}, {0x0113, 0x00}, {0x004E, 0x00},
    {0x00A4, 0x00}, {0x00D4, 0x00}, {0x0501, 0x08}, {0x0502, 0x05}, {0x0503, 0x00},
    {0x00A5, 0x00}, {0x00A6, 0x00}, {0x00A7, 0x00}, {0x0187, 0x00}, {0x018C, 0x00},
    {0x018D, 0x00}, {0x0120, 0xBC}, {0x0121, 0x01}, {0x00AE, 0x01}, {0xFFFF, 20},
};
static_assert(std::size(kRilmModeBase) == 20);

// The three readout-mode tables: InitSensorMode writes one of them after kRilmModeBase. Normal:
// no hardware binning (or bin 1); HwBin24: hardware bin 2, and bin 4 (the sensor bins 2 x 2, the
// rest is a software bin); HwBin3: hardware bin 3. All three write the same 74 registers in the
// same order, without pauses; 0x0001 is the readout mode (0x40, 0x84, 0x88). The two binned
// tables differ only in 0x0001, 0x0512-0x0514, 0x0A2F and 0x0A36.
//
// MISSING DATA: only the register list and the rows 0x0001, 0x0025, 0x00AB, 0x0512-0x0514,
// 0x066D/0x066E/0x0673/0x0674/0x0676/0x0677, 0x0A2F, 0x0A36 and the closing 0x00AE are known
// values; every other row is a placeholder 0 (the same in all three tables). Real hardware needs
// the real values of those rows.

// Columns: normal, hardware bin 2/4, hardware bin 3.
inline constexpr ModeRow<3> kRilmModeRows[] = {
    {0x0001, {0x40, 0x84, 0x88}}, {0x0025, {0x0A, 0x04, 0x04}}, {0x0052, {0, 0, 0}},
    {0x0058, {0, 0, 0}},          {0x0059, {0, 0, 0}},          {0x005A, {0, 0, 0}},
    {0x0060, {0, 0, 0}},          {0x0061, {0, 0, 0}},          {0x00AB, {0x01, 0x02, 0x02}},
    {0x00CC, {0, 0, 0}},          {0x00D1, {0, 0, 0}},          {0x00D5, {0, 0, 0}},
    {0x00D7, {0, 0, 0}},          {0x0112, {0, 0, 0}},          {0x02F0, {0, 0, 0}},
    {0x02F4, {0, 0, 0}},          {0x02F6, {0, 0, 0}},          {0x040E, {0, 0, 0}},
    {0x041F, {0, 0, 0}},          {0x048F, {0, 0, 0}},          {0x049A, {0, 0, 0}},
    {0x04C3, {0, 0, 0}},          {0x04C7, {0, 0, 0}},          {0x0509, {0, 0, 0}},
    {0x050F, {0, 0, 0}},          {0x0512, {0x70, 0x9B, 0x80}}, {0x0513, {0x70, 0x9B, 0x80}},
    {0x0514, {0x70, 0x9B, 0x80}}, {0x051F, {0, 0, 0}},          {0x0553, {0, 0, 0}},
    {0x055C, {0, 0, 0}},          {0x055D, {0, 0, 0}},          {0x0562, {0, 0, 0}},
    {0x0563, {0, 0, 0}},          {0x056B, {0, 0, 0}},          {0x056C, {0, 0, 0}},
    {0x056E, {0, 0, 0}},          {0x056F, {0, 0, 0}},          {0x0575, {0, 0, 0}},
    {0x0581, {0, 0, 0}},          {0x0583, {0, 0, 0}},          {0x0596, {0, 0, 0}},
    {0x0597, {0, 0, 0}},          {0x0598, {0, 0, 0}},          {0x0599, {0, 0, 0}},
    {0x059A, {0, 0, 0}},          {0x0603, {0, 0, 0}},          {0x062A, {0, 0, 0}},
    {0x0630, {0, 0, 0}},          {0x0635, {0, 0, 0}},          {0x0636, {0, 0, 0}},
    {0x0637, {0, 0, 0}},          {0x0638, {0, 0, 0}},          {0x063A, {0, 0, 0}},
    {0x063B, {0, 0, 0}},          {0x063C, {0, 0, 0}},          {0x063D, {0, 0, 0}},
    {0x063F, {0, 0, 0}},          {0x0640, {0, 0, 0}},          {0x0641, {0, 0, 0}},
    {0x0642, {0, 0, 0}},          {0x0646, {0, 0, 0}},          {0x064A, {0, 0, 0}},
    {0x066D, {0x77, 0x00, 0x00}}, {0x066E, {0x77, 0x00, 0x00}}, {0x0673, {0x77, 0x00, 0x00}},
    {0x0674, {0x77, 0x00, 0x00}}, {0x0676, {0x77, 0x00, 0x00}}, {0x0677, {0x77, 0x00, 0x00}},
    {0x0679, {0, 0, 0}},          {0x068A, {0, 0, 0}},          {0x0A2F, {0x73, 0xAF, 0xC8}},
    {0x0A36, {0x73, 0xAF, 0xC8}}, {0x00AE, {0x01, 0x01, 0x01}},
};
static_assert(std::size(kRilmModeRows) == 74);

// MISSING DATA: the placeholder rows of kRilmModeRows.
inline constexpr auto kRilmModeNormal = ModeTable<0>(kRilmModeRows);
inline constexpr auto kRilmModeHwBin24 = ModeTable<1>(kRilmModeRows);
inline constexpr auto kRilmModeHwBin3 = ModeTable<2>(kRilmModeRows);

// Gain bands: by the clamped gain (0.1 dB, 0..600), SetGain writes the band's values to 0x002D,
// 0x004D, to both 0x01C3 and 0x01C4 (v01C3) and to both 0x01C5 and 0x01C6 (v01C5). A band runs
// from its minGain up to the next band's.
struct GainBand {
    int minGain;
    uint8_t v002D;
    uint8_t v004D;
    uint8_t v01C3;
    uint8_t v01C5;
};

inline constexpr GainBand kRilmGainBands[] = {
    {0, 0x00, 0x08, 0x12, 0x12},   {60, 0x04, 0x0A, 0x12, 0x12},  {100, 0x01, 0x08, 0x12, 0x12},
    {160, 0x05, 0x0A, 0x12, 0x12}, {280, 0x05, 0x0C, 0x21, 0x2B},
};
static_assert(std::size(kRilmGainBands) == 5);

// Hardware bin 3: row 3 of the core's BinOffsetTable, written by both constructors after the
// stored settings are loaded. The other rows keep 0x7F (no offset).
inline constexpr BinOffsetRow kRilmBinOffsetRow{3, {1, -2}, {-2, -5}};

// Long exposure with the FPGA's exposure sync: at wait interval kRilmEcHoldStep the capture
// thread writes kRilmEcHold; after the wait (also one ended early) kRilmEcRelease, then 100 ms.
inline constexpr int kRilmEcHoldStep = 1;
inline constexpr SensorRegEntry kRilmEcHold[] = {{0x019E, 5}};
inline constexpr SensorRegEntry kRilmEcRelease[] = {{0x019E, 1}};

}  // namespace kyr::rilm
