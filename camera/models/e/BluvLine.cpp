// The Bluv line's bodies: readout reset, window, exposure, gain and black level, and its capture
// thread.
#include "camera/models/e/BluvLine.h"

#include <algorithm>
#include <cmath>

#include "camera/core/Logger.h"

namespace kyr::bluv {
namespace {

constexpr const char* kWork = "WorkingFunc";
constexpr uint16_t kStateReg = 0x0200;
constexpr uint8_t kStandby = 0x03, kStreaming = 0x04, kLongHold = 0x06;
constexpr uint16_t kShsReg = 0x0207, kStartRowReg = 0x020E, kHeightReg = 0x0210;
constexpr uint16_t kGainReg1 = 0x0275, kGainReg2 = 0x0277;
// The sensor's rows start 51 rows above the window, the FPGA's columns 52 columns left of it.
constexpr int kRowLead = 51, kColumnLead = 52;
constexpr int kBlankLines = 100;
// The exposure: the sensor's fixed part (us) and the margins of a stretched and a normal frame.
constexpr float kExpFixedUs = 15.4f;
constexpr int64_t kLongVmaxExtra = 8, kLongShs = 8, kShsMin = 4, kExpLess = 4;
constexpr int64_t kVmaxMax = 0xFFFFFF, kShsLimit = 0x20000, kShsHighest = 0x1FFFE;
constexpr int kGainFull = 4095;
// The long-exposure wait: up to 1 s one pause 400 ms short of it, else 200 ms steps while the step
// is below ms / 200 - 1.
constexpr WaitShape kWaitShape{
    .shortMaxMs = 1000, .shortLessMs = 400, .stepsLess = 1, .stepMs = 200};

CaptureTraits BluvTraits() {
    CaptureTraits t;
    t.standbyReg = kStateReg;
    t.standbyValue = kStandby;
    t.streamValue = kStreaming;
    t.streamStartPauseMs = 10;
    t.resetPauseMs = 100;
    t.chunkWait = CaptureTraits::ChunkWait::AtMost100;
    t.chunkWaitLongExpMs = 200;
    t.abortPendingOnFailedWait = true;
    t.failedWaitNextMs = 1;
    t.failedWaitNextLongExpMs = 1;
    t.keepAutoFPSAcrossRuns = true;
    return t;
}

}  // namespace

int GainCode(int gain) {
    const double db = gain / 10.0;
    return static_cast<int>(kGainFull - kGainFull * std::pow(10.0, -db / 20.0));
}

BluvCapture::BluvCapture() : CaptureLine(BluvTraits()) {}

const BluvCapture kBluvCapture;

void BluvCapture::FpgaOutput(CaptureContext& c, bool on) const {
    if (on) {
        c.StartFpgaOutput();
    } else {
        CaptureLine::FpgaOutput(c, false);
    }
}

// The FPGA holds the frame from the start pulse (register 11 bit 0); in a long wait the sensor is
// held (0x0200 = 6) and the FPGA told the end is near (register 25 bit 0, register 11 bit 4).
std::optional<uint32_t> BluvCapture::LongExposure(CaptureContext& c) const {
    const uint64_t e = c.cam.lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    c.SetFPGABit(11, 0x01);
    c.Pause(50);
    DebugPrintf(kWork, "wait:%ld\n", 1000L);
    c.SteppedWait(e, kWaitShape, [&](int64_t r) {
        if (r == 2) {
            c.cam.WriteSensorReg(kStateReg, kLongHold);
        } else if (r == 3) {
            c.SetFPGABit(25, 0x01);
        } else if (r == 4) {
            c.SetFPGABit(11, 0x10);
        }
    });
    c.ClearFPGABit(25, 0x01);
    c.Pause(100);
    c.cam.WriteSensorReg(kStateReg, kStreaming);
    c.Pause(50);
    c.ClearFPGABit(11, 0x10);
    c.ClearFPGABit(11, 0x01);
    return 1000;
}

void BluvCapture::AfterLongExposure(CaptureContext& c) const {
    if (auto* cam = dynamic_cast<BluvLine<CCameraCool>*>(&c.cam))
        cam->LeaveLongExpIfShort();
}

}  // namespace kyr::bluv

using namespace kyr::bluv;

