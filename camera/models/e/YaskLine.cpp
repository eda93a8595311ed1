// The Yask line's bodies: start-up, window, timing, exposure, gain and offset fields, pattern
// gains, and its capture and trigger threads.
#include "camera/models/e/YaskLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "camera/models/e/YaskTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "platform/os/clock.h"

namespace kyr::yask {
namespace {

constexpr const char* kWork = "WorkingFunc";
constexpr int kClock = 20000;  // kHz
constexpr int kLinePkg = 360;  // an 18 us line in periods of the clock
// FPGA registers of the start-up handshake: 34 steps the sensor's link up, 35 bit 4 reports it.
constexpr uint16_t kStartupReg = 34, kStatusReg = 35;
constexpr uint8_t kLinkUp = 0x10, kRunning = 0x13;
constexpr int kStartupAttempts = 5;
// The pause after the long exposure is switched off at start-up, ms: the sensor settles.
constexpr uint32_t kSettleMs = 1750;
// The first wait of a pass after a long exposure or a re-send, at least, ms.
constexpr uint32_t kLongExpFirstWaitMs = 2000;
constexpr uint64_t kLinesMax = 0xFFFFFF;

// A long exposure of ms >= 2000 waits (ms + 100) / 200 - 1 steps of 200 ms (and 200 ms more
// without the frame buffer); a shorter one (the exposure changed as the step began) one pause of
// ms - 200 (ms - 20 without the frame buffer).
constexpr WaitShape LongWait(bool ddr) {
    return {.shortMaxMs = 1999,
            .shortLessMs = ddr ? 200 : 20,
            .stepsLess = 1,
            .stepMs = 200,
            .stepsRoundMs = 100};
}

uint32_t LongExpFirstWait(const CCameraBase& cam) {
    const int64_t t = static_cast<int64_t>(cam.iFrameTimeUs.load()) + cam.iXferTimeUs.load();
    return static_cast<uint32_t>(std::max<int64_t>(kLongExpFirstWaitMs, t / 1000));
}

}  // namespace

// The frame's chunk waits and pauses.
YaskCapture::YaskCapture() : CaptureLine(frame::FrameTraits(frame::CaptureRow{})) {}

const YaskCapture kYaskCapture;

void YaskCapture::StopStreamAtStart(CaptureContext& c) const {
    c.cam.SendCommand(REQ_STOP_STREAM);
    c.SetFPGABit(0, 0x10);
    c.Pause(50);
}

void YaskCapture::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    c.StartFpgaOutput();
}

void YaskCapture::StopStream(CaptureContext& c) const {
    c.SetFPGABit(0, 0x10);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

// The FPGA holds the frame while register 11 bit 0 is up; the sensor runs short frames meanwhile.
std::optional<uint32_t> YaskCapture::LongExposure(CaptureContext& c) const {
    const bool ddr = c.cam.bDDRBuffer.load();
    const uint64_t e = c.cam.lExposure.load();
    const uint32_t wait = LongExpFirstWait(c.cam);
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    c.SetFPGABit(11, 0x01);
    c.Pause(ddr ? 150 : 10);
    DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(wait));
    const WaitShape shape = LongWait(ddr);
    c.SteppedWait(e, shape);
    // Without the frame buffer the steps end with 200 ms more before the last pause.
    if (!ddr && !shape.OnePause(static_cast<int64_t>(e / 1000)))
        c.Pause(200);
    c.Pause(ddr ? 50 : 10);
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the FPGA sends the frame
    return wait;
}

uint32_t YaskCapture::ReSend(CaptureContext& c) const {
    c.SetFPGABit(24, 0x01);  // the FPGA sends the held frame again
    DebugPrintf(kWork, "Reload long exp data.\n");
    return LongExpFirstWait(c.cam);
}

}  // namespace kyr::yask

using namespace kyr::yask;

