// Sensor register tables of the Cralt line (CCameraSCraltVyr, CCameraSCraltVyr_Pro). Both classes
// carry the same 6032 x 4032 sensor: 8-bit registers at 16-bit addresses, of each value only the
// low byte is sent, register 0xFFFF is a pause of value ms. The sensor has no hold register:
// every write takes effect as written. Register 0x0000 carries the control bits (0 standby,
// 1 long exposure, 2 start) that the line otherwise changes only by read-modify-write.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::cralt {

// The two readout-mode tables: InitSensorMode writes HwBin2 at hardware bin 2 and Normal for
// every other readout, both over the same 55 registers in the same order, without pauses; every
// register gets a different value in the two. The first row writes 0x0000 whole: bits 3-5 select
// the sensor's 2 x 2 bin (0x38) and the control bits 0-2 end up clear.
//
// MISSING DATA: only the register list and the rows 0x0000, 0x0017, 0x0024, 0x0038-0x003B,
// 0x0808, 0x0809 and 0x0924 are known values. Every other row is a placeholder: 0 in the normal
// table, 1 in the hardware-bin table, so that the two still differ in every register. Real
// hardware needs the real values of those rows.

// Columns: normal, hardware bin 2.
inline constexpr ModeRow<2> kCraltModeRows[] = {
    {0x0000, {0x00, 0x38}}, {0x0017, {0x1A, 0x0C}}, {0x0024, {0xF0, 0xC0}}, {0x0027, {0, 1}},
    {0x0028, {0, 1}},       {0x002A, {0, 1}},       {0x002B, {0, 1}},       {0x002C, {0, 1}},
    {0x002D, {0, 1}},       {0x002E, {0, 1}},       {0x002F, {0, 1}},       {0x0030, {0, 1}},
    {0x0031, {0, 1}},       {0x0032, {0, 1}},       {0x0033, {0, 1}},       {0x0038, {0x00, 0x88}},
    {0x0039, {0x00, 0x88}}, {0x003A, {0x00, 0x88}}, {0x003B, {0x00, 0x88}}, {0x003D, {0, 1}},
    {0x003E, {0, 1}},       {0x0040, {0, 1}},       {0x0041, {0, 1}},       {0x0042, {0, 1}},
    {0x0043, {0, 1}},       {0x0061, {0, 1}},       {0x0063, {0, 1}},       {0x0065, {0, 1}},
    {0x0067, {0, 1}},       {0x0069, {0, 1}},       {0x006B, {0, 1}},       {0x006C, {0, 1}},
    {0x006D, {0, 1}},       {0x006F, {0, 1}},       {0x0070, {0, 1}},       {0x0420, {0, 1}},
    {0x0421, {0, 1}},       {0x0422, {0, 1}},       {0x0633, {0, 1}},       {0x0803, {0, 1}},
    {0x0808, {0x00, 0x04}}, {0x0809, {0x00, 0x04}}, {0x082A, {0, 1}},       {0x082B, {0, 1}},
    {0x082D, {0, 1}},       {0x0830, {0, 1}},       {0x0841, {0, 1}},       {0x08DC, {0, 1}},
    {0x08DF, {0, 1}},       {0x08E1, {0, 1}},       {0x08E3, {0, 1}},       {0x08F1, {0, 1}},
    {0x0911, {0, 1}},       {0x0924, {0x00, 0x01}}, {0x0994, {0, 1}},
};
static_assert(std::size(kCraltModeRows) == 55);

// MISSING DATA: the placeholder rows of kCraltModeRows.
inline constexpr auto kCraltModeNormal = ModeTable<0>(kCraltModeRows);
inline constexpr auto kCraltModeHwBin2 = ModeTable<1>(kCraltModeRows);

// Sensor initialisation, the same in both classes: InitCamera writes it entry by entry after its
// fixed writes around FPGA register 212, then kCraltInitFixedWrites. Entry 0 is a pause of 20 ms;
// entries 1 to 90 write 90 distinct registers in ascending order from 0x0000 to 0x0A96.
//
// MISSING DATA: only the pause and the first six (0x0000, 0x0001, 0x0002, 0x000A, 0x000C, 0x000D)
// and last four (0x099C, 0x099D, 0x09AC, 0x0A96) register writes are known. Entries 7 to 86 are
// placeholders: value 0 to the lowest free registers above 0x000D, skipping every register that
// the line writes itself (kCraltLineRegs; the long-exposure set lies far above the placeholders)
// and those of the mode tables. Real hardware needs the real registers and values.
inline constexpr KnownEntry kCraltInitKnown[] = {
    {0, {0xFFFF, 20}},    {1, {0x0000, 0x00}},  {2, {0x0001, 0x21}},  {3, {0x0002, 0x04}},
    {4, {0x000A, 0x6A}},  {5, {0x000C, 0x6C}},  {6, {0x000D, 0x04}},  {87, {0x099C, 0x01}},
    {88, {0x099D, 0x00}}, {89, {0x09AC, 0x00}}, {90, {0x0A96, 0x01}},
};
// Registers the line's code writes itself: exposure start, window rows, gain, offset, streaming
// and standby, fixed writes.
inline constexpr uint16_t kCraltLineRegs[] = {
    0x0000, 0x0002, 0x0007, 0x0008, 0x000A, 0x000B, 0x000C, 0x000D, 0x001D, 0x001E, 0x001F,
    0x0020, 0x003F, 0x0056, 0x005C, 0x005D, 0x00B3, 0x00D3, 0x00D8, 0x0936, 0x094F, 0x0954,
};
inline constexpr auto kCraltSensorInit = PlaceholderTable<91>(
    {.first = 0x000E, .avoid = kCraltLineRegs, .avoidTable = kCraltModeNormal}, kCraltInitKnown);
static_assert(std::size(kCraltSensorInit) == 91);

// InitCamera's writes after the table, ending in a pause of 10 ms.
inline constexpr SensorRegEntry kCraltInitFixedWrites[] = {
    {0x0002, 0x04},
    {0x00D3, 0x00},
    {0xFFFF, 10},
};
static_assert(std::size(kCraltInitFixedWrites) == 3);

// The long-exposure register set: the capture thread switches it on before each long exposure
// and off again after it (also after one ended early), so that it is never left on when the
// frame is read out. The off set restores the same 13 registers.
inline constexpr SensorRegEntry kCraltLongExpOn[] = {
    {0x0992, 0x01}, {0x0976, 0x02}, {0x08F0, 0x22}, {0x08E6, 0xFE}, {0x08E7, 0x01},
    {0x0864, 0x55}, {0x0865, 0x55}, {0x0867, 0x01}, {0x086B, 0x01}, {0x086E, 0x55},
    {0x086F, 0x55}, {0x0871, 0x01}, {0x0875, 0x01},
};
static_assert(std::size(kCraltLongExpOn) == 13);
inline constexpr SensorRegEntry kCraltLongExpOff[] = {
    {0x08E6, 0xAA}, {0x08E7, 0x00}, {0x0864, 0xAA}, {0x0865, 0xAA}, {0x0867, 0x02},
    {0x086B, 0x02}, {0x086E, 0xAA}, {0x086F, 0xAA}, {0x0871, 0x02}, {0x0875, 0x02},
    {0x08F0, 0x20}, {0x0976, 0x04}, {0x0992, 0x00},
};
static_assert(std::size(kCraltLongExpOff) == 13);

}  // namespace kyr::cralt
