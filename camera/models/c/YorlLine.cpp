// The Yorl line's bodies: sensor set-up and readout modes, window and cut frame, line length,
// frame time, exposure and gain, and the capture thread over the capture engine.
#include "camera/models/c/YorlLine.h"

#include <algorithm>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

using namespace kyr::yorl;
namespace timing = kyr::timing;

namespace {
// The line's capture thread hooks (below).
template <class Cam>
class YorlCaptureLine;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

template <class Base>
YorlLine<Base>::YorlLine(const kyr::ModelSheet& s) : kyr::FpgaLine<Base>(s) {
    this->iMinPkg = kNormal.minPkg;
    this->LoadStoredSettings();
    // The cut frame of the full sensor from the start, as the first window sets it, so that the
    // bandwidth and exposure of InitCamera work on a real frame.
    const kyr::tarv::Cut c = CutFor(0, 0, this->iWidth.load(), this->iHeight.load(), 1);
    iFPGAStartX = c.startX;
    iFPGAStartY = c.startY;
    iFrameHeight = c.height;
    iFrameWidth = c.width;
    iFrameLines = c.lines;
}

template <class Base>
bool YorlLine<Base>::Reg0(uint8_t clearMask, uint8_t setMask, bool write) {
    if (write)
        return this->SetFPGARegBits(0, clearMask, setMask, /*readFirst*/ false);
    plat::LockGuard g(this->csUSB);
    uint8_t* copy = this->Shadow(0);
    *copy = static_cast<uint8_t>((*copy & ~clearMask) | setMask);
    return true;
}

template <class Base>
void YorlLine<Base>::WriteLatched(std::initializer_list<std::pair<uint16_t, int>> groups) {
    this->WriteFPGAReg(1, 1);
    for (const auto& [reg, value] : groups) {
        this->WriteFPGAReg(reg, static_cast<uint16_t>(value & 0xFF));
        this->WriteFPGAReg(static_cast<uint16_t>(reg + 1),
                           static_cast<uint16_t>((value >> 8) & 0xFF));
    }
    this->WriteFPGAReg(1, 0);
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and readout modes

template <class Base>
bool YorlLine<Base>::InitCamera() {
    if (!this->InitPrologue(&kyr::RunCaptureOf<YorlCaptureLine<YorlLine>>, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(kSensorInit);
    // The FPGA wakes with its output stopped.
    Reg0(0xFF, 0x00);
    plat::Sleep(20);
    Reg0(0xFF, 0x30);
    Reg0(0, 0x01, /*write*/ false);
    this->WriteFPGAReg(10, OutputReg10(false, false));
    this->SetFPGAGain(128, 128, 128, 128);
    this->SendCommand(REQ_LONG_EXP_OFF);
    this->InitEpilogue();
    this->AutoBandwidthByHost();
    this->FixedClock(kClock);
    ApplyModeTable(this->iBin.load());
    SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;
}

template <class Base>
bool YorlLine<Base>::ApplyModeTable(int bin) {
    plat::LockGuard lock(this->csTiming);
    this->iBin = bin;
    this->WriteFPGAReg(1, 1);
    const ReadoutMode& mode = ModeFor(this->b16Bit.load(), this->bHighSpeed.load());
    this->iMinPkg = mode.minPkg;
    this->WriteSensorTable(mode.regs);
    Reg0(kReg0ModeBits, 0);
    this->WriteFPGAReg(1, 0);
    return true;
}

template <class Base>
bool YorlLine<Base>::SetHighSpeedMode(bool on) {
    // 16-bit output has no high-speed readout: the flag waits for the next switch to 8 bits.
    return this->HighSpeedReapply(
        on, [&] { ApplyModeTable(this->iBin.load()); },
        /*offsetToo*/ false);
}

// ---------------------------------------------------------------------------------------------
// Window and cut frame

template <class Base>
bool YorlLine<Base>::SetResolution(int width, int height, int bin, int imgType) {
    if (!this->FormatFits(width, height, bin, imgType))
        return false;
    plat::LockGuard lock(this->csTiming);
    this->iHeight = height;
    this->iWidth = width;
    const bool sixteen = imgType == 3 || imgType == 4;
    this->b16Bit = sixteen;
    this->WriteFPGAReg(10, OutputReg10(sixteen, this->bHighSpeed.load()));
    this->iUSBBandwidth = this->HostFigure();
    if (imgType != this->iImgType.load() || (this->bHardwareBin.load() && bin != this->iBin.load()))
        ApplyModeTable(bin);
    this->StoreFormat(width, height, bin, imgType);
    Cam_SetResolution();
    this->FixedClock(kClock);
    this->BandwidthAndExposureAgain();
    return true;
}

template <class Base>
bool YorlLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    const int ax = std::max(x, 0) / 4 * 4, ay = std::max(y, 0) / 2 * 2;
    this->ClampStart(x, y);
    const int sx = this->iStartX.load(), sy = this->iStartY.load();
    const kyr::tarv::Cut c =
        CutFor(sx, sy, this->iWidth.load(), this->iHeight.load(), this->iBin.load());
    iFPGAStartX = c.startX;
    iFPGAStartY = c.startY;
    iFrameLines = c.lines;
    iFrameWidth = c.width;
    iFrameHeight = c.height;
    this->Log("SetStartPos", "startX:%d, Y:%d, settingStartX:%d, Y%d.\n", ax, ay, sx, sy);
    WriteLatched({{2, c.startX}, {6, c.startY}});
    // The FPGA's output restarts from the new start (register 0 written from its copy).
    this->WithOutputStopped([] {}, /*readFirst*/ false);
    return true;
}

template <class Base>
bool YorlLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    WriteLatched({{8, iFrameHeight.load()}, {4, iFrameWidth.load()}});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length, frame time, exposure, gain

template <class Base>
bool YorlLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const int clk = this->iCMOSClk.load();
    if (clk < kClock)
        return false;
    const int value = this->TakeBandwidth(percent, autoFPS);
    const int perc = this->iFPSPerc.load();
    const int fh = iFrameHeight.load(), fw = iFrameWidth.load();
    const int bpp = this->BytesPerPixel();
    const float fps = timing::LinkFps(perc, this->iUSBBandwidth.load(), {fh, fw, bpp});
    const int pkg = timing::PkgForFps(fps, fh + kBlankLines, clk, 0);
    this->Log("SetFPSPerc", "pkg:%d \n", pkg);
    this->usPkg = static_cast<uint16_t>(std::clamp(pkg, this->iMinPkg.load(), timing::kMaxPkg));
    this->SetFPGAPkg(this->usPkg.load());
    this->Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clk,
              static_cast<double>(fps),
              static_cast<double>(static_cast<float>(bpp * fw) * static_cast<float>(fh) * fps /
                                  1000.0f / 1000.0f),
              0, value, static_cast<int>(this->usPkg.load()));
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void YorlLine<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    // The data rate counts one byte a pixel whatever the depth.
    this->MaxFPSOf(this->usPkg.load(), iFrameLines.load(), 1);
}

template <class Base>
bool YorlLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->StoreExposure(us, autoExp);
    if (exp >= kLongExpThresholdUs && !this->bLongExpMode.load()) {
        Reg0(0, kReg0LongExp);
        this->bLongExpMode = true;
        this->Log("SetExp", "-----Enter long exp mode\n");
    } else if (exp < kLongExpThresholdUs && this->bLongExpMode.load()) {
        this->Log("SetExp", "-----Exit long exp mode\n");
        Reg0(kReg0LongExp, 0);
        this->FixedClock(kClock);
        this->bLongExpMode = false;
    }
    const bool highSpeed8 = !this->b16Bit.load() && this->bHighSpeed.load();
    const int offset = highSpeed8 ? kLineOffsetHighSpeed : kLineOffsetNormal;
    const int pkg = this->usPkg.load(), clk = this->iCMOSClk.load();
    const float h = timing::LineUs(pkg, clk);
    this->FrameTimeOf(pkg, iFrameLines.load() - 1);
    CalcMaxFPS();
    const int64_t F = this->iFrameTimeUs.load();
    const kyr::tarv::Shutter s =
        kyr::tarv::ShutterFor(exp, pkg, clk, F, iFrameLines.load(), offset);
    return kyr::tarv::WriteShutter(*this, this->sheet.className, s, h, F, exp);
}

