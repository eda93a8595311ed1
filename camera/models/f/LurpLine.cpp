// The Lurp line's S and Mini bodies: sensor set-up, window, gains, clock, bandwidth, exposure and
// thermometer, and the capture line of their thread.
#include "camera/models/f/LurpLine.h"

#include <algorithm>
#include <climits>

#include "camera/core/Logger.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace kyr::lurp {

// The gain is split between a coarse stage (0 to 3) and a digital factor. For gains below 48 the
// digital part restarts at 32 whenever the coarse stage moves up: 15 gives (0, 62), 16 gives (1,
// 32), 32 gives (2, 32). From 48 on the coarse stage stays at 3 and the digital part carries the
// rest, up to 136 at gain 100, or 248 on the mono sensor. The mono slopes meet without a jump:
// both formulas give 64 at gain 64 and 128 at gain 80.
GainCode GainOf(int gain, bool mono) {
    const int g = std::clamp(gain, 0, 100);
    int coarse, digital;
    if (g < 16) {
        coarse = 0;
        digital = 2 * g + 32;
    } else if (g < 32) {
        coarse = 1;
        digital = 2 * g;
    } else if (g < 48) {
        coarse = 2;
        digital = 2 * g - 32;
    } else {
        coarse = 3;
        digital = 2 * g - 64;
        // The mono sensor's digital gain doubles, then triples its step higher up.
        if (mono && g >= 80)
            digital = 6 * g - 352;
        else if (mono && g >= 64)
            digital = 4 * g - 192;
    }
    return {static_cast<uint16_t>(coarse), static_cast<uint16_t>(digital)};
}

// The frame's length in pixel clocks divided by a clock in MHz gives microseconds. The first
// factor is widened to 64 bits so that the product of lines and line length cannot overflow an
// int. A clock of zero or less gives 0 instead of a division by zero.
int64_t FrameTimeUs(int bin, int rows, int pkg, int clk) {
    if (clk <= 0)
        return 0;
    return ((static_cast<int64_t>(bin) * rows + kFrameExtraLines) * pkg - 358) / clk;
}

// LongExposureRead uses the opposite relation, (pkg x lines + 26) / clk, so the two offsets must
// stay matched. A negative clock is raised to 0 first, because the unsigned cast would turn it
// into a huge number. A result of 0 lines is possible, and SetExp and SetFPSPerc raise it to 1
// themselves.
uint64_t ExposureLines(int clk, uint64_t us, int pkg) {
    if (pkg <= 0)
        return 0;
    return timing::ClockLines(static_cast<uint64_t>(std::max(clk, 0)), us, -26,
                              static_cast<uint64_t>(pkg));
}

// The line length that makes the sensor deliver its bytes no faster than perc percent of usb, in
// megabytes per second. It solves the frame time formula for pkg: 1000000 bytes per frame at 48
// MHz, with usb 40 and perc 100, need 1200000 clocks, which is 25 ms a frame and so 40 MB/s. Those
// clocks plus 358 are shared out over the frame's lines. usb and perc count as at least 1, so a
// zero figure ends in a long line and not in a division by zero.
int BandwidthPkg(bool sixteen, int width, int height, int bin, int clk, int usb, int perc) {
    const int64_t px = (sixteen ? 2 : 1) * static_cast<int64_t>(width) * clk * height * bin * bin;
    const double bytes = static_cast<double>(px) * 100.0 / std::max(usb, 1) / std::max(perc, 1);
    const double pkg = (bytes + 358.0) / (static_cast<double>(bin) * height + kFrameExtraLines);
    return static_cast<int>(
        std::clamp(pkg, static_cast<double>(kMinPkg), static_cast<double>(kMaxPkg)));
}

// A raw value of 400 is 20 degrees. A raw 0 would come out as -280, which is why
// GetSensorTempInside treats 0 as no reading.
float TemperatureOf(uint16_t raw) {
    return 0.75f * static_cast<float>(raw) - 280.0f;
}

// An exposure shorter than the frame time waits for a frame plus the extra: 10 ms at a 50 ms frame
// with 100 extra gives 150 ms. Otherwise it waits for the exposure plus 1 s, or plus 2 s from one
// second up, so a 2 s exposure waits 4 s. A negative frame time counts as 0, so it cannot become a
// huge unsigned number.
uint32_t FirstWaitMs(uint64_t exposureUs, int64_t frameUs, uint32_t shortExtraMs) {
    uint64_t ms;
    if (exposureUs < static_cast<uint64_t>(std::max<int64_t>(frameUs, 0)))
        ms = static_cast<uint64_t>(frameUs) / 1000 + shortExtraMs;
    else
        ms = exposureUs / 1000 + (exposureUs >= 1000000 ? 2000 : 1000);
    // Kept one below kInfinite so that a very long exposure cannot turn into a wait without end.
    return static_cast<uint32_t>(std::min<uint64_t>(ms, plat::kInfinite - 1));
}

