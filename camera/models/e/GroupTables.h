// Building blocks of the sensor and mode tables of the lines in this group (Stov, Zorv, Wemb,
// Yask, Trul, Bluv): the row form of a family of mode tables that write the same registers in the
// same order, the hardware-bin offset rows of CCameraBase::BinOffsetTable, the per-mode values
// of the lines with a readout-mode table, and compile-time joins for tables made of parts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/core/CameraBase.h"

namespace kyr::groupe {

// Register of a SensorRegEntry that is not a register write but a pause of `value` ms.
inline constexpr uint16_t kPause = 0xFFFF;

// One register of a family of mode tables: the register and the value each table of the family
// writes to it. A family is written as one list of rows, so the tables cannot drift apart in
// their registers or their order.
template <size_t Tables>
struct ModeRow {
    uint16_t reg;
    std::array<uint16_t, Tables> value;
};

// Table `Column` of a family: one entry per row, in the rows' order.
template <size_t Column, size_t Tables, size_t N>
constexpr std::array<SensorRegEntry, N> ModeTable(const ModeRow<Tables> (&rows)[N]) {
    static_assert(Column < Tables);
    std::array<SensorRegEntry, N> table{};
    for (size_t i = 0; i < N; ++i)
        table[i] = {rows[i].reg, rows[i].value[Column]};
    return table;
}

// The parts written one after the other as one table.
template <size_t... N>
constexpr std::array<SensorRegEntry, (N + ...)> Join(
    const std::array<SensorRegEntry, N>&... parts) {
    std::array<SensorRegEntry, (N + ...)> table{};
    size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), table.begin() + at), at += N), ...);
    return table;
}

// N placeholder writes of value 0 to consecutive registers from `first`: the stand-in for table
// entries whose real registers and values are not known.
template <size_t N>
constexpr std::array<SensorRegEntry, N> Filler(uint16_t first) {
    std::array<SensorRegEntry, N> table{};
    for (size_t i = 0; i < N; ++i)
        table[i] = {static_cast<uint16_t>(first + i), 0};
    return table;
}

// The offsets of one hardware bin in CCameraBase::BinOffsetTable, which maps a full-resolution
// pixel onto the sensor-binned image: pair 0 (x, y) for even positions, pair 1 for odd ones.
// They go to BinOffsetTable[16 * bin + 0..3]; the rest of the row keeps the core's 0x7F.
struct BinOffsetRow {
    int bin;
    signed char pair0X, pair0Y, pair1X, pair1Y;
};

// What one readout mode of a line with mode tables sets: the table written after the
// initialisation table, the shortest line (iMinPkg), the blanking lines (iVBlank) and the FPGA
// window starts (iFPGAVStart, iFPGAHStart).
struct ReadoutMode {
    std::span<const SensorRegEntry> table;
    int minPkg;
    int vBlank;
    int fpgaVStart;
    int fpgaHStart;
};

}  // namespace kyr::groupe
