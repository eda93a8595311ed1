// The model-class frame's bodies: initialisation, window, readout switches, timing and exposure.
#include "camera/models/frame/ModelFrame.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::frame {
namespace {

// The FPGA counts the start line in at most 17 bits, the frame length in 24.
constexpr int64_t kShsLimit = 0x20000;
// Stands in for a start line of kShsLimit or more: 0x20000 and 0x30000 both become 131070.
constexpr int64_t kShsHighest = 0x1FFFE;
constexpr int64_t kVmaxLimit = 0xFFFFFF;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

template <class Base>
ModelFrame<Base>::ModelFrame(const FrameModel& m) : FpgaLine<Base>(m.sheet), model(m) {
    // These four members start from the model but are live values. TableModeStep replaces them
    // when the readout mode changes, so timing and window code must read the members and not
    // `model`.
    this->iMinPkg = m.minPkg;
    this->iVBlank = m.vblank;
    this->iFPGAVStart = m.fpgaVStart;
    iFPGAHStart = m.fpgaHStart;
    iLongExpThresholdUs = m.longExpFromUs;
    this->LoadStoredSettings();
}

// ---------------------------------------------------------------------------------------------
// Initialisation

template <class Base>
bool ModelFrame<Base>::InitCamera() {
    if (!this->InitPrologue(&ModelFrame::WorkingFunc, &ModelFrame::TriggerFunc))
        return false;

    // Held to the end of the initialisation. SetCMOSClk, SetFPSPerc and SetExp below take csTiming
    // again on this same thread, so it has to be a lock that its owner can take twice.
    plat::LockGuard lock(this->csTiming);
    plat::Sleep(model.initPauseMs);
    BeforeInitTable();
    {
        // The block ends the hold before FpgaWake, so the sensor has taken both tables by the time
        // the FPGA is woken and tested.
        SensorHold hold(*this, model.holdReg);
        this->WriteSensorTable(model.initTable, model.regWidth);
        this->WriteSensorTable(model.fixedWrites, model.regWidth);
    }
    this->FpgaWake(model.wakeLongExpOff);
    if (!this->FpgaReady())
        return false;  // the frame buffer failed its test: nothing more, no cooler
    this->SetFPGARegBits(10, 0x40, this->bDDRBuffer.load() ? 0x00 : 0x40);
    this->SetFPGARegBits(10, 0x10, 0x01);  // 8-bit output, normal speed
    if (model.clearReg39)
        this->SetFPGARegBits(39, 0x03, 0);
    if (model.unityGains)
        this->SetFPGAGain(128, 128, 128, 128);
    // Must stay `if constexpr`: for a Base without CCameraCool the call is discarded at compile
    // time, so such a Base needs no InitCooling.
    if constexpr (std::is_base_of_v<CCameraCool, Base>) {
        if (model.coolingDA > 0)
            this->InitCooling(model.coolingDA);
    }
    this->InitEpilogue();
    this->AutoBandwidthByHost();
    // The order from here matters. SetFPSPerc refuses to work while iCMOSClk is below the sheet's
    // clock, and it uses the iMinPkg and iVBlank that belong to the readout mode, so the clock and
    // the mode come first. The exposure follows because it is converted with the line length and
    // frame time that SetFPSPerc settles.
    SetCMOSClk();
    InitSensorMode(this->bHardwareBin.load(), this->iBin.load(), this->bHighSpeed.load(),
                   this->iImgType.load());
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    this->SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    Idle();
    return true;
}

// Sets bit 4 of FPGA register 0, the bit the capture line's stop also sets, and then puts the
// sensor in standby. InitCamera ends here, so the camera rests until a capture starts the stream.
template <class Base>
void ModelFrame<Base>::Idle() {
    this->SetFPGARegBits(0, 0, 0x10);
    this->WriteSensorReg(model.standbyReg, 1);
}

template <class Base>
void ModelFrame<Base>::BeforeInitTable() {}

// On a closed camera iCMOSClk keeps its old value and the result is false.
template <class Base>
bool ModelFrame<Base>::SetCMOSClk() {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return false;
    this->Log("SetCMOSClk", "set clk %d M!\n", model.sheet.clock);
    this->iCMOSClk = model.sheet.clock;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Readout switches

template <class Base>
bool ModelFrame<Base>::HwBinning() const {
    const int bin = this->iBin.load();
    return this->bHardwareBin.load() && bin > 0 && bin < 32 &&
           (model.sensorBins & (1u << bin)) != 0;
}

// Bin 4 counts here as well as bin 2; bin 3 does not. WriteExposure uses this to decide whether
// the start line is written undivided.
template <class Base>
bool ModelFrame<Base>::Binning2x2() const {
    const int bin = this->iBin.load();
    return HwBinning() && (bin == 2 || bin == 4);
}

template <class Base>
bool ModelFrame<Base>::IsHardwareBinActive() {
    // Dark frame, hot-pixel map and the automatic exposure's statistics follow the frame the
    // camera sends: binned only where the sensor bins.
    return HwBinning() && this->iBin.load() > 1;
}

// Register 10 carries both settings, and one call replaces both: bit 0 is clear for fast readout,
// bit 4 is set for 16-bit output. Normal speed with 16 bits gives 0x11, fast with 16 bits 0x10,
// fast with 8 bits 0x00.
template <class Base>
void ModelFrame<Base>::SetReadout(bool fast, bool sixteen) {
    this->SetFPGARegBits(10, 0x11,
                         static_cast<uint8_t>((fast ? 0x00 : 0x01) | (sixteen ? 0x10 : 0x00)));
}

// Writes the tables common to all modes, then picks one mode. Sensor binning goes before high
// speed, and a mode the line does not supply falls through to the next test: hardware bin 3
// without an hwBin3 table uses the high-speed table if that is on and present, else the normal
// one. modes.normal is the last resort and must not be null.
template <class Base>
bool ModelFrame<Base>::TableModeStep(bool hardwareBin, int bin, bool highSpeed, int imgType,
                                     const ModeTables& modes) {
    plat::LockGuard lock(this->csTiming);
    const bool sixteen = BeginMode(hardwareBin, bin, imgType);
    this->WriteSensorTable(modes.base, model.regWidth);
    if (hardwareBin && (bin < 1 || bin > 4)) {
        this->Log("InitSensorMode", "Parameters Error, Camera will die!\n");
        return true;
    }
    const TableMode* m = modes.normal;
    if (hardwareBin && (bin == 2 || bin == 4) && modes.hwBin24 != nullptr) {
        m = modes.hwBin24;
    } else if (hardwareBin && bin == 3 && modes.hwBin3 != nullptr) {
        m = modes.hwBin3;
    } else if (highSpeed && modes.highSpeed != nullptr) {
        m = modes.highSpeed;
    }
    this->iMinPkg = m->minPkg;
    // kKeep leaves what the previous mode set, which need not be the model's initial value. A line
    // with one mode that changes the blanking or the horizontal start therefore needs the value
    // spelled out in its other modes too.
    if (m->vblank != kKeep)
        this->iVBlank = m->vblank;
    this->iFPGAVStart = m->fpgaVStart;
    if (m->fpgaHStart != kKeep)
        iFPGAHStart = m->fpgaHStart;
    // The mode takes effect as the hold ends, after the FPGA's readout is set for it: register 10
    // among the mode's writes where the mode places it, else after them all.
    SensorHold hold(*this, model.holdReg);
    // reg10After counts the table entries written ahead of register 10. For a table of 10 entries,
    // 4 gives entries 0 to 3, register 10, entries 4 to 9, then AfterModeTable. With 10 or more,
    // all entries go first, the second part is empty, and register 10 follows AfterModeTable.
    const bool reg10Among = m->reg10After < m->table.size();
    const std::size_t ahead = reg10Among ? m->reg10After : m->table.size();
    this->WriteSensorTable(m->table.first(ahead), model.regWidth);
    if (reg10Among)
        SetReadout(m->fast, sixteen);
    this->WriteSensorTable(m->table.subspan(ahead), model.regWidth);
    AfterModeTable();
    if (!reg10Among)
        SetReadout(m->fast, sixteen);
    return true;
}

template <class Base>
void ModelFrame<Base>::AfterModeTable() {}

// Set16BitMode takes the speed bit of register 10 from here, TableModeStep from the mode's own
// `fast` flag. Both write the same bit, so the later call decides it.
template <class Base>
bool ModelFrame<Base>::FastReadout() const {
    return this->bHighSpeed.load();
}

template <class Base>
void ModelFrame<Base>::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    SetReadout(FastReadout(), on);
    this->iUSBBandwidth = this->HostFigure();
}

// Stores the bin at once, so HwBinning already answers for the new mode while its tables are
// written. Image types 3 and 4 are the 16-bit ones; the result is only returned, and b16Bit stays
// as it is until Set16BitMode.
template <class Base>
bool ModelFrame<Base>::BeginMode(bool hardwareBin, int bin, int imgType) {
    this->iBin = bin;
    const bool sixteen = imgType == 3 || imgType == 4;
    this->Log("InitSensorMode", "HardwareBin:%d Bin:%d b16Bit:%d\n", hardwareBin ? 1 : 0, bin,
              sixteen ? 1 : 0);
    return sixteen;
}

// Stores the gain after limiting it to 0..GainMax and returns the stored value, which is the one
// to turn into register writes: with a GainMax of 600, a request for 700 yields 600.
template <class Base>
int ModelFrame<Base>::TakeGain(int gain, bool autoGain) {
    const int g = std::clamp(gain, 0, model.sheet.limits.GainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    return g;
}

template <class Base>
int ModelFrame<Base>::TakeOffset(int offset) {
    const int v = std::clamp(offset, 0, model.sheet.limits.OffsetMax);
    this->iOffset = v;
    return v;
}

// With the Flag slot the switch is only stored. Otherwise the flag changes inside the step given
// to ReapplyMode, together with the mode that depends on it.
template <class Base>
bool ModelFrame<Base>::SetHighSpeedMode(bool on) {
    if (model.highSpeed == HighSpeedSlot::Flag)
        return this->HighSpeedStore(on);
    return this->ReapplyMode([&] {
        this->bHighSpeed = on;
        InitSensorMode(this->bHardwareBin.load(), this->iBin.load(), on, this->iImgType.load());
    });
}

template <class Base>
bool ModelFrame<Base>::SetHardwareBin(bool on) {
    switch (model.hardwareBin) {
        case HardwareBinSlot::Accept:
            return AlwaysTrue();
        case HardwareBinSlot::Refuse:
            return AlwaysFalse();
        case HardwareBinSlot::Validate:
            break;
    }
    // The window must be one the new setting can read: a switch that cannot leaves everything
    // as it was.
    if (!WindowFits(on, this->iWidth.load(), this->iHeight.load(), this->iBin.load()))
        return false;
    return this->HardwareBinAligned(on, model.sensorBins, [&] {
        InitSensorMode(on, this->iBin.load(), this->bHighSpeed.load(), this->iImgType.load());
    });
}

template <class Base>
bool ModelFrame<Base>::GetImage(unsigned char* buf, int bytes, int waitMs) {
    return this->GetImageShared(model.image, buf, bytes, waitMs);
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool ModelFrame<Base>::SetResolution(int width, int height, int bin, int imgType) {
    // Both checks come before the lock and before any member changes, so a refused format leaves
    // the current window and mode untouched.
    if (!this->FormatFits(width, height, bin, imgType))
        return false;
    if (!WindowFits(this->bHardwareBin.load(), width, height, bin))
        return false;
    plat::LockGuard lock(this->csTiming);
    const int oldX = this->iStartX.load(), oldY = this->iStartY.load();
    this->iHeight = height;
    this->iWidth = width;
    // Has to be worked out before iImgType and iBin are overwritten, since it compares them with
    // the request. Going from bin 1 to bin 2 with hardware binning off sets a new mode only if
    // modeOnSoftwareBin is set; with hardware binning on it always does.
    const bool newMode =
        (model.modeOnTypeChange && imgType != this->iImgType.load()) ||
        (bin != this->iBin.load() && (model.modeOnSoftwareBin || this->bHardwareBin.load()));
    if (newMode)
        InitSensorMode(this->bHardwareBin.load(), bin, this->bHighSpeed.load(), imgType);
    this->iImgType = imgType;
    this->iBin = bin;
    if (model.resolutionLog)
        this->Log("SetResolution", "SetResolution: sPx:%d, sPy:%d, w:%d, h:%d, bin:%d \n", oldX,
                  oldY, width, height, bin);
    const bool sixteen = imgType == 3 || imgType == 4;
    // Lines differ in whether the output depth or the window start goes first. Either way both are
    // done before Cam_SetResolution works out the frame's size in bytes.
    if (model.sheet.depthFirst) {
        Set16BitMode(sixteen);
        PlaceWindow();
    } else {
        PlaceWindow();
        Set16BitMode(sixteen);
    }
    Cam_SetResolution();
    SetCMOSClk();
    this->BandwidthAndExposureAgain();
    return true;
}

template <class Base>
void ModelFrame<Base>::PlaceWindow() {
    this->CentreWindow();
}

// Takes the settings as arguments because its callers ask before storing them. With sensor binning
// a width of 1936 (242 x 8) and an even height fit, while 1940 leaves 4 columns over and is
// refused. Software binning puts no condition on the size here.
template <class Base>
bool ModelFrame<Base>::WindowFits(bool hardwareBin, int width, int height, int bin) const {
    // The sensor bins 2 x 2 (or 3 x 3) on whole 8-column groups.
    const bool sensorBin = bin > 0 && bin < 32 && (model.sensorBins & (1u << bin)) != 0;
    return !(sensorBin && hardwareBin && (height % 2 != 0 || width % 8 != 0));
}

template <class Base>
bool ModelFrame<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    this->ClampStart(x, y, StartAlign(true), StartAlign(false));
    // Negative starts become 0 before the cast; -1 would otherwise turn into 4294967295. These
    // starts come from the readout mode, not from x and y: the origin is left to WriteStart.
    const uint32_t h = static_cast<uint32_t>(std::max(FpgaHStart(), 0));
    const uint32_t v = static_cast<uint32_t>(std::max(this->iFPGAVStart.load(), 0));
    // The FPGA's output runs on while a capture does: a frame made while the writes take effect
    // one at a time is dropped with those of the old origin (CCameraBase::MoveStartPos).
    if (model.vStartFirst) {
        this->SetFPGAVStart(v);
        this->SetFPGAHStart(h);
    } else {
        this->SetFPGAHStart(h);
        this->SetFPGAVStart(v);
    }
    WriteStart();
    return true;
}

// Only columns at bin 3 can have a step of their own. Rows keep startYStep at every bin, and a
// startXStepBin3 of 0 leaves the sheet's column step in force.
template <class Base>
int ModelFrame<Base>::StartAlign(bool column) const {
    if (column && model.startXStepBin3 > 0 && this->iBin.load() == 3)
        return model.startXStepBin3;
    return column ? this->sheet.startXStep : this->sheet.startYStep;
}

template <class Base>
int ModelFrame<Base>::FpgaHStart() const {
    return iFPGAHStart.load();
}

template <class Base>
void ModelFrame<Base>::WriteStart() {}

template <class Base>
bool ModelFrame<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    const timing::FrameShape f = this->Shape();
    // Widened before multiplying so that a large frame cannot overflow int. The FPGA is given the
    // size in units of 4 bytes: 1920 x 1080 at 2 bytes is 4147200 bytes, sent as 1036800.
    const uint64_t bytes = static_cast<uint64_t>(f.cols) * static_cast<uint64_t>(f.rows) *
                           static_cast<uint64_t>(f.bytesPerPixel);
    WriteWindowAhead(f.rows, f.cols);
    if (model.fpgaFrameSize)
        this->SetFPGAFrameSize(bytes / 4);
    WriteWindow(f.rows, f.cols);
    if (model.fpgaWidthFirst) {
        this->SetFPGAWidth(static_cast<uint32_t>(f.cols));
        this->SetFPGAHeight(static_cast<uint32_t>(f.rows));
    } else {
        this->SetFPGAHeight(static_cast<uint32_t>(f.rows));
        this->SetFPGAWidth(static_cast<uint32_t>(f.cols));
    }
    return true;
}

template <class Base>
void ModelFrame<Base>::WriteWindowAhead(int, int) {}

template <class Base>
void ModelFrame<Base>::WriteWindow(int, int) {}

// ---------------------------------------------------------------------------------------------
// Line length, frame time and frame rate

template <class Base>
int ModelFrame<Base>::LinePkg() const {
    return this->usPkg.load() * model.linePeriods;
}

template <class Base>
bool ModelFrame<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const timing::FrameShape f = this->Shape();
    // Refuses before anything is chosen or written, which also leaves the frame time and exposure
    // registers as they were.
    if (this->iCMOSClk.load() < model.sheet.clock || f.rows <= 0 || f.cols <= 0)
        return false;
    const int lines = f.rows + this->iVBlank.load();
    const auto b = this->ChooseBandwidth(percent, autoFPS, lines);
    if (model.hmaxReg != 0) {
        // The product is truncated: a package of 333 with a factor of 1.5 gives 499. Its two bytes
        // go out under one hold, so the sensor does not run with half of a new line length.
        const int hmax = static_cast<int>(static_cast<float>(b.pkg) * model.hmaxFactor);
        this->Log("SetFPSPerc", "Sensor HMAX:0X%x \n", static_cast<unsigned>(hmax));
        SensorHold hold(*this, model.holdReg);
        this->WriteSensorBytes(model.hmaxReg, hmax, 2);
    }
    this->SendBandwidth(b, RateLines(), LinePkg());
    return TimingAfterLineLength();
}