// The wider the window, the slower the clock, and two-byte samples halve it: 1280 columns give 50
// or 25, 640 columns give 80 or 40. Between 321 and 480 columns 16-bit output gets 50, and at 320
// or fewer both depths run at 80.
int SelectedClock(int columns, bool sixteen) {
    const int d = sixteen ? 2 : 1;
    if (columns > 1024)
        return 50 / d;
    if (columns > 960)
        return 62 / d;
    if (columns > 800)
        return 66 / d;
    if (columns > 480)
        return 80 / d;
    if (columns > 320 && sixteen)
        return 50;
    return 80;
}

// Exact matches only; there is no rounding to the nearest row. The result points into the constant
// table, or is null for a clock without a row, so callers must test it.
const ClockRow* ClockRowOf(int clk) {
    for (const ClockRow& r : kClockTable) {
        if (r.clk == clk)
            return &r;
    }
    return nullptr;
}

namespace {
constexpr const char* kThreadLog = "WorkingFunc";
}  // namespace

// One long exposure: the long-exposure line is held for most of the exposure time, then released,
// and the returned milliseconds are the time the sensor still needs for the lines in its exposure
// register. longLines must therefore be the value SetExp wrote there on entering long-exposure
// mode.
std::optional<uint32_t> LongExposureRead(CaptureContext& c, uint16_t longLines) {
    CCameraBase& cam = c.cam;
    // Read once, so that all the waits below are worked out from the same exposure even if SetExp
    // stores a new one meanwhile.
    const uint64_t e = cam.lExposure.load();
    DebugPrintf(kThreadLog, "Begin long exp %d\n", static_cast<int>(e / 1000));
    c.lineState = cam.iGain.load();  // a gain changed meanwhile is applied afterwards
    c.Pause(200);
    cam.BeginLongExp();
    // A frame the sensor sent before the line held it is not this exposure's.
    c.RequeueReads();
    // The time of the long-exposure register's lines at the current clock, and 200 ms more.
    const int64_t clk = std::max(cam.iCMOSClk.load(), 1);
    const int64_t wait =
        (static_cast<int64_t>(cam.usPkg.load()) * longLines + 26) / clk / 1000 + 200;
    DebugPrintf(kThreadLog, "wait:%ld\n", static_cast<long>(wait));
    const int64_t ms = static_cast<int64_t>(e / 1000);
    kyr::WaitShape shape{.shortMaxMs = 1000, .stepMs = 500};
    // Beyond a second: (ms - wait) / 500 steps, then (ms - wait - 200) mod 500 ms (none when
    // negative).
    const int64_t h = ms - wait;
    // Leaves h / 500 steps. For 10000 ms and a wait of 1500, h is 8500 and stepsLess is 20 - 17 =
    // 3, so 17 steps remain; the pause after them is 8300 mod 500 = 300 ms.
    if (ms > 1000)
        shape.stepsLess = ms / 500 - h / 500;
    c.SteppedWait(e, shape);
    if (ms > 1000)
        c.Pause((h - 200) % 500);
    cam.EndLongExp();
    return static_cast<uint32_t>(std::clamp<int64_t>(wait, 0, plat::kInfinite - 1));
}