template <class Base>
YaskLine<Base>::YaskLine(const kyr::frame::FrameModel& m) : kyr::frame::ModelFrame<Base>(m) {
    this->iTempSource = 3;  // the TMP451 beside the sensor
}

// ---------------------------------------------------------------------------------------------
// Start-up

template <class Base>
bool YaskLine<Base>::StartSensor() {
    for (int attempt = 0; attempt < kStartupAttempts; ++attempt) {
        this->SetFPGARegBits(0, 0x01, 0, /*readFirst*/ false);
        plat::Sleep(10);
        this->WriteFPGAReg(kStartupReg, 0);
        plat::Sleep(1);
        this->WriteFPGAReg(kStartupReg, 1);
        plat::Sleep(2);
        this->WriteSensorTable(kSensorInitTable);
        plat::Sleep(5);
        for (uint16_t v : {0x03, 0x07, 0x17})
            this->WriteFPGAReg(kStartupReg, v);
        plat::Sleep(10);
        uint8_t status = 0;
        this->ReadFPGAReg(kStatusReg, &status);
        if ((status & kLinkUp) != 0)
            return true;
    }
    this->Log("InitCamera", "DDR ERROR!\n");
    return false;
}

template <class Base>
bool YaskLine<Base>::InitCamera() {
    if (!this->InitPrologue(&YaskLine::WorkingFunc, &YaskLine::TriggerFunc))
        return false;
    if (!StartSensor())
        return false;
    this->WriteFPGAReg(kStartupReg, kRunning);
    if (!this->FpgaReady())
        return false;  // the frame buffer failed its test
    this->FpgaOutputMode();
    this->SetFPGAGain(128, 128, 128, 128);
    this->SendCommand(REQ_LONG_EXP_OFF);
    plat::Sleep(kSettleMs);

    plat::LockGuard lock(this->csTiming);
    this->SetGamma(this->iGamma.load());
    this->SetWB(this->iWB_Red.load(), this->iWB_Blue.load(), this->bAutoWB.load());
    this->SetPatternAdjust(this->iPattern.load());
    this->SetOffset(this->iOffset.load());
    this->AutoBandwidthByHost();
    if (this->bOpen.load())
        this->iCMOSClk = kClock;
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;  // the FPGA stays stopped until a capture starts it
}

// ---------------------------------------------------------------------------------------------
// Sensor fields and FPGA gains

template <class Base>
bool YaskLine<Base>::WriteYaskReg(int firstRegister, int value) {
    const SensorField* field = nullptr;
    for (const SensorField& f : kSensorFields) {
        if (f.firstRegister == firstRegister)
            field = &f;
    }
    if (field == nullptr)
        return false;
    plat::LockGuard lock(this->csTiming);
    uint32_t rest = static_cast<uint32_t>(value);
    int left = field->width;
    bool ok = false;
    for (int j = 0; left > 0; ++j) {
        const auto reg = static_cast<uint16_t>(firstRegister + j);
        uint8_t old = 0;
        this->ReadSensorReg(reg, &old);
        this->Log("WriteYaskReg", "read 0x%2x: val 0x%2x \n", reg, old);
        const int from = j == 0 ? field->firstBit : 0;
        const int bits = std::min(left, 8 - from);
        const uint32_t ones = (1u << bits) - 1;
        const auto now = static_cast<uint8_t>((old & ~(ones << from)) | ((rest & ones) << from));
        rest >>= bits;
        left -= bits;
        ok = this->WriteSensorReg(reg, now);
        this->Log("WriteYaskReg", "Write 0x%2x: val 0x%2x \n", reg, now);
    }
    return ok;
}

template <class Base>
bool YaskLine<Base>::WriteFPGAExpReg(uint64_t lines) {
    return this->WriteFPGAGroup(21, static_cast<uint32_t>(std::min(lines, kLinesMax)), 3);
}

