// The Trul line (CCameraSTrulVyr): a cooled 1920 x 1080 colour sensor with 12-bit conversion, 8-bit
// registers at 16-bit addresses and no hold register, behind an FPGA with a DDR frame memory.
//
// The sensor has no readout modes and never bins (every bin is the software's). It streams while
// 0x0100 is 1 and rests in standby at 0. Its output size is 0x3208-0x320B (columns, rows, high
// byte first), its window origin 0x3210-0x3213 (the row 8 lower than the origin), its frame
// length 0x320E/0x320F and its exposure, in lines x 16, 0x3E00-0x3E02 (high byte first); gain
// in 0x3E08/0x3E09, black level 0x3907/0x3908, temperature bytes 0x4C10/0x4C11. The sensor sends
// 8 columns and 8 rows ahead of its window, which the FPGA's starts of 8 skip.
//
// A frame lasts rows + 26 lines (its time counts rows + 25) of usPkg periods of the 20 MHz clock.
// From 500 ms on the camera is in long-exposure mode: the FPGA's register 0 bits 6 and 7 and five
// sensor registers switch, the sensor runs frames of the frame time (16 lines longer, exposure
// 26 lines longer than the FPGA's frame), and the capture thread times the exposure itself with
// the sensor in standby. The temperature is the sensor's own.
#pragma once

#include "camera/core/object/CameraCool.h"
#include "camera/models/e/TrulTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::trul {

// The capture thread: nothing stopped before the start; the stream starts and stops with the
// sensor's streaming switch; the long exposure keeps the sensor in standby while the capture
// thread times it; the first chunk after a long exposure or a re-send waits the frame time, at
// least 2 s.
class TrulCaptureLine final : public frame::FrameCaptureLine {
public:
    using FrameCaptureLine::FrameCaptureLine;

    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
};

extern const TrulCaptureLine kTrulCapture;

// The shortest line (clock periods), the frame's lines beyond its rows, and the FPGA's starts
// over the sensor's leading columns and rows.
inline constexpr int kMinPkg = 202, kFrameLines = 26, kFpgaStart = 8;

constexpr frame::FrameModel TrulModel(const char* className, const char* productName,
                                      const char* shortName) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, /*ddr*/ true, 340, 100);
    s.bayer = KYR_BAYER_GR;
    s.maxWidth = 1920;
    s.maxHeight = 1080;
    s.pixelSize = 3.8;
    s.bitDepth = 12;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 4.96f;
    s.hwBinRead = HwBinRead::Never;
    s.hardwareBinSlot = false;  // the sensor never bins: a stored hardware bin is not taken
    s.limits.GainDefault = 0;
    s.limits.OffsetDefault = 10;
    s.autoGainMax = 170;
    s.gainOffset = {10, 21, 300, 50};
    s.caps |= Caps({CAP_GUIDE_PORT});
    s.pkg = kMinPkg;
    s.usb3Figure = 390906;
    m.capture = &kTrulCapture;
    m.initTable = kSensorInitTable;
    m.fixedWrites = kInitFixedWrites;  // the sensor goes back to standby right after the table
    m.holdReg = kNoHold;
    m.resolutionLog = false;
    m.initPauseMs = 10;
    m.unityGains = false;  // the white balance sets them
    m.minPkg = kMinPkg;
    m.vblank = kFrameLines;
    m.frameTimeLinesLess = 1;
    m.fpgaVStart = kFpgaStart;
    m.fpgaHStart = kFpgaStart;
    m.startXStepBin3 = 6;
    m.fpgaFrameSize = false;
    m.fpgaWidthFirst = true;
    m.maxFpsAtAnyExposure = true;
    m.longExpFromUs = 500000;
    m.longExpExtraUs = 0;  // long-exposure frames last the frame time
    // The sensor takes the exposure's length in lines: at most the frame less 4 lines, or the
    // frame less 4 when the exposure is longer than the frame. As a start line (the frame's
    // lines less the exposure's) that is a start of at least 4.
    m.exposure = {.longExtra = 0,
                  .longStart = 4,
                  .shortExtra = 0,
                  .startMin = 4,
                  .startFromEnd = 0,
                  .expLinesLess = 0};
    m.image = ImageBody::ColourAlwaysBin;
    return m;
}

}  // namespace kyr::trul

template <class Base>
class TrulLine : public kyr::frame::ModelFrame<Base> {
public:
    explicit TrulLine(const kyr::frame::FrameModel& m);

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    bool SetHighSpeedMode(bool on) override;
    // One gain step per 10 into 0x3E08 bits 5-7.
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    // The sensor's reading (0x4C10 high, 0x4C11 low byte), degrees Celsius.
    float GetSensorTempInside() override;

protected:
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
    bool FastReadout() const override;
    void SwitchLongExpMode(bool enter) override;
    bool WriteExposure(const kyr::timing::ExposureLines& e) override;
    // InitCamera leaves the camera idle already: the sensor in standby since its fixed writes,
    // the FPGA stopped since it came up.
    void Idle() override;
};

extern template class TrulLine<CCameraCool>;