// The frame time comes first because SetExp reads it. The exposure is then set again with the same
// time, since its count of lines depends on the line length: 10000 us is 1000 lines of 10 us but
// 500 of 20 us.
template <class Base>
bool ModelFrame<Base>::TimingAfterLineLength() {
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void ModelFrame<Base>::UpdateFrameTime() {
    plat::LockGuard lock(this->csTiming);
    // Only the frame time drops frameTimeLinesLess. With 1080 rows, 45 blank lines and a value of
    // 1 it uses 1124 lines, while RateLines stays at 1125.
    this->FrameTimeOf(LinePkg(), this->Rows() + this->iVBlank.load() - model.frameTimeLinesLess);
}

template <class Base>
void ModelFrame<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    // Without a frame buffer (and before the first frame time: nothing) one frame per frame time.
    const int bytes = this->BytesPerPixel();
    this->MaxFPSOf(LinePkg(), RateLines(), bytes, model.maxFpsAtAnyExposure);
}

template <class Base>
int ModelFrame<Base>::RateLines() const {
    return this->Rows() + this->iVBlank.load();
}

// ---------------------------------------------------------------------------------------------
// Exposure

template <class Base>
uint64_t ModelFrame<Base>::WorkingExposure(uint64_t requested, int64_t frameUs) {
    // With a frame buffer the sensor does not span a long exposure by its line count. It is set to
    // one frame plus a margin, say 50000 + 10000 us for a request of 5 s, and the capture thread
    // waits out the real time, which it reads from lExposure. When the trigger takes the exposure,
    // the requested time is used as it is.
    if (model.sheet.ddr && this->bLongExpMode.load() && !this->TriggerTakesExposure())
        return static_cast<uint64_t>(std::max<int64_t>(frameUs, 0)) + model.longExpExtraUs;
    return requested;
}

