// The Pelk line's bodies: sensor set-up, clock choice, readout depth, window, line length,
// exposure, gain, white balance, and the capture thread over the capture engine.
#include "camera/models/a/PelkLine.h"

#include <cmath>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::pelk {
namespace {

constexpr int kExpMin = 32;
constexpr uint64_t kExpMax = 4000000;
// Exposures from this long run at the slowest clock.
constexpr uint64_t kSlowFromUs = 500000;
// A clock value only a stored setting can hold; leaving it sets 0x305D.
constexpr int kStoredOddClock = 2320;
constexpr uint16_t kHold = 0x3001;
// A frame lasts rows + 21 lines; the frame time counts rows + 20 and the exposure offset.
constexpr int kFrameExtraLines = 21;
constexpr int kFrameTimeExtraLines = 20;
// The FPGA's starts skip the 4 columns and 13 lines (7 while the sensor bins) the sensor sends
// ahead of the window.
constexpr uint8_t kLeadingColumns = 4;
constexpr uint8_t kLeadingRows = 13;
constexpr uint8_t kLeadingRowsBinned = 7;
// The exposure the sensor adds to its lines, us (high-speed and normal readout).
constexpr float kOffsetHighSpeedUs = 2.64f;
constexpr float kOffsetNormalUs = 3.85f;

// The capture thread: the reference one with the stream started and stopped in the sensor only
// (standby 0x3000 and stream stop 0x3002; the FPGA is left alone), the frame time worked out from
// the sensor's line, a failed chunk wait left alone, short frames logged twice, a 100-ms pause
// after a device reset, and neither long-exposure mode nor DDR buffer.
class PelkCapture final : public CaptureLine {
public:
    PelkCapture() : CaptureLine(Traits()) {}

    void StopStreamAtStart(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_STOP_STREAM);
        c.cam.WriteSensorReg(0x3000, 1);
        c.cam.WriteSensorReg(0x3002, 1);
    }
    void StartStream(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_START_STREAM);
        c.cam.WriteSensorReg(0x3000, 0);
        c.Pause(10);
        c.cam.WriteSensorReg(0x3002, 0);
        c.Pause(50);
        c.cam.WriteSensorReg(0x3049, 0x0A);
    }
    void StopStream(CaptureContext& c) const override {
        c.cam.WriteSensorReg(0x3000, 1);
        c.cam.WriteSensorReg(0x3002, 1);
        c.cam.SendCommand(REQ_STOP_STREAM);
    }
    // (iBin x iHeight + 21) lines of usPkg base-clock periods.
    int64_t FrameTimeUs(CCameraBase& cam) const override {
        const int clk = std::max(cam.iCMOSClk.load(), 1);
        const double us =
            static_cast<double>(cam.iBin.load() * cam.iHeight.load() + kFrameExtraLines) *
            cam.usPkg.load() * 1000.0 / Divider(clk) / clk;
        return static_cast<int64_t>(std::min(us, 1e15));
    }
    bool LongExposureMode(CCameraBase&) const override { return false; }
    bool DDRReloadActive(CCameraBase&) const override { return false; }

private:
    static CaptureTraits Traits() {
        CaptureTraits t;
        t.resetPauseMs = 100;
        t.abortPendingOnFailedWait = false;
        t.failedWaitNextMs = 0;
        t.logShortFrameTwice = true;
        return t;
    }
};

}  // namespace
}  // namespace kyr::pelk

using namespace kyr::pelk;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction and sensor set-up

PelkLine::PelkLine(const kyr::ModelSheet& s) : kyr::FpgaLine<CCameraBase>(s) {
    iMinPkg = kPelkSlow.minPkg;  // until the first clock choice
    LoadStoredSettings();
}

