// The Gorb line's bodies: sensor commands and set-up, window, gains, bandwidth and exposure
// (applied by the automatic exposure thread while a capture runs), and the capture steps of the
// loop form.
#include "camera/models/f/GorbLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::gorb {

float GainFactor(int g) {
    g = std::clamp(g, 0, 100);
    if (g <= 16)
        return static_cast<float>(g) * 0.0625f + 1.0f;
    if (g <= 32)
        return static_cast<float>(g) * 0.125f;
    if (g <= 48)
        return static_cast<float>(g - 32) * 0.25f + 4.0f;
    if (g <= 64)
        return static_cast<float>(g - 48) * 0.5f + 8.0f;
    if (g <= 80)
        return static_cast<float>(g - 48);
    return static_cast<float>(g - 80) * 1.6f + 32.0f;
}

uint16_t CalcGainReg(float f) {
    f = std::clamp(f, 1.0f, 128.0f);
    // Each doubling of the gain has its own stage bits and step (the sample multiplied up to a
    // code of 6 bits).
    int code;
    if (f <= 2.0f)
        code = static_cast<int>(f * 31.5) | 0x1000;
    else if (f <= 4.0f)
        code = static_cast<int>(f * 15.75) | 0x2000;
    else if (f <= 8.0f)
        code = static_cast<int>(f * 7.875) | 0x2040;
    else if (f <= 16.0f)
        code = static_cast<int>(f * 3.9375) | 0x2080;
    else if (f <= 32.0f)
        code = static_cast<int>(f * 1.96875) | 0x20C0;
    else if (f <= 64.0f)
        code = static_cast<int>(f - 1) | 0x40C0;
    else
        code = static_cast<int>(f * 0.5 - 1) | 0x80C0;
    return static_cast<uint16_t>(code);
}

}  // namespace kyr::gorb

namespace {

using kyr::CaptureContext;
using namespace kyr::gorb;

constexpr const char* kWork = "WorkingFunc";
// Sensor registers.
constexpr uint16_t kStateReg = 0xFC00;
constexpr uint16_t kRowStart = 0x3002;
constexpr uint16_t kColumnStart = 0x3004;
constexpr uint16_t kRowEnd = 0x3006;
constexpr uint16_t kColumnEnd = 0x3008;
constexpr uint16_t kFrameLines = 0x300A;
constexpr uint16_t kLineLength = 0x300C;  // in units of two clocks
constexpr uint16_t kGreen1Gain = 0x3056;
constexpr uint16_t kBlueGain = 0x3058;
constexpr uint16_t kRedGain = 0x305A;
constexpr uint16_t kGreen2Gain = 0x305C;
constexpr uint16_t kReadoutControl = 0x3040;
// Host commands and their answers.
constexpr uint16_t kCommandBusy = 0x8000;
constexpr int kCommandPolls = 100;
constexpr uint16_t kCmdStateParam = 0x2800;
constexpr uint16_t kCmdSetState = 0x8100;
constexpr uint16_t kCmdGetState = 0x8101;
constexpr uint16_t kResultBusy = 6;
constexpr uint16_t kResultAgain = 9;
constexpr uint16_t kResultWrongState = 12;
constexpr uint16_t kStateStreaming = 0x31;
// Timing.
constexpr int kFrameExtraLines = kTiming.frameExtraLines;
constexpr int kLineLess = -kTiming.frameExtraClocks;  // clocks a frame is shorter than its lines
constexpr int kSlowestPkg = 4095;
constexpr uint64_t kSlowestFromUs = 600000;
// Bandwidth share of 100 %: MB/s of the USB 2.0 link.
constexpr double kUsbMBps = 35.5;
// The later reads of a pass wait this long, ms.
constexpr uint32_t kLaterReadWaitMs = 200;

// The line length register of a line length in clocks.
uint16_t LineLengthReg(int pkg) {
    return static_cast<uint16_t>(std::clamp(pkg, 0, 2 * 0xFFFF + 1) / 2);
}

}  // namespace

