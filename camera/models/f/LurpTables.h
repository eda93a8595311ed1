// Sensor tables of the Lurp line (1280 x 960 sensor, 16-bit registers at 16-bit addresses) in its
// two forms: the S and Mini classes (24 MHz clock input) and the unsuffixed classes (48 MHz input,
// pixel clock chosen from the clock table below).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera/core/object/CameraBase.h"

namespace kyr::lurp {

// ---- Initialisation tables ----
//
// Both forms open with the same 109 entries: 0x301A = 1 and a 100 ms pause, a 79-word block
// loaded through the data port 0x3086 from start address 0x8000 (set in 0x3088), the analogue
// set-up, 250 ms of streaming, and a first exposure. Only the clock part at the end differs.

inline constexpr uint16_t kBlockAddressReg = 0x3088;
inline constexpr uint16_t kBlockDataReg = 0x3086;

inline constexpr SensorRegEntry kInitHead[] = {
    {0x301A, 0x0001},
    {0xFFFF, 100},
    {kBlockAddressReg, 0x8000},
};

// The block's words, written one after another to the data port 0x3086.
inline constexpr uint16_t kInitBlockWords[] = {
    0x0225, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028, 0x0526, 0xA728, 0x0725, 0x8080, 0x2917,
    0x0525, 0x0040, 0x2702, 0x1616, 0x2706, 0x1736, 0x26A6, 0x1703, 0x26A4, 0x171F, 0x2805, 0x2620,
    0x2804, 0x2520, 0x2027, 0x0017, 0x1E25, 0x0020, 0x2117, 0x1028, 0x051B, 0x1703, 0x2706, 0x1703,
    0x1747, 0x2660, 0x17AE, 0x2500, 0x9027, 0x0026, 0x1828, 0x002E, 0x2A28, 0x081E, 0x0831, 0x1440,
    0x4014, 0x2020, 0x1410, 0x1034, 0x1400, 0x1014, 0x0020, 0x1400, 0x4013, 0x1802, 0x1470, 0x7004,
    0x1470, 0x7003, 0x1470, 0x7017, 0x2002, 0x1400, 0x2002, 0x1400, 0x5004, 0x1400, 0x2004, 0x1400,
    0x5022, 0x0314, 0x0020, 0x0314, 0x0050, 0x2C2C, 0x2C2C,
};
static_assert(std::size(kInitBlockWords) == 79);

// After the block: streaming off, offset 0, the analogue set-up (0x3EE6 is written twice), then
// streaming on for 250 ms and off again, and an exposure of 10 lines.
inline constexpr SensorRegEntry kInitMiddle[] = {
    {0x309E, 0x0000}, {0x301A, 0x10D8}, {0x3082, 0x0029}, {0x301E, 0x0000}, {0x3EDA, 0x0F03},
    {0x3EDE, 0xC005}, {0x3ED8, 0x09EF}, {0x3EE2, 0xA46B}, {0x3EE0, 0x047D}, {0x3EDC, 0x0070},
    {0x3044, 0x0404}, {0x3EE6, 0x8303}, {0x3EE4, 0xD308}, {0x3ED6, 0x00BD}, {0x3EE6, 0x8303},
    {0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050},
    {0x30B0, 0x5300}, {0x30D4, 0xE007}, {0x30BA, 0x0008}, {0x301A, 0x10DC}, {0xFFFF, 250},
    {0x301A, 0x10D8}, {0x3012, 0x000A},
};
static_assert(std::size(kInitMiddle) == 27);

// S and Mini tail: the sensor stays on its 24 MHz input (clock bits 0x5300) for 100 ms; the
// overclock setting programs the generator later.
inline constexpr SensorRegEntry kSMiniInitTail[] = {
    {0x30B0, 0x5300}, {0xFFFF, 100},    {0x3064, 0x1802},
    {0x31E0, 0x0003}, {0x30B4, 0x0011}, {0x3100, 0x0000},
};
static_assert(std::size(kSMiniInitTail) == 6);

// Unsuffixed tail: the clock generator is set to the 50 MHz row's high-speed values of
// kClockTable (0x302C, 0x302A, 0x302E, 0x3030) and the generated clock selected (0x1300).
inline constexpr SensorRegEntry kUnsuffixedInitTail[] = {
    {0x302C, 0x0001}, {0x302A, 0x0008}, {0x302E, 0x0003}, {0x3030, 0x0019}, {0x30B0, 0x1300},
    {0x3064, 0x1802}, {0x31E0, 0x0003}, {0x30B4, 0x0011}, {0x3100, 0x0000},
};
static_assert(std::size(kUnsuffixedInitTail) == 9);

// head + one 0x3086 write per block word + middle + tail.
template <std::size_t N, std::size_t T>
constexpr std::array<SensorRegEntry, N> AssembleInit(const SensorRegEntry (&tail)[T]) {
    static_assert(N ==
                  std::size(kInitHead) + std::size(kInitBlockWords) + std::size(kInitMiddle) + T);
    std::array<SensorRegEntry, N> table{};
    std::size_t i = 0;
    for (const SensorRegEntry& e : kInitHead)
        table[i++] = e;
    for (uint16_t word : kInitBlockWords)
        table[i++] = SensorRegEntry{kBlockDataReg, word};
    for (const SensorRegEntry& e : kInitMiddle)
        table[i++] = e;
    for (const SensorRegEntry& e : tail)
        table[i++] = e;
    return table;
}

// Written in order (0xFFFF = pause of value ms) by InitCamera of the four S and Mini classes,
// after the stop-stream request.
inline constexpr auto kSMiniSensorInit = AssembleInit<115>(kSMiniInitTail);
static_assert(std::size(kSMiniSensorInit) == 115);

// Written in order by InitCamera of the two unsuffixed classes, after the 48 MHz clock, 8-bit
// output and stop-stream requests.
inline constexpr auto kUnsuffixedSensorInit = AssembleInit<118>(kUnsuffixedInitTail);
static_assert(std::size(kUnsuffixedSensorInit) == 118);

// ---- Clock generator of the unsuffixed classes ----

inline constexpr uint16_t kClockOutputDiv1Reg = 0x302C;
inline constexpr uint16_t kClockOutputDiv2Reg = 0x302A;
inline constexpr uint16_t kClockInputDivReg = 0x302E;
inline constexpr uint16_t kClockMultiplierReg = 0x3030;

// One requested clock: from the 48 MHz input the generator gives 48 x multiplier / (inputDiv x
// outputDiv1 x outputDiv2) MHz, about clk with the high-speed input divider and half of that
// with the normal one. SetCMOSClk writes the four registers of the row; a clock not in the table
// leaves the generator as it is.
struct ClockRow {
    int clk;
    uint16_t outputDiv1;         // 0x302C
    uint16_t outputDiv2;         // 0x302A
    uint16_t inputDivNormal;     // 0x302E, high-speed mode off
    uint16_t inputDivHighSpeed;  // 0x302E, high-speed mode on
    uint16_t multiplier;         // 0x3030
};

inline constexpr ClockRow kClockTable[] = {
    {6, 16, 4, 4, 2, 16},  {25, 2, 8, 6, 3, 25},  {27, 2, 10, 4, 2, 23}, {31, 2, 8, 12, 6, 63},
    {33, 2, 8, 12, 6, 66}, {40, 2, 8, 6, 3, 40},  {50, 1, 8, 6, 3, 25},  {55, 1, 10, 4, 2, 23},
    {62, 1, 8, 12, 6, 63}, {66, 1, 8, 12, 6, 66}, {80, 1, 8, 12, 6, 80},
};
static_assert(std::size(kClockTable) == 11);

}  // namespace kyr::lurp
