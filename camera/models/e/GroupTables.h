// What the sensor and mode tables of the lines in this group (Stov, Zorv, Wemb, Yask, Trul, Bluv)
// share: the pause entry and the readout modes of the lines built on the Zorv design.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/models/frame/TableMode.h"

namespace kyr::groupe {

// Register of a SensorRegEntry that is not a register write but a pause of `value` ms.
inline constexpr uint16_t kPause = 0xFFFF;

// The four readout-mode tables of the lines built on the Zorv design (Zorv, Wemb), as columns of
// their ModeRow family: normal (the full-depth readout), high speed, the sensor's 2 x 2 bin
// (hardware bins 2 and 4) and its 3 x 3 bin (hardware bin 3).
enum ReadoutTable : size_t { kNormal = 0, kHighSpeed = 1, kHwBin2 = 2, kHwBin3 = 3 };

// What one readout mode of those lines sets: the table written after the initialisation table,
// the shortest line (iMinPkg), the blanking lines (iVBlank), the FPGA window starts
// (iFPGAVStart, iFPGAHStart) and the FPGA's fast readout.
using ReadoutMode = frame::TableMode;

}  // namespace kyr::groupe
