// The Jolv, Kemt and Murn line's shared bodies: sensor set-up and readout modes, window and
// hardware bin 3, line length and frame time, exposure, gain, white balance and offset, and the
// capture thread over the capture engine.
#include "camera/models/c/JkmLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::jkm {
namespace {

constexpr const char* kWork = "WorkingFunc";

constexpr uint16_t kStream = 0x0200;  // 1: standby; the mode's start value: streaming
constexpr uint16_t kShs = 0x0206;
constexpr uint16_t kRowStart = 0x0208;
constexpr uint16_t kRows = 0x020A;
// The run register read back: 0xB7 with bit 15 of the value set reads sensor register 0x0200.
constexpr uint16_t kRunRegisterRead = 0x8000 | kStream;
constexpr uint8_t kIntegrating = 0x02;  // 0x0200 bit 1: the sensor holds its exposure open

constexpr uint64_t kLongExpFromUs = 1000000;
constexpr int64_t kVmaxMax = 0xFFFFFF;
constexpr int64_t kLongShs = 5;
constexpr int kAnalogLimit = 240;
constexpr int kGainMax = 600;

// Long exposure: the FPGA's line length while a camera without the DDR buffer times it; the
// pauses around the exposure; its wait (less the 400 ms the pauses take, in 200-ms steps beyond
// one second); the shortest wait for its frame.
constexpr uint32_t kLongExpLinePkg = 292;
constexpr int64_t kGateSettleMs = 250, kIntegrateSettleMs = 50, kCloseMs = 100, kRunSettleMs = 10;
constexpr WaitShape kLongWait{
    .shortMaxMs = 1000, .shortLessMs = 400, .stepsLess = 2, .stepMs = 200};
constexpr int64_t kLongFrameWaitMs = 2000;

}  // namespace

void JkmCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    c.cam.WriteSensorReg(kStream, static_cast<JkmLine&>(c.cam).StartValue());
    c.Pause(traits.streamStartPauseMs);
    c.ClearFPGABit(0, 0x10);  // the FPGA output runs
}

uint32_t JkmCaptureLine::ReSend(CaptureContext& c) const {
    const int64_t frameMs = FrameTimeUs(c.cam) / 1000;
    return static_cast<uint32_t>(std::max<int64_t>(CaptureLine::ReSend(c), frameMs));
}

std::optional<uint32_t> JkmCaptureLine::LongExposure(CaptureContext& c) const {
    CCameraBase& cam = c.cam;
    const uint64_t e = cam.lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    // Without the frame buffer the FPGA paces the sensor at its shortest line while it waits.
    const bool paced = !cam.bDDRBuffer.load();
    if (paced) {
        plat::LockGuard timing(cam.csTiming);
        cam.SetFPGAPkg(kLongExpLinePkg);
    }
    c.SetFPGABit(11, 0x01);  // the exposure gate opens
    c.Pause(kGateSettleMs);
    uint8_t run = 0;
    if (!cam.VendorRequest(plat::usb::Direction::In, REQ_READ_REG8, kRunRegisterRead, 0, &run, 1))
        run = 0;
    cam.WriteSensorReg(kStream, static_cast<uint8_t>(run | kIntegrating));
    c.Pause(kIntegrateSettleMs);
    c.SetFPGABit(25, 0x01);
    const int64_t frameMs = FrameTimeUs(cam) / 1000;
    const uint32_t wait = static_cast<uint32_t>(std::max(kLongFrameWaitMs, frameMs));
    DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(wait));
    c.SteppedWait(e, kLongWait);
    if (paced) {
        plat::LockGuard timing(cam.csTiming);
        cam.SetFPGAPkg(cam.usPkg.load());
    }
    c.ClearFPGABit(25, 0x01);
    c.Pause(kCloseMs);
    cam.WriteSensorReg(kStream, run);
    c.Pause(kRunSettleMs);
    c.ClearFPGABit(11, 0x01);  // the gate closes: the frame is read out
    return wait;
}

}  // namespace kyr::jkm

using namespace kyr::jkm;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction

JkmLine::JkmLine(const JkmModel& m)
    : kyr::FpgaLine<CCameraCool>(m.sheet), model(m), threads_(m.threads) {
    this->iTempSource = 1;  // thermistor through an 8-bit ADC
    this->iMinPkg = m.normal->minPkg;
    this->iUSBBandwidth = timing::kUsb2Figure;
    // The stored settings, the bin-3 offsets and, through the white balance, the gain codes.
    this->LoadStoredSettings();
}

