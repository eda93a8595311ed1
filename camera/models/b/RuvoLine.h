// The Ruvo line: the model bodies shared by the seven Ruvo classes.
//
// The cameras share one sensor (1936 x 1216 pixels of 5.86 um, 12 bits, 8-bit registers at 16-bit
// addresses written through the USB controller) behind an FPGA that frames its output. A class is
// RuvoLine<CCameraBase> or RuvoLine<CCameraCool> with its LineModel; its file holds nothing else.
// The line stands on the FPGA-line frame (camera/core/capture/FpgaLine.h); this file holds what the Ruvo
// hardware does differently and the line's constants. Its capture thread is the capture engine
// with the Ruvo hooks (RuvoLine.cpp); the classes have no trigger thread and no hardware binning.
//
// Two firmware generations of the USB controller drive the camera differently; the version byte
// the camera reports when it is opened (CCameraFX3::FirmwareVer) chooses at every call:
//   - 0x12 and later: FPGA register 1 is the latch of the multi-byte groups; the window, line
//     length (19/20), frame length VMAX (16-18), output bandwidth (36/37) and colour gains (12-15)
//     go through the latched FPGA groups; register 0 bit 4 stops the FPGA output and bits 6 and 7
//     put it into long-exposure mode, where register 11 bit 0 gates the exposure.
//   - below 0x12: FPGA register 1 is the output-mode register (0 high-speed 8-bit, 0x01 8-bit,
//     0x11 16-bit) and register 10 the 16-bit flag, so nothing may be written through the latch:
//     the window registers 2-9 and the gains 12-15 are written one by one, and the line length
//     (0x021A/0x021B) and VMAX (0x0217/0x0218, 16 bits) go to the sensor. The sensor streams
//     whenever it is out of standby (0x0200) and 0x0212 is 0; long exposures slow its clock to
//     13920 kHz and stretch the line instead of gating the exposure.
//
// Sensor registers (8-bit values; wider quantities low byte first): 0x0200 standby, 0x020C
// register hold around each group of window-origin, line-length, exposure and gain writes, 0x0212
// and 0x022E stream control, 0x0221/0x0292/0x0294 clock, 0x0217/0x0218 frame length, 0x021A/
// 0x021B line length, 0x022A/0x0244-0x024F/0x025C the exposure extension of very long exposures,
// 0x029A/0x029B SSH1 (the line the exposure starts at), 0x0301-0x0304 window origin, 0x0305-0x0308
// window size, 0x0404/0x0405 gain, 0x0458/0x0459 black level.
//
// Timing: one line lasts usPkg * 1000 / iCMOSClk us; a sensor frame is rows + 38 lines. Without a
// DDR buffer the line length is stretched until the frame fits the USB bandwidth; the DDR editions
// (_Pro) run the sensor at their shortest line and throttle the FPGA's USB output instead.
//
// Locking: every timing operation (window, clock, line length, frame time, exposure, gain, output
// mode and high speed) runs under csTiming, which the capture thread's bandwidth step also takes.
// None of them waits for a thread while holding it.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/b/RuvoTables.h"

namespace kyr::ruvo {

// The first firmware version of the newer generation.
inline constexpr uint8_t kNewFirmwareFrom = 0x12;
// Clock figures (kHz): every class on the older firmware, and its long exposures.
inline constexpr int kLegacyClock = 74250;
inline constexpr int kLongExpClock = 13920;
// USB data rate at 100 % bandwidth on a USB 3.0 host, 1000 bytes/s.
inline constexpr int kUsb3Rate = 390000;

// The firmware generation of a camera: true from version 0x12 on.
inline bool NewFirmware(const CCameraFX3& cam) {
    return cam.FirmwareVer.load() >= kNewFirmwareFrom;
}

// What sets one class apart from the others, as its product sheet lists it.
struct ClassSheet {
    const char* className;
    const char* productName;
    const char* shortName;
    bool colour;
    int exposureMaxUs;
    int normalClock;    // kHz, on the newer firmware
    int pkg;            // line length until the first bandwidth setting
    bool ddr = false;   // the FPGA's frame buffer (the _Pro editions)
    bool mini = false;  // the small body: no ADC sets, output bits in register 10 only
    bool guidePort = true;
};

// Constants of one model class: its product sheet and what the line's bodies take from the class.
struct LineModel {
    ModelSheet sheet;
    int normalClock;
    bool mini;
};

constexpr LineModel RuvoModel(const ClassSheet& c) {
    ModelSheet s = LineSheet(c.className, c.productName, c.shortName, c.colour, c.ddr,
                             /*gainMax*/ 400, /*offsetMax*/ 240);
    s.usb3Camera = !c.mini;
    s.maxWidth = 1936;
    s.maxHeight = 1216;
    s.pixelSize = 5.86;
    s.bayer = c.colour ? KYR_BAYER_RG : KYR_BAYER_GR;
    s.moreBins = {2, 0, 0, 0};
    s.elecPerADU = 7.92f;
    s.limits.ExpMax = c.exposureMaxUs;
    s.limits.WBRDefault = 60;
    s.limits.WBBDefault = 99;
    if (!c.colour)
        NoWhiteBalance(s.limits);
    s.autoGainMax = 200;
    s.gainOffset = {10, 27, 240, 90};
    s.caps |= (c.mini ? CapSet{0} : Caps({CAP_HIGH_SPEED})) |
              (c.guidePort ? Caps({CAP_GUIDE_PORT}) : CapSet{0});
    // No trigger thread (the FPGA's trigger modes would run nothing), and slot 11 never bins in
    // the sensor: a stored hardware-bin flag is dropped.
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    // A new object does not know its firmware yet: it starts at the older generation's clock, and
    // InitCamera sets the clock again once the version is known.
    s.clock = kLegacyClock;
    s.pkg = c.pkg;
    Bandwidth80(s);
    s.usb3Figure = kUsb3Rate;
    // The origin in 0x0301/0x0302 (column) and 0x0303/0x0304 (row) under the hold 0x020C.
    s.start = {.hold = 0x020C, .column = 0x0301, .row = 0x0303};
    // The readout changes in place, at the clock of the mode.
    s.highSpeed = HighSpeedSlot::InPlace;
    return LineModel{s, c.normalClock, c.mini};
}

}  // namespace kyr::ruvo

template <class Base>
class RuvoLine : public kyr::FpgaLine<Base> {
public:
    explicit RuvoLine(const kyr::ruvo::LineModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    void SetWB(int red, int blue, bool autoWB) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
    bool SetCMOSClk(int clock);
    void ClockForReadout() override { SetCMOSClk(ModeClock()); }
    void Set16BitMode(bool b16) override;
    void UpdateFrameTime();
    void CalcMaxFPS();

    const kyr::ruvo::LineModel& model;

private:
    bool NewFirmware() const { return kyr::ruvo::NewFirmware(*this); }
    // The clock outside long exposure: the class's on the newer firmware, else 74250.
    int NormalClock() const;
    // The clock of the mode in force (the older firmware's long exposures run at 13920), which
    // InitCamera and SetHighSpeedMode set: a long exposure under way keeps its slow clock and the
    // long line and frame length that go with it.
    int ModeClock() const;
    // The line length into the sensor (older firmware), inside the register hold.
    void WriteSensorPkg(int pkg);
    void EnterLongExposure();
    void LeaveLongExposure();
};

extern template class RuvoLine<CCameraBase>;
extern template class RuvoLine<CCameraCool>;
