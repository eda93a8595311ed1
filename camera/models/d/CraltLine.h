// The Cralt line (CCameraSCraltVyr, CCameraSCraltVyr_Pro): a 6032 x 4032 colour sensor with 14-bit
// conversion and 8-bit registers at 16-bit addresses, without a hold register (every write takes
// effect as written). The sensor reads whole rows: the FPGA cuts the columns (52 columns in, or
// 26 binned columns when the sensor bins 2 x 2) and skips the 63 rows (54 binned) the sensor sends
// ahead of its window; the sensor gets the row origin 0x000A/0x000B (26 rows above the first
// pixel, 24 binned) and the rows 0x000C/0x000D. It has no line-length register and no frame
// length: the FPGA alone counts both (74 lines of blanking); the sensor takes the exposure start
// line SSH1 in 0x0007/0x0008, counted in line pairs. Two readout-mode tables: the sensor's 2 x 2
// bin (0x0000 bits 3-5) at hardware bin 2, the normal table otherwise. Gain in decibels: the
// analogue code twice (0x001D/0x001E, 0x001F/0x0020) and 6 dB digital steps in 0x0056 bits 4-5;
// black level 10 x the offset in 0x005C/0x005D. Register 0x0000 also carries the control bits
// (0 standby, 1 long exposure, 2 start), changed only by read-modify-write; a long exposure runs
// with a set of sensor registers of its own, switched on before it and off before the readout.
#pragma once

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/d/CraltTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::cralt {

// The capture thread: the sensor's standby and start bits around the stream, and the long
// exposure with the sensor's long-exposure set.
class CraltCaptureLine final : public frame::FrameCaptureLine {
public:
    using FrameCaptureLine::FrameCaptureLine;

    void StopStreamAtStart(CaptureContext& c) const override;
    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
};

extern const CraltCaptureLine kCraltCapture;

// Shortest line lengths: the normal mode at 8 and 16 bits, and the sensor's 2 x 2 bin.
inline constexpr int kPkgNormal = 255, kPkgSixteen = 350, kPkgBinned = 130;
// Rows the sensor sends ahead of its window, which the FPGA's vertical start skips.
inline constexpr int kVStartNormal = 63, kVStartBinned = 54;
inline constexpr int kVBlank = 74;

// A frame of rows + 74 lines; a start line within it of (VMAX - 1 - lines) / 2 line pairs, 2 to
// VMAX / 2 - 2; a longer exposure stretches the frame to its lines + 2 from pair 2. The rule
// counts the start line whole (4 is pair 2); CraltLine::ShapeExposure halves it.
inline constexpr timing::ExposureRule kExposure{.longExtra = 2,
                                                .longStart = 4,
                                                .shortExtra = 1,
                                                .startMin = 4,
                                                .startFromEnd = 4,
                                                .expLinesLess = 2};

constexpr frame::FrameModel CraltModel(const char* className, const char* productName,
                                       const char* shortName, bool ddr, bool guidePort) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, ddr, 480, 240);
    s.maxWidth = 6032;
    s.maxHeight = 4032;
    s.pixelSize = 3.91;
    s.bitDepth = 14;
    s.moreBins = {2, 0, 0, 0};
    s.elecPerADU = 3.12f;
    s.hwBinRead = HwBinRead::Whole;
    s.autoGainMax = 240;
    s.gainOffset = {10, 10, 300, 50};
    s.caps |= Caps({CAP_HARDWARE_BIN});
    if (guidePort)
        s.caps |= Caps({CAP_GUIDE_PORT});
    s.pkg = kPkgNormal;
    s.usb3Figure = 390000;
    s.startYStep = 4;  // the row origin too moves in steps of 4
    // The black level register takes ten times the offset (0x005C/0x005D, low byte first).
    s.offsetWord = OffsetWord::Regs;
    s.offsetRegs = {.reg = 0x005C, .bytes = 2, .highFirst = false, .scale = 10};
    m.capture = &kCraltCapture;
    m.initTable = kCraltSensorInit;
    m.fixedWrites = kCraltInitFixedWrites;
    m.initPauseMs = 5;
    m.holdReg = kNoHold;
    m.standbyReg = 0x0000;
    m.fpgaFrameSize = false;
    m.modeOnTypeChange = false;
    m.minPkg = kPkgNormal;
    m.vblank = kVBlank;
    m.fpgaVStart = kVStartNormal;
    m.exposure = kExposure;
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2});
    m.image = ImageBody::Colour;
    return m;
}

}  // namespace kyr::cralt

template <class Base>
class CraltLine : public kyr::frame::ModelFrame<Base> {
public:
    explicit CraltLine(const kyr::frame::FrameModel& m) : kyr::frame::ModelFrame<Base>(m) {}

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    void Set16BitMode(bool on) override;
    bool SetGain(int gain, bool autoGain) override;

protected:
    void BeforeInitTable() override;
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
    int FpgaHStart() const override;
    bool FastReadout() const override;
    void ShapeExposure(kyr::timing::ExposureLines& e) override;
    bool WriteExposure(const kyr::timing::ExposureLines& e) override;
    int RateLines() const override;
    // InitCamera leaves the FPGA stopped and the sensor as set up: the capture thread puts it
    // into standby when it starts.
    void Idle() override {}
};

extern template class CraltLine<CCameraBase>;
extern template class CraltLine<CCameraCool>;