template <class Base>
uint64_t ModelFrame<Base>::ExposureLimitUs() {
    // The frame length counts in units of 1 / linePeriods lines and goes to the FPGA whole.
    timing::ExposureRule r = model.exposure;
    // Keeps the scaled frame length within 24 bits: with linePeriods 2 the limit is 8388607 lines,
    // and SetExp's doubling gives 16777214, just under 0xFFFFFF.
    r.vmaxMax = std::min<int64_t>(r.vmaxMax, kVmaxLimit / std::max(model.linePeriods, 1));
    return this->SpanLimit(!model.sheet.ddr || this->TriggerTakesExposure(),
                           timing::LineUs(LinePkg(), this->iCMOSClk.load()), r);
}

template <class Base>
void ModelFrame<Base>::SwitchLongExpMode(bool enter) {
    if (enter) {
        this->EnterLongExpMode();
    } else {
        this->LeaveLongExpMode(/*bit7First*/ true);
    }
}

template <class Base>
uint64_t ModelFrame<Base>::TakeExposure(uint64_t us, bool autoExp) {
    const CtrlLimitTable& l = model.sheet.limits;
    const uint64_t lo = static_cast<uint64_t>(std::max(l.ExpMin, 0));
    const uint64_t hi = std::min(static_cast<uint64_t>(std::max(l.ExpMax, 0)), ExposureLimitUs());
    // The upper bound is raised to the lower one if the timing limit falls below ExpMin, so the
    // range handed on is never inverted.
    const uint64_t exp = this->StoreExposure(us, autoExp, lo, std::max(hi, lo));
    const uint64_t from = iLongExpThresholdUs.load();
    // The threshold itself belongs to long-exposure mode: with 1000000 us, 1000000 enters and
    // 999999 leaves. The switch runs only on a change of side, and SetExp needs it done before
    // WorkingExposure, which reads bLongExpMode.
    if (exp >= from && !this->bLongExpMode.load()) {
        SwitchLongExpMode(true);
    } else if (exp < from && this->bLongExpMode.load()) {
        SwitchLongExpMode(false);
    }
    return exp;
}