// Runs after a long exposure and settles what was put off during it: the offset, a gain changed
// meanwhile, the temperature and, if the stored exposure has become short enough, the way out of
// long-exposure mode. SetGain takes csTiming again while it is held here, so that lock has to be
// recursive. recoverSpeed is called under the same lock.
void LeaveLongExposure(CaptureContext& c, const std::function<void()>& recoverSpeed) {
    CCameraBase& cam = c.cam;
    plat::LockGuard lock(cam.csTiming);
    cam.SetOffset(cam.iOffset.load());
    if (cam.iGain.load() != c.lineState)
        cam.SetGain(cam.iGain.load(), cam.bAutoGain.load());
    cam.fTemperature.store(cam.GetTemperature());
    const uint64_t e = cam.lExposure.load();
    // Counted at the slow clock, the one SetExp selects for exposures this long. Exactly 4000000
    // us keeps the camera in long-exposure mode here, whereas SetExp enters the mode only above
    // that value.
    const uint64_t lines = ExposureLines(kSlowClock, e, cam.usPkg.load());
    if (lines >= 0xFFFF || e >= 4000000)
        return;  // the next exposure is long too
    DebugPrintf(kThreadLog, "-----Exit long exp mode\n");
    cam.EndLongExp();
    // While this flag is set SetExp merely stores the exposure; once it is cleared SetExp writes
    // the register itself again.
    cam.bLongExpMode.store(false);
    if (e < kSlowExposureUs) {
        DebugPrintf(kThreadLog, "exp < %dms recover speed\n", 100);
        recoverSpeed();
    } else {
        DebugPrintf(kThreadLog, "exp > %dms Set slowest speed\n", 100);
    }
    // The exposure at the clock the sensor now runs at (the slow clock unless recovered,
    // where the recovery has programmed it already).
    const uint64_t now = ExposureLines(cam.iCMOSClk.load(), e, cam.usPkg.load());
    cam.WriteSensorReg16(kExposureReg, static_cast<uint16_t>(std::min<uint64_t>(now, 0xFFFF)));
}

}  // namespace kyr::lurp

namespace {

using kyr::CaptureContext;
using namespace kyr::lurp;

LurpSLine& LurpOf(CCameraBase& cam) {
    // The line's capture runs only on cameras of the line (LurpSLine::WorkingFunc).
    return static_cast<LurpSLine&>(cam);
}

kyr::CaptureTraits SMiniTraits() {
    kyr::CaptureTraits t;
    t.resetPauseMs = 100;
    t.longExpOneBuffer = false;  // the two buffers in turn, long exposures too
    t.resetDeviceOnFailedLongSnap = false;
    t.keepAutoFPSAcrossRuns = true;
    t.headWord = 0xAA11;
    t.tailWord = 0x11AA;
    t.frameCounter = false;
    t.bandwidthStepWaitBelowMs = 500;
    t.emptyResetByRequests = true;
    return t;
}

// The S and Mini capture thread: the reference road with the sensor's stream register, the
// camera's long-exposure line timed in 500-ms steps, a single frame asked of the sensor at each
// pass of a single exposure, and a longer line after the fifth lost frame.
class SMiniCapture final : public kyr::CaptureLine {
public:
    SMiniCapture() : CaptureLine(SMiniTraits()) {}

    void StopStreamAtStart(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_STOP_STREAM);
        c.cam.WriteSensorReg16(kControlReg, kStreamOff);
        // The automatic exposure thread paces itself by the frame time of the run's start.
        if (!c.cam.bSnap.load())
            c.cam.iFrameTimeUs.store(static_cast<int>(LurpOf(c.cam).FrameTimeNow()));
    }
    // The controller is started before the sensor, and StopStream goes the other way round, so the
    // controller is already running when sensor data begins and still running when it ends. The
    // long-exposure line is released first, so a hold left by an earlier run does not carry over.
    void StartStream(CaptureContext& c) const override {
        c.cam.EndLongExp();
        c.cam.SendCommand(REQ_START_STREAM);
        c.cam.WriteSensorReg16(kControlReg, kStreamOn);
    }
    void StopStream(CaptureContext& c) const override {
        c.cam.WriteSensorReg16(kControlReg, kStreamOff);
        c.cam.SendCommand(REQ_STOP_STREAM);
    }
    int64_t FrameTimeUs(CCameraBase& cam) const override { return LurpOf(cam).FrameTimeNow(); }

    // The same line count that SetExp puts in the exposure register through the form, so the
    // computed wait fits what the sensor does.
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        return LongExposureRead(c, kSMiniForm.longExpLines);
    }

    void AfterLongExposure(CaptureContext& c) const override {
        LurpSLine& cam = LurpOf(c.cam);
        LeaveLongExposure(c, [&cam] { cam.RecoverSpeed(); });
    }

    uint32_t FirstWaitMs(CCameraBase& cam, int64_t frameUs) const override {
        return kyr::lurp::FirstWaitMs(cam.lExposure.load(), frameUs, 100);
    }

    // After a long exposure each further chunk gets 500 ms. Otherwise the last wait is repeated,
    // capped at 200 ms, and a failed chunk leaves no wait for the next one.
    uint32_t NextWaitMs(CCameraBase&, const kyr::ChunkWaits& w) const override {
        if (w.longExp)
            return 500;
        return w.lastOk ? std::min<uint32_t>(w.lastMs, 200) : 0;
    }

    void SnapPass(CaptureContext& c) const override {
        // Bit 1 of the control register asks the sensor for one frame.
        uint16_t v = 0;
        // The bit is added to the register's present value. If the read fails nothing is written,
        // since v would still be 0 and the write would clear the other control bits.
        if (c.cam.ReadSensorReg16(kControlReg, &v))
            c.cam.WriteSensorReg16(kControlReg, static_cast<uint16_t>(v | 0x0002));
    }

    // A longer line slows the readout and so lowers the data rate. usPkg itself is not changed: a
    // second call writes the same length again, and the next successful SetFPSPerc replaces it.
    void FifthDrop(CaptureContext& c) const override {
        c.cam.WriteSensorReg16(kLineLengthReg, static_cast<uint16_t>(c.cam.usPkg.load() + 100));
    }
};