namespace kyr::gorb {

// A frame with a wrong header or three incomplete ones in a row lengthen the line by 30 clocks.
const usb2::Usb2CaptureLine kCapture{usb2::CaptureRow{.form = usb2::LoopForm::Loop,
                                                      .chunkBytes = 0x5B000,
                                                      .maxChunks = 128,
                                                      .badHeaderResetAbove = 50,
                                                      .shortResetAbove = 51,
                                                      .logBadHeadWord = true,
                                                      .lineLengthReg = kLineLength,
                                                      .lineUnitShift = 1,
                                                      .pkgStep = 30,
                                                      .pkgStepAt = 3,
                                                      .streamAfterReset = true,
                                                      .shortResetPauseMs = 200,
                                                      .stopAtStart = true,
                                                      .streamOnPauseMs = 100,
                                                      .frameWaitExtraMs = 5,
                                                      .exposureWaitExtraMs = 1000,
                                                      .laterReadMs = kLaterReadWaitMs,
                                                      .longReadMs = kLaterReadWaitMs,
                                                      .longReadPolls = false,
                                                      .extraWaitMs = usb2::kWaitAgain,
                                                      .extraWaitLongMs = kLaterReadWaitMs}};

}  // namespace kyr::gorb

GorbLine::GorbLine(const kyr::usb2::Usb2Model& m) : Usb2Frame(m) {
    LoadStoredSettings();
}

// ---------------------------------------------------------------------------------------------
// Sensor commands and set-up

uint16_t GorbLine::SendSensorCommand(uint16_t command) {
    WriteSensorReg16(kyr::gorb::kCommandReg, command);
    for (int i = 0; i < kCommandPolls; ++i) {
        uint16_t v = 0;  // nothing read (transport closed) counts as done
        ReadSensorReg16(kyr::gorb::kCommandReg, &v);
        if ((v & kCommandBusy) == 0)
            return v;
    }
    return kResultBusy;
}

int GorbLine::CheckSensorState() {
    WriteSensorReg16(kStateReg, kCmdStateParam);
    uint16_t r = SendSensorCommand(kCmdSetState);
    if (r != 0)
        return r;
    for (int i = 0; i < kCommandPolls; ++i) {
        r = SendSensorCommand(kCmdGetState);
        if (r == 0) {
            uint16_t state = 0;
            ReadSensorReg16(kStateReg, &state);
            return (state >> 8) == kStateStreaming ? 0 : kResultWrongState;
        }
        if (r != kResultAgain)
            return r;
    }
    return kResultBusy;
}