template <class Base>
bool ModelFrame<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const int rows = this->Rows();
    const uint64_t exp = TakeExposure(us, autoExp);
    const float line = timing::LineUs(LinePkg(), this->iCMOSClk.load());
    const int64_t frameUs = this->iFrameTimeUs.load();
    CalcMaxFPS();
    const uint64_t e = WorkingExposure(exp, frameUs);
    // For such lines the sensor still counts unbinned rows at hardware bin 2, so a binned height
    // of 540 enters the frame length as 1080.
    const int64_t frameRows =
        model.regs.doubleRowsAtHwBin2 && HwBinning() && this->iBin.load() == 2 ? 2 * rows : rows;
    timing::ExposureLines x =
        timing::ExposureToLines(e, line, frameUs, this->iVBlank.load() + frameRows, model.exposure);
    // Cut in whole lines, before the scaling below. The exposure lines are recomputed afterwards,
    // so they follow the start that is really used.
    if (x.start >= kShsLimit)
        x.start = kShsHighest;
    // The FPGA and the sensor count in units of 1 / linePeriods lines.
    x.vmax *= model.linePeriods;
    x.start *= model.linePeriods;
    // Computed anew because expLinesLess is taken off once, in the scaled unit. A length of 1125,
    // a start of 125, linePeriods 2 and expLinesLess 1 give 2250 - 250 - 1 = 1999, not twice 999.
    x.expLines = x.vmax - x.start - model.exposure.expLinesLess;
    // A line's last chance to adjust the values: whatever it changes reaches iExpLines, the log
    // and the registers.
    ShapeExposure(x);
    this->iExpLines = static_cast<int>(std::clamp<int64_t>(x.expLines, INT32_MIN, INT32_MAX));
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
              static_cast<unsigned>(x.vmax), static_cast<unsigned>(x.start),
              static_cast<double>(line), static_cast<int>(frameUs),
              this->bLongExpMode.load() ? 1 : 0, static_cast<int>(exp));
    return WriteExposure(x);
}

