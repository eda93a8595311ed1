// Sensor table of the Wesp line, and the timing constants that the Wesp and Vunk lines' shared
// window, clock and exposure bodies take from their line.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"

namespace kyr::wesp {

// The Wesp sensor's initialisation table, written in order by InitCamera (0xFFFF: a pause of value
// ms; only the low byte of each value is sent).
inline constexpr SensorRegEntry kWespSensorInit[] = {
    {0x3003, 0x01}, {0xFFFF, 20},   {0x300E, 0x00}, {0x300F, 0x00}, {0x3012, 0x2C}, {0x3013, 0x01},
    {0x3016, 0x08}, {0x301D, 0xC2}, {0x3070, 0x02}, {0x3071, 0x01}, {0x309E, 0x22}, {0x30A5, 0xFB},
    {0x30A6, 0x02}, {0x30B3, 0xFF}, {0x30B4, 0x01}, {0x30B5, 0x42}, {0x30C2, 0x01}, {0x310F, 0x0F},
    {0x3110, 0x0E}, {0x3111, 0xE7}, {0x3112, 0x9C}, {0x3113, 0x83}, {0x3114, 0x10}, {0x3115, 0x42},
    {0x3128, 0x1E}, {0x3144, 0x07}, {0x31ED, 0x38}, {0x320C, 0xCF}, {0x324C, 0x40}, {0x324D, 0x03},
    {0x3261, 0xE0}, {0x3262, 0x02}, {0x326E, 0x2F}, {0x326F, 0x30}, {0x3270, 0x03}, {0x3298, 0x00},
    {0x329A, 0x12}, {0x329B, 0xE1}, {0x329C, 0x0C},
};
static_assert(std::size(kWespSensorInit) == 39);

// Fixed writes that InitCamera makes right after the table, in this order.
inline constexpr SensorRegEntry kWespPostInit[] = {
    {0x305C, 0x20}, {0x305D, 0x00}, {0x305E, 0x20}, {0x305F, 0x00},
    {0x3044, 0xE1}, {0x3005, 0x01}, {0x3036, 0x08}, {0x3007, 0x40},
};
static_assert(std::size(kWespPostInit) == 8);

// One clock choice: the clock value (kHz), the readout-rate bits of sensor register 0x3009 and the
// shortest line length.
struct ClockMode {
    int clock;
    uint8_t reg3009;
    int minPkg;
};

// What the window, clock, timing and exposure bodies of a line take from that line. "Hardware bin
// 2" is the stored hardware-bin flag with bin 2 (the sensor bins 2 x 2 itself); "high speed" is
// high-speed readout with 8-bit output.
struct LineConstants {
    // FPGA horizontal (register 2) and vertical (register 6) start, in hardware bin 2 and else.
    uint8_t hStartHwBin2, hStart;
    uint8_t vStartHwBin2, vStart;
    // Clock choices, tested in this order: hardware bin 2, high speed, otherwise.
    ClockMode hwBin2, highSpeed, normal;
    // 0x3009 also carries bit 4 (0x10) while the gain is above 60.
    bool gainBit3009;
    // Rows added to the frame's rows for the frame time and for VMAX.
    int frameTimeRows, vmaxRows;
    // Lowest SSH1 (0: the line sets no bound of its own).
    int minSsh1;
    // FPGA register 25 bit 0 is set while in long-exposure mode.
    bool longExpReg25;
    // Sensor 0x3044 in normal and high-speed readout.
    uint8_t reg3044Normal, reg3044HighSpeed;
    // USB rate at 100 % bandwidth (1000 bytes/s) on a USB 3.0 and a USB 2.0 host.
    int usbRate3, usbRate2;
    // SetFPSPerc refuses while the clock is below this.
    int minClock;
    // Bandwidth percent taken when automatic bandwidth is switched on with a USB 3.0 host (80 on a
    // USB 2.0 host on both lines).
    int autoPercentUsb3;
    // CalcMaxFPS does nothing from this exposure (µs, 100 ms or longer) on.
    uint64_t calcMaxFpsBelowUs;
};

inline constexpr LineConstants kWespLine{
    .hStartHwBin2 = 2,
    .hStart = 4,
    .vStartHwBin2 = 5,
    .vStart = 9,
    .hwBin2 = {9281, 0x00, 145},
    .highSpeed = {37124, 0x00, 249},
    .normal = {18562, 0x01, 292},
    .gainBit3009 = true,
    .frameTimeRows = 17,
    .vmaxRows = 18,
    .minSsh1 = 2,
    .longExpReg25 = true,
    .reg3044Normal = 0xE1,
    .reg3044HighSpeed = 0xE0,
    .usbRate3 = 190906,
    .usbRate2 = 43272,
    .minClock = 9281,
    .autoPercentUsb3 = 100,
    .calcMaxFpsBelowUs = 100000,
};

}  // namespace kyr::wesp
