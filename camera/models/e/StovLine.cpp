// The Stov line's bodies: initialisation, binning modes, window, gain, black level, white balance
// and pattern gains, the long-exposure switch on FPGA register 0, and its capture thread (sensor
// start and standby around the stream, the long exposure timed by FPGA register 11).
#include "camera/models/e/StovLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::stov {
namespace {

// FPGA registers written whole by this line.
constexpr uint16_t kLatch = 1;
constexpr uint16_t kExposureControl = 11;  // 1 while the capture thread times a long exposure
constexpr uint16_t kResend = 24;           // 1: send the held frame again; 0x80 frame-memory reset
constexpr uint16_t kModeBits = 10;
constexpr uint8_t kInitPulse = 0x80;  // register 11 at start-up
constexpr uint8_t kDdrOff = 0x40;     // register 10 bit 6: frame memory not used

// Sensor registers.
constexpr uint16_t kFirstRow = 476, kLastRow = 477;
constexpr uint16_t kExposureStart = 87;  // SSH1
constexpr uint16_t kGainA = 82, kGainB = 84;
// The window's rows as the sensor counts them: the first row 32 above the origin, the last 36
// below the region's top; the frame-height registers follow the region's rows.
constexpr int kFirstRowLead = 32, kLastRowLead = 36;
// The FPGA's horizontal start: the sensor sends 60 columns ahead of the picture.
constexpr int kColumnLead = 60;

// Register 82 takes the gain up to 300 in steps of 0.9375 from 256; register 84 takes the rest,
// at most 575.
constexpr int kGainSplit = 300, kGainBase = 256, kGainBMax = 575;
constexpr double kGainStep = 0.9375;

// A long exposure: the sensor holds its charge (register 17 = 0x3C40, register 0 = 0x73 with a
// frame memory, else 0; the others also set register 96 = 17 first) while the FPGA's register 11
// is 1; the wait in 200 ms steps, (ms + 100) / 200 - 1 of them.
constexpr uint16_t kReadoutCtrl = 17, kSensorCtrl = 0, kHoldCtrl = 96;
constexpr uint16_t kHoldReadout = 0x3C40, kHoldSensorDdr = 0x73, kHoldSensorOther = 0;
constexpr uint16_t kHoldOther = 17;
constexpr WaitShape kLongWait{
    .shortMaxMs = 0, .shortLessMs = 0, .stepsLess = 1, .stepMs = 200, .stepsRoundMs = 100};

constexpr const char* kWork = "WorkingFunc";

bool SensorBins(const CCameraBase& cam) {
    const int bin = cam.iBin.load();
    return cam.bHardwareBin.load() && bin >= 2 && bin <= 4;
}

// The binning mode of a hardware bin, bin, depth and speed.
const BinningMode& ModeOf(bool hardwareBin, int bin, bool sixteen, bool highSpeed) {
    if (hardwareBin && (bin == 2 || bin == 4))
        return kHwBin2Mode;
    if (hardwareBin && bin == 3)
        return kHwBin3Mode;
    return sixteen || !highSpeed ? kBin1Bit12Mode : kBin1Bit10Mode;
}

const char* ModeName(const BinningMode& m) {
    if (&m == &kHwBin2Mode)
        return "Binning 2";
    if (&m == &kHwBin3Mode)
        return "Binning 3";
    return &m == &kBin1Bit12Mode ? "Binning 1 12bit" : "Binning 1 10bit";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Capture thread

const StovCaptureLine kStovCapture{frame::CaptureRow{
    .frameRead = HwBinRead::Bin23And4, .logBufferStatus = false, .stopAtStart = false}};

void StovCaptureLine::StartStream(CaptureContext& c) const {
    CCameraBase& cam = c.cam;
    cam.SendCommand(REQ_START_STREAM);
    frame::WriteSensorRow(c, kStartSensor, RegWidth::Bits16);
    plat::LockGuard timing(cam.csTiming);
    cam.SetExp(cam.lExposure.load(), cam.bAutoExp.load());
    cam.SetGain(cam.iGain.load(), cam.bAutoGain.load());
    cam.SetOffset(cam.iOffset.load());
    cam.SetStartPos(cam.iStartX.load(), cam.iStartY.load());
    cam.WriteFPGAReg(0, RunningValue(cam));
}

void StovCaptureLine::StopStream(CaptureContext& c) const {
    c.cam.WriteFPGAReg(0, StoppedValue(c.cam));
    frame::WriteSensorRow(c, kStopSensorStreaming, RegWidth::Bits16);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

std::optional<uint32_t> StovCaptureLine::LongExposure(CaptureContext& c) const {
    CCameraBase& cam = c.cam;
    const bool ddr = cam.bDDRBuffer.load();
    const uint64_t e = cam.lExposure.load();
    const uint32_t wait = frame::FrameTimeAtLeast2s(*this, cam);
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    if (!ddr)
        cam.WriteSensorReg16(kHoldCtrl, kHoldOther);
    cam.WriteFPGAReg(kExposureControl, 1);
    c.Pause(ddr ? 150 : 10);
    cam.WriteSensorReg16(kReadoutCtrl, kHoldReadout);
    cam.WriteSensorReg16(kSensorCtrl, ddr ? kHoldSensorDdr : kHoldSensorOther);
    DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(wait));
    c.SteppedWait(e, kLongWait);
    if (!ddr)
        c.Pause(200);
    frame::WriteSensorRow(c, kStartSensorLongExp, RegWidth::Bits16);
    c.Pause(ddr ? 50 : 10);
    cam.WriteFPGAReg(kExposureControl, 0);  // the exposure ends: the FPGA sends the frame
    return wait;
}

uint32_t StovCaptureLine::ReSend(CaptureContext& c) const {
    c.cam.WriteFPGAReg(kResend, 1);
    DebugPrintf(kWork, "Reload long exp data.\n");
    return frame::FrameTimeAtLeast2s(*this, c.cam);
}

// ---------------------------------------------------------------------------------------------
// FPGA register 0

uint8_t StoppedValue(const CCameraBase& cam) {
    return cam.bLongExpMode.load() ? kFpgaStoppedLongExp : kFpgaStopped;
}

uint8_t RunningValue(const CCameraBase& cam) {
    const uint8_t hw = SensorBins(cam) ? kFpgaHwBinBit : 0;
    if (cam.bLongExpMode.load())
        return static_cast<uint8_t>(kFpgaRunningLongExp | hw);
    return static_cast<uint8_t>(cam.usFPGARunValue.load() | hw);
}

}  // namespace kyr::stov

using namespace kyr::stov;
using kyr::RegWidth;

// ---------------------------------------------------------------------------------------------
// Initialisation

template <class Base>
bool StovLine<Base>::InitCamera() {
    if (!this->InitPrologue(&StovLine::WorkingFunc, nullptr))
        return false;
    plat::LockGuard lock(this->csTiming);
    const bool ddr = this->sheet.ddr;
    this->WriteFPGAReg(kExposureControl, kInitPulse);
    plat::Sleep(20);
    this->WriteFPGAReg(kExposureControl, 0);
    this->WriteSensorTable(kSensorInitTable, RegWidth::Bits16);
    this->WriteFPGAReg(0, kFpgaCleared);
    plat::Sleep(20);
    if (ddr && !this->FPGADDRTest())
        return false;  // the frame memory failed its test: nothing more, no cooler
    this->WriteFPGAReg(0, kFpgaStopped);
    this->WriteFPGAReg(kModeBits, ddr && !this->bDDRBuffer.load() ? 0x01 | kDdrOff : 0x01);
    this->InitEpilogue();
    this->SetPatternAdjust(this->iPattern.load());
    this->AutoBandwidthByHost();
    // The editions without a frame memory send long exposures through the sensor's own frames,
    // which a USB 2.0 host takes up to 5 s.
    this->iLongExpThresholdUs = ddr || this->bUSB3Host.load() ? 2000000 : 5000000;
    SetCMOSClk();
    InitSensorMode(this->bHardwareBin.load(), this->iBin.load(), this->bHighSpeed.load(),
                   this->iImgType.load());
    this->SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetGain(this->iGain.load(), this->bAutoGain.load());
    this->SetExp(this->lExposure.load(), this->bAutoExp.load());
    StopSensorStreaming();
    return true;
}

template <class Base>
void StovLine<Base>::StopSensorStreaming() {
    this->WriteSensorTable(kStopSensorStreaming, RegWidth::Bits16);
}

template <class Base>
bool StovLine<Base>::SetCMOSClk() {
    if (!this->bOpen.load())
        return false;
    this->iCMOSClk = this->sheet.clock;
    return true;
}

template <class Base>
void StovLine<Base>::Set16BitMode(bool on) {
    // The depth goes to the FPGA with the binning mode.
    this->b16Bit = on;
    this->iUSBBandwidth = this->HostFigure();
}

// ---------------------------------------------------------------------------------------------
// Binning modes

template <class Base>
bool StovLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int) {
    plat::LockGuard lock(this->csTiming);
    const bool sixteen = this->b16Bit.load();
    this->WriteFPGAReg(kLatch, 1);
    this->iBin = bin;
    const BinningMode& m = ModeOf(hardwareBin, bin, sixteen, highSpeed);
    this->WriteSensorTable(m.table, RegWidth::Bits16);
    // The FPGA starts: the sensor's binning modes set them before the readout bits, the bin-1
    // modes after.
    const bool sensorBins = &m == &kHwBin2Mode || &m == &kHwBin3Mode;
    const auto starts = [&] {
        this->WriteFPGAReg(2, kColumnLead);
        this->WriteFPGAReg(6, static_cast<uint16_t>(m.fpgaVStart));
    };
    if (sensorBins)
        starts();
    // Register 10 bit 0 marks the 12-bit readout at bin 1.
    this->SetReadout(&m != &kBin1Bit12Mode, sixteen);
    const bool ddr = this->sheet.ddr;
    this->iMinPkg = ddr ? (sixteen ? m.minPkgDdr16 : m.minPkgDdr)
                        : (sixteen ? m.minPkgNonDdr16 : m.minPkgNonDdr);
    this->Log("InitSensorBinning", "-----%s-------\n", ModeName(m));
    if (!sensorBins)
        starts();
    return this->WriteFPGAReg(kLatch, 0);
}

