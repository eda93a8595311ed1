// Sensor tables of the Zaft line.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"

namespace kyr::zaft {

// MISSING DATA: entries 8 to 85 (counted from 1) are placeholders except the two writes of
// 0x30AF = 0x0E, whose places are chosen here (entries 8 and 85); the others are writes of 0 to
// consecutive registers from 0x3100 on. Real hardware needs the real entries (83 single writes over
// registers 0x30xx to 0x40xx).
// The Zaft sensor's initialisation table, written in order by InitCamera (0xFFFF: a pause of value
// ms; only the low byte of each value is sent): standby, a 20 ms pause, then single writes, with
// 0x30AF written twice. Of the registers the line's code sets itself it writes only standby
// (0x3000) and 0x300D; the placeholders keep clear of all of them.
inline constexpr KnownEntry kZaftInitKnown[] = {
    {0, {0x3000, 0x01}}, {1, {0xFFFF, 20}},   {2, {0x300D, 0x00}},
    {3, {0x3019, 0x00}}, {4, {0x301B, 0x00}}, {5, {0x309E, 0x0A}},
    {6, {0x30A0, 0x08}}, {7, {0x30AF, 0x0E}}, {84, {0x30AF, 0x0E}},
};
inline constexpr auto kZaftSensorInit = PlaceholderTable<85>({.first = 0x3100}, kZaftInitKnown);
static_assert(std::size(kZaftSensorInit) == 85);

// Fixed writes that InitCamera makes right after the table, in this order (normal ADC mode:
// 0x300C = 0x3016 = 1).
inline constexpr SensorRegEntry kZaftPostInit[] = {
    {0x3005, 0x10}, {0x300C, 0x01}, {0x300D, 0x00}, {0x3016, 0x01}, {0x301C, 0x10}, {0x3089, 0x10},
    {0x308A, 0x02}, {0x308B, 0x10}, {0x308C, 0x02}, {0x3300, 0x03}, {0x300B, 0x00},
};
static_assert(std::size(kZaftPostInit) == 11);

// MISSING DATA: of the two readout-mode tables only the first seven registers (0x3D02 to 0x300C)
// and the ADC-mode values of 0x300C and 0x3016 are known. The values of the other entries are
// placeholders (0), and so are 0x3016's place (entry 8, counted from 1) and the registers of
// entries 9 to 117 (every second register from 0x3E0C on). Real hardware needs the real tables.
// Readout-mode tables, written by Cam_SetResolution inside the sensor hold (0x3008): the high-speed
// table for 8-bit high-speed readout, the normal table otherwise. Both write the same registers in
// the same order, without pauses; the ADC mode (0x300C and 0x3016) is 2 at high speed, 1 else.
constexpr std::array<SensorRegEntry, 117> MakeZaftModeTable(uint16_t adcMode) {
    const KnownEntry known[] = {
        {0, {0x3D02, 0}}, {1, {0x3D04, 0}}, {2, {0x3E04, 0}},       {3, {0x3E06, 0}},
        {4, {0x3E08, 0}}, {5, {0x3E0A, 0}}, {6, {0x300C, adcMode}}, {7, {0x3016, adcMode}},
    };
    return PlaceholderTable<117>({.first = 0x3E0C, .step = 2}, known);
}
inline constexpr std::array<SensorRegEntry, 117> kZaftHighSpeedMode = MakeZaftModeTable(2);
inline constexpr std::array<SensorRegEntry, 117> kZaftNormalMode = MakeZaftModeTable(1);
static_assert(std::size(kZaftHighSpeedMode) == 117 && std::size(kZaftNormalMode) == 117);

// Shortest line length of each readout mode (set with the mode table).
inline constexpr int kZaftHighSpeedMinPkg = 155;
inline constexpr int kZaftNormalMinPkg = 225;

}  // namespace kyr::zaft
