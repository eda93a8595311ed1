// The Jurt line's shared bodies: sensor set-up, readout depth, window, line length, frame time,
// exposure, gain and offset, and the capture thread over the capture engine.
#include "camera/models/a/JurtLine.h"

#include <algorithm>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/Logger.h"
#include "camera/models/a/JurtTables.h"
#include "platform/os/clock.h"

namespace kyr::jurt {
namespace {

constexpr uint64_t kLongExpFromUs = 1000000;
constexpr uint16_t kHold = 0x3001;
// The sensor sends 4 columns and 9 lines ahead of the window, which the FPGA's starts skip.
constexpr uint32_t kLeadingColumns = 4;
constexpr uint32_t kLeadingRows = 9;
// Exposure to frame length and start line (SHS1), with n = exposure / line: longer than the
// frame, VMAX = n + 1 and SHS1 = 0; within it, SHS1 = VMAX - n - 1 within 2 .. VMAX - 2; the
// exposure lasts VMAX - SHS1 - 2 lines.
constexpr timing::ExposureRule kExposureRule{.longStart = 0, .startMin = 2};

// The capture thread: the reference one with a 10-ms pause before the FPGA output goes on, a
// 100-ms one after a device reset, chunk waits of a share of the frame time plus 100 ms, a failed
// wait left alone (1 ms for the next), and its long exposure ended by a last 200-ms pause; the
// _Pro marks the exposure in sensor register 0x305D.
class JurtCapture final : public CaptureLine {
public:
    explicit JurtCapture(bool marks305D)
        : CaptureLine(FramePacedTraits()), marks305D_(marks305D) {}

    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        DebugPrintf("WorkingFunc", "Begin long exp %d\n", static_cast<int>(e / 1000));
        c.SetFPGABit(11, 0x01);  // the exposure starts
        DebugPrintf("WorkingFunc", "wait:%ld\n", 1000L);
        // Up to 1 s: one pause of the exposure less 200 ms; beyond: ms / 200 - 1 steps.
        c.SteppedWait(e, {.shortMaxMs = 1000, .shortLessMs = 200, .stepsLess = 1},
                      [&](int64_t step) {
                          if (step == 3 && marks305D_)
                              c.cam.WriteSensorReg(0x305D, 0x33);
                      });
        if (marks305D_)
            c.cam.WriteSensorReg(0x305D, 0x00);
        c.Pause(200);
        c.ClearFPGABit(11, 0x01);  // the exposure ends: the frame is read out
        return 1000;
    }

private:
    bool marks305D_;
};

const CaptureLine& Capture(bool marks305D) {
    static const JurtCapture plain(false), marking(true);
    return marks305D ? marking : plain;
}

}  // namespace
}  // namespace kyr::jurt

using namespace kyr::jurt;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction and sensor set-up

template <class Base>
JurtLine<Base>::JurtLine(const LineModel& m) : kyr::FpgaLine<Base>(m.sheet), model(m) {
    this->iMinPkg = kMinPkg12Bit;  // until the first readout-depth choice
    this->LoadStoredSettings();
}

template <class Base>
bool JurtLine<Base>::InitCamera() {
    if (!this->InitPrologue(&JurtLine::WorkingFunc, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(kJurtSensorInit);
    this->WriteSensorTable(kJurtPostInit);
    this->FpgaWake();
    this->WriteSensorReg(0x3002, 0x01);
    this->WriteSensorReg(0x3049, 0x00);
    if (!this->FpgaStart(/*longExpOff*/ false))
        return false;
    this->InitTimingChain();
    return true;
}

template <class Base>
bool JurtLine<Base>::InitSensorMode(bool highSpeed, int imgType) {
    plat::LockGuard lock(this->csTiming);
    // 0x3009 bit 4 is the gain's: read, and kept.
    uint8_t r = 0;
    if (!this->ReadSensorReg(0x3009, &r))
        r = 0;
    if (highSpeed && imgType != 3 && imgType != 4) {
        this->iMinPkg = kMinPkg10Bit;
        this->WriteSensorReg(0x3005, 0x00);
        this->WriteSensorReg(0x3009, static_cast<uint8_t>(r & ~0x03));
        this->WriteSensorReg(0x3044, 0xF0);
        this->WriteSensorReg(0x305C, 0x28);
    } else {
        this->iMinPkg = kMinPkg12Bit;
        this->WriteSensorReg(0x3005, 0x01);
        this->WriteSensorReg(0x3009, static_cast<uint8_t>(r | 0x01));
        this->WriteSensorReg(0x3044, 0xF1);
        this->WriteSensorReg(0x305C, 0x18);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool JurtLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    this->SetFPGAHStart(kLeadingColumns);
    this->SetFPGAVStart(kLeadingRows);
    // The sensor window is always the unbinned size.
    const int bin = this->iBin.load();
    this->WriteSensorBytes(0x303E, this->iWidth.load() * bin, 2);
    this->WriteSensorBytes(0x303A, this->iHeight.load() * bin, 2);
    this->SetFPGAHeight(static_cast<uint32_t>(this->Rows()));
    this->SetFPGAWidth(static_cast<uint32_t>(this->Columns()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length, frame time, exposure

template <class Base>
bool JurtLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->StoreExposure(us, autoExp);
    if (exp >= kLongExpFromUs && !this->bLongExpMode.load()) {
        this->EnterLongExpMode();
        this->SetFPGARegBits(25, 0, 0x01);
    } else if (exp < kLongExpFromUs && this->bLongExpMode.load()) {
        this->SetFPGARegBits(25, 0x01, 0);
        this->LeaveLongExpMode(/*bit7First*/ true);
    }
    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    this->ChainMaxFPS();
    const int frameUs = std::max(this->iFrameTimeUs.load(), 0);
    const timing::ExposureLines e =
        timing::ExposureToLines(exp, line, frameUs, this->Rows() + kFrameExtraLines, kExposureRule);
    this->iExpLines = static_cast<int>(e.expLines);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
              static_cast<unsigned>(e.vmax), static_cast<unsigned>(e.start),
              static_cast<double>(line), frameUs, this->bLongExpMode.load() ? 1 : 0,
              static_cast<int>(exp));
    return this->WriteVmaxAndStart(kHold, e.vmax, 0x3020, e.start);
}

// ---------------------------------------------------------------------------------------------
// Thread

template <class Base>
void JurtLine<Base>::WorkingFunc(std::atomic<bool>* run, void* camera) {
    // Installed only by this line's InitCamera: the camera is one of this line's classes.
    const JurtLine* self = static_cast<const JurtLine*>(static_cast<CCameraBase*>(camera));
    kyr::RunCapture(Capture(self != nullptr && self->model.longExposure305D), run, camera);
}

template class JurtLine<CCameraBase>;
template class JurtLine<CCameraCool>;
