// The Zaft line: the model bodies of the Zaft class.
//
// One colour sensor (2064 x 1544 pixels of 3.45 um, 8-bit registers at 16-bit addresses) running
// from one clock (37.125 MHz), and an FPGA without frame buffer that frames its output and makes
// the frame timing: VMAX in FPGA registers 16-18 and the line length in 19/20, while the sensor
// gets the window, a readout-mode table (normal, or high-speed with 8-bit output, each with its
// shortest line) and the exposure start line SHS. Bins 1 to 4 are done in software; the sensor
// never bins (slot 11 refuses, and a stored "HardwareBin" is dropped) and there is no trigger
// thread (no trigger mode is offered).
//
// Sensor registers of the line (8-bit values; wider quantities low byte first in consecutive
// registers): 0x3000 standby, 0x3008 register hold around each group of window, gain, offset and
// exposure writes, 0x300C/0x3016 ADC mode, 0x301D-0x301F thermometer, 0x3024 with 0x309C and
// 0x40B3-0x40BD the sensor's set-up for exposures far beyond a frame, 0x308D-0x308F SHS,
// 0x3204/0x3205 gain, 0x3254/0x3255 black level, 0x3310-0x3313 window origin (column, row),
// 0x3314-0x3317 window size.
//
// Timing: one line lasts usPkg * 1000 / 37125 us; a frame lasts rows + 38 lines and 13.73 us, and
// within a frame VMAX is rows + 38 lines. The line length is stretched until a frame fits the USB
// bandwidth. From 1 s on the capture thread times the exposure itself (long-exposure mode, FPGA
// register 0 = 0xE1).
//
// Locking: the timing operations and the thermometer's reading (its hold group shares the hold
// register with the exposure's) run under csTiming, which the capture thread's bandwidth step
// also takes; the high-speed switch stops and resumes capture through the core's restart routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/capture/FpgaLine.h"

namespace kyr::zaft {

// USB data rate at 100 % bandwidth, 1000 bytes/s, by host port.
inline constexpr int kUsb3Rate = 380000;
inline constexpr int kUsb2Rate = 43272;
// The sensor's one clock, kHz.
inline constexpr int kClock = 37125;

constexpr ModelSheet ZaftSheet(const char* className, const char* productName,
                               const char* shortName) {
    ModelSheet s = LineSheet(className, productName, shortName, /*colour*/ true, /*ddr*/ false,
                             /*gainMax*/ 480, /*offsetMax*/ 240);
    s.maxWidth = 2064;
    s.maxHeight = 1544;
    s.pixelSize = 3.45;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 2.18f;
    s.gainWord = GainWord::At3204;
    s.start = {.hold = 0x3008, .column = 0x3310, .row = 0x3312};
    s.limits.OffsetDefault = 240;
    s.autoGainMax = 240;
    s.gainOffset = {7, 15, 240, 62};
    s.caps |= Caps({CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    // No trigger thread; the sensor never bins, so a stored hardware-bin flag is dropped.
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    s.ddrFlagSlot = false;  // no frame buffer, and slot 12 refuses
    s.wb = WbRegs::RedBlue;
    // The colour road without the hardware-bin test: the sensor never bins.
    s.colourImage = ImageBody::ColourNoHwTest;
    s.clock = kClock;
    s.pkg = 1440;
    Bandwidth80(s);
    s.usb3Figure = kUsb3Rate;
    s.usb2Figure = kUsb2Rate;
    // The readout-mode table changes while no frame is read (Cam_SetResolution through slot 3).
    s.highSpeed = HighSpeedSlot::Reapply;
    return s;
}

}  // namespace kyr::zaft

class ZaftLine : public kyr::FpgaLine<CCameraBase> {
public:
    explicit ZaftLine(const kyr::ModelSheet& sheet);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetOffset(int offset) override;
    // Its own slots 13 and 17: the FPGA's line length with the link's rate logged (the frame
    // time, with the sensor's 13.73 us, is worked out with each exposure); FPGA register 0 taken
    // whole in long-exposure mode, and the sensor's own set-up for exposures far beyond a frame.
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    // The sensor's own thermometer, degrees (0 while it reads 0).
    float GetSensorTempInside() override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
    void Set16BitMode(bool on) override;
    void CalcMaxFPS();

    static void WorkingFunc(std::atomic<bool>* run, void* camera);
};