template <class Base>
void ModelFrame<Base>::ShapeExposure(timing::ExposureLines&) {}

template <class Base>
bool ModelFrame<Base>::WriteExposure(const timing::ExposureLines& e) {
    const ExposureRegs& r = model.regs;
    this->SetFPGAVMAX(static_cast<uint64_t>(std::max<int64_t>(e.vmax, 0)));
    const bool whole = r.shsDiv <= 1 || (r.shsWholeWhenBinning2 && Binning2x2());
    // A divided start is truncated and then kept at shsMin or above: with shsDiv 2 and shsMin 4,
    // 1001 becomes 500 and 5 becomes 4. A start written whole is not checked against shsMin.
    const int64_t shs = whole ? e.start : std::max(e.start / r.shsDiv, r.shsMin);
    this->Log("SetExp", "SSH1:0X%x \n", static_cast<unsigned>(shs));
    // Frame length and start line share one hold so that the sensor takes them together; a new
    // start beside the old length could lie beyond the frame's end. A register number of 0 skips
    // that write.
    SensorHold hold(*this, model.holdReg);
    if (r.vmaxReg != 0)
        this->WriteSensorBytes(r.vmaxReg, e.vmax, 3);
    const bool ok = r.shsReg == 0 || this->WriteSensorBytes(r.shsReg, shs, r.shsBytes);
    hold.Release();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Thread

template <class Base>
const CaptureLine& ModelFrame<Base>::ThreadLine(void* camera) {
    // The void pointer must have been made from a CCameraBase pointer, so it goes back to that
    // type before the step down to ModelFrame. A null camera, or a model without a capture line,
    // gets the reference line.
    const auto* self = static_cast<const ModelFrame*>(static_cast<CCameraBase*>(camera));
    const CaptureLine* line = self != nullptr ? self->model.capture : nullptr;
    return line != nullptr ? *line : ReferenceCaptureLine();
}

template <class Base>
void ModelFrame<Base>::WorkingFunc(std::atomic<bool>* run, void* camera) {
    RunCapture(ThreadLine(camera), run, camera);
}

template <class Base>
void ModelFrame<Base>::TriggerFunc(std::atomic<bool>* run, void* camera) {
    RunTrigger(ThreadLine(camera), run, camera);
}

// The bodies live in this .cpp, so a model class on another Base links only once that Base is
// added here.
template class ModelFrame<CCameraBase>;
template class ModelFrame<CCameraCool>;
template class ModelFrame<CCameraPython>;

}  // namespace kyr::frame
