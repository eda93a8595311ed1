// The Gorb line (CCameraSGorbVyr: a 728 x 512 colour sensor (GR) of 5.6 um with a host-command
// interface of its own and colour gains per channel), on the USB 2.0 frame
// (camera/models/f/Usb2Frame.h) in its loop form, with the controller firmware it carries.
//
// Sensor registers (16 bits unless the init table says 8): 0x0040 host command (polled until bit
// 15 clears; the value is then the result, 0 done), 0xFC00 command parameter and sensor state,
// 0x3002/0x3004 first row/column, 0x3006/0x3008 last row/column, 0x300A frame length (lines),
// 0x300C line length (in units of two clocks), 0x3012 exposure (lines), 0x301E black level (16
// per unit), 0x3056/0x305C green gains, 0x305A red gain, 0x3058 blue gain (codes of CalcGainReg),
// 0x3040 readout control.
//
// Timing: the line lasts usPkg clocks of iCMOSClk (48 MHz; 24 MHz with the slowest readout, usPkg
// 4095, which exposures from 600 ms on use); usPkg follows the bandwidth control so that a frame
// lasts as long as its transfer at that share of 35.5 MB/s; a frame of rows + 29 lines, T =
// ((rows + 29) x usPkg - 210) / clock us; an exposure of (clock x us - 29) / usPkg lines, or a
// long exposure beyond 0xFFFF lines or 60 s.
//
// While a capture runs, SetGain and SetExp only store their values: the automatic exposure
// thread (the loop form's) applies the gain and exposure on each of its passes.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/models/f/GorbTables.h"
#include "camera/models/f/Usb2Frame.h"

namespace kyr::gorb {

// The capture thread: 372736-byte reads (room for 128), the loop form.
extern const usb2::Usb2CaptureLine kCapture;

// The gain of a gain value 0..100 as a factor (1 to 64).
float GainFactor(int gain);
// The sensor's gain code of a factor (clamped to 1..128).
uint16_t CalcGainReg(float factor);

// The timing (above): lines of usPkg clocks; the long-exposure line holds the sensor with 0x2FFF
// in the exposure register.
inline constexpr usb2::SensorTiming kTiming{.frameExtraLines = 29,
                                            .frameExtraClocks = -210,
                                            .exposurePlusClocks = -29,
                                            .exposureReg = 0x3012,
                                            .maxExposureLines = 0xFFFF,
                                            .longExpFromUs = 60000000,
                                            .longExposureLines = 0x2FFF};

constexpr usb2::Usb2Model Model(const char* className, const char* productName,
                                const char* shortName, const std::span<const uint8_t>* firmware) {
    usb2::Usb2Model m;
    m.sheet = usb2::SheetOf(className, productName, shortName, /*colour*/ true, 48);
    m.sheet.maxWidth = 728;
    m.sheet.maxHeight = 512;
    m.sheet.pixelSize = 5.6;
    m.sheet.bayer = KYR_BAYER_GR;
    m.sheet.packing16 = Packing16::Split12;
    m.sheet.moreBins = {2, 0, 0, 0};
    CtrlLimitTable& l = m.sheet.limits;
    l.GainMin = 0;
    l.ExpMax = 60000000;
    l.ExpMin = 64;
    l.WBRDefault = 41;
    l.WBBDefault = 94;
    l.WBMax = 100;
    l.WBMin = 1;
    l.OffsetDefault = 0;
    l.OffsetMax = 20;
    l.OffsetMin = 0;
    l.BandwidthMin = 50;
    l.BandwidthMax = 100;
    m.sheet.caps |= Caps({CAP_OFFSET, CAP_BANDWIDTH});
    m.sheet.offsetWord = OffsetWord::At301E;
    m.sheet.fpsPerc = 80;
    m.sheet.pkg = 938;
    m.timing = kTiming;
    m.capture = &kCapture;
    m.image = ImageBody::HeaderColour12Checked;
    m.firmware = firmware;
    m.firmwareBelow = 0x10;
    return m;
}

}  // namespace kyr::gorb

class GorbLine : public kyr::usb2::Usb2Frame {
public:
    explicit GorbLine(const kyr::usb2::Usb2Model& m);

    bool InitCamera() override;
    bool SetStartPos(int x, int y) override;
    // Stores the gain; applied at once when no capture runs.
    bool SetGain(int gain, bool autoGain) override;
    // The line length of the bandwidth share (50 to 100 %); refused above 600 ms of exposure.
    bool SetFPSPerc(int percent, bool autoFPS) override;
    void SetWB(int red, int blue, bool autoWB) override;
    // Stores the exposure; applied at once when no capture runs.
    bool SetExp(uint64_t us, bool autoExp) override;

    // Apply the stored gain (green, red and blue gains) and exposure.
    bool SetGain();
    bool SetExp();
    bool SetRGBBalance(int red, int blue);
    bool Cam_SetResolution() override;
    bool FormatAllowed(int width, int height, int bin) const override;
    bool OutputDepth(bool sixteen) override;
    // A host command: its result (0 done), 6 when the sensor stays busy.
    uint16_t SendSensorCommand(uint16_t command);
    // 0 when the sensor reports its streaming state, else the failing command's result, 12 for
    // another state, 6 when it stays busy.
    int CheckSensorState();

    // ---- capture steps ----
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) override;
    void AfterLongExposure(kyr::CaptureContext& c) override;
    void AutoMeasure(const uint8_t* frame, size_t bytes) override;
    void AutoApply() override;

private:
    // A capture runs, as the setters ask it (under csTiming: IsCaptureLive).
    bool Capturing() { return IsCaptureLive(); }
    // The window registers (first and last row and column).
    void WriteWindow();
    // Red and blue gain codes for a gain factor; the result of the blue one.
    bool WriteColourGains(float factor, const char* op);

    // The gain last applied to the sensor (-1: none yet).
    std::atomic<int> iAppliedGain{-1};
};