const SMiniCapture kSMiniCapture;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The bodies of both forms

template <class Base>
void LurpLine<Base>::SetUpAfterTable() {
    // Brings the sensor in line with the values held in the members after the initial table has
    // been written. The gain is left to the caller, but SetWB already uses the stored iGain to
    // scale red and blue.
    GetSensorTempInside();
    this->SetGamma(this->iGamma.load());
    SetWB(this->iWB_Red.load(), this->iWB_Blue.load(), this->bAutoWB.load());
    this->SetOffset(this->iOffset.load());
}

// A format that does not fit, or whose sensor pixel count is not a multiple of the form's
// pixelsMultiple, is refused before anything is stored or sent. The change itself is one lambda,
// run either by the restart routine or directly under the capture lock.
template <class Base>
bool LurpLine<Base>::SetResolution(int width, int height, int bin, int imgType) {
    if (!this->FormatFits(width, height, bin, imgType) ||
        int64_t{width} * height * bin * bin % form.pixelsMultiple != 0) {
        return false;
    }
    auto change = [&] {
        plat::LockGuard lock(this->csTiming);
        // The new format and depth must be stored before SetFPSPerc, which works out the line
        // length from the members and not from arguments.
        this->StoreFormat(width, height, bin, imgType);
        const bool sixteen = imgType == 3 || imgType == 4;
        this->b16Bit = sixteen;
        this->SendCommand(sixteen ? REQ_OUTPUT_16BIT : REQ_OUTPUT_8BIT);
        AfterDepth(sixteen);
        // A new size or depth changes the bytes per frame, so the line length has to be worked out
        // again, and with it the exposure in lines.
        SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
        this->WriteSensorReg16(kFrameLinesReg,
                               static_cast<uint16_t>(bin * height + kFrameExtraLines));
        return true;
    };
    // The output depth and the frame size change only while no capture runs: a video capture
    // resumes after it, a single exposure under way ends failed (and a run that has ended by
    // itself is waited for, not resumed).
    if (this->IsCaptureRunning())
        return this->RestartAround(change);
    plat::LockGuard capture(this->csCapture);  // SetStartPos's order: capture, then timing
    return change();
}

// Moves the window without a restart of the capture. The start is clamped first and then read back
// from iStartX and iStartY, so the registers get the corrected position.
template <class Base>
bool LurpLine<Base>::SetStartPos(int x, int y) {
    // A capture running now keeps running until the stream is on again: a stop waits (its lock
    // before the timing lock, as the restart routine takes them).
    plat::LockGuard capture(this->csCapture);
    plat::LockGuard lock(this->csTiming);
    this->ClampStart(x, y);
    // The stream is off while the four window registers change, so that no frame is read with a
    // mix of old and new edges.
    const bool capturing = this->IsCaptureLive();
    if (capturing)
        this->WriteSensorReg16(kControlReg, kStreamOff);
    const int bin = this->iBin.load(), sx = this->iStartX.load(), sy = this->iStartY.load();
    // Rows carry an offset of 2, and both end registers are inclusive. A 1280 x 960 window at 0, 0
    // without binning gives rows 2 to 961 and columns 0 to 1279. The size is multiplied by the bin
    // because the registers count sensor pixels.
    this->WriteSensorReg16(kRowStartReg, static_cast<uint16_t>(sy + 2));
    this->WriteSensorReg16(kColumnStartReg, static_cast<uint16_t>(sx));
    this->WriteSensorReg16(kRowEndReg, static_cast<uint16_t>(bin * this->iHeight.load() + sy + 1));
    this->WriteSensorReg16(kColumnEndReg,
                           static_cast<uint16_t>(bin * this->iWidth.load() + sx - 1));
    if (capturing)
        this->WriteSensorReg16(kControlReg, kStreamOn);
    return true;
}

