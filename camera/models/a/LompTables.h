// Data of the Lomp line, whose cameras run on the Fluv line's bodies with these values in its
// LineModel.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"
#include "camera/models/a/FluvLine.h"

namespace kyr::lomp {

// The Lomp sensor's initialisation table, written in order by InitCamera (0xFFFF: a pause of value
// ms; only the low byte of each value is sent). The sensor is put in standby (0x3000 = 1) early in
// the table and once more by its last entry, so it stays there until a capture thread wakes it.
inline constexpr SensorRegEntry kLompSensorInit[] = {
    {0x3003, 0x01}, {0xFFFF, 20},   {0x3000, 0x01}, {0x3002, 0x01}, {0x3009, 0x01}, {0x300E, 0x00},
    {0x300F, 0x00}, {0x3010, 0x21}, {0x3011, 0x02}, {0x3012, 0x64}, {0x3014, 0x14}, {0x3016, 0x09},
    {0x3020, 0x26}, {0x3021, 0x06}, {0x3046, 0xF1}, {0x304D, 0x00}, {0x305C, 0x18}, {0x305E, 0x20},
    {0x305F, 0x01}, {0x3070, 0x02}, {0x3071, 0x11}, {0x309B, 0x10}, {0x309C, 0x21}, {0x309E, 0x4A},
    {0x309F, 0x4A}, {0x30A2, 0x02}, {0x30A6, 0x20}, {0x30A8, 0x20}, {0x30AA, 0x20}, {0x30AC, 0x20},
    {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E}, {0x311E, 0x08}, {0x3128, 0x05}, {0x313D, 0x83},
    {0x3150, 0x03}, {0x315E, 0x1A}, {0x3164, 0x1A}, {0x317C, 0x00}, {0x317E, 0x00}, {0x3257, 0x03},
    {0x3264, 0x1A}, {0x3265, 0x2B}, {0x3266, 0x00}, {0x326B, 0x10}, {0x3274, 0x2B}, {0x3275, 0xA0},
    {0x3276, 0x02}, {0x32AA, 0x0D}, {0x32B8, 0x50}, {0x32B9, 0x10}, {0x32BA, 0x00}, {0x32BB, 0x04},
    {0x32C8, 0x50}, {0x32C9, 0x10}, {0x32CA, 0x00}, {0x32CB, 0x04}, {0x332C, 0xD3}, {0x332D, 0x10},
    {0x332E, 0x0D}, {0x3358, 0x06}, {0x3359, 0xE1}, {0x335A, 0x11}, {0x3360, 0x1E}, {0x3361, 0x61},
    {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A}, {0x33B3, 0x04}, {0x3410, 0x1A}, {0x3480, 0x49},
    {0x3000, 0x01},
};
static_assert(std::size(kLompSensorInit) == 73);

// The uncooled class's clock choices that differ from the Fluv line's (same clocks and 0x3009
// bits, longer shortest lines); its hardware-bin 2 choice and the DDR class's choices are the Fluv
// line's.
inline constexpr fluv::ClockMode kLompHighSpeed{37124, 0, 245};
inline constexpr fluv::ClockMode kLompNormal{18562, 1, 261};

// The constants of a Lomp class (both colour USB 3.0 cameras; the Pro class has the DDR buffer):
// the Fluv line's with the Lomp values.
constexpr fluv::LineModel LompModel(const char* className, const char* productName,
                                    const char* shortName, bool ddr) {
    return fluv::LineModel{fluv::FluvSheet(className, productName, shortName, /*colour*/ true, ddr,
                                           /*usb3Camera*/ true, 2.87f),
                           kLompSensorInit,
                           0x01,
                           80,
                           fluv::kFluvHwBin2,
                           kLompHighSpeed,
                           kLompNormal,
                           fluv::kFluvDdrHighSpeed,
                           fluv::kFluvDdrNormal};
}

}  // namespace kyr::lomp
