// The Fesh line (CCameraSFeshUlb mono, CCameraSFeshVyr colour RG): a 12-bit sensor of 640 x 480
// pixels with 16-bit registers (numbered in decimal), set up by CCameraPython's sequences, behind
// an FPGA without frame buffer, on the model-class frame (camera/models/frame/ModelFrame.h).
//
// What its hardware does differently from the frame:
//  - the sensor sets its own window: register 256 holds the first and last 8-column group of a
//    row (it reads width + 16 columns, of which the FPGA keeps the first width), 257 and 258 the
//    first and last row; the FPGA only takes the frame's width and height;
//  - the sensor times its own frames: register 200 is the frame period in microseconds less 50,
//    which the bandwidth percentage stretches, and 201 the exposure in microseconds (16 bits, so
//    exposures end at 64 ms: no long exposures); the line length usPkg is not used;
//  - the line time 1H is worked out from the columns read, in nanoseconds, with one constant set
//    per sensor program (normal or high speed), and gives the frame time;
//  - high speed is a second sensor program, uploaded on a USB 3.0 host only; the gain register
//    204, the line time and the 8-bit readout of FPGA register 10 follow the program the sensor
//    runs (a USB 2.0 host keeps the normal one whatever the stored flag says);
//  - the FPGA runs and stops by whole writes of register 0 (0x01 / 0x11), and the readout by the
//    sensor's run bit (192[0]); the capture thread starts and stops both;
//  - only bin 1; no trigger modes (the trigger body does nothing, whatever the FPGA's version).
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/models/f/CameraPython.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/LineTiming.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::fesh {

// The sensor's clock as the bandwidth control knows it (iCMOSClk), the only one it runs at (a
// stored other value is not taken).
inline constexpr int kClock = 72;
inline constexpr int kRunClocks[] = {kClock};
// A USB 2.0 host carries at most 43,000,000 pixels a second.
inline constexpr int kUsb2PixelRate = 43000000;

// The capture thread: the frame's, but the stream is started and stopped through the sensor's run
// bit and whole writes of FPGA register 0 (no pause between them), the waits come from the frame
// time alone, the wait after a failed one is 0 ms, and there are no long exposures.
class FeshCaptureLine : public CaptureLine {
public:
    FeshCaptureLine();
    void StopStreamAtStart(CaptureContext& c) const override;
    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    int64_t FrameTimeUs(CCameraBase& cam) const override;
    bool LongExposureMode(CCameraBase& cam) const override;
};
extern const FeshCaptureLine kCapture;

constexpr frame::FrameModel FeshModel(const char* className, const char* productName,
                                      const char* shortName, bool colour) {
    frame::FrameModel m;
    m.sheet = frame::FrameSheet(className, productName, shortName, /*ddr*/ false, /*gainMax*/ 100,
                                /*offsetMax*/ 240);
    ModelSheet& s = m.sheet;
    s.colour = colour;
    s.maxWidth = 640;
    s.maxHeight = 480;
    s.pixelSize = 4.8;
    s.bitDepth = 12;
    s.limits.GainDefault = 50;
    s.limits.ExpMax = 64000;
    s.limits.ExpMin = 16;
    s.autoGainMax = 50;
    s.caps = Caps({CAP_GAIN, CAP_EXPOSURE, CAP_OFFSET, CAP_BANDWIDTH, CAP_AUTO_BANDWIDTH,
                   CAP_HARDWARE_BIN, CAP_HIGH_SPEED, CAP_RAW8, CAP_RAW16, CAP_GUIDE_PORT});
    s.triggerThread = false;
    s.ddrFlagSlot = false;  // no frame buffer, and slot 12 refuses
    s.clock = kClock;
    s.runClocks = kRunClocks;
    s.pkg = 4500;  // never used by the line
    s.startXStep = 16;
    s.wb = WbRegs::RedBlue;  // a colour class's red and blue FPGA gains, inside the latch
    m.capture = &kCapture;
    // The core's hardware-bin body: at bin 1, the line's only bin, it stores the flag, which then
    // only drops the 16 extra columns from the line time.
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2});
    m.image = colour ? ImageBody::Colour : ImageBody::Mono;
    return m;
}

}  // namespace kyr::fesh

class FeshLine : public kyr::frame::ModelFrame<CCameraPython> {
public:
    explicit FeshLine(const kyr::frame::FrameModel& m) : ModelFrame(m) {}

    bool InitCamera() override;
    void CloseCamera() override;
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // The sensor has one readout; its program (SetHighSpeedMode) is the only mode.
    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    bool Cam_SetResolution() override;
    void CalcMaxFPS() override;

    // The sensor runs the high-speed program (the last upload was that one).
    std::atomic<bool> bHighSpeedProgram{false};

private:
    // The normal or the high-speed program uploaded (the readout left stopped).
    void LoadProgram(bool highSpeed);
    // The frame the timing formulas count: iHeight rows of iWidth + 16 columns (iWidth alone while
    // the hardware-bin flag is set).
    kyr::timing::FrameShape TimingShape() const;
    // The sensor window: registers 256 (first and last 8-column group), 257 and 258 (first and
    // last row).
    void WriteSensorWindow();
};