template <class Base>
bool LurpLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, 100);
    this->bAutoGain = autoGain;
    this->iGain = g;
    const GainCode code = GainOf(g, Mono());
    // The coarse gain (bits 4 and 5) shares its register with the clock selection. The clock bits
    // are rebuilt from iCMOSClk, otherwise a gain change would also switch the clock.
    const uint16_t base =
        this->iCMOSClk.load() == kSlowClock ? kSlowClockBits : kGeneratedClockBits;
    bool ok = this->WriteSensorReg16(kGainClockReg, static_cast<uint16_t>(base | code.coarse << 4));
    if (Mono())
        return this->WriteSensorReg16(kMonoGainReg, code.digital);
    const int d = code.digital;
    this->WriteSensorReg16(kGreen1GainReg, code.digital);
    this->WriteSensorReg16(kGreen2GainReg, code.digital);
    // 55 is the neutral balance, where red or blue equals green. With a digital gain of 62, a red
    // setting of 100 writes 112, as the division drops the fraction.
    this->WriteSensorReg16(kRedGainReg, static_cast<uint16_t>(d * this->iWB_Red.load() / 55));
    ok =
        this->WriteSensorReg16(kBlueGainReg, static_cast<uint16_t>(d * this->iWB_Blue.load() / 55));
    return ok;
}

template <class Base>
void LurpLine<Base>::SetWB(int red, int blue, bool autoWB) {
    if (Mono())
        return;  // the mono sensor has one gain
    // Just the red and blue registers are rewritten, scaled from the digital part of the current
    // gain; the coarse stage and green stay as SetGain left them. Settings are held to 1..100, so
    // neither colour is switched off by a 0 setting.
    plat::LockGuard lock(this->csTiming);
    this->bAutoWB = autoWB;
    this->iWB_Red = std::clamp(red, 1, 100);
    this->iWB_Blue = std::clamp(blue, 1, 100);
    const int d = GainOf(this->iGain.load(), false).digital;
    this->WriteSensorReg16(kRedGainReg, static_cast<uint16_t>(d * this->iWB_Red.load() / 55));
    this->WriteSensorReg16(kBlueGainReg, static_cast<uint16_t>(d * this->iWB_Blue.load() / 55));
}

template <class Base>
int64_t LurpLine<Base>::FrameTimeNow() const {
    return kyr::lurp::FrameTimeUs(this->iBin.load(), this->iHeight.load(), this->usPkg.load(),
                                  this->iCMOSClk.load());
}

