// Sensor initialisation of the Gorb line (728 x 512 colour sensor with a command interface of its
// own: a host command is written to register 0x40 and polled until its busy bit 15 clears).
#pragma once

#include <cstdint>
#include <iterator>

namespace kyr::gorb {

// How an initialisation entry reaches the sensor.
enum class InitWrite : uint8_t {
    Reg16,    // 16-bit register write
    Reg8,     // 8-bit register write (the low byte of value)
    Command,  // host command: register 0x40 = value, then poll until done
    Pause,    // wait value milliseconds (register 0xFFFF)
};

struct InitEntry {
    uint16_t reg;
    uint16_t value;
    InitWrite kind;
};

inline constexpr uint16_t kCommandReg = 0x40;
inline constexpr uint16_t kPauseReg = 0xFFFF;

// Written in order by InitCamera after the 48 MHz clock and 8-bit output requests; the sensor
// state check follows. Two host commands (0x8101, 0x8606) run in the middle, after the 100 ms
// pause. Some registers are written more than once (0x098E and 0xC858 twice, 0xC972 three
// times, 0x9427 three times in a row): every write goes out.
inline constexpr InitEntry kSensorInit[] = {
    {0x001A, 0x0026, InitWrite::Reg16},   {0xFFFF, 100, InitWrite::Pause},
    {0x0040, 0x8101, InitWrite::Command}, {0xC972, 0x0005, InitWrite::Reg16},
    {0x098E, 0x4802, InitWrite::Reg16},   {0xC802, 0x0000, InitWrite::Reg16},
    {0xC800, 0x0000, InitWrite::Reg16},   {0xC806, 0x02D7, InitWrite::Reg16},
    {0xC804, 0x01FF, InitWrite::Reg16},   {0xC80C, 0x00A4, InitWrite::Reg16},
    {0xC80E, 0x01B2, InitWrite::Reg16},   {0xC810, 0x0355, InitWrite::Reg16},
    {0xC812, 0x0212, InitWrite::Reg16},   {0xC814, 0x0031, InitWrite::Reg16},
    {0xC816, 0x0202, InitWrite::Reg16},   {0xC86C, 0x00, InitWrite::Reg8},
    {0xC882, 0x3C00, InitWrite::Reg16},   {0xC884, 0x3C00, InitWrite::Reg16},
    {0xC968, 0x02D8, InitWrite::Reg16},   {0xC96A, 0x0200, InitWrite::Reg16},
    {0xC96C, 0x0200, InitWrite::Reg16},   {0x098E, 0x4960, InitWrite::Reg16},
    {0xC960, 0x0000, InitWrite::Reg16},   {0xC8FF, 0x00, InitWrite::Reg8},
    {0xA804, 0x0000, InitWrite::Reg16},   {0xFC00, 0x0000, InitWrite::Reg16},
    {0x0040, 0x8606, InitWrite::Command}, {0xC864, 0x01, InitWrite::Reg8},
    {0xC858, 0x0011, InitWrite::Reg16},   {0xC972, 0x0025, InitWrite::Reg16},
    {0xC972, 0x0025, InitWrite::Reg16},   {0xC858, 0x0011, InitWrite::Reg16},
    {0xC83D, 0x02, InitWrite::Reg8},      {0xC83A, 0x0020, InitWrite::Reg16},
    {0xC83C, 0x00, InitWrite::Reg8},      {0x9427, 0x00, InitWrite::Reg8},
    {0x9427, 0x00, InitWrite::Reg8},      {0x9427, 0x00, InitWrite::Reg8},
    {0xC850, 0x00, InitWrite::Reg8},      {0x001E, 0x0302, InitWrite::Reg16},
};
static_assert(std::size(kSensorInit) == 40);

}  // namespace kyr::gorb
