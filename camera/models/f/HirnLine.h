// The Hirn line (CCameraSHirnVyr, CCameraSHirnUlb: a 752 x 480 sensor of 6 um) and the Dulk line
// (CCameraSDulkVyr: a 640 x 480 sensor of the same family), on the USB 2.0 frame
// (camera/models/f/Usb2Frame.h) in its one-shot form.
//
// Sensor registers (16 bits): 0x01 first column (counted from the sensor's right edge: max width
// - window width - 0x01 + 1 is the first column read), 0x02 first row + 4, 0x03 rows, 0x04
// columns, 0x05 horizontal blanking, 0x07 control (0x188 after a reset), 0x0B exposure lines (at
// most 0x7FFF), 0x0C restart, 0x35 analogue gain, 0x80 digital gain.
//
// Timing: the sensor clock iCMOSClk in MHz (the Hirn sensor has a 30 MHz clock of its own, which
// the line never switches; the Dulk one runs at 24 MHz from the controller); a line lasts P pixel
// clocks, P = window columns + max(660 - window columns, B) with B = 61 (Hirn) or 94 (Dulk); a
// frame T = ((rows + 45) x P + 4) / clock us; an exposure of E = (clock x us - 4) / P lines, or a
// long exposure held by the controller's long-exposure line beyond 0x7FFF lines or 10 s.
//
// Colour classes balance white in software: the red and blue gains go into the demosaic's gain
// tables, and their automatic white balance (AutoWB) measures a demosaiced copy of a frame.
#pragma once

#include <cstdint>
#include <span>

#include "camera/models/f/HirnTables.h"
#include "camera/models/f/Usb2Frame.h"

namespace kyr::hirn {

// The Hirn sensor's own clock, MHz: the only one it runs at.
inline constexpr int kHirnClock[] = {30};

// The timing of both lines (above); the long-exposure line holds the sensor with 0x6000 in the
// exposure register.
inline constexpr usb2::SensorTiming kTiming{.frameExtraLines = 45,
                                            .frameExtraClocks = 4,
                                            .exposurePlusClocks = -4,
                                            .exposureReg = 0x0B,
                                            .maxExposureLines = 0x7FFF,
                                            .longExpFromUs = 10000000,
                                            .longExposureLines = 0x6000};

// The constants of a class of the two lines.
struct HirnModel : usb2::Usb2Model {
    int blank = 61;  // B, the least horizontal blanking
    std::span<const SensorRegEntry> initTable = kHirnSensorInit;
};

// The capture thread of both lines: 480000-byte reads, the one-shot form.
extern const usb2::Usb2CaptureLine kCapture;

constexpr HirnModel Model(const char* className, const char* productName, const char* shortName,
                          bool colour, bool dulk) {
    HirnModel m;
    m.sheet = usb2::SheetOf(className, productName, shortName, colour, dulk ? 24 : 30);
    if (!dulk)
        m.sheet.runClocks = kHirnClock;
    m.sheet.maxWidth = dulk ? 640 : 752;
    m.sheet.maxHeight = 480;
    m.sheet.pixelSize = 6.0;
    m.sheet.bayer = KYR_BAYER_BG;
    m.sheet.packing16 = Packing16::BigEndian;  // each sample high byte first, left-aligned
    m.sheet.limits.ExpMax = dulk ? 4000000 : 1000000000;
    if (colour) {
        m.sheet.limits.WBRDefault = 45;
        m.sheet.limits.WBBDefault = 70;
        m.sheet.limits.WBMax = dulk ? 99 : 100;
        m.sheet.limits.WBMin = 1;
    }
    m.timing = kTiming;
    m.capture = &kCapture;
    m.image = colour ? ImageBody::HeaderColour : ImageBody::HeaderMono10;
    m.blank = dulk ? 94 : 61;
    m.initTable = dulk ? std::span<const SensorRegEntry>(kDulkSensorInit)
                       : std::span<const SensorRegEntry>(kHirnSensorInit);
    return m;
}

}  // namespace kyr::hirn

class HirnLine : public kyr::usb2::Usb2Frame {
public:
    explicit HirnLine(const kyr::hirn::HirnModel& m);

    bool InitCamera() override;
    // 60 steps: the analogue gain (0x35) below index 48, the digital gain (0x80) from it on; the
    // other register is parked first when the index crosses over.
    bool SetGain(int gain, bool autoGain) override;

    // The sensor window: origin, size, blanking, restart; the last write's result.
    bool Cam_SetResolution() override;
    // One step of the automatic white balance on a BGR24 image of the window (iWidth x iHeight
    // pixels, 3 x iWidth x iHeight bytes): the red and blue gains moved towards a grey balance.
    void AutoWB(const uint8_t* bgr);

    // ---- capture steps ----
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) override;
    void AfterLongExposure(kyr::CaptureContext& c) override;
    void AutoMeasure(const uint8_t* frame, size_t bytes) override;

    const kyr::hirn::HirnModel& line;

private:
    // The line length in pixel clocks.
    int LineClocks() const override;
    // The first row, and the first column counted from the sensor's right edge.
    void WriteStart() override;
    // The white balance of a demosaiced copy of a raw frame (8-bit output only).
    void RunAutoWB(const uint8_t* raw, size_t bytes);

    // The gain table index of the last SetGain.
    std::atomic<int> iPrevGainIndex{0};
};
