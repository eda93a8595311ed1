// The Selt line: the model bodies shared by the six Selt classes.
//
// The cameras share one sensor (3096 x 2080 pixels of 2.4 um, 14-bit ADC, 8-bit registers at
// 16-bit addresses written through the USB controller) behind an FPGA that frames its output and
// paces it with the line length (FPGA 19/20) and frame length VMAX (FPGA 16-18). A class is
// SeltLine<CCameraBase> or SeltLine<CCameraCool> with its LineModel; its file holds nothing else.
// The line stands on the FPGA-line frame (camera/core/capture/FpgaLine.h); this file holds what the Selt
// hardware does differently and the line's constants. Its capture and trigger threads are the
// capture engine with the Selt hooks (SeltLine.cpp).
//
// What sets the line apart:
//   - the sensor bins 2 x 2 itself at hardware bin 2 and 4 (0x300E = 0x23, 0x3010 = 1, its own
//     output mode and a slower clock); it then sends the window binned (bin 2) or at twice the
//     output size (bin 4, the rest binned in software); bin 3 is always binned in software;
//   - its own read-out: the first row of a frame is replaced whole by the next row of its colour;
//   - a trigger thread for the camera modes 1 to 3, and exposures refused while it runs;
//   - the DDR editions (_Pro) also time the exposure in the FPGA (registers 44-47) and keep the
//     sensor at one-frame timing in long exposures.
//
// Sensor registers (8-bit values; wider quantities low byte first): 0x3000 standby and stream
// start, 0x3007 register hold around each group of window-origin, exposure and gain writes,
// 0x300D/0x3059 output mode, 0x300E/0x3010 binning mode, 0x3015/0x3016 black level, 0x301B coarse
// gain, 0x301F/0x3020 fine gain, 0x3034-0x3036 SSH1 (the line the exposure starts at),
// 0x3041/0x3042 (0 with every exposure), 0x3101 clock setting, 0x319C-0x31A3 window origin and
// size.
//
// Timing: one line lasts usPkg * 1000 / iCMOSClk us; a frame is rows + 29 lines (VMAX). Without
// a DDR buffer the line length is stretched until the frame fits the USB bandwidth; the DDR
// editions run the sensor at their shortest line and throttle the FPGA's USB output instead.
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
#include "camera/models/b/SeltTables.h"

namespace kyr::selt {

// The long exposure's wait: up to 1000 ms one pause of the exposure, beyond it ms / 200 steps of
// 200 ms (the rest of the division is not waited).
inline constexpr WaitShape kLongExposureWait{};

// USB data rate at 100 % bandwidth, 1000 bytes/s, on a USB 3.0 and a USB 2.0 host.
inline constexpr int kUsb3Rate = 385000;
inline constexpr int kUsb2Rate = 43000;

// What sets one class apart from the others, as its product sheet lists it.
struct ClassSheet {
    const char* className;
    const char* productName;
    const char* shortName;
    bool colour;
    bool ddr = false;  // the FPGA's frame buffer (the _Pro editions)
};

constexpr ModelSheet SeltModel(const ClassSheet& c) {
    ModelSheet s = LineSheet(c.className, c.productName, c.shortName, c.colour, c.ddr,
                             /*gainMax*/ 510, /*offsetMax*/ 600);
    s.maxWidth = 3096;
    s.maxHeight = 2080;
    s.pixelSize = 2.4;
    s.bitDepth = 14;
    s.bayer = KYR_BAYER_RG;  // the monochrome classes store it too
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 0.916f;
    s.start = {.hold = 0x3007, .column = 0x319C, .row = 0x31A0};
    s.hwBinRead = HwBinRead::Bin2And4;
    s.colourImage = ImageBody::ColourHwBin2And4FirstRow;
    s.monoImage = ImageBody::MonoHwBin2And4FirstRow;
    s.limits.GainDefault = 210;
    s.limits.WBRDefault = 70;
    s.limits.WBBDefault = 90;
    s.limits.OffsetDefault = 10;
    if (!c.colour)
        NoWhiteBalance(s.limits);
    s.autoGainMax = 255;
    s.gainOffset = {25, 25, 270, 340};
    s.caps |= Caps({CAP_HARDWARE_BIN, CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    // The sensor bins 2 x 2 (hardware bins 2 and 4).
    s.hardwareBin = HardwareBinSlot::Validate;
    s.sensorBins = (1u << 2) | (1u << 4);
    // Clock and line length until InitCamera and the first format choose them.
    s.clock = c.ddr ? 20000 : 6750;
    s.pkg = c.ddr ? 312 : 420;
    s.fpsPerc = 80;
    s.fpsPercUSB3 = 60;
    s.autoFPS = true;
    s.usb3Figure = kUsb3Rate;
    s.usb2Figure = kUsb2Rate;
    s.autoPercUsb3 = 60;
    s.autoPercUsb2 = 80;
    s.highSpeed = HighSpeedSlot::InPlace;
    return s;
}

}  // namespace kyr::selt

template <class Base>
class SeltLine : public kyr::FpgaLine<Base> {
public:
    explicit SeltLine(const kyr::ModelSheet& sheet);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool IsHardwareBinActive() override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
    bool SetCMOSClk();
    void ClockForWindow() override { SetCMOSClk(); }
    void Set16BitMode(bool on16) override;
    void CalcMaxFPS();

private:
    // The sensor bins: the hardware-bin flag at bin 2 or 4.
    bool SensorBins() const;
    // Neither the sensor's binning nor 16-bit output has a high-speed form: the flag waits for
    // the next format.
    bool HighSpeedWaits() const override { return SensorBins() || this->b16Bit.load(); }
};

extern template class SeltLine<CCameraBase>;
extern template class SeltLine<CCameraCool>;
