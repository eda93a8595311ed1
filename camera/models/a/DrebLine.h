// The Dreb line: the model bodies of the two Dreb classes.
//
// One colour sensor of 3.45 um pixels with 8-bit registers at 16-bit addresses, running from one
// fixed clock (20 MHz), and an FPGA that frames its output and makes the frame length (VMAX) and
// the line length. The readout has two modes, normal and high-speed 8-bit, each a table of ten
// registers whose shortest line differs. The uncooled class reads the whole 1456 x 1088 window;
// the cooled class has the FPGA's DDR frame buffer and a 728 x 544 image. A class is
// DrebLine<CCameraBase> or DrebLine<CCameraCool> with its LineModel; its file holds nothing else.
//
// Sensor registers of the line (8-bit values; wider quantities low byte first in consecutive
// registers): 0x3000 standby, 0x3008 register hold around each group of window, gain and timing
// writes, 0x3204/0x3205 gain, 0x3254/0x3255 black level, 0x308D-0x308F SSH1 (the line the
// exposure starts at), 0x3310-0x3313 window origin (column, row), 0x3314-0x3317 window size,
// 0x3024 with 0x309C, 0x40C9 and 0x40CC-0x40D3 the sensor's set-up for exposures far beyond a
// frame.
//
// Timing: one line lasts usPkg * 1000 / 20000 us; a frame is rows + 42 lines. Without a DDR
// buffer the line is stretched until the frame fits the USB bandwidth; the DDR class runs at its
// shortest line and the FPGA throttles the output. There is no hardware binning (slot 11 refuses,
// and a stored "HardwareBin" is dropped) and no trigger thread (no trigger mode is offered).
//
// Locking: the timing operations run under csTiming, which the capture thread's bandwidth step
// also takes; the high-speed switch stops and resumes capture through the core's restart routine.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/a/DrebTables.h"

namespace kyr::dreb {

// Constants of one model class of the line.
struct LineModel {
    ModelSheet sheet;
    std::span<const SensorRegEntry> initTable;
    int normalMinPkg;  // shortest line of the normal readout
};

// USB data rate at 100 % bandwidth on a USB 3.0 host, 1000 bytes/s.
inline constexpr int kUsb3Rate = 390000;
// The sensor's one clock, kHz.
inline constexpr int kClock = 20000;
// A frame lasts rows + 42 lines (VMAX for exposures within a frame, and the frame time).
inline constexpr int kFrameExtraLines = 42;

// The constants of a Dreb class. The cooled class has the DDR buffer, a 728 x 544 image, no
// guide port, its own table and shortest normal line, and white balance 50 / 50.
constexpr LineModel DrebModel(const char* className, const char* productName, const char* shortName,
                              bool pro) {
    ModelSheet s = LineSheet(className, productName, shortName, /*colour*/ true, /*ddr*/ pro,
                             /*gainMax*/ 480, /*offsetMax*/ 120);
    s.maxWidth = pro ? 728 : 1456;
    s.maxHeight = pro ? 544 : 1088;
    s.pixelSize = 3.45;
    s.moreBins = {2, 0, 0, 0};
    s.elecPerADU = 2.74f;
    s.gainWord = GainWord::At3204;
    s.start = {.hold = 0x3008, .column = 0x3310, .row = 0x3312};
    s.limits.WBRDefault = pro ? 50 : 60;
    s.limits.WBBDefault = pro ? 50 : 99;
    s.autoGainMax = 240;
    s.gainOffset = {10, 27, 240, 90};
    s.caps |= Caps({CAP_HIGH_SPEED}) | (pro ? 0 : Caps({CAP_GUIDE_PORT}));
    // No trigger thread; the sensor never bins, so a stored hardware-bin flag is dropped.
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    s.clock = kClock;
    s.pkg = pro ? kDrebProNormalMinPkg : kDrebNormalMinPkg;
    Bandwidth80(s);
    s.usb3Figure = kUsb3Rate;
    // The origin is kept on multiples of 4 in both directions.
    s.startYStep = 4;
    // The depth before the origin, the black level again after it; the one clock after the
    // window.
    s.depthFirst = true;
    s.offsetAfterDepth = true;
    FixedClockChain(s, kFrameExtraLines, /*logUnraised*/ true);
    s.highSpeed = HighSpeedSlot::ReapplyReadout;
    return LineModel{s,
                     pro ? std::span<const SensorRegEntry>(kDrebProSensorInit)
                         : std::span<const SensorRegEntry>(kDrebSensorInit),
                     pro ? kDrebProNormalMinPkg : kDrebNormalMinPkg};
}

}  // namespace kyr::dreb

template <class Base>
class DrebLine : public kyr::FpgaLine<Base> {
public:
    explicit DrebLine(const kyr::dreb::LineModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetOffset(int offset) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool InitSensorMode(bool highSpeed, int imgType);
    void ReadoutForType(int imgType) override { InitSensorMode(this->bHighSpeed.load(), imgType); }
    bool Cam_SetResolution() override;

    const kyr::dreb::LineModel& model;
};

extern template class DrebLine<CCameraBase>;
extern template class DrebLine<CCameraCool>;