bool PelkLine::InitCamera() {
    if (!InitPrologue(&kyr::RunCaptureOf<PelkCapture>, nullptr))
        return false;

    plat::LockGuard lock(csTiming);
    WriteSensorReg(0x3003, 0x01);
    plat::Sleep(20);
    WriteSensorReg(0x3044, 0x61);
    WriteSensorReg(0x3005, 0x01);
    WriteFPGAReg(0, 0);  // the FPGA frames the output from now on
    plat::Sleep(20);
    WriteFPGAReg(1, 1);
    WriteFPGAReg(10, 1);
    for (uint16_t reg = 12; reg <= 15; ++reg)
        WriteFPGAReg(reg, 128);
    WriteSensorReg(0x3007, 0x40);
    InitEpilogue();
    AutoBandwidthByHost();
    SetCMOSClk();
    SetGain(iGain.load(), bAutoGain.load());
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

bool PelkLine::HardwareBin2() const {
    return bHardwareBin.load() && iBin.load() == 2;
}

bool PelkLine::ApplyClock(const ClockMode& m) {
    plat::LockGuard lock(csTiming);
    if (!bOpen.load())
        return false;
    Log("SetCMOSClk", "set clk %d M!\n", m.clock);
    WriteSensorReg(0x3009, m.reg3009);
    iMinPkg = m.minPkg;
    if (iCMOSClk.load() == kStoredOddClock)
        WriteSensorReg(0x305D, 0x06);
    iCMOSClk = m.clock;
    return true;
}

void PelkLine::SetCMOSClk() {
    if (HardwareBin2()) {
        SetCMOSClk(kPelkSlow.clock);
        return;
    }
    ApplyClock(bHighSpeed.load() && !b16Bit.load() ? kPelkHighSpeed : kPelkNormal);
}

bool PelkLine::SetCMOSClk(int clock) {
    for (const ClockMode& m : {kPelkHighSpeed, kPelkNormal}) {
        if (m.clock == clock)
            return ApplyClock(m);
    }
    if (clock == kPelkSlow.clock)
        return ApplyClock(HardwareBin2() ? kPelkHwBin2 : kPelkSlow);
    return false;
}

void PelkLine::Set16BitMode(bool on) {
    plat::LockGuard lock(csTiming);
    b16Bit = on;
    const bool hwBin2 = HardwareBin2();
    if (bHighSpeed.load() && !on && !hwBin2) {
        // 10-bit readout.
        WriteSensorReg(0x3044, 0x60);
        WriteSensorReg(0x3005, 0x00);
        WriteFPGAReg(1, 0);
        WriteFPGAReg(10, 0);
    } else {
        WriteSensorReg(0x3044, 0x61);
        WriteSensorReg(0x3005, hwBin2 ? 0x00 : 0x01);
        WriteFPGAReg(1, on ? 5 : 1);
        WriteFPGAReg(10, on ? 1 : 0);
    }
    iUSBBandwidth = HostFigure();
}

bool PelkLine::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(csTiming);
    const int g = std::clamp(gain, 0, 480);
    bAutoGain = autoGain;
    iGain = g;
    kyr::SensorHold hold(*this, kHold);
    WriteSensorBytes(0x3014, g, 2);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Window

bool PelkLine::Cam_SetResolution() {
    plat::LockGuard lock(csTiming);
    Log("Cam_SetResolution", "SetResolution!\n");
    const int bin = iBin.load();
    const bool hwBin2 = HardwareBin2();
    // Binning 2 x 2, the sensor reads 4 columns more.
    WriteSensorReg(0x3006, hwBin2 ? 0x22 : 0x00);
    WriteFPGAReg(2, kLeadingColumns);
    WriteFPGAReg(6, hwBin2 ? kLeadingRowsBinned : kLeadingRows);
    WriteSensorBytes(0x303E, iWidth.load() * bin + (hwBin2 ? 4 : 0), 2);
    WriteSensorBytes(0x303A, iHeight.load() * bin, 2);
    const int rows = Rows(), cols = Columns();
    WriteFPGAReg(8, static_cast<uint16_t>(rows & 0xFF));
    WriteFPGAReg(9, static_cast<uint16_t>((rows >> 8) & 0xFF));
    WriteFPGAReg(4, static_cast<uint16_t>(cols & 0xFF));
    WriteFPGAReg(5, static_cast<uint16_t>((cols >> 8) & 0xFF));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length and exposure

bool PelkLine::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(csTiming);
    if (!LineLength(percent, autoFPS))
        return false;
    // VMAX and SHS1 count lines: a new line length would stretch or shrink the exposure.
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

bool PelkLine::LineLength(int percent, bool autoFPS) {
    plat::LockGuard lock(csTiming);
    const int clk = iCMOSClk.load();
    const int d = Divider(clk);
    const timing::FrameShape f = Shape();
    if (clk < kPelkSlow.clock || f.rows <= 0 || f.cols <= 0)
        return false;
    const int v = TakeBandwidth(percent, autoFPS);
    // The line the bandwidth allows, in half periods of the divided clock (L), then in base-clock
    // periods (d x L / 2), never below the mode's shortest line.
    const int lines = f.rows + kFrameExtraLines;
    const float fps = timing::LinkFps(iFPSPerc.load(), iUSBBandwidth.load(), f);
    const int halfPeriods = timing::PkgForFps(fps, lines, clk, 0, 2 * timing::kMaxPkg + 1, 2.0f);
    const int pkg = static_cast<int>(
        std::clamp<int64_t>(int64_t{d} * halfPeriods / 2, iMinPkg.load(), timing::kMaxPkg));
    usPkg = static_cast<uint16_t>(pkg);
    {
        kyr::SensorHold hold(*this, kHold);
        WriteSensorBytes(0x301B, pkg, 2);
    }
    const float rate = static_cast<float>(clk) * 1000.0f * static_cast<float>(d) /
                       (static_cast<float>(pkg) * static_cast<float>(lines));
    Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clk,
        static_cast<double>(rate),
        static_cast<double>(static_cast<float>(f.bytesPerPixel) * static_cast<float>(f.cols) *
                            static_cast<float>(f.rows) * rate / 1000000.0f),
        halfPeriods, v, pkg);
    CalcMaxFPS();
    return true;
}

void PelkLine::CalcMaxFPS() {
    plat::LockGuard lock(csTiming);
    if (lExposure.load() >= kSlowFromUs)
        return;
    const int clk = iCMOSClk.load();
    const timing::FrameShape f = Shape();
    const float fps = static_cast<float>(clk) * 1000.0f * static_cast<float>(Divider(clk)) /
                      (static_cast<float>(f.rows + kFrameExtraLines) *
                       static_cast<float>(std::max<int>(usPkg, 1)));
    fMaxFPS = fps;
    fMaxDataRate = static_cast<float>(f.cols) * static_cast<float>(f.rows) * fps / 1000000.0f;
    Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n", clk,
        static_cast<double>(fMaxDataRate.load()), static_cast<double>(fps),
        static_cast<int>(usPkg.load()));
}

