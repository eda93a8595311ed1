// The Ruvo line's shared bodies: sensor set-up and output modes, window, clock, line length, frame
// time, exposure, gain, offset and white balance in both firmware generations, and the capture
// thread's hooks over the capture engine.
#include "camera/models/b/RuvoLine.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::ruvo {
namespace {

constexpr int kExpMin = 32;
constexpr int kGainMax = 400;
constexpr uint16_t kHold = 0x020C;
constexpr uint16_t kStandby = 0x0200;
// A sensor frame lasts rows + 38 lines (VMAX); the DDR editions' frame time counts rows + 37.
constexpr int kFrameExtraLines = 38;
constexpr int kFrameTimeExtraLines = 37;
// The sensor's fixed delay from the shutter line to the exposure, us.
constexpr float kExposureOffsetUs = 13.73f;
// The FPGA skips the 11 rows the sensor sends ahead of its window.
constexpr uint32_t kLeadingRows = 11;
// Long-exposure mode from these exposures on, us, by generation.
constexpr uint64_t kLongExpFromUs = 4000000;
constexpr uint64_t kLegacyLongExpFromUs = 400000;
// Frame length limits (FPGA 24 bits; the older firmware's sensor registers 16 bits).
constexpr int64_t kVmaxMax = 0xFFFFFF;
constexpr int64_t kLegacyVmaxMax = 0xFFFF;
// The longest line of the older firmware's long exposures (its top band).
constexpr int kLegacyLongestPkg = std::end(kRuvoLegacyLongExpPkg)[-1].pkg;
// Exposures longer than the frame by more than this use the sensor's exposure extension, us.
constexpr int64_t kExtensionBeyondFrameUs = 100000;

// Exposure to frame length and SSH1: n = (exposure - 13.73 us) / line; longer than the frame,
// VMAX = n + 10 and SSH1 = 10; within it, SSH1 = VMAX - n (VMAX - 1 at most, 10 at least); the
// exposure spans VMAX - SSH1 lines.
constexpr timing::ExposureRule ExposureRuleOf(int64_t vmaxMax) {
    return {.offsetUs = kExposureOffsetUs,
            .longExtra = 10,
            .longStart = 10,
            .shortExtra = 0,
            .startMin = 10,
            .startFromEnd = 1,
            .expLinesLess = 0,
            .vmaxMax = vmaxMax};
}

uint16_t BandPkg(std::span<const PkgBand> bands, uint64_t us) {
    for (const PkgBand& b : bands) {
        if (us < b.belowUs)
            return b.pkg;
    }
    return bands.back().pkg;
}

uint8_t Byte(int64_t v, int n) {
    return static_cast<uint8_t>((v >> (8 * n)) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// The capture thread's hooks

constexpr const char* kWork = "WorkingFunc";

constexpr CaptureTraits kTraits{
    .standbyReg = kStandby,
    .streamStartPauseMs = 10,
    .resetPauseMs = 100,
    .chunkWait = CaptureTraits::ChunkWait::FramePerChunkPlus100,
    .resetDeviceOnFailedLongSnap = false,
    .logShortFrameTwice = true,
    .keepAutoFPSAcrossRuns = true,
};

// On the newer firmware the stream switches are the reference ones (standby, FPGA output bit);
// the older firmware has no FPGA output bit and switches the sensor's stream register 0x0212.
class RuvoCaptureLine final : public CaptureLine {
public:
    RuvoCaptureLine() : CaptureLine(kTraits) {}

    void StopStreamAtStart(CaptureContext& c) const override {
        if (NewFirmware(c.cam))
            return CaptureLine::StopStreamAtStart(c);
        c.cam.SendCommand(REQ_STOP_STREAM);
        StopLegacySensor(c);
    }

    void StartStream(CaptureContext& c) const override {
        if (NewFirmware(c.cam))
            return CaptureLine::StartStream(c);
        c.cam.SendCommand(REQ_START_STREAM);
        StartLegacySensor(c);
    }

    void StopStream(CaptureContext& c) const override {
        if (NewFirmware(c.cam))
            return CaptureLine::StopStream(c);
        StopLegacySensor(c);
        c.cam.SendCommand(REQ_STOP_STREAM);
    }

    // The newer firmware gates the exposure with register 11 bit 0 and holds it a steps of 200 ms
    // longer than timed; the older one free-runs at its long line, so the thread only waits for
    // the frame (restarting the sensor when the exposure changes, and giving the endpoint a whole
    // frame's reads again after 20 s of a long wait).
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        CCameraBase& cam = c.cam;
        const bool fresh = NewFirmware(cam);
        const uint64_t e = cam.lExposure.load();
        DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
        if (fresh)
            c.SetFPGABit(11, 0x01);
        const uint32_t wait =
            static_cast<uint32_t>(std::clamp<int64_t>(FrameTimeUs(cam) / 1000, 2000, INT32_MAX));
        DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(wait));
        // Up to 1 s one pause; beyond, the exposure is timed in steps of 200 ms, a of them short.
        const int64_t a = e / 1000 <= 1000 ? 0
                          : e < 30000000   ? 1
                          : e < 100000000  ? 2
                          : e < 200000000  ? 4
                                           : 5;
        const WaitEnd end = c.SteppedWait(
            e, {.shortMaxMs = 1000, .shortLessMs = 200, .stepsLess = a, .stepMs = 200},
            [&](int64_t step) {
                if (!fresh && step == 100 && e >= 30000000 && c.Running() &&
                    cam.lExposure.load() == e) {
                    c.RequeueReads();
                }
            });
        if (end == WaitEnd::ExposureChanged && !fresh) {
            StopLegacySensor(c);
            StartLegacySensor(c);
            DebugPrintf(kWork, "stop and restarted\n");
        }
        if (fresh) {
            // A device gone sends no frame: its gate's tail is not waited for.
            if (end != WaitEnd::DeviceGone)
                c.Pause(a * 200);
            c.ClearFPGABit(11, 0x01);
        }
        return wait;
    }

    // Only the newer firmware keeps a lost long-exposure frame for sending again.
    bool DDRReloadActive(CCameraBase& cam) const override {
        return NewFirmware(cam) && cam.bDDRBuffer.load();
    }

    // In long-exposure mode a camera that no longer answers the version request is reconnected.
    EmptyPass OnEmptyPass(CaptureContext& c) const override {
        uint8_t probe = 0;
        if (!c.cam.bLongExpMode.load() || c.cam.GetFirmwareVer(&probe))
            return EmptyPass::Count;
        return EmptyPass::Reconnect;
    }

private:
    static void StopLegacySensor(CaptureContext& c) {
        c.cam.WriteSensorReg(0x0212, 0x01);
        c.cam.WriteSensorReg(kStandby, 0x01);
    }

    static void StartLegacySensor(CaptureContext& c) {
        c.cam.WriteSensorReg(kStandby, 0x00);
        c.Pause(10);
        c.cam.WriteSensorReg(0x0212, 0x00);
        c.Pause(50);
        c.cam.WriteSensorReg(0x022E, 0x0A);
    }
};

}  // namespace
}  // namespace kyr::ruvo

