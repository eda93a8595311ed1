// Sensor register tables of the Vask line (CCameraSVaskVyr_Pro): a 6072 x 4042 sensor with 8-bit
// registers at 16-bit addresses; of each value only the low byte is sent, register 0xFFFF is a
// pause of value ms. The sensor has no hold register: every write takes effect as written. Its
// operating register 0x0000 is 5 in standby, 4 while streaming and 6 while a long exposure holds;
// 0x00C5, 0x00C6 and 0x00CA go with it.
#pragma once

#include <iterator>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::vask {

// The line has no initialisation table: InitCamera writes this sequence in its place, leaving
// the sensor operating (0x0000 = 4) until the end of InitCamera puts it into standby.
inline constexpr SensorRegEntry kVaskInitWrites[] = {
    {0x00E9, 0x80}, {0x00D9, 0x60}, {0x04E6, 0x00}, {0xFFFF, 10}, {0x00C5, 0x00},
    {0x00C6, 0x00}, {0x0000, 0x04}, {0x00CA, 0x01}, {0xFFFF, 5},  {0x0002, 0x00},
    {0x0003, 0x01}, {0x0058, 0x70}, {0x0043, 0x01},
};
static_assert(std::size(kVaskInitWrites) == 13);

// Written by every InitSensorMode before the mode table. No pauses; 0x0043 is written twice
// (1, then 2).
inline constexpr SensorRegEntry kVaskModeBase[] = {
    {0x0043, 0x01}, {0x0016, 0x07}, {0x0043, 0x02}, {0x0058, 0x70}, {0x00C5, 0x00}, {0x00C6, 0x00},
    {0x00CA, 0x01}, {0x00E9, 0x80}, {0x041B, 0x03}, {0x044D, 0x00}, {0x04E6, 0x00}, {0x0569, 0x09},
    {0x0590, 0x01}, {0x0591, 0x03}, {0x0592, 0x01}, {0x0593, 0x03}, {0x0594, 0x01}, {0x0595, 0x03},
    {0x059A, 0x02}, {0x059B, 0x02}, {0x059C, 0x02}, {0x059D, 0x02}, {0x06D0, 0x01}, {0x06D3, 0x01},
    {0x06D6, 0x01}, {0x0716, 0x01}, {0x0727, 0x01}, {0x0795, 0x01}, {0x0796, 0x19}, {0x0797, 0x10},
    {0x0798, 0x2C}, {0x079A, 0x25}, {0x079E, 0x08}, {0x079F, 0x10}, {0x00CE, 0x00}, {0x00DB, 0xBC},
    {0x00DC, 0x01},
};
static_assert(std::size(kVaskModeBase) == 37);

// The three readout-mode tables: InitSensorMode writes one of them after kVaskModeBase. Normal;
// HighSpeed; HwBin: hardware bin 2, and bin 4 (the sensor bins 2 x 2, the rest is a software
// bin). All three write the same 63 registers in the same order, without pauses; 0x0001 is the
// readout mode (0x29, 0x2A, 0x39). The high-speed table differs from the normal one in 0x0001
// and in every row from 0x0042 to 0x06D9; the hardware-bin table has the high-speed values from
// 0x0042 to 0x06D9 and differs from the high-speed table in every other row. Row 0x0005 is also
// the low byte of the exposure start line: the SetExp that follows every mode change rewrites it.
//
// MISSING DATA: only the register list and the rows 0x0001, 0x0005, 0x001C, 0x0042, 0x0403,
// 0x0571, 0x0728, 0x072A, 0x0790 and 0x079C are known values. Every other row is a placeholder:
// 0 in the normal table; 1 in the high-speed table from 0x0042 to 0x06D9 (0 elsewhere); 1 in the
// hardware-bin table from 0x0042 to 0x06D9 and from 0x0717 on. The placeholders keep the tables'
// pattern of differences, so a mode change shows in the registers. Real hardware needs the real
// values of those rows.