template <class Base>
bool YorlLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const kyr::tarv::GainSplit g = kyr::tarv::SplitGain(gain);
    this->bAutoGain = autoGain;
    this->iGain = g.gain;
    kyr::tarv::WriteGain(*this, g,
                         AdcSetting(g.code, !this->b16Bit.load() && this->bHighSpeed.load()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The capture thread

namespace {

// The Tarv threads' constants with the Yorl hardware's differences: no frame buffer (both
// buffers in turn also in long exposure, no device reset after a failed long single exposure),
// and a failed chunk wait neither aborts the pending reads nor waits on them: the rest of a
// video pass only polls (0 ms); in a long exposure the wait stays (see NextWaitMs), and the
// failure is logged with the chunk's index alone.
constexpr kyr::CaptureTraits kYorlTraits = [] {
    kyr::CaptureTraits t = kyr::tarv::kCaptureTraits;
    t.abortPendingOnFailedWait = false;
    t.failedWaitNextMs = 0;
    t.longExpFailedWaitIndexOnly = true;
    t.longExpOneBuffer = false;
    t.resetDeviceOnFailedLongSnap = false;
    return t;
}();

template <class Cam>
class YorlCaptureLine : public kyr::tarv::CutFrameCaptureLine<Cam> {
public:
    YorlCaptureLine() : kyr::tarv::CutFrameCaptureLine<Cam>(kYorlTraits) {}

    // Register 0 through the camera's copy, never read back.
    void FpgaOutput(kyr::CaptureContext& c, bool on) const override {
        static_cast<Cam&>(c.cam).Reg0(on ? kReg0Stop : 0, on ? 0 : kReg0Stop);
    }

    // The frame time the waits are drawn from: the sensor's (there is no transfer from a buffer).
    int64_t FrameTimeUs(CCameraBase& cam) const override { return cam.iFrameTimeUs.load(); }

    // A long exposure's frame may come late after its exposure: a chunk not in time leaves the
    // wait as it was (1000 ms for the first, 200 ms after a chunk in time).
    uint32_t NextWaitMs(CCameraBase& cam, const kyr::ChunkWaits& w) const override {
        if (w.longExp && !w.lastOk)
            return w.lastMs;
        return kyr::tarv::CutFrameCaptureLine<Cam>::NextWaitMs(cam, w);
    }
    bool DDRReloadActive(CCameraBase&) const override { return false; }

    // A long exposure: register 11 = 1 opens it; it is waited out in one pause up to 1 s, else
    // in 200-ms steps; an exposure cut short by a stop or a new exposure tells the sensor so
    // (0x0002 = 1, it reads out at once); register 11 = 0 closes it. The first chunk is waited
    // for 1000 ms.
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) const override {
        CCameraBase& cam = c.cam;
        const uint64_t e = cam.lExposure.load();
        DebugPrintf("WorkingFunc", "Begin long exp %d\n", static_cast<int>(e / 1000));
        cam.WriteFPGAReg(11, 1);
        DebugPrintf("WorkingFunc", "wait:%ld\n", 1000L);
        const kyr::WaitShape shape{.shortMaxMs = 1000, .stepMs = 200};
        const kyr::WaitEnd end = c.SteppedWait(e, shape);
        if (static_cast<int64_t>(e / 1000) > shape.shortMaxMs &&
            (end == kyr::WaitEnd::Stopped || end == kyr::WaitEnd::ExposureChanged)) {
            cam.WriteSensorReg(0x0002, 1);
        }
        cam.WriteFPGAReg(11, 0);
        return 1000;
    }
};

}  // namespace

template class YorlLine<CCameraBase>;