template <class Base>
bool StovLine<Base>::SetHighSpeedMode(bool on) {
    this->bHighSpeed = on;
    if (this->HwBinning() || this->b16Bit.load())
        return true;
    return this->ReapplyMode([&] {
        InitSensorMode(this->bHardwareBin.load(), this->iBin.load(), on, this->iImgType.load());
    });
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool StovLine<Base>::SetResolution(int width, int height, int bin, int imgType) {
    if (!this->FormatFits(width, height, bin, imgType))
        return false;
    const bool sensorBin = bin >= 2 && bin <= 4;
    if (sensorBin && this->bHardwareBin.load() && (height % 2 != 0 || width % 8 != 0))
        return false;
    plat::LockGuard lock(this->csTiming);
    this->iHeight = height;
    this->iWidth = width;
    this->WriteSensorTable(kStartSensor, RegWidth::Bits16);
    Set16BitMode(imgType == 3 || imgType == 4);
    // Without hardware binning every bin reads the sensor at bin 1: only a new depth changes the
    // mode.
    if ((this->bHardwareBin.load() && bin != this->iBin.load()) ||
        imgType != this->iImgType.load()) {
        InitSensorMode(this->bHardwareBin.load(), bin, this->bHighSpeed.load(), imgType);
    }
    this->iBin = bin;
    this->iImgType = imgType;
    this->PlaceWindow();
    Cam_SetResolution();
    SetCMOSClk();
    this->SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    this->SetExp(this->lExposure.load(), this->bAutoExp.load());
    StopSensorStreaming();
    return true;
}

template <class Base>
bool StovLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    this->ClampStart(x, y, this->StartAlign(true), this->StartAlign(false));
    const int sx = this->iStartX.load(), sy = this->iStartY.load();
    this->Log("SetStartPos", "startPos: (%d, %d)\n", sx, sy);
    // The FPGA cuts the columns out of what the sensor sends: binned by the sensor's bin.
    const int bin = this->iBin.load();
    const int column = this->HwBinning() ? sx / (bin == 4 ? 2 : bin) : sx;
    this->SetFPGAHStart(static_cast<uint32_t>(column + kColumnLead));
    // While capturing, the FPGA stops while the sensor's rows change.
    const bool capturing = this->IsCaptureLive();
    if (capturing)
        this->WriteFPGAReg(0, StoppedValue(*this));
    this->WriteSensorReg16(kFirstRow, static_cast<uint16_t>(sy + kFirstRowLead));
    this->WriteSensorReg16(kLastRow,
                           static_cast<uint16_t>(bin * this->iHeight.load() + sy + kLastRowLead));
    if (capturing)
        return this->WriteFPGAReg(0, RunningValue(*this));
    return true;
}