bool GorbLine::InitCamera() {
    if (!InitPrologue())
        return false;
    {
        plat::LockGuard lock(csTiming);
        iCMOSClk = 48;
        SendCommand(REQ_CLK_48M);
        SendCommand(REQ_OUTPUT_8BIT);
    }
    for (const InitEntry& e : kSensorInit) {
        switch (e.kind) {
            case InitWrite::Reg16:
                WriteSensorReg16(e.reg, e.value);
                break;
            case InitWrite::Reg8:
                WriteSensorReg(e.reg, static_cast<uint8_t>(e.value & 0xFF));
                break;
            case InitWrite::Command:
                SendSensorCommand(e.value);
                break;
            case InitWrite::Pause:
                plat::Sleep(e.value);
                break;
        }
    }
    CheckSensorState();
    SetGain(iGain.load(), bAutoGain.load());
    SetGamma(iGamma.load());
    SetWB(iWB_Red.load(), iWB_Blue.load(), bAutoWB.load());
    SetOffset(iOffset.load());
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    WriteSensorReg16(kReadoutControl, 0x41);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Window

bool GorbLine::FormatAllowed(int width, int height, int bin) const {
    // The camera sends frames in whole blocks of 1024 pixels.
    return int64_t{width} * height * bin * bin % 1024 == 0;
}

bool GorbLine::OutputDepth(bool sixteen) {
    return SwitchOutput(sixteen, [sixteen] {
        if (sixteen)
            plat::Sleep(200);
    });
}

void GorbLine::WriteWindow() {
    const int bin = iBin.load(), x = iStartX.load(), y = iStartY.load();
    WriteSensorReg16(kRowStart, static_cast<uint16_t>(y));
    WriteSensorReg16(kColumnStart, static_cast<uint16_t>(x));
    WriteSensorReg16(kRowEnd, static_cast<uint16_t>(iHeight.load() * bin + y - 1));
    WriteSensorReg16(kColumnEnd, static_cast<uint16_t>(iWidth.load() * bin + x - 1));
}

bool GorbLine::Cam_SetResolution() {
    plat::LockGuard lock(csTiming);
    Log("Cam_SetResolution", "SetResolution!\n");
    if (!bOpen.load())
        return false;
    // A capture restarted around the change starts the stream again itself.
    if (Capturing())
        SendCommand(REQ_STOP_STREAM);
    WriteSensorReg16(kRowStart, static_cast<uint16_t>(iStartY.load()));
    WriteSensorReg16(kColumnStart, static_cast<uint16_t>(iStartX.load()));
    WriteSensorReg16(kFrameLines,
                     static_cast<uint16_t>(iHeight.load() * iBin.load() + kFrameExtraLines));
    WriteSensorReg16(kRowEnd,
                     static_cast<uint16_t>(iHeight.load() * iBin.load() + iStartY.load() - 1));
    WriteSensorReg16(kColumnEnd,
                     static_cast<uint16_t>(iWidth.load() * iBin.load() + iStartX.load() - 1));
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

bool GorbLine::SetStartPos(int x, int y) {
    // A capture running now keeps running until the stream is on again: a stop waits (its lock
    // before the timing lock, as the restart routine takes them).
    plat::LockGuard capture(csCapture);
    plat::LockGuard lock(csTiming);
    if (!TakeStart(x, y))
        return true;
    const bool capturing = Capturing();
    if (capturing)
        SendCommand(REQ_STOP_STREAM);
    WriteWindow();
    if (capturing)
        SendCommand(REQ_START_STREAM);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Gains and offset

bool GorbLine::WriteColourGains(float factor, const char* op) {
    const float red = static_cast<float>(iWB_Red.load() * 0.02 * factor);
    const float blue = static_cast<float>(iWB_Blue.load() * 0.02 * factor);
    WriteSensorReg16(kRedGain, CalcGainReg(red));
    const bool ok = WriteSensorReg16(kBlueGain, CalcGainReg(blue));
    Log(op, "Gain red:%f blue:%f Gain blue:%f\n", static_cast<double>(red),
        static_cast<double>(factor), static_cast<double>(blue));
    return ok;
}

bool GorbLine::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(csTiming);  // a run ending meanwhile no longer applies it
    bAutoGain = autoGain;
    iGain = std::clamp(gain, 0, 100);
    if (Capturing())
        return true;  // the automatic exposure thread applies it
    return SetGain();
}

bool GorbLine::SetGain() {
    plat::LockGuard lock(csTiming);
    const int g = iGain.load();
    if (g == iAppliedGain.load() && !bLongExpMode.load() && Capturing())
        return true;
    const float f = GainFactor(g);
    const uint16_t code = CalcGainReg(f);
    WriteSensorReg16(kGreen1Gain, code);
    WriteSensorReg16(kGreen2Gain, code);
    const bool ok = WriteColourGains(f, "SetGain");
    iAppliedGain = g;
    return ok;
}

bool GorbLine::SetRGBBalance(int red, int blue) {
    plat::LockGuard lock(csTiming);
    iWB_Red = std::clamp(red, 1, 100);
    iWB_Blue = std::clamp(blue, 1, 100);
    return WriteColourGains(GainFactor(iGain.load()), "SetRGBBalance");
}

void GorbLine::SetWB(int red, int blue, bool autoWB) {
    bAutoWB = autoWB;
    SetRGBBalance(red, blue);
}

// ---------------------------------------------------------------------------------------------
// Bandwidth and exposure

bool GorbLine::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(csTiming);
    if (lExposure.load() > kSlowestFromUs)
        return false;  // the slowest readout's line length stands
    const int v = std::clamp(percent, 50, 100);
    iFPSPerc = autoFPS && !bAutoFPS.load() ? 80 : v;
    bAutoFPS = false;
    const int w = iWidth.load(), h = iHeight.load(), bin = iBin.load(), clk = iCMOSClk.load();
    const int bytesPerPixel = b16Bit.load() ? 2 : 1;
    const int rows = bin * h + kFrameExtraLines;
    // The line length that makes a frame last as long as its transfer at the share.
    const int64_t product = static_cast<int64_t>(bytesPerPixel) * clk * w * h * bin * bin;
    const double want = (static_cast<double>(product) * 100.0 / kUsbMBps / iFPSPerc.load() +
                         kLineLess) / rows;
    int pkg = static_cast<int>(std::min(want, 65535.0));
    pkg = std::max(pkg, w * bin + kLineLess);
    usPkg = static_cast<uint16_t>(std::min(pkg, 0xFFFF));
    WriteSensorReg16(kLineLength, LineLengthReg(usPkg.load()));
    const float fps =
        static_cast<float>(clk) * 1000000.0f / static_cast<float>(rows * usPkg.load() - kLineLess);
    const float size = static_cast<float>(bytesPerPixel * w * h * bin * bin) * fps / 1000000.0f;
    Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f  value:%d pkg:%x \n", clk,
        static_cast<double>(fps), static_cast<double>(size), v, pkg);
    // The exposure in lines of the new length.
    SetExp();
    return true;
}