// Switches the sensor between its slow clock and a generated one. The slow branch leaves the
// exposure register alone, because SetExp writes it after the switch. The other branch converts
// the stored exposure to lines of the new clock before it changes over.
template <class Base>
bool LurpLine<Base>::SetCMOSClk(int clk) {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return false;
    this->Log("SetCMOSClk", "set clk %d M!\n", clk);
    if (clk == kSlowClock) {
        uint16_t v = 0;
        this->ReadSensorReg16(kGainClockReg, &v);
        this->WriteSensorReg16(kControlReg, kStreamOff);
        plat::Sleep(200);
        // The bits are added to the value read before, which keeps the coarse gain in the same
        // register.
        this->WriteSensorReg16(kGainClockReg, static_cast<uint16_t>(v | kSlowClockBits));
        this->WriteSensorReg16(kControlReg, kStreamOn);
        if (form.clockTable)
            this->SendCommand(REQ_CLK_24M);
        this->iCMOSClk = kSlowClock;
        return true;
    }
    if (this->iCMOSClk.load() == kSlowClock) {
        if (form.clockTable)
            this->SendCommand(REQ_CLK_48M);
        uint16_t v = 0;
        this->ReadSensorReg16(kGainClockReg, &v);
        // Replaces the top four bits, which hold the clock selection, and keeps the lower twelve
        // with the coarse gain.
        this->WriteSensorReg16(kGainClockReg, static_cast<uint16_t>((v & 0x0FFF) | 0x1000));
    }
    const uint64_t e = this->lExposure.load();
    // Uses the clk argument, since iCMOSClk still holds the old clock until the end of the switch.
    this->WriteSensorReg16(kExposureReg,
                           static_cast<uint16_t>(ExposureLines(clk, e, this->usPkg.load())));
    this->WriteSensorReg16(kControlReg, kClockChanging);
    if (this->bLongExpMode.load()) {
        // The time of the long-exposure lines at 24 MHz, where 24000 clocks make a millisecond.
        const int ms = (this->usPkg.load() * form.longExpLines + 26) / 24000;
        this->Log("SetCMOSClk", "set clk from long exp, sleep %dms!\n", ms);
        plat::Sleep(ms);
    } else {
        // Twice the exposure in milliseconds: 50000 us sleeps 100 ms, so an exposure under way can
        // run out before the dividers change.
        plat::Sleep(static_cast<int64_t>(std::min<uint64_t>(e / 500, INT_MAX)));
    }
    int stored = clk;
    if (form.clockTable) {
        const bool highSpeed = this->bHighSpeed.load();
        if (const ClockRow* r = ClockRowOf(clk)) {
            this->WriteSensorReg16(kClockOutputDiv1Reg, r->outputDiv1);
            this->WriteSensorReg16(kClockOutputDiv2Reg, r->outputDiv2);
            this->WriteSensorReg16(kClockInputDivReg,
                                   highSpeed ? r->inputDivHighSpeed : r->inputDivNormal);
            this->WriteSensorReg16(kClockMultiplierReg, r->multiplier);
        } else {
            this->Log("SetCMOSClk", "set clk %d error!\n", clk);
        }
        stored = StoredClock(clk, highSpeed);
    } else if (clk > 32) {
        // 24 MHz / 6 x clk / 4 = clk MHz.
        this->WriteSensorReg16(kClockOutputDiv1Reg, 1);
        this->WriteSensorReg16(kClockOutputDiv2Reg, 4);
        this->WriteSensorReg16(kClockInputDivReg, 6);
        this->WriteSensorReg16(kClockMultiplierReg, static_cast<uint16_t>(clk));
    }
    plat::Sleep(10);
    this->WriteSensorReg16(kControlReg, kStreamOn);
    // What is stored is the figure the timing formulas work with; for a form with a clock table it
    // comes from StoredClock and may differ from the clock asked for.
    this->iCMOSClk = stored;
    return true;
}

// Refused during slow exposures, which run at the slow clock; the flag then keeps its old value.
// It has to be set before the clock is recovered, because SetCMOSClk chooses the input divider by
// it.
template <class Base>
bool LurpLine<Base>::SetHighSpeedMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    if (this->lExposure.load() >= kSlowExposureUs)
        return false;
    this->bHighSpeed = on;
    RecoverClock();
    return true;
}

// The form's fixed figure. LurpSLine overrides this with one computed from the current clock and
// window.
template <class Base>
int LurpLine<Base>::UsbFigure() {
    return form.usbFigure;
}

// Turns the bandwidth percentage into a line length, then rewrites the exposure, because its line
// count depends on that length. For exposures above kSlowExposureUs it returns false with usPkg
// and the registers untouched.
template <class Base>
bool LurpLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const int v = this->TakeBandwidth(percent, autoFPS);
    // Called before BandwidthPkg because the override in LurpSLine recomputes the figure at this
    // point.
    const int usb = UsbFigure();
    const int bin = this->iBin.load(), h = this->iHeight.load(), w = this->iWidth.load();
    const int clk = this->iCMOSClk.load();
    const bool sixteen = this->b16Bit.load();
    const int p = BandwidthPkg(sixteen, w, h, bin, clk, usb, this->iFPSPerc.load());
    if (this->lExposure.load() > kSlowExposureUs)
        return false;  // taken at the next recovery
    this->usPkg = static_cast<uint16_t>(p);
    this->WriteSensorReg16(kLineLengthReg, static_cast<uint16_t>(p));
    const int64_t period = (static_cast<int64_t>(bin) * h + kFrameExtraLines) * p - 358;
    // The division is done in integers, so the logged rate is a whole number: 1200000 clocks at 48
    // MHz make 40.
    const float fps = period > 0 ? static_cast<float>(clk * 1000000LL / period) : 0.0f;
    const float size =
        static_cast<float>((sixteen ? 2 : 1) * static_cast<int64_t>(w) * h * bin * bin) * fps /
        1000000.0f;
    // At least one line, and at most what the 16-bit register holds.
    const uint64_t lines =
        std::clamp<uint64_t>(ExposureLines(clk, this->lExposure.load(), p), 1, 0xFFFF);
    this->iExpLines = static_cast<int>(lines);
    this->WriteSensorReg16(kExposureReg, static_cast<uint16_t>(lines));
    if (form.usbFigure == 0) {
        this->Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f  value:%d pkg:%x \n", clk,
                  static_cast<double>(fps), static_cast<double>(size), v, static_cast<unsigned>(p));
    } else {
        this->Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f  value:%d pkg:%x, regExp:%x \n", clk,
                  static_cast<double>(fps), static_cast<double>(size), v, static_cast<unsigned>(p),
                  static_cast<unsigned>(lines));
    }
    return true;
}