bool JkmLine::WritePair(uint16_t reg, int value) {
    this->WriteSensorReg(reg, static_cast<uint8_t>(value & 0xFF));
    return this->WriteSensorReg(static_cast<uint16_t>(reg + 1),
                                static_cast<uint8_t>((value >> 8) & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and readout modes

bool JkmLine::InitCamera() {
    if (!this->InitPrologue(&JkmLine::WorkingFunc, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(model.init);
    this->FpgaWake(/*longExpOff*/ false);
    if (!this->FpgaReady())
        return false;
    this->FpgaOutputMode();
    if (model.coolingDa > 0)
        this->InitCooling(model.coolingDa);
    this->InitEpilogue();
    this->InitTimingChain();
    if (model.standbyAfterInit)
        this->WriteSensorReg(kStream, 1);
    return true;
}

const ReadoutMode& JkmLine::Mode() const {
    if (Bin3Active())
        return *model.bin3;
    if (model.highSpeed != nullptr && !this->b16Bit.load() && this->bHighSpeed.load())
        return *model.highSpeed;
    return *model.normal;
}

void JkmLine::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    // Bit 0: the normal readout (clear at hardware bin 3 and in the high-speed readout); bit 4:
    // 16-bit output.
    const bool normalReadout = !Bin3Active() && &Mode() != model.highSpeed;
    this->SetFPGARegBits(10, 0x11,
                         static_cast<uint8_t>((normalReadout ? 0x01 : 0x00) | (on ? 0x10 : 0x00)));
    this->iUSBBandwidth = this->HostFigure();
}

bool JkmLine::IsHardwareBinActive() {
    return Bin3Active();
}

// ---------------------------------------------------------------------------------------------
// Window

bool JkmLine::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    const int rows = this->Rows(), cols = this->Columns();
    this->Log("Cam_SetResolution", "SetResolution %d * %d!\n", cols, rows);
    const ReadoutMode& m = Mode();
    this->iMinPkg = m.minPkg;
    this->SetFPGAVStart(static_cast<uint32_t>(Bin3Active() ? model.vStartBin3 : model.vStart));
    this->WriteSensorTable(m.regs);
    WritePair(kRows, rows + model.sizeExtraRows);
    if (model.heightFirst) {
        this->SetFPGAHeight(static_cast<uint32_t>(rows));
        this->SetFPGAWidth(static_cast<uint32_t>(cols));
    } else {
        this->SetFPGAWidth(static_cast<uint32_t>(cols));
        this->SetFPGAHeight(static_cast<uint32_t>(rows));
    }
    return true;
}

bool JkmLine::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    // Columns in steps of 6 at bin 3 (whether or not the sensor bins), else of 4; rows of 2.
    const int step = this->iBin.load() == 3 ? 6 : 4;
    const int ax = std::max(x, 0) / step * step;
    const int ay = std::max(y, 0) / 2 * 2;
    this->ClampStart(ax, ay);
    this->Log("SetStartPos", "SetStartPos: x:%d y:%d\n", ax, ay);
    const bool bin3 = Bin3Active();
    const int sx = this->iStartX.load(), sy = this->iStartY.load();
    this->SetFPGAHStart(
        static_cast<uint32_t>(bin3 ? sx / 3 + model.hStartExtraBin3 : sx + model.hStartExtra));
    // The sensor's first row changes with the FPGA stopped while a capture runs.
    this->WithOutputStopped(
        [&] { WritePair(kRowStart, sy + (bin3 ? model.rowExtraBin3 : model.rowExtra)); });
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length and frame time

int JkmLine::TimingRows() const {
    const int h = this->iHeight.load();
    return Bin3Active() ? model.bin3RowFactor * h : this->iBin.load() * h;
}

bool JkmLine::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const timing::FrameShape f = this->Shape();
    if (this->iCMOSClk.load() < sheet.clock || f.rows <= 0 || f.cols <= 0)
        return false;
    const auto b = this->ChooseBandwidth(percent, autoFPS, TimingRows() + model.vRows);
    // The rate logged is that of the sent rows.
    this->SendBandwidth(b, f.rows + model.vRows, b.pkg);
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

void JkmLine::UpdateFrameTime() {
    plat::LockGuard lock(this->csTiming);
    this->FrameTimeOf(this->usPkg.load(), TimingRows() + model.vRows - 1);
}

void JkmLine::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    if (this->lExposure.load() >= 100000)
        return;
    const timing::FrameShape f = this->Shape();
    const int clk = this->iCMOSClk.load();
    const int pkg = std::max<int>(this->usPkg.load(), 1);
    // The sensor's frame rate, worked in double.
    const float sensorFps = static_cast<float>(
        static_cast<double>(clk) * 1000.0 /
        (static_cast<double>(TimingRows() + model.vRows) * static_cast<double>(pkg)));
    const float bytes = static_cast<float>(f.bytesPerPixel) * static_cast<float>(f.cols) *
                        static_cast<float>(f.rows);
    float fps = sensorFps, rate = bytes * sensorFps / 1000000.0f;
    if (this->bDDRBuffer.load()) {
        const float link = timing::LinkBytesPerUs(this->iFPSPerc.load(), this->HostFigure());
        fps = std::min(sensorFps, link * 1000000.0f / bytes);
        rate = std::min(rate, link);
    }
    this->fMaxFPS = fps;
    this->fMaxDataRate = rate;
    this->Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n", clk,
              static_cast<double>(rate), static_cast<double>(fps), pkg);
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, white balance, offset

bool JkmLine::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->StoreExposure(us, autoExp);
    kyr::groupc::SwitchLongExpMode(*this, exp, kLongExpFromUs, model.longExpBits, sheet.className);
    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    const int64_t frameUs = this->iFrameTimeUs.load();
    CalcMaxFPS();
    const bool longMode = this->bLongExpMode.load();
    // With the DDR buffer the sensor exposes one frame in long-exposure mode while the capture
    // thread times the exposure.
    const uint64_t e =
        longMode && sheet.ddr ? static_cast<uint64_t>(std::max<int64_t>(frameUs, 0)) : exp;
    const float q = static_cast<float>(e) / line;
    const int64_t n = q < 9.0e18f ? static_cast<int64_t>(q) : kVmaxMax;
    int64_t vmax, shs;
    if (e > static_cast<uint64_t>(std::max<int64_t>(frameUs, 0))) {
        vmax = n;
        shs = kLongShs;
    } else {
        vmax = TimingRows() + model.vRows;
        shs = vmax - n;
        if (shs == vmax)
            shs = vmax - kLongShs;  // shorter than a line
    }
    vmax = std::min(vmax, kVmaxMax);
    this->iExpLines = static_cast<int>(vmax - shs);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x mode:%d timeus:%d\n", static_cast<unsigned>(vmax),
              static_cast<unsigned>(shs), longMode ? 1 : 0, static_cast<int>(exp));
    if (model.logFrameTimes) {
        this->Log("SetExp", "1f:%ld xfer:%ld pkg:%d \n", static_cast<long>(frameUs),
                  static_cast<long>(this->iXferTimeUs.load()),
                  static_cast<int>(this->usPkg.load()));
    }
    this->SetFPGAVMAX(static_cast<uint64_t>(vmax));
    WritePair(kShs, static_cast<int>(shs & 0xFFFF));
    return true;
}

