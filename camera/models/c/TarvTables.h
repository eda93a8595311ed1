// Sensor tables of the Tarv line (5496 x 3672 sensor, 8-bit registers at 16-bit addresses), the
// same in all five Tarv classes.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"

namespace kyr::tarv {

// Sensor bring-up, written in order by InitCamera before the FPGA is configured: 0x0000 = 0x02,
// 2 ms, 0x0000 = 0x00, 10 ms; the set-up; then 2 ms, 0x0000 = 0x00 again, 10 ms, and 0x0001/0x0002
// last. InitCamera puts the sensor in standby (0x0000 = 1) at its end.
// Later operations rewrite 0x0009-0x0011 (gain, shutter), 0x0045 (offset) and 0x006F-0x0072 (row
// window); the readout-mode registers 0x0003-0x0007 come from the mode tables below.
inline constexpr SensorRegEntry kSensorInit[] = {
    {0x0000, 0x02}, {0xFFFF, 2},    {0x0000, 0x00}, {0xFFFF, 10},   {0x0001, 0x03}, {0x0008, 0x00},
    {0x0009, 0x00}, {0x000A, 0x00}, {0x000B, 0x07}, {0x000C, 0x00}, {0x000F, 0x00}, {0x0010, 0x00},
    {0x0011, 0x00}, {0x0014, 0x00}, {0x0015, 0x00}, {0x001A, 0x00}, {0x002C, 0x00}, {0x0045, 0x32},
    {0x0058, 0x37}, {0x005A, 0x2B}, {0x006F, 0x00}, {0x0070, 0x00}, {0x0071, 0x00}, {0x0072, 0x00},
    {0x0312, 0x11}, {0x0355, 0x00}, {0x0381, 0x00}, {0x052E, 0x02}, {0x0530, 0x0B}, {0x0531, 0x0B},
    {0x0532, 0x0B}, {0x0533, 0x0B}, {0x0534, 0x0B}, {0x0535, 0x0B}, {0x053F, 0x1D}, {0x0541, 0x1D},
    {0x0545, 0x00}, {0x0549, 0x02}, {0x054B, 0x00}, {0x0555, 0x02}, {0x0563, 0x05}, {0x05A4, 0x00},
    {0x05A5, 0x07}, {0x05AA, 0x00}, {0x05D1, 0x16}, {0x05D2, 0x15}, {0x05D3, 0x14}, {0x065C, 0x01},
    {0x065E, 0x01}, {0xFFFF, 2},    {0x0000, 0x00}, {0xFFFF, 10},   {0x0001, 0x11}, {0x0002, 0x01},
};
static_assert(std::size(kSensorInit) == 54);

// One readout mode of the sensor: its five registers 0x0003-0x0007, the shortest line length
// (pkg) it allows, and the mode bits 1 and 2 of FPGA register 0 that tell the FPGA how the sensor
// reads out. InitSensorMode writes the table, stores minPkg and sets the two bits.
struct ReadoutMode {
    std::span<const SensorRegEntry> regs;
    int minPkg;
    bool fpgaReg0Bit1;
    bool fpgaReg0Bit2;
};

// Hardware 2 x 2 binning; also serves hardware bin 4, which bins the rest after the transfer.
inline constexpr SensorRegEntry kHwBin24Regs[] = {
    {0x0003, 0x22}, {0x0004, 0x19}, {0x0005, 0x11}, {0x0006, 0x70}, {0x0007, 0x50},
};
static_assert(std::size(kHwBin24Regs) == 5);
// Hardware 3 x 3 binning.
inline constexpr SensorRegEntry kHwBin3Regs[] = {
    {0x0003, 0x33}, {0x0004, 0x2E}, {0x0005, 0x18}, {0x0006, 0x30}, {0x0007, 0x50},
};
static_assert(std::size(kHwBin3Regs) == 5);
// High speed: unbinned, 8-bit output only.
inline constexpr SensorRegEntry kHighSpeedRegs[] = {
    {0x0003, 0x00}, {0x0004, 0x00}, {0x0005, 0x01}, {0x0006, 0x20}, {0x0007, 0x50},
};
static_assert(std::size(kHighSpeedRegs) == 5);
// Normal: every other case (16-bit output always reads out this way unless hardware-binned).
inline constexpr SensorRegEntry kNormalRegs[] = {
    {0x0003, 0x00}, {0x0004, 0x00}, {0x0005, 0x03}, {0x0006, 0x30}, {0x0007, 0x50},
};
static_assert(std::size(kNormalRegs) == 5);

inline constexpr ReadoutMode kHwBin24{kHwBin24Regs, 115, false, true};
inline constexpr ReadoutMode kHwBin3{kHwBin3Regs, 80, true, true};
inline constexpr ReadoutMode kHighSpeed{kHighSpeedRegs, 220, false, false};
inline constexpr ReadoutMode kNormal{kNormalRegs, 250, false, false};

// Hardware-bin offsets for bins 2, 3 and 4, written into the core's BinOffsetTable by the
// constructor. Bin 4 reads the sensor in its 2 x 2 mode, so its row equals bin 2's.
inline constexpr BinOffsetRow kBinOffsetRows[] = {
    {2, {0, -2}, {-1, -3}},
    {3, {0, 8}, {-3, 5}},
    {4, {0, -2}, {-1, -3}},
};
static_assert(std::size(kBinOffsetRows) == 3);

}  // namespace kyr::tarv
