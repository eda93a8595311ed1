// Clock table of the Pelk line. The line has no sensor initialisation table: its InitCamera makes
// a few fixed writes of its own.
#pragma once

#include <cstdint>

namespace kyr::pelk {

// The sensor's base clock (kHz); the line length counts its periods.
inline constexpr int kPelkBaseClock = 148500;

// One clock choice: the clock value (kHz), its divider of the base clock, the readout-rate value of
// sensor register 0x3009 and the shortest line length.
struct ClockMode {
    int clock;
    int divider;
    uint8_t reg3009;
    int minPkg;
};

// High speed with 8-bit output.
inline constexpr ClockMode kPelkHighSpeed{148500, 1, 0x00, 1100};
// Normal readout.
inline constexpr ClockMode kPelkNormal{74250, 2, 0x01, 2200};
// Slowest clock: every exposure of 500 ms or more.
inline constexpr ClockMode kPelkSlow{37125, 4, 0x02, 4400};
// Slowest clock while the sensor bins 2 x 2 itself (hardware bin 2): its own 0x3009 value and a
// shorter shortest line.
inline constexpr ClockMode kPelkHwBin2{37125, 4, 0x00, 2200};

static_assert(kPelkBaseClock / kPelkHighSpeed.clock == kPelkHighSpeed.divider &&
              kPelkBaseClock / kPelkNormal.clock == kPelkNormal.divider &&
              kPelkBaseClock / kPelkSlow.clock == kPelkSlow.divider &&
              kPelkBaseClock / kPelkHwBin2.clock == kPelkHwBin2.divider);

}  // namespace kyr::pelk