template <class Base>
bool StovLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    const int rows = this->Rows(), cols = this->Columns();
    const int sy = this->iStartY.load();
    this->Log("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
              this->iStartX.load(), sy, rows, cols);
    // The sensor rows of the region.
    const int r = this->iBin.load() * this->iHeight.load();
    const SensorRegEntry window[] = {
        {kFirstRow, static_cast<uint16_t>(sy + kFirstRowLead)},
        {kLastRow, static_cast<uint16_t>(r + sy + kLastRowLead)},
        {280, static_cast<uint16_t>(r + 47)},
        {286, static_cast<uint16_t>(r + 47)},
        {284, static_cast<uint16_t>(r + 48)},
        {265, static_cast<uint16_t>(r + 199)},
    };
    this->WriteFPGAReg(kLatch, 1);
    this->WriteSensorTable(window, RegWidth::Bits16);
    this->WriteFPGAReg(8, static_cast<uint16_t>(rows & 0xFF));
    this->WriteFPGAReg(9, static_cast<uint16_t>((rows >> 8) & 0xFF));
    this->WriteFPGAReg(4, static_cast<uint16_t>(cols & 0xFF));
    this->WriteFPGAReg(5, static_cast<uint16_t>((cols >> 8) & 0xFF));
    this->WriteFPGAReg(kLatch, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Exposure

template <class Base>
void StovLine<Base>::SwitchLongExpMode(bool enter) {
    const uint8_t hw = this->HwBinning() ? kFpgaHwBinBit : 0;
    if (enter) {
        this->WriteFPGAReg(0, static_cast<uint8_t>(kFpgaEnterLongExp | hw));
        this->bLongExpMode = true;
        this->Log("SetExp", "-----Enter long exp mode\n");
        return;
    }
    this->Log("SetExp", "-----Exit long exp mode\n");
    this->WriteFPGAReg(0, static_cast<uint8_t>(this->usFPGARunValue.load() | hw));
    if (this->bOpen.load())
        this->iCMOSClk = this->sheet.clock;
    this->bLongExpMode = false;
}

template <class Base>
bool StovLine<Base>::WriteExposure(const kyr::timing::ExposureLines& e) {
    const uint32_t vmax = static_cast<uint32_t>(std::max<int64_t>(e.vmax, 0));
    this->WriteFPGAReg(kLatch, 1);
    for (int i = 0; i < 3; ++i)
        this->WriteFPGAReg(static_cast<uint16_t>(16 + i), (vmax >> (8 * i)) & 0xFF);
    if (this->HwBinning()) {
        // A binned frame's first rows come one row later once the frame is at least 48 lines
        // longer than the region.
        const int bin = this->iBin.load();
        const BinningMode& m = bin == 3 ? kHwBin3Mode : kHwBin2Mode;
        const int64_t rows = int64_t{bin} * this->iHeight.load();
        const int start = e.vmax < rows + 48 ? m.fpgaVStart : m.fpgaVStartTallFrame;
        this->WriteFPGAReg(6, static_cast<uint16_t>(start));
    }
    this->WriteFPGAReg(kLatch, 0);
    return this->WriteSensorReg16(kExposureStart,
                                  static_cast<uint16_t>(std::clamp<int64_t>(e.start, 0, 0xFFFF)));
}

// ---------------------------------------------------------------------------------------------
// Gain, black level, white balance, pattern gains

template <class Base>
bool StovLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    int a = kGainBase, b = kGainBase;
    if (g <= kGainSplit) {
        a = static_cast<int>(g / kGainStep + kGainBase);
    } else {
        a = static_cast<int>(kGainSplit / kGainStep + kGainBase);
        b = std::min(static_cast<int>((g - kGainSplit) / kGainStep + kGainBase), kGainBMax);
    }
    this->WriteSensorReg16(kGainA, static_cast<uint16_t>(a));
    this->WriteSensorReg16(kGainB, static_cast<uint16_t>(b));
    return true;
}

template <class Base>
void StovLine<Base>::SetWB(int red, int blue, bool autoWB) {
    if (this->sheet.colour) {
        this->WBRedBlueRegs(red, blue, autoWB, /*latched*/ true, 13, 14);
    } else {
        DoNothing();
    }
}

template <class Base>
void StovLine<Base>::SetPatternAdjust(int value) {
    if (this->sheet.colour) {
        DoNothing();
        return;
    }
    const CtrlLimitTable& l = this->sheet.limits;
    const int v = std::clamp(value, l.PatternMin, l.PatternMax);
    this->iPattern = v;
    // The mono sensor's two column phases, 128 = unity.
    plat::LockGuard g(this->csUSB);
    this->WriteFPGAReg(kLatch, 1);
    this->WriteFPGAReg(13, static_cast<uint16_t>(v + 128));
    this->WriteFPGAReg(14, static_cast<uint16_t>(v + 128));
    this->WriteFPGAReg(kLatch, 0);
}

template class StovLine<CCameraBase>;
template class StovLine<CCameraCool>;
