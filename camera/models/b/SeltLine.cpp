// The Selt line's shared bodies: sensor set-up and output modes, window, clock, line length,
// exposure, gain and offset, and the capture and trigger threads' hooks over the capture engine.
#include "camera/models/b/SeltLine.h"

#include <algorithm>
#include <optional>

#include "camera/core/Logger.h"

namespace kyr::selt {
namespace {

constexpr uint64_t kExpMin = 32;
constexpr uint64_t kExpMax = 2000000000;
constexpr int kGainMax = 510;
// Gains above this go to the fine register from the coarse step.
constexpr int kCoarseGain = 30;
constexpr uint16_t kHold = 0x3007;
constexpr uint16_t kStandby = 0x3000;
// Long-exposure mode from this exposure on, us.
constexpr uint64_t kLongExpFromUs = 1000000;
// A frame lasts rows + 29 lines (VMAX); the frame time counts rows + 28.
constexpr int kFrameLines = 29;
constexpr int kFrameTimeLines = 28;
// The rows of the exposure's frame grow by these while the hardware-bin flag is set, whatever
// the bin.
constexpr int kHwBinExtraRows = 16;
// The offset of the shutter arithmetic, us, at 16-bit and 8-bit output.
constexpr float kOffset16Us = 0.28f;
constexpr float kOffset8Us = 0.36f;
// The FPGA skips the rows the sensor sends ahead of its window: 15, or 11 while it bins.
constexpr uint32_t kLeadingRows = 15;
constexpr uint32_t kLeadingRowsBinned = 11;
// The maximum-rate figures are left alone from this exposure on, us.
constexpr uint64_t kMaxRateBelowUs = 600000;

// ---------------------------------------------------------------------------------------------
// The capture and trigger threads' hooks

constexpr const char* kWork = "WorkingFunc";

constexpr CaptureTraits kTraits{
    .resetPauseMs = 100,
    .chunkWait = CaptureTraits::ChunkWait::FramePerChunkPlus100,
    .keepAutoFPSAcrossRuns = true,
};

// The stream runs from the sensor's stream start (0x3000: 6, then 0) with the FPGA output on; the
// thread never puts the sensor into standby. A long exposure is gated by register 11 bit 0 for
// the exposure's time (register 11 bit 4 from the fifth 200-ms step).
class SeltCaptureLine final : public CaptureLine {
public:
    SeltCaptureLine() : CaptureLine(kTraits) {}

    void StopStreamAtStart(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_STOP_STREAM);
        c.SetFPGABit(0, 0x10);
    }

    void StartStream(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_START_STREAM);
        c.cam.WriteSensorReg(kStandby, 0x06);
        c.Pause(2);
        c.cam.WriteSensorReg(kStandby, 0x00);
        c.Pause(10);
        c.ClearFPGABit(0, 0x10);
    }

    void StopStream(CaptureContext& c) const override {
        c.SetFPGABit(0, 0x10);
        c.cam.SendCommand(REQ_STOP_STREAM);
    }

    uint32_t FrameBytes(CCameraBase& cam) const override {
        return static_cast<uint32_t>(std::max(cam.CalcFrameSizeBin2(), 0));
    }

    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
        c.SetFPGABit(11, 0x01);  // the exposure starts
        DebugPrintf(kWork, "wait:%ld\n", 1000L);
        c.SteppedWaitBit4(e, kLongExposureWait);
        c.ClearLongExpBit4();
        c.ClearFPGABit(11, 0x01);  // the exposure ends: the frame is read out
        return 1000;
    }
};

}  // namespace
}  // namespace kyr::selt

using namespace kyr::selt;
namespace timing = kyr::timing;

template <class Base>
SeltLine<Base>::SeltLine(const kyr::ModelSheet& sheet) : kyr::FpgaLine<Base>(sheet) {
    // Until the first output mode the initial line length bounds it.
    this->iMinPkg = sheet.pkg;
    this->LoadStoredSettings();
}

