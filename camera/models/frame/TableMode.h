// A readout mode that a line of the model-class frame writes as a table of sensor writes, and the
// values it sets. Its own header so that the lines' tables can state their modes without the
// frame.
#pragma once

#include <cstddef>
#include <limits>
#include <span>

#include "camera/core/object/CameraBase.h"

namespace kyr::frame {

// A mode value a readout mode leaves as it is.
inline constexpr int kKeep = -1;
// FPGA register 10 after the whole mode table (and the line's steps that follow it).
inline constexpr std::size_t kReg10Last = std::numeric_limits<std::size_t>::max();

// The table written after the line's base table (under the hold register), the mode values it
// sets: the shortest line (iMinPkg), the blanking lines (iVBlank) and the FPGA window starts
// (iFPGAVStart, iFPGAHStart; kKeep: the value stays), whether the FPGA takes the fast readout
// (register 10 bit 0 clear), and where register 10 is written: after the first reg10After
// entries of the table, before the sensor's last writes of the mode, or after them all
// (kReg10Last).
struct TableMode {
    std::span<const SensorRegEntry> table;
    int minPkg;
    int vblank;
    int fpgaVStart;
    int fpgaHStart = kKeep;
    bool fast = false;
    std::size_t reg10After = kReg10Last;
};

// The mode m with FPGA register 10 after its first n writes.
constexpr TableMode Reg10After(std::size_t n, TableMode m) {
    m.reg10After = n;
    return m;
}

// A line's readout modes as tables: the base table written before every mode (none: empty), the
// sensor's 2 x 2 bin (hardware bins 2 and 4) and 3 x 3 bin (hardware bin 3), the high-speed and
// the normal readout. A bin the sensor does not bin itself (null) reads as bin 1; a sensor without
// a high-speed readout (null) takes the normal one.
struct ModeTables {
    std::span<const SensorRegEntry> base;
    const TableMode* hwBin24 = nullptr;
    const TableMode* hwBin3 = nullptr;
    const TableMode* highSpeed = nullptr;
    const TableMode* normal = nullptr;
};

}  // namespace kyr::frame