using namespace kyr::ruvo;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction

template <class Base>
RuvoLine<Base>::RuvoLine(const LineModel& m) : kyr::FpgaLine<Base>(m.sheet), model(m) {
    // Until the first output mode: the class's initial line length bounds it (the Mini's 780
    // always); the USB figure is the USB 2.0 host's until the host is known.
    this->iMinPkg = m.sheet.pkg;
    this->iUSBBandwidth = m.sheet.usb2Figure;
    this->LoadStoredSettings();
}

template <class Base>
int RuvoLine<Base>::NormalClock() const {
    return NewFirmware() ? model.normalClock : kLegacyClock;
}

template <class Base>
int RuvoLine<Base>::ModeClock() const {
    return !NewFirmware() && this->bLongExpMode.load() ? kLongExpClock : NormalClock();
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and output modes

template <class Base>
bool RuvoLine<Base>::InitCamera() {
    if (!this->InitPrologue(&kyr::RunCaptureOf<RuvoCaptureLine>, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    const bool fresh = NewFirmware();
    this->WriteSensorTable(kRuvoSensorInit);
    this->WriteSensorTable(model.mini ? std::span<const SensorRegEntry>(kRuvoMiniPostInit)
                                      : std::span<const SensorRegEntry>(kRuvoPostInit));
    // The FPGA leaves reset (register 0 bit 0 low).
    this->FpgaWake(/*longExpOff*/ false);  // long exposure is switched on below
    if (fresh) {
        this->WriteSensorReg(0x0212, 0x01);
        this->WriteSensorReg(0x022E, 0x00);
        // The DDR editions' memory check; then the FPGA stays stopped until a capture starts it.
        if (!this->FpgaReady())
            return false;
        this->FpgaOutputMode();
        this->SetFPGAGain(128, 128, 128, 128);
    } else {
        this->WriteFPGAReg(1, 0x01);
        this->WriteFPGAReg(10, 0x01);
        for (uint16_t reg = 12; reg <= 15; ++reg)
            this->WriteFPGAReg(reg, 128);
    }
    this->SendCommand(REQ_LONG_EXP_ON);
    this->InitEpilogue();
    Set16BitMode(this->b16Bit.load());
    SetCMOSClk(ModeClock());
    this->AutoBandwidthByHost();
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;
}

template <class Base>
void RuvoLine<Base>::Set16BitMode(bool b16) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = b16;
    if (model.mini) {
        this->SetFPGARegBits(10, 0x10, static_cast<uint8_t>(0x01 | (b16 ? 0x10 : 0x00)));
    } else {
        // 16-bit output always takes the normal ADC set.
        const bool fast = this->bHighSpeed.load() && !b16;
        const MinPkg& m = model.sheet.ddr ? kRuvoProMinPkg
                          : NewFirmware() ? kRuvoMinPkg
                                          : kRuvoLegacyMinPkg;
        this->iMinPkg = fast ? m.highSpeed : m.normal;
        this->WriteSensorTable(fast ? std::span<const SensorRegEntry>(kRuvoAdcHighSpeed)
                                    : std::span<const SensorRegEntry>(kRuvoAdcNormal));
        if (NewFirmware()) {
            this->SetFPGARegBits(10, 0x11, fast ? 0x00 : static_cast<uint8_t>(b16 ? 0x11 : 0x01));
        } else {
            this->WriteFPGAReg(1, fast ? 0x00 : b16 ? 0x11 : 0x01);
            this->WriteFPGAReg(10, b16 ? 0x01 : 0x00);
        }
    }
    this->iUSBBandwidth = this->HostFigure();
}

template <class Base>
void RuvoLine<Base>::SetWB(int red, int blue, bool autoWB) {
    if (!model.sheet.colour) {
        DoNothing();
    } else if (NewFirmware()) {
        this->WBFPGAGain(red, blue, autoWB);
    } else {
        // Register 1 is the output mode here: the two gains go in without the latch (the greens
        // keep their unity gain of InitCamera).
        this->WBRedBlueRegs(red, blue, autoWB, /*latched*/ false);
    }
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool RuvoLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    const int h = this->iHeight.load() * this->iBin.load();
    const int w = this->iWidth.load() * this->iBin.load();
    this->WriteSensorReg(0x0217, Byte(h + kFrameExtraLines, 0));
    this->WriteSensorReg(0x0218, Byte(h + kFrameExtraLines, 1));
    this->WriteSensorReg(0x0307, Byte(h, 0));
    this->WriteSensorReg(0x0308, Byte(h, 1));
    this->WriteSensorReg(0x0305, Byte(w, 0));
    this->WriteSensorReg(0x0306, Byte(w, 1));
    if (NewFirmware()) {
        this->SetFPGAHStart(0);
        this->SetFPGAVStart(kLeadingRows);
        this->SetFPGAHeight(static_cast<uint32_t>(h));
        this->SetFPGAWidth(static_cast<uint32_t>(w));
    } else {
        const uint16_t regs[] = {2, 3, 6, 7, 8, 9, 4, 5};
        const uint8_t values[] = {0,          0,          kLeadingRows, 0,
                                  Byte(h, 0), Byte(h, 1), Byte(w, 0),   Byte(w, 1)};
        for (size_t i = 0; i < std::size(regs); ++i)
            this->WriteFPGAReg(regs[i], values[i]);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clock, line length and frame time

template <class Base>
bool RuvoLine<Base>::SetCMOSClk(int clock) {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return false;
    this->Log("SetCMOSClk", "set clk %d M!\n", clock);
    // The two normal figures program the same sensor clock; they differ in the line timing the
    // firmware generations give it.
    if (clock == kLongExpClock) {
        this->WriteSensorReg(0x0292, 0x05);
        this->WriteSensorReg(0x0294, 0x05);
    } else if (clock == kLegacyClock || clock == model.normalClock) {
        this->WriteSensorReg(0x0221, 0x00);
        this->WriteSensorReg(0x0292, 0x20);
        this->WriteSensorReg(0x0294, 0x20);
    }
    this->iCMOSClk = clock;
    return true;
}

template <class Base>
void RuvoLine<Base>::WriteSensorPkg(int pkg) {
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x021A, Byte(pkg, 0));
    this->WriteSensorReg(0x021B, Byte(pkg, 1));
}

template <class Base>
bool RuvoLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const int clk = this->iCMOSClk.load();
    const timing::FrameShape f = this->Shape();
    // Refused while the clock runs slow (the older firmware's long exposures).
    if (clk < NormalClock() || f.rows <= 0 || f.cols <= 0)
        return false;
    const int lines = f.rows + kFrameExtraLines;
    const auto b = this->ChooseBandwidth(percent, autoFPS, lines);
    if (NewFirmware()) {
        this->SetFPGAPkg(static_cast<uint32_t>(b.pkg));
        if (model.sheet.ddr)
            this->SetFPGABandWidth(b.share);
    } else {
        WriteSensorPkg(b.pkg);
    }
    // The frame period per line the link allows (not formed with the frame buffer).
    const float f1h =
        this->bDDRBuffer.load()
            ? 0.0f
            : 1000000.0f / timing::LinkFps(this->iFPSPerc.load(), this->iUSBBandwidth.load(), f) /
                  static_cast<float>(lines);
    const float fps =
        static_cast<float>(clk) * 1000.0f / (static_cast<float>(lines) * static_cast<float>(b.pkg));
    const float size = static_cast<float>(f.bytesPerPixel) * static_cast<float>(f.cols) *
                       static_cast<float>(f.rows) * fps / 1000000.0f;
    this->Log("SetFPSPerc", "Sensor clk:%d fps:%2.2f f1h:%2.2f size:%2.2f value:%d pkg:%d \n", clk,
              static_cast<double>(fps), static_cast<double>(f1h), static_cast<double>(size),
              b.value, b.pkg);
    this->LogFpgaOutput(b);
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void RuvoLine<Base>::UpdateFrameTime() {
    plat::LockGuard lock(this->csTiming);
    this->FrameTimeOf(this->usPkg.load(), this->Rows() + kFrameTimeExtraLines);
}

template <class Base>
void RuvoLine<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    this->MaxFPSOf(this->usPkg.load(), this->Rows() + kFrameExtraLines, this->BytesPerPixel());
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, offset

template <class Base>
void RuvoLine<Base>::EnterLongExposure() {
    if (NewFirmware()) {
        this->EnterLongExpMode();  // FPGA register 0 bits 6 and 7: the exposure is gated
        return;
    }
    // The older firmware slows the sensor clock instead (nothing changes on a closed device).
    SetCMOSClk(kLongExpClock);
    this->bLongExpMode = true;
    this->Log("SetExp", "-----Enter long exp mode\n");
}

// The line length of the current settings comes back, as the bandwidth gives it now: a region,
// depth, speed or bandwidth chosen during the long exposure is in force from here on.
template <class Base>
void RuvoLine<Base>::LeaveLongExposure() {
    if (NewFirmware()) {
        this->LeaveLongExpMode(/*bit7First*/ true);
    } else {
        this->Log("SetExp", "-----Exit long exp mode\n");
        this->bLongExpMode = false;
        SetCMOSClk(kLegacyClock);
    }
    this->ChooseBandwidth(this->iFPSPerc.load(), this->bAutoFPS.load(),
                          this->Rows() + kFrameExtraLines);
    UpdateFrameTime();
    if (!NewFirmware()) {
        WriteSensorPkg(this->usPkg.load());
    } else if (!model.sheet.ddr) {
        this->SetFPGAPkg(this->usPkg.load());
    }
}

template <class Base>
bool RuvoLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const bool fresh = NewFirmware();
    // The older firmware's sensor frame spans the exposure: the longest frame of its longest
    // lines holds what this camera can take (the newer firmware's FPGA gates long exposures).
    const uint64_t limit = this->SpanLimit(!fresh, timing::LineUs(kLegacyLongestPkg, kLongExpClock),
                                           ExposureRuleOf(kLegacyVmaxMax));
    const uint64_t hi = static_cast<uint64_t>(std::max(model.sheet.limits.ExpMax, kExpMin));
    const uint64_t exp =
        this->StoreExposure(us, autoExp, kExpMin, std::max<uint64_t>(std::min(hi, limit), kExpMin));
    if (exp >= (fresh ? kLongExpFromUs : kLegacyLongExpFromUs)) {
        if (!this->bLongExpMode.load())
            EnterLongExposure();
        // The line length of the exposure's band, at every call (the DDR editions keep theirs on
        // the newer firmware).
        if (!fresh) {
            this->usPkg = BandPkg(kRuvoLegacyLongExpPkg, exp);
            WriteSensorPkg(this->usPkg.load());
        } else if (!model.sheet.ddr) {
            this->usPkg = BandPkg(kRuvoLongExpPkg, exp);
            this->SetFPGAPkg(this->usPkg.load());
        }
    } else if (this->bLongExpMode.load()) {
        LeaveLongExposure();
    }

    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    const int rows = this->Rows();
    const int frameLines = rows + kFrameExtraLines;
    // The DDR editions keep the frame time of UpdateFrameTime.
    if (!model.sheet.ddr)
        this->iFrameTimeUs = timing::FrameTimeUs(this->usPkg.load(), this->iCMOSClk.load(),
                                                 frameLines, kExposureOffsetUs);
    CalcMaxFPS();
    const int64_t frameUs = this->iFrameTimeUs.load();
    const timing::ExposureLines e = timing::ExposureToLines(
        exp, line, frameUs, frameLines, ExposureRuleOf(fresh ? kVmaxMax : kLegacyVmaxMax));
    this->iExpLines = static_cast<int>(e.expLines);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x mode:%d timeus:%d\n", static_cast<unsigned>(e.vmax),
              static_cast<unsigned>(e.start), this->bLongExpMode.load() ? 1 : 0,
              static_cast<int>(exp));

    kyr::SensorHold hold(*this, kHold);
    if (fresh) {
        this->SetFPGAVMAX(static_cast<uint64_t>(e.vmax));
    } else {
        this->WriteSensorReg(0x0217, Byte(e.vmax, 0));
        this->WriteSensorReg(0x0218, Byte(e.vmax, 1));
    }
    if (static_cast<int64_t>(std::min<uint64_t>(exp, INT64_MAX)) >
        frameUs + kExtensionBeyondFrameUs) {
        // The exposure extension: the frame's rows and the frame length less 18, twice.
        const int64_t preU = frameLines;
        const int64_t preE = std::min<int64_t>(e.vmax - 18, 0xFFFFF);
        for (const uint16_t base : {0x0244, 0x024A}) {
            for (int n = 0; n < 3; ++n) {
                this->WriteSensorReg(static_cast<uint16_t>(base + n), Byte(preU, n));
            }
            for (int n = 0; n < 3; ++n) {
                this->WriteSensorReg(static_cast<uint16_t>(base + 3 + n), Byte(preE, n));
            }
        }
        this->WriteSensorReg(0x025C, 0xFF);
        this->WriteSensorReg(0x022A, 0x01);
        this->Log("SetExp", "PreU:0x%x PreE:0x%x\n", static_cast<unsigned>(preU),
                  static_cast<unsigned>(preE));
    } else {
        this->WriteSensorReg(0x022A, 0x00);
    }
    this->WriteSensorReg(0x029A, Byte(e.start, 0));
    this->WriteSensorReg(0x029B, Byte(e.start, 1));
    return hold.Release();
}

template <class Base>
bool RuvoLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, kGainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x0404, Byte(g, 0));
    this->WriteSensorReg(0x0405, Byte(g, 1));
    return true;
}

template <class Base>
bool RuvoLine<Base>::SetOffset(int offset) {
    this->iOffset = offset;
    this->WriteSensorReg(0x0459, Byte(offset, 1));
    return this->WriteSensorReg(0x0458, Byte(offset, 0));
}

template class RuvoLine<CCameraBase>;
template class RuvoLine<CCameraCool>;