template <class Base>
bool YaskLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    WriteYaskReg(kGainField1, g + 4);
    return WriteYaskReg(kGainField2, g + 4);
}

template <class Base>
bool YaskLine<Base>::SetOffset(int offset) {
    plat::LockGuard lock(this->csTiming);
    const CtrlLimitTable& l = this->model.sheet.limits;
    const int v = std::clamp(offset, l.OffsetMin, l.OffsetMax);
    this->iOffset = v;
    return WriteYaskReg(kOffsetField, (v - 28) & 0xFF);  // two's complement in 8 bits
}

template <class Base>
void YaskLine<Base>::SetPatternAdjust(int value) {
    // The two middle channels' gains move around unity (128).
    const CtrlLimitTable& l = this->model.sheet.limits;
    const int v = std::clamp(value, l.PatternMin, l.PatternMax);
    this->iPattern = v;
    this->SetFPGAGain(128, static_cast<uint32_t>(128 + v), static_cast<uint32_t>(128 + v), 128);
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool YaskLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    this->ClampStart(x, y, this->StartAlign(true), this->StartAlign(false));
    this->Log("SetStartPos", "startPos: (%d, %d)\n", this->iStartX.load(), this->iStartY.load());
    // The FPGA stops its output while its starts change under a running capture.
    const bool running = this->IsCaptureLive();
    if (running)
        this->SetFPGARegBits(0, 0, 0x10);
    this->SetFPGAHStart(static_cast<uint32_t>(this->iStartX.load() + 4));
    this->SetFPGAVStart(static_cast<uint32_t>(this->iStartY.load() + 8));
    if (running)
        this->SetFPGARegBits(0, 0x10, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Timing: lines of a fixed 18 us

template <class Base>
bool YaskLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const kyr::timing::FrameShape f = this->Shape();
    const int clk = this->iCMOSClk.load();
    if (clk < kClock || f.rows <= 0 || f.cols <= 0)
        return false;
    typename YaskLine::BandwidthChoice b;
    b.value = this->TakeBandwidth(percent, autoFPS);
    if (this->bDDRBuffer.load()) {
        // The FPGA buffers the frame and paces its output by the host's share.
        b.pkg = this->iMinPkg.load();
        b.share = kyr::timing::FpgaOutputPercent(this->iFPSPerc.load(), this->HostFigure());
    } else {
        b.pkg = std::clamp(static_cast<int>(static_cast<int64_t>(clk) * 18 / 1000),
                           this->iMinPkg.load(), kyr::timing::kMaxPkg);
        b.share = 1.0f;
    }
    this->usPkg = static_cast<uint16_t>(b.pkg);
    this->SetFPGAPkg(static_cast<uint32_t>(b.pkg));
    this->SetFPGABandWidth(b.share);
    this->Log("SetFPSPerc", "Sensor clk:%d fps:%2.2f  value:%d pkg:%d \n", clk,
              static_cast<double>(static_cast<float>(1000000 / FrameLines()) / kLineUs), b.value,
              b.pkg);
    this->LogFpgaOutput(b);
    return this->TimingAfterLineLength();
}

template <class Base>
void YaskLine<Base>::UpdateFrameTime() {
    plat::LockGuard lock(this->csTiming);
    this->iFrameTimeUs = static_cast<int>(FrameLines() * 18.0);
    this->iXferTimeUs =
        this->bDDRBuffer.load()
            ? kyr::timing::XferTimeUs(this->iFPSPerc.load(), this->HostFigure(), this->Shape())
            : 0;
}

template <class Base>
void YaskLine<Base>::CalcMaxFPS() {
    // At every exposure: the rates do not depend on it.
    plat::LockGuard lock(this->csTiming);
    const kyr::timing::FrameShape f = this->Shape();
    if (f.rows <= 0 || f.cols <= 0)
        return;
    // The sensor's rate: frames of FrameLines() lines of 18 us (360 periods of the 20 MHz clock).
    const kyr::timing::MaxRate r =
        this->bDDRBuffer.load()
            ? kyr::timing::MaxRateDdr(this->iFPSPerc.load(), this->HostFigure(), f, kClock,
                                      kLinePkg, FrameLines())
            : kyr::timing::MaxRateByFrameTime(this->iFrameTimeUs.load(), f, f.bytesPerPixel);
    this->fMaxFPS = r.fps;
    this->fMaxDataRate = r.dataRate;
    this->Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
              this->iCMOSClk.load(), static_cast<double>(r.dataRate), static_cast<double>(r.fps),
              this->iFrameTimeUs.load() / 1000, static_cast<int>(this->usPkg.load()));
}

