// The Dreb line's shared bodies: sensor set-up, readout modes, window, line length, frame time,
// exposure, gain and offset, and the capture thread over the capture engine.
#include "camera/models/a/DrebLine.h"

#include <algorithm>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::dreb {
namespace {

constexpr uint64_t kLongExpFromUs = 1000000;
constexpr uint16_t kHold = 0x3008;
// The sensor sends 11 lines ahead of the window, which the FPGA's vertical start skips.
constexpr uint32_t kLeadingRows = 11;
// Exposure to frame length and start line (SSH1), with n = (exposure - 13.73 us) / line: longer
// than the frame, VMAX = n + 16 and SSH1 = 16; within it, SSH1 = VMAX - n, at most VMAX - 1; the
// exposure lasts VMAX - SSH1 - 1 lines.
constexpr timing::ExposureRule kExposureRule = timing::Shs1Rule(13.73f, 16);
// An exposure this much longer than a frame needs the sensor's own long-exposure set-up.
constexpr uint64_t kSensorLongBeyondFrameUs = 100000;

// The capture thread: the reference one, with a shorter pause before the FPGA output goes on, a
// longer one after a device reset, and its long exposure framed by register 25 bit 0 (and, on a
// USB 3.0 host or with the DDR buffer, register 11 bit 4 from the fifth 200-ms step).
class DrebCapture final : public CaptureLine {
public:
    DrebCapture() : CaptureLine(Traits()) {}

    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        DebugPrintf("WorkingFunc", "Begin long exp %d\n", static_cast<int>(e / 1000));
        c.SetFPGABit(11, 0x01);  // the exposure starts
        c.Pause(50);
        c.SetFPGABit(25, 0x01);
        DebugPrintf("WorkingFunc", "wait:%ld\n", 1000L);
        // Up to 1 s: one pause of the exposure less 400 ms; beyond: (ms - 400) / 200 steps.
        c.SteppedWaitBit4(e, {.shortMaxMs = 1000, .shortLessMs = 400, .stepsLess = 2});
        c.ClearFPGABit(25, 0x01);
        c.Pause(150);
        c.Pause(200);
        c.ClearLongExpBit4();
        c.ClearFPGABit(11, 0x01);  // the exposure ends: the frame is read out
        return 1000;
    }

private:
    static CaptureTraits Traits() {
        CaptureTraits t;
        t.streamStartPauseMs = 10;
        t.resetPauseMs = 100;
        t.chunkWaitLongExpMs = 200;
        t.failedWaitNextMs = 1;
        t.failedWaitNextLongExpMs = 1;
        return t;
    }
};

}  // namespace
}  // namespace kyr::dreb

using namespace kyr::dreb;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction and sensor set-up

template <class Base>
DrebLine<Base>::DrebLine(const LineModel& m) : kyr::FpgaLine<Base>(m.sheet), model(m) {
    this->iMinPkg = m.normalMinPkg;  // until the first readout-mode choice
    this->LoadStoredSettings();
}

template <class Base>
bool DrebLine<Base>::InitCamera() {
    // Standby (0x3000) until a capture thread wakes the sensor.
    return this->TableLineInit(&kyr::RunCaptureOf<DrebCapture>, model.initTable, 0x3000);
}

template <class Base>
bool DrebLine<Base>::InitSensorMode(bool highSpeed, int imgType) {
    plat::LockGuard lock(this->csTiming);
    if (highSpeed && imgType != 3 && imgType != 4) {
        this->WriteSensorTable(kDrebHighSpeedMode);
        this->iMinPkg = kDrebHighSpeedMinPkg;
    } else {
        this->WriteSensorTable(kDrebNormalMode);
        this->iMinPkg = model.normalMinPkg;
    }
    return true;
}

template <class Base>
bool DrebLine<Base>::SetOffset(int offset) {
    this->iOffset = offset;
    return this->WriteSensorBytes(0x3254, static_cast<uint16_t>(offset), 2);
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool DrebLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    const int bin = this->iBin.load();
    return this->SensorWindowAt(kHold, 0x3314, 0x3316, this->iWidth.load() * bin,
                                this->iHeight.load() * bin, kLeadingRows);
}

// ---------------------------------------------------------------------------------------------
// Line length, frame time, exposure

template <class Base>
bool DrebLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->StoreExposure(us, autoExp);
    this->SwitchLongExpMode(exp, kLongExpFromUs, /*bit7First*/ true);
    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    this->ChainMaxFPS();
    const uint64_t frameUs = static_cast<uint64_t>(std::max(this->iFrameTimeUs.load(), 0));
    const timing::ExposureLines e = timing::ExposureToLines(
        exp, line, static_cast<int64_t>(frameUs), this->Rows() + kFrameExtraLines, kExposureRule);
    this->iExpLines = static_cast<int>(e.expLines);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x 1HPeriod:%2.2fus mode:%d timeus:%d\n",
              static_cast<unsigned>(e.vmax), static_cast<unsigned>(e.start),
              static_cast<double>(line), this->bLongExpMode.load() ? 1 : 0, static_cast<int>(exp));

    kyr::SensorHold hold(*this, kHold);
    this->SetFPGAVMAX(static_cast<uint64_t>(e.vmax));
    if (exp > frameUs + kSensorLongBeyondFrameUs) {
        const int v = std::min(this->iBin.load() * this->iHeight.load() + 83, 0xFFF);
        const uint8_t lo = static_cast<uint8_t>(v & 0xFF), hi = static_cast<uint8_t>(v >> 8);
        const SensorRegEntry longSet[] = {
            {0x40CC, lo}, {0x40CD, hi}, {0x40D0, lo},   {0x40D1, hi},   {0x40CE, 1}, {0x40CF, 0},
            {0x40D2, 1},  {0x40D3, 0},  {0x309C, 0x2C}, {0x40C9, 0xFF}, {0x3024, 1}};
        this->WriteSensorTable(longSet);
    } else {
        this->WriteSensorReg(0x3024, 0);
    }
    this->WriteSensorBytes(0x308D, e.start, 3);
    return hold.Release();
}

template class DrebLine<CCameraBase>;
template class DrebLine<CCameraCool>;
