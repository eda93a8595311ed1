// Sensor tables of the Fesh line (640 x 480 sensor behind CCameraPython; registers numbered in
// decimal, 16 bits wide). The set-up sequences themselves are in PythonTables.h.
#pragma once

#include <cstdint>
#include <iterator>

#include "camera/models/f/PythonTables.h"

namespace kyr::fesh {

using python::Bit;
using python::SensorWrite;
using python::Whole;

// Written by InitCamera before the set-up sequences, followed by a 10 ms pause: every 4-bit field
// of registers 8, 9 and 10 set to 9 (the set-up steps and EnableSensor clear them).
inline constexpr SensorWrite kSensorStartWrites[] = {
    Whole(8, 0x0099),
    Whole(9, 0x0009),
    Whole(10, 0x0999),
};
static_assert(std::size(kSensorStartWrites) == 3);

// Written by InitCamera after the program upload, before the FPGA set-up: 199 = 72 (the exposure
// register 201 then counts microseconds), 194[2] = 1, 96[0] = 1.
inline constexpr SensorWrite kSensorAfterUpload[] = {
    Whole(199, 72),
    Bit(194, 2, 1),
    Bit(96, 0, 1),
};
static_assert(std::size(kSensorAfterUpload) == 3);

// Gain: SetGain writes register 204 whole (its field 0..4 replaces the one the program upload
// set) and then register 205 = (gain + reg205Add) x 8. The first band whose maxGain is not below
// the gain applies.
inline constexpr uint16_t kGainModeReg = 204;
inline constexpr uint16_t kGainReg = 205;

struct GainBand {
    int maxGain;
    uint16_t reg204Normal;
    uint16_t reg204HighSpeed;
    int reg205Add;
};

inline constexpr GainBand kGainBands[] = {
    {15, 0x01E3, 0x01E1, 16},
    {100, 0x01E1, 0x01E4, 0},
};
static_assert(std::size(kGainBands) == 2);

// Line time 1H in ns = max(minNs, columns x 125 / 36 + addNs), integer division; columns =
// width + 16 (width alone while the hardware-bin flag is set).
struct LineTime {
    int addNs;
    int minNs;
};

inline constexpr LineTime kLineTimeNormal{1000, 1000};
inline constexpr LineTime kLineTimeHighSpeed{56, 1260};

}  // namespace kyr::fesh