// The exposure is held to 64 us..2000 s and stored, then the clock is chosen for it, and last it
// goes to the register as lines or starts long-exposure mode. The capture thread later leaves that
// mode through LeaveLongExposure.
template <class Base>
bool LurpLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    this->bAutoExp = autoExp;
    const uint64_t e = std::clamp<uint64_t>(us, 64, 2000000000);
    // Stored before any clock change, because SetCMOSClk reads lExposure for the register value
    // and for its sleep.
    this->lExposure = e;
    if (this->bLongExpMode.load())
        return true;  // the capture thread applies it when it leaves long-exposure mode
    if (e >= kSlowExposureUs && this->iCMOSClk.load() != kSlowClock) {
        this->Log("SetExp", "exp > %dms Set slowest speed\n", 100);
        SetCMOSClk(kSlowClock);
    } else if (e < kSlowExposureUs && this->iCMOSClk.load() == kSlowClock) {
        this->Log("SetExp", "exp < %dms recover speed\n", 100);
        RecoverClock();
    }
    // Read after the switch above, which may have changed both the clock and the line length.
    const int clk = this->iCMOSClk.load();
    uint64_t lines = ExposureLines(clk, e, this->usPkg.load());
    if (lines == 0)
        lines = 1;
    this->iExpLines = static_cast<int>(std::min<uint64_t>(lines, INT_MAX));
    this->Log("SetExp", "set exp:0x%x mode:%d timeus:%d clk:%d\n", static_cast<unsigned>(lines),
              this->bLongExpMode.load() ? 1 : 0, static_cast<int>(std::min<uint64_t>(e, INT_MAX)),
              clk);
    // Either limit starts long-exposure mode. At 24 MHz, 4 s is about 48000 lines of 2000 clocks
    // and fits, but about 96000 lines of 1000 clocks, which is too many for the register.
    if (lines <= 0xFFFF && e <= 4000000)
        return this->WriteSensorReg16(kExposureReg, static_cast<uint16_t>(lines));
    this->WriteSensorReg16(kExposureReg, form.longExpLines);
    this->bLongExpMode = true;
    this->Log("SetExp", "-----Enter long exp mode\n");
    return true;
}

// A failed read leaves raw at 0, and then the last good value is reported again. With the range
// check on, raw values from 307 (-49.75) to 466 (69.5) are accepted; others also fall back to the
// last good value.
template <class Base>
float LurpLine<Base>::GetSensorTempInside() {
    uint16_t raw = 0;
    this->ReadSensorReg16(kTemperatureReg, &raw);
    float t = fLastSensorTemp.load();
    if (raw != 0) {
        const float now = TemperatureOf(raw);
        if (!form.temperatureRangeChecked || (now >= -50.0f && now <= 70.0f)) {
            fLastSensorTemp = now;
            t = now;
        }
    }
    this->fTemperature = t;
    return t;
}

// The template bodies are in this source file, so a further base class needs its own instantiation
// here to link.
template class LurpLine<kyr::FpgaLine<CCameraBase>>;
template class LurpLine<kyr::usb2::Usb2Frame>;

// ---------------------------------------------------------------------------------------------
// The S and Mini classes

LurpSLine::LurpSLine(const kyr::ModelSheet& s) : LurpLine(kSMiniForm, s) {
    // The device object lists the class's own interface; the transport keeps the common one.
    DriverGUID = plat::identity::DefaultDriverInterface();
    iTempSource = 4;  // the sensor's thermometer
    fCoolPowerPerc = 0.0f;
    iOverCLKPerc = 0;
    LoadStoredSettings();
}

// The thread's entry point. camera must be a LurpSLine, because the capture steps cast to that
// class without a check.
void LurpSLine::WorkingFunc(std::atomic<bool>* run, void* camera) {
    kyr::RunCapture(kSMiniCapture, run, camera);
}

