// The Klev line: the model bodies shared by the two Klev classes.
//
// The cameras share one monochrome sensor (1608 x 1104 pixels of 9.0 um, 12 bits, 8-bit registers
// at 16-bit addresses written through the USB controller) behind an FPGA that frames its output
// and paces it with the line length (FPGA 19/20) and frame length VMAX (FPGA 16-18) at a fixed
// clock of 20 MHz. A class is KlevLine<CCameraBase> or KlevLine<CCameraCool> with its product
// sheet; its file holds nothing else. The line stands on the FPGA-line frame (camera/core/
// FpgaLine.h); this file holds what the Klev hardware does differently and the line's constants.
// Its capture thread is the capture engine with the Klev hooks (KlevLine.cpp); the line has no
// trigger thread, no hardware binning and no clock choice, and its images take the core's mono
// road.
//
// The window is kept on 8-pixel steps: a requested size is truncated to multiples of 8 (and that
// size is the image's), the origin too.
//
// Sensor registers (8-bit values; wider quantities low byte first): 0x3000 standby, 0x3034
// register hold around each group of window, exposure and gain writes, 0x3120-0x3127 window origin
// and size, 0x3240-0x3242 SSH1 (the line the exposure starts at), 0x3510 gain range, 0x3514/
// 0x3515 gain, 0x3598 long-exposure set-up, 0x35C0/0x35C1 black level.
//
// Timing: one line lasts usPkg * 1000 / 20000 us; the frame time counts rows + 88 lines, the
// sensor's frame within an exposure rows + 588 (VMAX).
//
// Locking: every timing operation runs under csTiming, which the capture thread's bandwidth step
// also takes; none of them waits for a thread while holding it.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"

namespace kyr::klev {

// The long exposure's wait: the exposure less the 400 ms that the sensor's set-up and the closing
// steps take, in one pause up to 1000 ms (none below 400 ms), beyond it (ms - 400) / 200 steps of
// 200 ms.
inline constexpr WaitShape kLongExposureWait{
    .shortMaxMs = 1000, .shortLessMs = 400, .stepsLess = 2};

// What sets one class apart from the other, as its product sheet lists it.
struct ClassSheet {
    const char* className;
    const char* productName;
    const char* shortName;
    bool ddr;  // the FPGA's frame buffer (the _Pro edition, which has no guide port)
};

// The frame time (and the frame the bandwidth must carry) counts rows + 88 lines.
inline constexpr int kFrameTimeLines = 88;

constexpr ModelSheet KlevModel(const ClassSheet& c) {
    ModelSheet s = LineSheet(c.className, c.productName, c.shortName, /*colour*/ false, c.ddr,
                             /*gainMax*/ 620, /*offsetMax*/ 120);
    s.maxWidth = 1608;
    s.maxHeight = 1104;
    s.pixelSize = 9.0;
    s.bayer = KYR_BAYER_GR;  // stored, not used by a monochrome camera
    s.moreBins = {2, 0, 0, 0};
    s.elecPerADU = 23.15f;
    s.start = {.hold = 0x3034, .column = 0x3120, .row = 0x3122};
    NoWhiteBalance(s.limits);
    s.autoGainMax = 310;
    s.gainOffset = {10, 10, 380, 20};
    s.caps |= c.ddr ? CapSet{0} : Caps({CAP_GUIDE_PORT});
    // No trigger thread (the FPGA offers no trigger mode), and slot 11 never bins: a stored
    // hardware-bin flag is dropped (at bin 2 it would give a crop of half the field).
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    s.clock = 20000;
    s.pkg = 173;
    Bandwidth80(s);
    s.usb3Figure = 390000;
    s.usb2Figure = 43272;
    s.startXStep = 8;
    s.startYStep = 8;
    // The size kept on 8-pixel steps; the depth before the origin, the black level again after
    // it; the one clock after the window.
    s.imageStep = 8;
    s.depthFirst = true;
    s.offsetAfterDepth = true;
    FixedClockChain(s, kFrameTimeLines, /*logUnraised*/ true);
    s.highSpeed = HighSpeedSlot::Reapply;
    // High speed is not offered as a control; a stored flag still gives the high-speed 8-bit
    // output.
    s.highSpeedUnlisted = UnlistedHighSpeed::Stored;
    return s;
}

}  // namespace kyr::klev

template <class Base>
class KlevLine : public kyr::FpgaLine<Base> {
public:
    explicit KlevLine(const kyr::ModelSheet& sheet);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
};

extern template class KlevLine<CCameraBase>;
extern template class KlevLine<CCameraCool>;
