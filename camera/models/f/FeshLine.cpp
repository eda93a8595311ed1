// The Fesh line's bodies: bring-up, window, gain and black level, the sensor's frame timing, the
// program switch, and the capture thread's stream hooks.
#include "camera/models/f/FeshLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "camera/models/f/FeshTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "platform/os/clock.h"

namespace kyr::fesh {
namespace {

// FPGA register 0 written whole: 0x01 runs the output, 0x11 stops it (bit 4).
constexpr uint16_t kFpgaRun = 0x01;
constexpr uint16_t kFpgaStop = 0x11;
// FPGA register 10: 0x11 16-bit output, 0x01 8-bit output, 0x00 8-bit output of the high-speed
// readout.
constexpr uint16_t kOut16 = 0x11;
constexpr uint16_t kOut8 = 0x01;
constexpr uint16_t kOut8HighSpeed = 0x00;

// Sensor registers.
constexpr uint16_t kWindowColumns = 256;
constexpr uint16_t kWindowFirstRow = 257;
constexpr uint16_t kWindowLastRow = 258;
constexpr uint16_t kBlackLevel = 128;
constexpr uint16_t kFrameLength = 200;
constexpr uint16_t kExposure = 201;

CaptureTraits Traits() {
    CaptureTraits t = frame::FrameTraits(frame::CaptureRow{.startPauseMs = 0});
    t.failedWaitNextMs = 0;
    return t;
}

CCameraPython& Sensor(CaptureContext& c) {
    // The line's capture thread runs for the line's cameras only.
    return static_cast<CCameraPython&>(c.cam);
}

void Stop(CaptureContext& c) {
    Sensor(c).SensorRun(false);
    c.cam.WriteFPGAReg(0, kFpgaStop);
}

}  // namespace

FeshCaptureLine::FeshCaptureLine() : CaptureLine(Traits()) {}

void FeshCaptureLine::StopStreamAtStart(CaptureContext& c) const {
    c.cam.SendCommand(REQ_STOP_STREAM);
    Stop(c);
}

void FeshCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    Sensor(c).SensorRun(true);
    plat::LockGuard timing(c.cam.csTiming);  // not in the middle of a window change
    c.cam.WriteFPGAReg(0, kFpgaRun);
}

void FeshCaptureLine::StopStream(CaptureContext& c) const {
    Stop(c);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

int64_t FeshCaptureLine::FrameTimeUs(CCameraBase& cam) const {
    return cam.iFrameTimeUs.load();
}

bool FeshCaptureLine::LongExposureMode(CCameraBase&) const {
    return false;
}

const FeshCaptureLine kCapture;

}  // namespace kyr::fesh

using namespace kyr::fesh;

// ---------------------------------------------------------------------------------------------
// Bring-up and close

