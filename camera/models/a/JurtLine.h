// The Jurt line: the model bodies of the three Jurt classes.
//
// One colour sensor (1936 x 1096 pixels of 3.75 um, 8-bit registers at 16-bit addresses) running
// from one clock (20 MHz), and an FPGA that frames its output and makes the line and frame timing
// (line length in FPGA registers 19/20, VMAX in 16-18); the sensor gets the window, the gain, the
// black level and the exposure start line SHS1. The readout is 12-bit, or 10-bit in the high-speed
// 8-bit mode with a shorter shortest line. The classes differ in cooling (_C, _Pro) and in the
// FPGA's DDR frame buffer (_Pro). A class is JurtLine<CCameraBase> or JurtLine<CCameraCool> with
// its LineModel; its file holds nothing else.
//
// Sensor registers of the line (8-bit values; wider quantities low byte first in consecutive
// registers): 0x3000 standby, 0x3001 register hold around each group of gain, origin and
// exposure writes, 0x3005/0x3044/0x305C and 0x3009 bits 0-1 readout depth, 0x3009 bit 4 the
// high-gain stage, 0x300A/0x300B black level, 0x3014/0x3015 gain, 0x3020-0x3022 SHS1,
// 0x3038/0x3039 and 0x303C/0x303D window origin (row, column), 0x303A/0x303B and 0x303E/0x303F
// window height and width. The _Pro's capture thread also writes 0x305D during a long exposure.
//
// Timing: one line lasts usPkg * 1000 / 20000 us; a frame is rows + 18 lines. Without a DDR buffer
// the line is stretched until the frame fits the USB bandwidth; the _Pro runs at its shortest line
// and the FPGA throttles the output. The sensor never bins (slot 11 stores nothing, and a stored
// "HardwareBin" is dropped); there is no trigger thread (no trigger mode is offered).
//
// Locking: the timing operations run under csTiming, which the capture thread's bandwidth step
// also takes; the high-speed switch stops and resumes capture through the core's restart routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/FpgaLine.h"

namespace kyr::jurt {

// Constants of one model class of the line.
struct LineModel {
    ModelSheet sheet;
    // The capture thread marks a long exposure in sensor register 0x305D (the _Pro).
    bool longExposure305D;
};

// USB data rate at 100 % bandwidth on a USB 3.0 host, 1000 bytes/s.
inline constexpr int kUsb3Rate = 371250;
// The sensor's one clock, kHz.
inline constexpr int kClock = 20000;
// A frame lasts rows + 18 lines (VMAX for exposures within a frame, and the frame time).
inline constexpr int kFrameExtraLines = 18;
// Shortest line of the 12-bit and of the 10-bit (high-speed 8-bit) readout.
inline constexpr int kMinPkg12Bit = 274;
inline constexpr int kMinPkg10Bit = 148;

// The constants of a Jurt class: cooled or not, and the _Pro with the DDR buffer and without the
// guide port.
constexpr LineModel JurtModel(const char* className, const char* productName, const char* shortName,
                              bool pro) {
    ModelSheet s = LineSheet(className, productName, shortName, /*colour*/ true, /*ddr*/ pro,
                             /*gainMax*/ 600, /*offsetMax*/ 240);
    s.maxWidth = 1936;
    s.maxHeight = 1096;
    s.pixelSize = 3.75;
    s.moreBins = {2, 0, 0, 0};
    s.elecPerADU = 4.56f;
    s.gainWord = GainWord::At3014;
    s.offsetWord = OffsetWord::At300A;
    s.start = kStart303C;
    s.autoGainMax = 300;
    s.gainOffset = {10, 20, 300, 140};
    s.caps |= Caps({CAP_HIGH_SPEED}) | (pro ? 0 : Caps({CAP_GUIDE_PORT}));
    // No trigger thread; the sensor never bins, so a stored hardware-bin flag is dropped.
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    s.hardwareBin = HardwareBinSlot::Accept;  // stores nothing
    s.clock = kClock;
    s.pkg = kMinPkg12Bit;
    s.usb3Figure = kUsb3Rate;
    FixedClockChain(s, kFrameExtraLines, /*logUnraised*/ false);
    s.highSpeed = HighSpeedSlot::ReapplyReadout;
    return LineModel{s, pro};
}

}  // namespace kyr::jurt

template <class Base>
class JurtLine : public kyr::FpgaLine<Base> {
public:
    explicit JurtLine(const kyr::jurt::LineModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool InitSensorMode(bool highSpeed, int imgType);
    void ReadoutForType(int imgType) override { InitSensorMode(this->bHighSpeed.load(), imgType); }
    bool Cam_SetResolution() override;

    static void WorkingFunc(std::atomic<bool>* run, void* camera);

    const kyr::jurt::LineModel& model;
};

extern template class JurtLine<CCameraBase>;
extern template class JurtLine<CCameraCool>;