// Columns: normal, high speed, hardware bin 2/4.
inline constexpr ModeRow<3> kVaskModeRows[] = {
    {0x0001, {0x29, 0x2A, 0x39}}, {0x0005, {0x02, 0x02, 0x03}}, {0x001C, {0x05, 0x05, 0x03}},
    {0x0042, {0x22, 0x88, 0x88}}, {0x007E, {0, 1, 1}},          {0x007F, {0, 1, 1}},
    {0x0081, {0, 1, 1}},          {0x0083, {0, 1, 1}},          {0x0084, {0, 1, 1}},
    {0x0085, {0, 1, 1}},          {0x0086, {0, 1, 1}},          {0x0089, {0, 1, 1}},
    {0x008C, {0, 1, 1}},          {0x0403, {0x22, 0x88, 0x88}}, {0x042A, {0, 1, 1}},
    {0x042D, {0, 1, 1}},          {0x0430, {0, 1, 1}},          {0x0441, {0, 1, 1}},
    {0x0453, {0, 1, 1}},          {0x0482, {0, 1, 1}},          {0x0484, {0, 1, 1}},
    {0x0487, {0, 1, 1}},          {0x0489, {0, 1, 1}},          {0x048B, {0, 1, 1}},
    {0x04DC, {0, 1, 1}},          {0x04DF, {0, 1, 1}},          {0x04E1, {0, 1, 1}},
    {0x04E4, {0, 1, 1}},          {0x04F1, {0, 1, 1}},          {0x0511, {0, 1, 1}},
    {0x0525, {0, 1, 1}},          {0x0571, {0x22, 0xAA, 0xAA}}, {0x0575, {0, 1, 1}},
    {0x0576, {0, 1, 1}},          {0x0577, {0, 1, 1}},          {0x0578, {0, 1, 1}},
    {0x057A, {0, 1, 1}},          {0x0585, {0, 1, 1}},          {0x05D8, {0, 1, 1}},
    {0x06D9, {0, 1, 1}},          {0x0717, {0, 0, 1}},          {0x071E, {0, 0, 1}},
    {0x0720, {0, 0, 1}},          {0x0722, {0, 0, 1}},          {0x0723, {0, 0, 1}},
    {0x0724, {0, 0, 1}},          {0x0725, {0, 0, 1}},          {0x0726, {0, 0, 1}},
    {0x0728, {0x3B, 0x3B, 0x3D}}, {0x072A, {0xE5, 0xE5, 0xF0}}, {0x072B, {0, 0, 1}},
    {0x072C, {0, 0, 1}},          {0x0734, {0, 0, 1}},          {0x0735, {0, 0, 1}},
    {0x0737, {0, 0, 1}},          {0x0738, {0, 0, 1}},          {0x0739, {0, 0, 1}},
    {0x073A, {0, 0, 1}},          {0x0790, {0x01, 0x01, 0x00}}, {0x0792, {0, 0, 1}},
    {0x0793, {0, 0, 1}},          {0x0794, {0, 0, 1}},          {0x079C, {0x3B, 0x3B, 0x3D}},
};
static_assert(std::size(kVaskModeRows) == 63);

// MISSING DATA: the placeholder rows of kVaskModeRows.
inline constexpr auto kVaskModeNormal = ModeTable<0>(kVaskModeRows);
inline constexpr auto kVaskModeHighSpeed = ModeTable<1>(kVaskModeRows);
inline constexpr auto kVaskModeHwBin = ModeTable<2>(kVaskModeRows);

// StopSensorStreaming's sensor writes (standby); FPGA register 0 bit 4 (FPGA stopped) follows.
inline constexpr SensorRegEntry kVaskStreamStop[] = {
    {0x00CA, 0x00}, {0xFFFF, 5}, {0x00C5, 0x03}, {0x00C6, 0x01}, {0x0000, 0x05},
};
static_assert(std::size(kVaskStreamStop) == 5);

// StartSensorStreaming's sensor writes (operating); FPGA register 0 bit 4 cleared (FPGA runs)
// follows.
inline constexpr SensorRegEntry kVaskStreamStart[] = {
    {0x0000, 0x04}, {0xFFFF, 15}, {0x00C5, 0x00}, {0x00C6, 0x00}, {0x00CA, 0x01}, {0xFFFF, 5},
};
static_assert(std::size(kVaskStreamStart) == 6);

// Long exposure with the FPGA's exposure sync. Around the start pulse (FPGA register 11 bit 0)
// the capture thread writes kVaskEcPrePulse before it and kVaskEcPostPulse after it; at wait
// interval kVaskEcHoldStep it writes kVaskEcHold (the sensor holds: 0x0000 = 6); after the wait
// (also one ended early) and the 100 ms that follow the FPGA's register 25 release, it writes
// kVaskEcRelease, whose own pauses replace the usual 100 ms. The release undoes the other three
// sets: the start-pulse registers in reverse order.
inline constexpr int kVaskEcHoldStep = 1;

inline constexpr SensorRegEntry kVaskEcPrePulse[] = {
    {0x05D6, 5}, {0x05A2, 0x41}, {0x04F0, 0x22}, {0x04D2, 0}, {0x04D1, 1}, {0x04DD, 0xC0},
};
static_assert(std::size(kVaskEcPrePulse) == 6);

inline constexpr SensorRegEntry kVaskEcPostPulse[] = {{0x00CA, 0}};

inline constexpr SensorRegEntry kVaskEcHold[] = {{0x00C5, 3}, {0x00C6, 1}, {0x0000, 6}};
static_assert(std::size(kVaskEcHold) == 3);

inline constexpr SensorRegEntry kVaskEcRelease[] = {
    {0x0000, 4},    {0xFFFF, 10}, {0x00C5, 0},  {0x00C6, 0},    {0x00CA, 1},
    {0xFFFF, 10},   {0x04DD, 0},  {0x04D1, 0},  {0x04D2, 0xFF}, {0x04F0, 0x20},
    {0x05A2, 0xC3}, {0x05D6, 4},  {0xFFFF, 80},
};
static_assert(std::size(kVaskEcRelease) == 13);

}  // namespace kyr::vask