bool FeshLine::InitCamera() {
    if (!this->InitPrologue(&ModelFrame::WorkingFunc, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    // Every 4-bit field of registers 8 to 10 at 9; the set-up clears them step by step.
    WriteSequence(kSensorStartWrites);
    plat::Sleep(10);
    InitSensorStep1();
    InitSensorStep2();
    InitSensorStep3();
    EnableSensor();
    LoadProgram(false);
    WriteSequence(kSensorAfterUpload);

    WriteFPGAReg(0, 0x00);
    plat::Sleep(20);
    WriteFPGAReg(0, 0x10);  // stopped
    WriteFPGAReg(10, kOut8);
    SetFPGAGain(128, 128, 128, 128);

    this->InitEpilogue();
    this->AutoBandwidthByHost();
    // On a USB 3.0 host the program of the stored flag, with exposure, gain and bandwidth, and
    // the sensor and FPGA left running; on a USB 2.0 host nothing.
    SetHighSpeedMode(bHighSpeed.load());
    SetGain(iGain.load(), bAutoGain.load());
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

void FeshLine::CloseCamera() {
    if (bOpen.load()) {
        // The capture thread ends first (it sets the run bit when it restarts the stream), so
        // that DisableSensor is the last sensor access.
        StopCapture();
        DisableSensor();
    }
    ModelFrame::CloseCamera();
}

void FeshLine::LoadProgram(bool highSpeed) {
    if (highSpeed) {
        UploadProgramHS();
    } else {
        UploadProgram();
    }
    bHighSpeedProgram = highSpeed;
}

// ---------------------------------------------------------------------------------------------
// Window

bool FeshLine::InitSensorMode(bool, int, bool, int) {
    return true;
}

kyr::timing::FrameShape FeshLine::TimingShape() const {
    const int w = iWidth.load();
    return {iHeight.load(), bHardwareBin.load() ? w : w + 16, 1};
}

bool FeshLine::SetResolution(int width, int height, int bin, int imgType) {
    if (!this->FormatFits(width, height, bin, imgType))
        return false;
    plat::LockGuard lock(this->csTiming);
    this->StoreFormat(width, height, bin, imgType);  // centred through slot 4
    const bool sixteen = imgType == 3 || imgType == 4;
    b16Bit = sixteen;
    WriteFPGAReg(10, sixteen ? kOut16 : bHighSpeedProgram.load() ? kOut8HighSpeed : kOut8);
    Cam_SetResolution();
    SetExp(lExposure.load(), bAutoExp.load());
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    return true;
}

void FeshLine::WriteSensorWindow() {
    const int x = iStartX.load(), y = iStartY.load(), bin = iBin.load();
    const int firstGroup = x / 8;
    const int lastGroup = (x + bin * iWidth.load() + 8) / 8;
    WriteSensorReg16(kWindowColumns, static_cast<uint16_t>((firstGroup & 0xFF) | (lastGroup << 8)));
    WriteSensorReg16(kWindowFirstRow, static_cast<uint16_t>(y));
    WriteSensorReg16(kWindowLastRow, static_cast<uint16_t>(y + bin * iHeight.load() - 1));
}

bool FeshLine::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    this->ClampStart(x, y);
    WriteSensorWindow();
    return true;
}

bool FeshLine::Cam_SetResolution() {
    this->Log("Cam_SetResolution", "SetResolution!\n");
    plat::LockGuard lock(this->csTiming);
    const int w = iWidth.load(), h = iHeight.load();
    // One latch group: no other thread's group may end it half-way.
    plat::LockGuard usb(csUSB);
    WriteFPGAReg(1, 1);
    WriteFPGAReg(2, 0);  // horizontal and vertical start: the sensor places the window
    WriteFPGAReg(6, 0);
    WriteSensorWindow();
    WriteFPGAReg(8, static_cast<uint16_t>(h & 0xFF));
    WriteFPGAReg(9, static_cast<uint16_t>((h >> 8) & 0xFF));
    WriteFPGAReg(4, static_cast<uint16_t>(w & 0xFF));  // of the width + 16 columns read
    WriteFPGAReg(5, static_cast<uint16_t>((w >> 8) & 0xFF));
    WriteFPGAReg(1, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Gain and black level (white balance: the kit's red and blue FPGA gains, WbRegs::RedBlue)

bool FeshLine::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    const GainBand& band = g <= kGainBands[0].maxGain ? kGainBands[0] : kGainBands[1];
    // Register 204 whole: its field 0..4 replaces the one the program upload set.
    WriteSensorReg16(kGainModeReg,
                     bHighSpeedProgram.load() ? band.reg204HighSpeed : band.reg204Normal);
    return WriteSensorReg16(kGainReg, static_cast<uint16_t>((g + band.reg205Add) * 8));
}

bool FeshLine::SetOffset(int offset) {
    // Register 128 whole, replacing the fields the set-up wrote into it.
    return WriteSensorReg16(kBlackLevel, static_cast<uint16_t>(this->TakeOffset(offset)));
}

// ---------------------------------------------------------------------------------------------
// Timing

bool FeshLine::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const CtrlLimitTable& l = sheet.limits;
    bAutoExp = autoExp;
    lExposure =
        std::clamp<uint64_t>(us, static_cast<uint64_t>(l.ExpMin), static_cast<uint64_t>(l.ExpMax));
    const kyr::timing::FrameShape f = TimingShape();
    const LineTime& lt = bHighSpeedProgram.load() ? kLineTimeHighSpeed : kLineTimeNormal;
    const int lineNs = std::max(lt.minNs, f.cols * 125 / 36 + lt.addNs);
    iFrameTimeUs =
        static_cast<int>(static_cast<float>(lineNs / 1000.0) * static_cast<float>(f.rows) + 50.0f);
    // Register 199 = 72 (InitCamera) makes the exposure register count microseconds.
    WriteSensorReg16(kExposure, static_cast<uint16_t>(lExposure.load()));
    return true;
}

void FeshLine::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    // One frame per frame time; nothing before the first exposure has set it.
    const kyr::timing::MaxRate r =
        kyr::timing::MaxRateByFrameTime(iFrameTimeUs.load(), TimingShape(), 1);
    fMaxFPS = r.fps;
    fMaxDataRate = r.dataRate;
}

bool FeshLine::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    if (iCMOSClk.load() < kClock)
        return false;
    const int value = this->TakeBandwidth(percent, autoFPS);
    CalcMaxFPS();
    usPkg = 0;
    const kyr::timing::FrameShape f = TimingShape();
    float fps = fMaxFPS.load();
    if (!bUSB3Host.load() && f.rows > 0 && f.cols > 0)
        fps = std::min(fps, static_cast<float>(kUsb2PixelRate / f.rows / f.cols));
    // The frame period in microseconds stretched by 100 / value, less 50: from the request as
    // limited, also where automatic bandwidth chose iFPSPerc. No rate yet (no frame time): no
    // period either.
    int period = 0;
    if (fps > 0.0f) {
        period = static_cast<int>(100000000.0f / fps / static_cast<float>(value) - 50.0f);
        WriteSensorReg16(kFrameLength, static_cast<uint16_t>(std::clamp(period, 0, 0xFFFF)));
    }
    this->Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n",
              iCMOSClk.load(), static_cast<double>(fps),
              static_cast<double>(static_cast<float>((b16Bit.load() ? 2 : 1) * f.cols * f.rows) *
                                  fps / 1000000.0f),
              0, value, period);
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

bool FeshLine::SetHighSpeedMode(bool on) {
    bHighSpeed = on;
    // The high-speed program runs on a USB 3.0 host only; elsewhere the flag is kept for one.
    if (!bUSB3Host.load())
        return false;
    plat::LockGuard lock(this->csTiming);
    SensorRun(false);
    WriteFPGAReg(0, kFpgaStop);
    LoadProgram(on);
    SetExp(lExposure.load(), bAutoExp.load());
    SetGain(iGain.load(), bAutoGain.load());
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    SensorRun(true);
    WriteFPGAReg(0, kFpgaRun);
    return true;
}