bool PelkLine::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(csTiming);
    bAutoExp = autoExp;
    lExposure = std::clamp<uint64_t>(us, kExpMin, kExpMax);
    const uint64_t exp = lExposure.load();
    // The line length is re-derived for the new clock alone: the exposure is programmed below.
    if (exp >= kSlowFromUs && iCMOSClk.load() != kPelkSlow.clock) {
        Log("SetExp", "exp > 500ms Set slowest speed\n");
        SetCMOSClk(kPelkSlow.clock);
        LineLength(iFPSPerc.load(), bAutoFPS.load());
    } else if (exp < kSlowFromUs &&
               (iCMOSClk.load() == kPelkSlow.clock || iCMOSClk.load() == kStoredOddClock)) {
        Log("SetExp", "exp < 500ms recover speed\n");
        SetCMOSClk();
        LineLength(iFPSPerc.load(), bAutoFPS.load());
    }
    const int clk = std::max(iCMOSClk.load(), 1);
    const int d = Divider(clk);
    const float offset = bHighSpeed.load() ? kOffsetHighSpeedUs : kOffsetNormalUs;
    // The sensor counts the line in whole periods of its divided clock.
    const int periods = usPkg.load() / d;
    const float line =
        static_cast<float>(2 * int64_t{periods} * 1000) / static_cast<float>(2 * int64_t{clk});
    const int rows = Rows();
    const float frame = static_cast<float>(rows + kFrameTimeExtraLines) * line + offset;
    const int64_t frameUs = static_cast<int64_t>(std::min(frame, 2.0e9f));
    const timing::ExposureLines e = timing::ExposureToLines(
        exp, line, frameUs, rows + kFrameExtraLines, timing::Shs1Rule(offset));
    iExpLines = static_cast<int>(e.expLines);
    Log("SetExp", "VMAX:0x%x SSH1:0X%x 1h:%dp %2.2fus 1f:%d mode:%d timeus:%d\n",
        static_cast<unsigned>(e.vmax), static_cast<unsigned>(e.start), 2 * periods,
        static_cast<double>(line), static_cast<int>(frameUs), bLongExpMode.load() ? 1 : 0,
        static_cast<int>(exp));
    kyr::SensorHold hold(*this, kHold);
    WriteSensorBytes(0x3018, e.vmax, 3);
    WriteSensorBytes(0x3020, std::max<int64_t>(e.start, 0), 3);
    return hold.Release();
}