// ---------------------------------------------------------------------------------------------
// Exposure

template <class Base>
bool YaskLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const int mode = this->iCameraMode.load();
    // A trigger capture reads frames of the exposure it started with.
    if (this->TriggerCaptureRefuses(us, autoExp))
        return false;
    const uint64_t exp = this->TakeExposure(us, autoExp);
    const int64_t frameUs = this->iFrameTimeUs.load();
    CalcMaxFPS();
    auto lines = [](uint64_t t) { return static_cast<int64_t>(static_cast<float>(t) / kLineUs); };
    const int64_t frameLines = lines(static_cast<uint64_t>(std::max<int64_t>(frameUs, 0)));
    int64_t vmax = frameLines + 5, ssh1 = frameLines;
    if (mode == 0) {
        this->SetFPGARegBits(40, 0x02, 0);
        // In long-exposure mode the FPGA runs frames of the readout and times the exposure itself.
        const uint64_t e = this->bLongExpMode.load() ? static_cast<uint64_t>(frameUs) : exp;
        ssh1 = lines(e);
        vmax = static_cast<int64_t>(e) > frameUs ? ssh1 + 5 : FrameLines();
    } else if (mode >= 1 && mode <= 6) {
        this->SetFPGARegBits(0, 0, 0x80);
        if (mode <= 3)
            ssh1 = lines(exp);  // each trigger exposes the set exposure
    } else {
        this->Log("SetExp", "Do not have this mode!");
    }
    vmax = std::min<int64_t>(vmax, kLinesMax);
    this->iExpLines = static_cast<int>(std::clamp<int64_t>(vmax - ssh1 - 2, INT32_MIN, INT32_MAX));
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
              static_cast<unsigned>(vmax), static_cast<unsigned>(ssh1),
              static_cast<double>(kLineUs), static_cast<int>(frameUs),
              this->bLongExpMode.load() ? 1 : 0, static_cast<int>(exp));
    this->SetFPGAVMAX(static_cast<uint64_t>(vmax));
    return WriteFPGAExpReg(static_cast<uint64_t>(std::max<int64_t>(ssh1, 0)));
}

template <class Base>
uint64_t YaskLine<Base>::ExposureLimitUs() {
    // A trigger of family A is exposed for the FPGA's exposure lines, at most kLinesMax of them;
    // the normal mode's long exposures are timed by the capture thread.
    return this->SpanLimit(
        this->TriggerTakesExposure(), kLineUs,
        kyr::timing::ExposureRule{.longExtra = 0, .vmaxMax = static_cast<int64_t>(kLinesMax)});
}

template <class Base>
void YaskLine<Base>::SwitchLongExpMode(bool enter) {
    if (enter) {
        this->EnterLongExpMode();
        return;
    }
    this->LeaveLongExpMode(/*bit7First*/ false);
    if (this->bOpen.load())
        this->iCMOSClk = kClock;
}

// ---------------------------------------------------------------------------------------------
// Threads

template <class Base>
void YaskLine<Base>::TriggerFunc(std::atomic<bool>* run, void* camera) {
    kyr::RunTrigger(kYaskCapture, run, camera);
}

template class YaskLine<CCameraBase>;