// Brings an opened camera to its stored settings: the stream is stopped, the register table
// written, and then the settings go on top of it. The exposure comes last because its line count
// needs the final clock and line length.
bool LurpSLine::InitCamera() {
    if (!bOpen.load())
        return false;
    thrWorking.SetFunc(&LurpSLine::WorkingFunc);
    thrTrigger.SetFunc(&DoNothingFunc);
    InitBuffers();
    // Set before the load and taken back if the table cannot be loaded, so a missing table does
    // not stop the set-up.
    bHPC = true;
    if (LoadHPCTable()) {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table success\n");
    } else {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table error\n");
        bHPC = false;
    }
    SendCommand(REQ_STOP_STREAM);
    WriteSensorTable(kSMiniSensorInit, kyr::RegWidth::Bits16);

    SetUpAfterTable();
    // For slow exposures both calls are skipped, and SetExp at the end selects the slow clock
    // instead.
    if (lExposure.load() < kSlowExposureUs) {
        SetOverCLKPerc(iOverCLKPerc.load());
        SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    }
    // Automatic bandwidth starts from the model's percentage for the kind of USB host, which
    // replaces the stored one before it is applied.
    if (bAutoFPS.load())
        iFPSPerc = bUSB3Host.load() ? sheet.autoPercUsb3 : sheet.autoPercUsb2;
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    SetGain(iGain.load(), bAutoGain.load());
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

// The controller is told the frame size in bytes: 1280 x 960 at 16 bits without binning is
// 2457600.
void LurpSLine::AfterDepth(bool sixteen) {
    if (bOpen.load())
        ResetEndPoint();
    SendImageSize((sixteen ? 2 : 1) * iHeight.load() * iBin.load() * iBin.load() * iWidth.load());
}

bool LurpSLine::SetOverCLKPerc(int percent) {
    plat::LockGuard lock(csTiming);
    if (lExposure.load() >= kSlowExposureUs)
        return false;
    // The percentage raises a base clock of 41, or 83 in high speed mode, and the fraction is
    // dropped: 30 percent gives 53 or 107. iOverCLKPerc is stored after the switch, so a refused
    // call leaves it as it was.
    const int p = std::clamp(percent, 0, 30);
    const int base = bHighSpeed.load() ? 83 : 41;
    SetCMOSClk(static_cast<int>(base * (p / 100.0 + 1.0)));
    CalcMaxFPS();
    iOverCLKPerc = p;
    return true;
}

void LurpSLine::RecoverSpeed() {
    plat::LockGuard lock(csTiming);
    if (lExposure.load() >= kSlowExposureUs)
        return;
    // The clock comes first, because SetFPSPerc computes the line length from it.
    SetOverCLKPerc(iOverCLKPerc.load());
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
}

// During slow exposures CalcMaxFPS returns early, and the figure from its last full run is used.
int LurpSLine::UsbFigure() {
    CalcMaxFPS();
    return iUSBBandwidth.load();
}

void LurpSLine::CalcMaxFPS() {
    plat::LockGuard lock(csTiming);
    if (lExposure.load() >= kSlowExposureUs)
        return;
    const int bin = iBin.load(), h = iHeight.load(), w = iWidth.load(), clk = iCMOSClk.load();
    // The rate at the shortest line, kMinPkg, in whole frames per second.
    const int fps = static_cast<int>(std::min<int64_t>(
        static_cast<int64_t>(clk) * 1000000 / (static_cast<int64_t>(bin) * h * kMinPkg + 35782),
        INT32_MAX));
    fMaxFPS = static_cast<float>(fps);
    if (bUSB3Host.load()) {
        // Megabytes per second for the full sensor area at the rate of the current window: 1280 x
        // 960 at 60 frames and 8 bits gives 73. A smaller window has a higher rate and so raises
        // the figure. A USB 2.0 host gets a fixed 43.
        iUSBBandwidth =
            static_cast<int>(static_cast<int64_t>(iMaxHeight.load()) * iMaxWidth.load() * fps *
                             (b16Bit.load() ? 2 : 1) / 1000 / 1000);
    } else {
        iUSBBandwidth = 43;
    }
    fMaxDataRate = static_cast<float>(static_cast<int64_t>(w) * h * bin * bin * fps) / 1000 / 1000;
    Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:0x%x \n", clk,
        static_cast<double>(fMaxDataRate.load()), static_cast<double>(fps),
        static_cast<unsigned>(usPkg.load()));
}

bool LurpSLine::GetImage(unsigned char* buf, int bytes, int waitMs) {
    return GetImageShared(Mono() ? ImageBody::MarkersMono12 : ImageBody::MarkersColour12, buf,
                          bytes, waitMs);
}
