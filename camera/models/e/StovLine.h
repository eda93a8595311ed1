// The Stov line (seven classes): a 4656 x 3520 sensor with 12-bit conversion and 16-bit registers
// (every write is a 16-bit write; there is no hold register). The DDR editions (_Pro, GT) run the
// 20 MHz line clock and pace the USB from the FPGA's frame memory; the others run 37.125 MHz and
// stretch the line until a frame fits the USB rate.
//
// The sensor takes its readout mode from one of four 75-entry tables (bin 1 with 12-bit or 10-bit
// conversion, its own 2 x 2 bin for hardware bins 2 and 4, its 3 x 3 bin for hardware bin 3); the
// mode table leaves register 80 telling the bin. Its window is set in rows only: the first and
// last row (476/477) and the frame-height registers 265, 280, 284, 286; the columns are the
// FPGA's (start 60 columns in, width). The exposure is the start line SSH1 in register 87, the
// frame length the FPGA's alone; a frame lasts rows + 200 lines, its time counts rows + 199. Gain
// in 82/84, black level in 460, the white balance or, on the mono editions, the pattern gains in
// FPGA registers 13/14.
//
// FPGA register 0 is always written whole: stopped 0x31 (0xF1 in long-exposure mode), running the
// camera's usFPGARunValue (0xE1 in long-exposure mode), bit 1 set under hardware binning. The
// sensor starts at each window change and each capture start (StartSensor) and goes to standby
// after (StopSensorStreaming). Long exposures from iLongExpThresholdUs on are timed by the capture
// thread with FPGA register 11 while the sensor waits; the FPGA vertical start follows the frame
// length under hardware binning.
#pragma once

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/e/StovTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::stov {

// The capture thread: no stop before the start; the stream starts the sensor and re-applies the
// exposure, gain, black level and window before the FPGA runs; the stop puts the sensor into
// standby; long exposures and re-sends write FPGA registers 11 and 24 whole, and their first
// chunk waits at least 2 s.
class StovCaptureLine final : public frame::FrameCaptureLine {
public:
    using FrameCaptureLine::FrameCaptureLine;

    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
    // FPGA register 24 written whole (the engine's sets its bit 0).
    uint32_t ReSend(CaptureContext& c) const override;
};

extern const StovCaptureLine kStovCapture;

// The line clocks (kHz) of the DDR editions and the others.
inline constexpr int kClockDdr = 20000, kClockOther = 37125;

// What sets a class apart: colour or mono sensor, the FPGA's frame memory, and the cooler's
// drive (1: through FPGA register 38).
struct Edition {
    bool colour;
    bool ddr;
    int coolerType = 0;
};

constexpr frame::FrameModel StovModel(const char* className, const char* productName,
                                      const char* shortName, const Edition& e) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, e.ddr, 600, 100);
    s.colour = e.colour;
    s.bayer = KYR_BAYER_GR;
    s.maxWidth = 4656;
    s.maxHeight = 3520;
    s.pixelSize = 3.8;
    s.bitDepth = 12;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 4.96f;
    s.hwBinRead = HwBinRead::Bin23And4;
    s.binOffsets = kBinOffsets;
    s.hwBinSum = true;
    s.coolerType = e.coolerType;
    s.limits.GainDefault = 0;
    s.limits.OffsetDefault = 10;
    s.autoGainMax = 300;
    s.gainOffset = {10, 21, 300, 50};
    s.caps |= Caps({CAP_HARDWARE_BIN, CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    if (!e.colour) {
        s.caps |= Caps({CAP_PATTERN_ADJUST});
        s.limits.PatternMax = 4;
        s.limits.PatternMin = -2;
    }
    s.clock = e.ddr ? kClockDdr : kClockOther;
    s.pkg = e.ddr ? kBin1Bit12Mode.minPkgDdr : kBin1Bit12Mode.minPkgNonDdr;
    s.usb3Figure = 390906;
    // The black level as it is in the 16-bit register 460.
    s.offsetWord = OffsetWord::Regs;
    s.offsetRegs = {.reg = kOffsetRegister, .width = RegWidth::Bits16};
    m.capture = &kStovCapture;
    m.initTable = kSensorInitTable;
    m.regWidth = RegWidth::Bits16;
    m.holdReg = kNoHold;
    m.minPkg = s.pkg;
    m.startXStepBin3 = 6;  // the sensor's 3 x 3 bin takes the columns in groups of 6
    // Frames of rows + 200 lines; the frame time counts one fewer.
    m.vblank = 200;
    m.frameTimeLinesLess = 1;
    m.maxFpsAtAnyExposure = true;
    m.longExpFromUs = 5000000;  // until InitCamera sets the host's
    m.longExpExtraUs = 0;       // a DDR edition's long-exposure frames last the frame time
    m.exposure = {.longExtra = 1,
                  .longStart = 1,
                  .shortExtra = 0,
                  .startMin = 1,
                  .startFromEnd = 0,
                  .expLinesLess = 2};
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2, 3, 4});
    m.image = e.colour ? ImageBody::ColourHwBin4x2 : ImageBody::MonoHwBin4x2;
    return m;
}

// FPGA register 0 for the camera's state: stopped, or running (long-exposure mode, hardware
// binning and the host's run value considered).
uint8_t StoppedValue(const CCameraBase& cam);
uint8_t RunningValue(const CCameraBase& cam);

}  // namespace kyr::stov

template <class Base>
class StovLine : public kyr::frame::ModelFrame<Base> {
public:
    using kyr::frame::ModelFrame<Base>::ModelFrame;

    bool InitCamera() override;
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetStartPos(int x, int y) override;
    // 82 counts gain steps of 0.9375 from 256 up to 300, then 84 takes the rest.
    bool SetGain(int gain, bool autoGain) override;
    // High speed selects the 10-bit readout, which only 8-bit output without hardware binning
    // has; elsewhere only the flag is kept.
    bool SetHighSpeedMode(bool on) override;
    void SetWB(int red, int blue, bool autoWB) override;
    void SetPatternAdjust(int value) override;

    // The binning mode (its table, FPGA starts, register 10 and shortest line).
    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    bool Cam_SetResolution() override;
    bool SetCMOSClk() override;
    void Set16BitMode(bool on) override;

protected:
    void SwitchLongExpMode(bool enter) override;
    bool WriteExposure(const kyr::timing::ExposureLines& e) override;

private:
    // The sensor standby sequence (the end of InitCamera and of every window change).
    void StopSensorStreaming();
};

extern template class StovLine<CCameraBase>;
extern template class StovLine<CCameraCool>;
