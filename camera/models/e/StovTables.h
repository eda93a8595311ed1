// Sensor tables of the Stov line (4656 x 3520 sensor with 16-bit registers, written with
// WriteSensorReg16; register 0xFFFF in a table is a pause of value ms). The seven classes of the
// line share every table here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/SensorTablePlaceholder.h"
#include "camera/models/e/GroupTables.h"

namespace kyr::stov {

using groupe::kPause;

// ---- Binning mode tables ----------------------------------------------------------------------
//
// InitSensorBinning writes one of four mode tables after the initialisation table: bin 1 with the
// 12-bit readout (16-bit output, or 8-bit at normal speed), bin 1 with the 10-bit readout (8-bit
// output in high-speed mode), the sensor's own 2 x 2 bin (hardware bins 2 and 4) and its 3 x 3
// bin (hardware bin 3). All four write the same 75 registers in the same order, without a pause:
// they first put the sensor into its set-up state (register 0 = 115) and end by starting it
// (register 0 = 371).
//
// MISSING DATA: the registers and their order are real, and so are the values of registers 0,
// 4, 7, 40, 48, 66, 80, 258, 261, 269, 270, 275-278, 441-444, 472-475, 485-488, 498 and 255 in all
// four tables; every other value is a placeholder 0, and real hardware needs the real values.
// The placeholders keep what is known of the tables: the two bin-1 tables are equal outside
// registers 4, 48, 194, 206-220, 258-263, 266, 307-333, 354, 441 and 442, and the bin-2 and bin-3
// tables are equal outside registers 80, 270, 275-278, 330-332, 441-444, 446, 452, 453, 457-459,
// 463-465, 467, 472-475, 485 and 487.
enum BinTable : size_t { kBin1Bit12 = 0, kBin1Bit10 = 1, kHwBin2 = 2, kHwBin3 = 3 };

// Columns (BinTable): bin 1 12-bit, bin 1 10-bit, hardware bin 2, hardware bin 3.
inline constexpr ModeRow<4> kBinTableRows[] = {
    {0, {115, 115, 115, 115}},
    {4, {359, 4454, 356, 356}},
    {7, {495, 495, 231, 231}},
    {40, {44, 44, 26, 26}},
    {48, {4094, 1022, 1022, 1022}},
    {66, {0, 0, 0, 0}},
    {80, {32768, 32768, 32858, 32876}},
    {194, {0, 0, 0, 0}},
    {206, {0, 0, 0, 0}},
    {207, {0, 0, 0, 0}},
    {208, {0, 0, 0, 0}},
    {210, {0, 0, 0, 0}},
    {211, {0, 0, 0, 0}},
    {212, {0, 0, 0, 0}},
    {214, {0, 0, 0, 0}},
    {215, {0, 0, 0, 0}},
    {216, {0, 0, 0, 0}},
    {218, {0, 0, 0, 0}},
    {219, {0, 0, 0, 0}},
    {220, {0, 0, 0, 0}},
    {258, {6, 0, 6, 6}},
    {259, {0, 0, 0, 0}},
    {260, {0, 0, 0, 0}},
    {261, {36, 15, 6, 6}},
    {262, {0, 0, 0, 0}},
    {263, {0, 0, 0, 0}},
    {266, {0, 0, 0, 0}},
    {269, {1023, 1023, 231, 231}},
    {270, {0, 0, 677, 730}},
    {275, {2817, 2817, 1281, 769}},
    {276, {3074, 3074, 1538, 1026}},
    {277, {14, 14, 8, 6}},
    {278, {3533, 3533, 1767, 1179}},
    {307, {0, 0, 0, 0}},
    {309, {0, 0, 0, 0}},
    {311, {0, 0, 0, 0}},
    {313, {0, 0, 0, 0}},
    {315, {0, 0, 0, 0}},
    {319, {0, 0, 0, 0}},
    {324, {0, 0, 0, 0}},
    {326, {0, 0, 0, 0}},
    {327, {0, 0, 0, 0}},
    {330, {0, 0, 0, 0}},
    {331, {0, 0, 0, 0}},
    {332, {0, 0, 0, 0}},
    {333, {0, 0, 0, 0}},
    {354, {0, 0, 0, 0}},
    {371, {0, 0, 0, 0}},
    {441, {1280, 1536, 2560, 6144}},
    {442, {1280, 1536, 2560, 6144}},
    {443, {512, 512, 1280, 3072}},
    {444, {256, 256, 515, 1798}},
    {446, {0, 0, 0, 0}},
    {452, {0, 0, 0, 0}},
    {453, {0, 0, 0, 0}},
    {454, {0, 0, 0, 0}},
    {457, {0, 0, 0, 0}},
    {458, {0, 0, 0, 0}},
    {459, {0, 0, 0, 0}},
    {463, {0, 0, 0, 0}},
    {464, {0, 0, 0, 0}},
    {465, {0, 0, 0, 0}},
    {466, {0, 0, 0, 0}},
    {467, {0, 0, 0, 0}},
    {472, {4095, 4095, 4095, 3556}},
    {473, {4095, 4095, 4095, 3557}},
    {474, {4095, 4095, 4095, 3558}},
    {475, {4095, 4095, 4095, 3559}},
    {485, {1, 1, 1, 3}},
    {486, {1, 1, 3, 3}},
    {487, {1, 1, 1, 3}},
    {488, {1, 1, 3, 3}},
    {498, {0, 0, 512, 512}},
    {255, {0, 0, 0, 0}},
    {0, {371, 371, 371, 371}},
};
static_assert(std::size(kBinTableRows) == 75);

// MISSING DATA: the placeholders of kBinTableRows.
inline constexpr auto kBin1Bit12Table = ModeTable<kBin1Bit12>(kBinTableRows);
inline constexpr auto kBin1Bit10Table = ModeTable<kBin1Bit10>(kBinTableRows);
inline constexpr auto kHwBin2Table = ModeTable<kHwBin2>(kBinTableRows);
inline constexpr auto kHwBin3Table = ModeTable<kHwBin3>(kBinTableRows);

// What each binning mode sets besides its table: the FPGA vertical start (register 6) written by
// InitSensorBinning, the one SetExp writes under hardware binning once VMAX reaches the sensor
// rows + 48 (the bin-1 modes keep theirs), and the mode's shortest line (iMinPkg) in the DDR and
// the other classes, with 8-bit and with 16-bit output. The 10-bit mode runs with 8-bit output
// only; hardware bin 4 uses the bin-2 mode.
struct BinningMode {
    std::span<const SensorRegEntry> table;
    int fpgaVStart;
    int fpgaVStartTallFrame;
    int minPkgDdr;
    int minPkgDdr16;
    int minPkgNonDdr;
    int minPkgNonDdr16;
};

inline constexpr BinningMode kBin1Bit12Mode{kBin1Bit12Table, 13, 13, 367, 469, 680, 871};
inline constexpr BinningMode kBin1Bit10Mode{kBin1Bit10Table, 13, 13, 240, 240, 435, 435};
inline constexpr BinningMode kHwBin2Mode{kHwBin2Table, 8, 7, 214, 214, 397, 397};
inline constexpr BinningMode kHwBin3Mode{kHwBin3Table, 6, 5, 214, 214, 397, 397};

// ---- Initialisation table ---------------------------------------------------------------------
//
// SensorInitTable, written entry by entry by InitCamera: it walks the register file from 0 to 499
// in rising order so that it sets nearly every register once. It starts with register 10 = 1 and
// the set-up state (register 0 = 3), leaves the set-up state (0 = 83, 10 = 0) before the bulk of
// the registers, and ends with register 255 = 0, the only pause (10 ms) and the start (0 = 0x173).
// The offset register 460 is left to SetOffset. For the 75 registers of the binning tables it
// leaves the values of the bin-1 12-bit table, so the sensor comes out of it in that mode.
//
// MISSING DATA: the registers and the order are real; the values are real for the entries
// written out below (kKnownInitValues and the fixed entries of BuildInitTable) and follow the
// bin-1 12-bit table for its registers. Every other value is a placeholder 0; real hardware needs
// the real values.
inline constexpr uint16_t kOffsetRegister = 460;

inline constexpr SensorRegEntry kKnownInitValues[] = {
    {5, 0x1000}, {6, 0x7400}, {17, 0x3C43}, {28, 8},     {82, 256}, {84, 256},
    {87, 2},     {95, 7},     {96, 16},     {97, 2167},  {265, 0},  {280, 3534},
    {284, 3535}, {286, 3534}, {476, 34},    {477, 3555},
};

namespace detail {

constexpr uint16_t InitValue(uint16_t reg) {
    for (const SensorRegEntry& e : kKnownInitValues) {
        if (e.reg == reg)
            return e.value;
    }
    for (const auto& row : kBinTableRows) {
        if (row.reg == reg)
            return row.value[kBin1Bit12];
    }
    return 0;
}

// Fails to compile unless the walk fills exactly N entries.
template <size_t N>
constexpr std::array<SensorRegEntry, N> BuildInitTable() {
    std::array<SensorRegEntry, N> t{};
    size_t n = 0;
    const auto put = [&](uint16_t reg, uint16_t value) { t[n++] = {reg, value}; };
    const auto walk = [&](unsigned first, unsigned last) {
        for (unsigned reg = first; reg <= last; ++reg) {
            if (reg != kOffsetRegister)
                put(static_cast<uint16_t>(reg), InitValue(static_cast<uint16_t>(reg)));
        }
    };
    put(10, 1);
    put(1, 44);
    put(2, 3);
    put(3, 2025);
    put(0, 3);
    walk(4, 9);
    walk(11, 19);
    walk(21, 28);
    put(0, 83);
    put(10, 0);
    for (int i = 0; i < 5; ++i)
        put(31, 0);
    walk(32, 67);
    walk(80, 240);
    walk(256, 499);
    put(255, 0);
    put(kPause, 10);
    put(0, 0x173);
    if (n != N)
        throw "the walk does not fill the table";
    return t;
}

}  // namespace detail

inline constexpr auto kSensorInitTable = detail::BuildInitTable<478>();
static_assert(std::size(kSensorInitTable) == 478);

// ---- Fixed sequences --------------------------------------------------------------------------

// StartSensor: wakes the sensor at the start of every SetResolution and of each capture start.
inline constexpr SensorRegEntry kStartSensor[] = {
    {28, 0}, {0, 83}, {5, 0x1000}, {17, 0x3C43}, {kPause, 10}, {28, 8}, {6, 0x7C00}, {0, 0x173},
};
static_assert(std::size(kStartSensor) == 8);

// StopSensorStreaming: sensor standby at the end of InitCamera and SetResolution; the capture
// thread writes the same seven registers when it ends and before an empty-pass restart.
inline constexpr SensorRegEntry kStopSensorStreaming[] = {
    {95, 7}, {97, 2167}, {5, 0}, {0, 0}, {6, 0x73FF}, {17, 0x3C42}, {28, 1},
};
static_assert(std::size(kStopSensorStreaming) == 7);

// StartSensorLongExp: the restart that ends a long exposure; StartSensor with a 1 ms pause and
// registers 95 and 97 set before the sensor starts.
inline constexpr SensorRegEntry kStartSensorLongExp[] = {
    {28, 0},  {0, 83}, {5, 0x1000}, {17, 0x3C43}, {kPause, 1},
    {95, 13}, {97, 0}, {28, 8},     {6, 0x7C00},  {0, 0x173},
};
static_assert(std::size(kStartSensorLongExp) == 10);

// ---- FPGA register 0 --------------------------------------------------------------------------
//
// The line always writes FPGA register 0 whole. The running value in normal mode is the core's
// usFPGARunValue (0x21 on a USB 3.0 host, 0x61 on USB 2.0); under hardware binning every running
// value also carries kFpgaHwBinBit.
inline constexpr uint8_t kFpgaCleared = 0x00;         // InitCamera, after the sensor table
inline constexpr uint8_t kFpgaStopped = 0x31;         // stopped, normal mode
inline constexpr uint8_t kFpgaStoppedLongExp = 0xF1;  // stopped, long-exposure mode
inline constexpr uint8_t kFpgaRunningLongExp = 0xE1;  // running, long-exposure mode
inline constexpr uint8_t kFpgaEnterLongExp = 0xA1;    // SetExp on entering long-exposure mode
inline constexpr uint8_t kFpgaHwBinBit = 0x02;

// ---- Hardware-bin offsets ---------------------------------------------------------------------

// BinOffsetTable rows the constructor sets last, for the sensor's bins.
inline constexpr BinOffsetRow kBinOffsets[] = {
    {2, {0, -2}, {0, -2}},
    {3, {0, -4}, {-2, -6}},
    {4, {0, 2}, {0, 2}},
};
static_assert(std::size(kBinOffsets) == 3);

}  // namespace kyr::stov
