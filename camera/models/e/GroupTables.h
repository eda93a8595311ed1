// Building blocks of the sensor and mode tables of the lines in this group (Stov, Zorv, Wemb,
// Yask, Trul, Bluv): the row form of a family of mode tables that write the same registers in the
// same order, the readout modes of the lines built on the Zorv design, and compile-time joins for
// tables made of parts.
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

// The four readout-mode tables of the lines built on the Zorv design (Zorv, Wemb), as columns of
// their ModeRow family: normal (the full-depth readout), high speed, the sensor's 2 x 2 bin
// (hardware bins 2 and 4) and its 3 x 3 bin (hardware bin 3).
enum ReadoutTable : size_t { kNormal = 0, kHighSpeed = 1, kHwBin2 = 2, kHwBin3 = 3 };

// What one readout mode of those lines sets: the table written after the initialisation table,
// the shortest line (iMinPkg), the blanking lines (iVBlank) and the FPGA window starts
// (iFPGAVStart, iFPGAHStart).
struct ReadoutMode {
    std::span<const SensorRegEntry> table;
    int minPkg;
    int vBlank;
    int fpgaVStart;
    int fpgaHStart;
};

}  // namespace kyr::groupe