bool JkmLine::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, kGainMax);
    this->iGain = g;
    this->bAutoGain = autoGain;
    const GainCodes c = GainFor(g, Bin3Active() ? model.analogLimitBin3 : kAnalogLimit,
                                this->iWB_Red.load(), this->iWB_Blue.load());
    this->SetFPGAGain(static_cast<uint32_t>(c.digital), 128, 128, 128);
    WritePair(model.blueReg, c.blue);
    if (model.redLeftAligned) {
        WritePair(model.redReg, ((c.red * 16) & 0xFF) | ((c.red / 16) << 8));
    } else {
        WritePair(model.redReg, c.red);
    }
    WritePair(model.green1Reg, c.green);
    WritePair(model.green2Reg, c.green);
    this->Log("SetGain", "Gain digital:%d R:%3.2f B:%3.2f G:%d R:%d B:%d\n", c.digital,
              static_cast<double>(c.redDb), static_cast<double>(c.blueDb), c.green, c.red, c.blue);
    return true;
}

void JkmLine::SetWB(int red, int blue, bool autoWB) {
    this->bAutoWB = autoWB;
    this->iWB_Red = std::clamp(red, 1, 99);
    this->iWB_Blue = std::clamp(blue, 1, 99);
    SetGain(this->iGain.load(), this->bAutoGain.load());
}

// ---------------------------------------------------------------------------------------------
// Threads

void JkmLine::WorkingFunc(std::atomic<bool>* run, void* camera) {
    if (camera == nullptr)
        return;
    auto* self = static_cast<JkmLine*>(static_cast<CCameraBase*>(camera));
    kyr::RunCapture(self->threads_, run, camera);
}