bool GorbLine::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(csTiming);  // a run ending meanwhile no longer applies it
    bAutoExp = autoExp;
    lExposure = std::clamp<uint64_t>(us, static_cast<uint64_t>(sheet.limits.ExpMin),
                                     static_cast<uint64_t>(sheet.limits.ExpMax));
    if (Capturing())
        return true;  // the automatic exposure thread applies it
    return SetExp();
}

bool GorbLine::SetExp() {
    plat::LockGuard lock(csTiming);
    if (bLongExpMode.load())
        return true;  // the capture thread leaves the mode
    const uint64_t e = lExposure.load();
    if (e >= kSlowestFromUs && usPkg.load() != kSlowestPkg) {
        Log("SetExp", "exp > 600ms Set slowest speed\n");
        SendCommand(REQ_CLK_24M);
        iCMOSClk = 24;
        usPkg = kSlowestPkg;
        WriteSensorReg16(kLineLength, LineLengthReg(kSlowestPkg));
    } else if (e < kSlowestFromUs && usPkg.load() == kSlowestPkg) {
        Log("SetExp", "exp < 500ms recover speed\n");
        SendCommand(REQ_CLK_48M);
        iCMOSClk = 48;
        // The line length of the bandwidth share for the window in force, and the exposure in
        // lines of it.
        return SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    }
    uint64_t lines = ExposureLinesOf(lExposure.load());
    if (lines == 0)
        lines = 1;
    iExpLines = static_cast<int>(std::min<uint64_t>(lines, INT32_MAX));
    Log("SetExp", "set exp:0x%x mode:%d timeus:%d\n", static_cast<unsigned>(lines),
        bLongExpMode.load() ? 1 : 0, static_cast<int>(e));
    if (lines <= kTiming.maxExposureLines && e <= kTiming.longExpFromUs)
        return WriteSensorReg16(kTiming.exposureReg, static_cast<uint16_t>(lines));
    WriteSensorReg16(kTiming.exposureReg, kTiming.longExposureLines);
    bLongExpMode = true;
    plat::Sleep(100);
    Log("SetExp", "-----Enter long exp mode\n");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Capture steps

std::optional<uint32_t> GorbLine::LongExposure(CaptureContext& c) {
    const uint64_t e = BeginLongExposure();
    // The readout of the long frame, ms: the exposure ends that much early.
    const int64_t readMs = ((static_cast<int64_t>(usPkg.load()) * kTiming.longExposureLines + 29) /
                            std::max(iCMOSClk.load(), 1)) /
                           1000;
    DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(readMs));
    HoldExposure(c, e, 200, readMs);
    return static_cast<uint32_t>(std::clamp<int64_t>(readMs, 1, plat::kInfinite - 1));
}

void GorbLine::AfterLongExposure(CaptureContext& c) {
    SetGain();
    ExitLongExposureWhenFits(
        [this, &c](uint64_t) {
            SendCommand(REQ_LONG_EXP_OFF);
            c.Pause(100);
        },
        [this](uint64_t e) {
            SetExp(e, bAutoExp.load());
            SendCommand(REQ_START_STREAM);
        });
}

void GorbLine::AutoMeasure(const uint8_t* frame, size_t bytes) {
    if ((bAutoExp.load() || bAutoGain.load()) && lExposure.load() < kSlowestFromUs)
        AutoExpGain(frame, bytes);
    if (bAutoWB.load())
        AutoWB_RAW(frame, bytes);
}

void GorbLine::AutoApply() {
    SetExp();
    SetGain();
}