template <class Base>
bool BluvLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool, int imgType) {
    // One readout mode: its line length, and FPGA register 0 bits 1 and 2 cleared.
    plat::LockGuard lock(this->csTiming);
    this->BeginMode(hardwareBin, bin, imgType);
    this->iMinPkg = this->model.minPkg;
    this->SetFPGARegBits(0, 0x06, 0);
    return true;
}

template <class Base>
void BluvLine<Base>::Idle() {
    this->WriteSensorReg(kStateReg, kStandby);
}

template <class Base>
bool BluvLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    const int lx = std::max(x, 0) / 4 * 4, ly = std::max(y, 0) / 2 * 2;
    this->ClampStart(x, y);
    this->Log("SetStartPos", "startX:%d, Y:%d, settingStartX:%d, Y%d.\n", lx, ly,
              this->iStartX.load(), this->iStartY.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    this->SetFPGAHStart(static_cast<uint32_t>(this->iStartX.load() + kColumnLead));
    this->SetFPGAVStart(static_cast<uint32_t>(this->iFPGAVStart.load()));
    // The FPGA stops its output while the sensor's start row moves under a running capture.
    const bool running = this->IsCaptureLive();
    if (running)
        this->SetFPGARegBits(0, 0, 0x10);
    int row = this->iStartY.load() + kRowLead;
    row += row % 2 == 0 ? 1 : 0;
    this->WriteSensorBytes(kStartRowReg, row, 2);
    if (running)
        this->SetFPGARegBits(0, 0x10, 0);
    return true;
}

template <class Base>
bool BluvLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    const int rows = this->Rows(), cols = this->Columns();
    this->WriteSensorBytes(kHeightReg, rows, 2);
    this->SetFPGAHeight(static_cast<uint32_t>(rows));
    this->SetFPGAWidth(static_cast<uint32_t>(cols));
    return true;
}

template <class Base>
bool BluvLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->TakeExposure(us, autoExp);
    const float line = kyr::timing::LineUs(this->LinePkg(), this->iCMOSClk.load());
    const int64_t frameUs = this->iFrameTimeUs.load();
    this->CalcMaxFPS();
    // The sensor's exposure is its own in long-exposure mode too: a longer one stretches the frame.
    const auto lines = static_cast<int64_t>((static_cast<float>(exp) - kExpFixedUs) / line);
    int64_t vmax = 0, shs = 0;
    if (static_cast<int64_t>(exp) > frameUs) {
        vmax = lines + kLongVmaxExtra;
        shs = kLongShs;
    } else {
        vmax = this->Rows() + kBlankLines;
        shs = std::max(std::min(vmax - lines - kExpLess, vmax - kShsMin), kShsMin);
    }
    vmax = std::min(vmax, kVmaxMax);
    if (shs >= kShsLimit)
        shs = kShsHighest;
    this->iExpLines = static_cast<int>(vmax - shs - kExpLess);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
              static_cast<unsigned>(vmax), static_cast<unsigned>(shs), static_cast<double>(line),
              static_cast<int>(frameUs), this->bLongExpMode.load() ? 1 : 0, static_cast<int>(exp));
    this->SetFPGAVMAX(static_cast<uint64_t>(vmax));
    this->Log("SetExp", "SSH1:0X%x \n", static_cast<unsigned>(shs));
    return this->WriteSensorBytes(kShsReg, shs, 2);
}

template <class Base>
uint64_t BluvLine<Base>::ExposureLimitUs() {
    return this->SpanLimit(
        true, kyr::timing::LineUs(this->LinePkg(), this->iCMOSClk.load()),
        {.offsetUs = kExpFixedUs, .longExtra = kLongVmaxExtra, .vmaxMax = kVmaxMax});
}

template <class Base>
bool BluvLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int code = GainCode(this->TakeGain(gain, autoGain));
    this->WriteSensorBytes(kGainReg1, code, 2);
    this->WriteSensorBytes(kGainReg2, code, 2);
    return true;
}

template <class Base>
void BluvLine<Base>::LeaveLongExpIfShort() {
    plat::LockGuard lock(this->csTiming);
    if (this->bLongExpMode.load() && this->lExposure.load() < this->iLongExpThresholdUs.load())
        this->LeaveLongExpMode(/*bit7First*/ true);
}

template class BluvLine<CCameraCool>;
