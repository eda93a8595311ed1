// The Nisp line (CCameraSNispUlb: a 1280 x 1024 monochrome sensor of 5.2 um, 8- and 16-bit output,
// a black-level calibration of its own), on the USB 2.0 frame (camera/models/f/Usb2Frame.h) in its
// loop form, with the controller firmware it carries.
//
// Sensor registers (16 bits): 0x01 first row + 12, 0x02 first column + 20, 0x03 rows - 1, 0x04
// columns - 1, 0x09 exposure lines (at most 0x3FFF), 0x0B restart, 0x1E readout control (0x8100
// while the long-exposure line holds the sensor, else 0x8000), 0x35 gain, 0x60/0x61/0x63/0x64 the
// black-level offsets of the four channels (signed), 0x62 black-level control (0x1498 calibrates,
// 0x499 takes the offsets written).
//
// Timing: the sensor clock iCMOSClk, 48 or 24 MHz (16-bit output always at 24 MHz; long exposures
// at 24 MHz without changing iCMOSClk); a line of columns + 244 clocks, a frame of rows + 32 lines,
// T = line x frame / clock us; an exposure of E = (clock x us + 180) / line lines, or a long
// exposure beyond 0x3FFF lines or 10 s.
//
// Black level: a calibration starts with the camera's first settings and each gain change (with
// automatic black level); once more than 800 ms of frame waits have passed in video, the capture
// thread reads the four offsets back and keeps them as manual offsets (the larger of each pair),
// which the settings keep for the next start.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/models/f/NispTables.h"
#include "camera/models/f/Usb2Frame.h"

namespace kyr::nisp {

// The capture thread: 307200-byte reads, the loop form.
extern const usb2::Usb2CaptureLine kCapture;

// The timing (above): the line of columns + 244 clocks (LineClocks); the long-exposure line holds
// the sensor with 0x3000 in the exposure register, at 24 MHz.
inline constexpr usb2::SensorTiming kTiming{.frameExtraLines = 32,
                                            .exposurePlusClocks = 180,
                                            .exposureReg = 0x09,
                                            .maxExposureLines = 0x3FFF,
                                            .longExpFromUs = 10000000,
                                            .longExposureLines = 0x3000,
                                            .longExpAt24MHz = true,
                                            .logTimeUs = true};

constexpr usb2::Usb2Model Model(const char* className, const char* productName,
                                const char* shortName, const std::span<const uint8_t>* firmware) {
    usb2::Usb2Model m;
    m.sheet = usb2::SheetOf(className, productName, shortName, /*colour*/ false, 48);
    m.sheet.maxWidth = 1280;
    m.sheet.maxHeight = 1024;
    m.sheet.pixelSize = 5.2;
    m.sheet.bayer = KYR_BAYER_RG;
    m.sheet.packing16 = Packing16::BigEndian;
    m.sheet.moreBins = {2, 0, 0, 0};
    m.sheet.limits.GainMin = 0;
    m.sheet.limits.ExpMax = 2000000000;
    m.sheet.caps |= Caps({CAP_RAW16, CAP_HIGH_SPEED});
    m.timing = kTiming;
    m.capture = &kCapture;
    m.image = ImageBody::HeaderMonoChecked;
    m.firmware = firmware;
    m.firmwareBelow = 0x10;
    return m;
}

}  // namespace kyr::nisp

class NispLine : public kyr::usb2::Usb2Frame {
public:
    explicit NispLine(const kyr::usb2::Usb2Model& m);

    bool InitCamera() override;
    // 60 gain steps in 8-bit output, the first 50 in 16-bit; a change starts a new black-level
    // calibration while the black level is automatic.
    bool SetGain(int gain, bool autoGain) override;
    // 48 MHz on, 24 MHz off.
    bool SetHighSpeedMode(bool on) override;
    // 1: 24 MHz, 2: 48 MHz; other values false.
    bool SetFPSPerc(int percent, bool autoFPS) override;

    bool Cam_SetResolution() override;
    // 16-bit output at 24 MHz, or 8-bit output at iCMOSClk.
    bool OutputDepth(bool on) override;
    // Automatic black level (a calibration starts), or the four offsets written.
    bool SetBLOffset(bool autoBL, int8_t ee, int8_t oo, int8_t eo, int8_t oe);

    // ---- capture steps ----
    void CaptureStart(kyr::CaptureContext& c) override;
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) override;
    void AfterLongExposure(kyr::CaptureContext& c) override;
    // The black-level read-back.
    void AfterGoodFrame(kyr::CaptureContext& c, const kyr::PassFrame& f) override;
    void AutoMeasure(const uint8_t* frame, size_t bytes) override;

    // A calibration runs on the sensor and its result has not been read back.
    std::atomic<bool> bBLCalPending{false};
    // Frame waits since it started, ms.
    std::atomic<int> iBLCalTimeMs{0};

private:
    // Columns + 244 clocks.
    int LineClocks() const override;
    // The first row + 12 and the first column + 20.
    void WriteStart() override;
    // The black-level read-back once the calibration had time.
    void GetBLOffset();
};