template <class Base>
bool SeltLine<Base>::SensorBins() const {
    const int bin = this->iBin.load();
    return this->bHardwareBin.load() && (bin == 2 || bin == 4);
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and output modes

template <class Base>
bool SeltLine<Base>::InitCamera() {
    if (!this->InitPrologue(&kyr::RunCaptureOf<SeltCaptureLine>,
                            &kyr::RunTriggerOf<SeltCaptureLine>))
        return false;
    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(kSeltSensorInit);
    this->WriteSensorTable(kSeltPostInit);
    this->FpgaWake();
    this->WriteSensorReg(0x3008, 0x01);
    this->WriteSensorReg(0x305E, 0x00);
    // The DDR editions' memory check; then the FPGA stays stopped until a capture starts it.
    if (!this->FpgaStart(/*longExpOff*/ false))
        return false;
    this->AutoBandwidthByHost();
    SetCMOSClk();
    SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    return true;
}

template <class Base>
void SeltLine<Base>::Set16BitMode(bool on16) {
    plat::LockGuard lock(this->csTiming);
    const bool sensorBins = SensorBins();
    // High speed only for 8-bit output without the sensor's binning.
    const bool highSpeed = this->bHighSpeed.load() && !on16 && !sensorBins;
    const OutputMode& m = highSpeed ? kSeltHighSpeed : sensorBins ? kSeltHwBin : kSeltNormal;
    this->iMinPkg = this->sheet.ddr ? m.minPkgPro : m.minPkg;
    this->WriteSensorReg(0x300D, m.reg300D);
    // The high-speed row sets the FPGA's output first, the others the sensor's 0x3059 first.
    if (highSpeed) {
        this->SetOutputDepth(on16, !m.reg10Bit0);
        this->WriteSensorReg(0x3059, m.reg3059);
    } else {
        this->WriteSensorReg(0x3059, m.reg3059);
        this->SetOutputDepth(on16, !m.reg10Bit0);
    }
}

template <class Base>
bool SeltLine<Base>::IsHardwareBinActive() {
    return SensorBins();
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool SeltLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    const int rows = this->Rows(), cols = this->Columns();
    this->Log("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
              this->iStartX.load(), this->iStartY.load(), rows, cols);
    const bool sensorBins = SensorBins();
    this->WriteSensorReg(0x300E, sensorBins ? 0x23 : 0x00);
    this->WriteSensorReg(0x3010, sensorBins ? 0x01 : 0x00);
    this->SetFPGAHStart(0);
    this->SetFPGAVStart(sensorBins ? kLeadingRowsBinned : kLeadingRows);
    // The sensor's window is given unbinned, also while it bins.
    const int bin = this->iBin.load();
    this->WriteSensorBytes(0x31A2, this->iHeight.load() * bin, 2);
    this->WriteSensorBytes(0x319E, this->iWidth.load() * bin, 2);
    this->SetFPGAHeight(static_cast<uint32_t>(rows));
    this->SetFPGAWidth(static_cast<uint32_t>(cols));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clock, line length and frame time

// The DDR editions change the sensor's clock setting but keep the timing clock of 20000.
template <class Base>
bool SeltLine<Base>::SetCMOSClk() {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return false;
    const bool sensorBins = SensorBins();
    const ClockMode& m = this->sheet.ddr ? (sensorBins ? kSeltProClockHwBin : kSeltProClock)
                                         : (sensorBins ? kSeltClockHwBin : kSeltClock);
    this->Log("SetCMOSClk", "set clk %d M!\n", m.clock);
    this->WriteSensorReg(0x3101, m.reg3101);
    this->iCMOSClk = m.clock;
    return true;
}

template <class Base>
bool SeltLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    // Refused below the class's slowest clock (only a stored clock before the first clock choice).
    const int lowest = this->sheet.ddr ? kSeltProClock.clock : kSeltClockHwBin.clock;
    const int rows = this->Rows();
    if (this->iCMOSClk.load() < lowest || rows <= 0 || this->Columns() <= 0)
        return false;
    const int lines = rows + kFrameLines;
    const auto b = this->ChooseBandwidth(percent, autoFPS, lines);
    if (!this->bDDRBuffer.load()) {
        // The line length the bandwidth asks for, before the mode's shortest raises it.
        this->Log("SetFPSPerc", "pkg:%d \n",
                  timing::BandwidthPkg(this->iFPSPerc.load(), this->iUSBBandwidth.load(),
                                       this->Shape(), lines, this->iCMOSClk.load(), 0));
    }
    this->SendBandwidth(b, lines, b.pkg);
    this->FrameTimeOf(b.pkg, rows + kFrameTimeLines);
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void SeltLine<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    if (this->lExposure.load() >= kMaxRateBelowUs)
        return;
    this->RatesWithFrameLength(this->iCMOSClk.load(), this->usPkg.load(),
                               this->Rows() + kFrameLines);
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, offset

template <class Base>
bool SeltLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const int mode = this->iCameraMode.load();
    if (this->TriggerCaptureRefuses(us, autoExp))
        return false;
    const float off = this->b16Bit.load() ? kOffset16Us : kOffset8Us;
    const uint64_t e = this->StoreTriggerExposure(
        us, autoExp, kExpMin, kExpMax, this->sheet.ddr,
        timing::LineUs(this->usPkg.load(), this->iCMOSClk.load()), timing::Shs1Rule(off));

    if (e >= kLongExpFromUs && !this->bLongExpMode.load()) {
        // FPGA register 0 bit 6 is set by the DDR editions and on a USB 2.0 host, cleared
        // otherwise; bit 7 puts the FPGA into long-exposure mode.
        const bool bit6 = this->sheet.ddr || !this->bUSB3Host.load();
        this->SetFPGARegBits(0, bit6 ? 0x00 : 0x40, bit6 ? 0x40 : 0x00);
        this->SetFPGARegBits(0, 0x00, 0x80);
        this->bLongExpMode = true;
        this->Log("SetExp", "-----Enter long exp mode\n");
    } else if (e < kLongExpFromUs && this->bLongExpMode.load()) {
        this->LeaveLongExpMode(/*bit7First*/ false);
    }

    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    const int rows = this->iBin.load() * this->iHeight.load() +
                     (this->bHardwareBin.load() ? kHwBinExtraRows : 0);
    const int t =
        timing::FrameTimeUs(this->usPkg.load(), this->iCMOSClk.load(), rows + kFrameTimeLines, off);
    this->iFrameTimeUs = t;
    // The DDR editions time the exposure in the FPGA too, ten lines longer.
    if (this->sheet.ddr)
        this->SetFPGAExp(static_cast<uint64_t>(10.0f * line + static_cast<float>(e)));

    // The exposure the sensor timing is made for: a trigger mode, and a DDR edition's long
    // exposure, keep the sensor at one frame and let register 40 bit 1 say that the exposure is
    // longer. The camera's exposure stays the request.
    const uint64_t x =
        this->TriggerAndLongFrame(e, static_cast<uint64_t>(std::max(t, 0)), this->sheet.ddr);

    const timing::ExposureLines el =
        timing::ExposureToLines(x, line, t, rows + kFrameLines, timing::Shs1Rule(off));
    this->iExpLines = static_cast<int>(el.expLines);
    const float fps = 1000000.0f / static_cast<float>(el.longerThanFrame ? x : std::max(t, 1));
    this->Log("SetExp", "Mode:%d VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d fps:%2.2fus mode:%d timeus:%d\n",
              mode, static_cast<unsigned>(el.vmax), static_cast<unsigned>(el.start),
              static_cast<double>(line), t, static_cast<double>(fps),
              this->bLongExpMode.load() ? 1 : 0, static_cast<int>(e));

    kyr::SensorHold hold(*this, kHold);
    this->SetFPGAVMAX(static_cast<uint64_t>(el.vmax));
    this->WriteSensorBytes(0x3034, el.start, 3);
    this->WriteSensorReg(0x3041, 0x00);
    this->WriteSensorReg(0x3042, 0x00);
    return hold.Release();
}

template <class Base>
bool SeltLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, kGainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    const int coarse = g > kCoarseGain ? kCoarseGain : 0;
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x301B, static_cast<uint8_t>(coarse));
    this->WriteSensorBytes(0x301F, g - coarse, 2);
    return true;
}

template <class Base>
bool SeltLine<Base>::SetOffset(int offset) {
    this->iOffset = offset;
    this->WriteSensorReg(0x3016, static_cast<uint8_t>((offset >> 8) & 0xFF));
    return this->WriteSensorReg(0x3015, static_cast<uint8_t>(offset & 0xFF));
}

template class SeltLine<CCameraBase>;
template class SeltLine<CCameraCool>;
