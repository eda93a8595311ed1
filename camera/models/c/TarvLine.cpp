// The Tarv line's shared bodies: sensor set-up and readout modes, window and cut frame, line
// length, frame time, exposure, gain and offset, and the thread bodies over the capture engine.
#include "camera/models/c/TarvLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

using namespace kyr::tarv;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction

template <class Base>
TarvLine<Base>::TarvLine(const TarvModel& m) : kyr::FpgaLine<Base>(m.sheet), model(m) {
    this->iCoolerType = m.coolerType;
    this->iMinPkg = kNormal.minPkg;
    this->LoadStoredSettings();
    // The cut frame of the full sensor from the start, so that the bandwidth and exposure of
    // InitCamera, which come before its first window, work on a real frame.
    CalcParaVal();
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and readout modes

template <class Base>
bool TarvLine<Base>::InitCamera() {
    if (!this->InitPrologue(&kyr::RunCaptureOf<TarvCaptureLine<TarvLine>>,
                            &kyr::RunTriggerOf<TarvCaptureLine<TarvLine>>))
        return false;

    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(kSensorInit);
    this->FpgaWake(/*longExpOff*/ false);
    if (!this->FpgaStart(/*longExpOff*/ true))
        return false;
    this->AutoBandwidthByHost();
    if (!kCooled && !this->bUSB3Host.load())
        iLongExpThresholdUs = kLongExpThresholdUsb2Us;
    SetCMOSClk();
    InitSensorMode(this->bHardwareBin.load(), this->iBin.load(), this->bHighSpeed.load(),
                   this->iImgType.load());
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    this->WriteSensorReg(kStandbyReg, 1);  // the capture thread starts the sensor
    return true;
}

template <class Base>
bool TarvLine<Base>::HardwareBinActive() const {
    return kyr::tarv::HardwareBinActive(this->bHardwareBin.load(), this->iBin.load());
}

template <class Base>
bool TarvLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    plat::LockGuard lock(this->csTiming);
    this->iBin = bin;
    const ReadoutMode* mode;
    if (hardwareBin && bin != 1) {
        if (bin == 2 || bin == 4) {
            mode = &kHwBin24;
        } else if (bin == 3) {
            mode = &kHwBin3;
        } else {
            return true;
        }
    } else {
        const bool sixteen = imgType == 3 || imgType == 4;
        mode = highSpeed && !sixteen ? &kHighSpeed : &kNormal;
    }
    this->iMinPkg = mode->minPkg;
    this->WriteSensorTable(mode->regs);
    this->SetFPGARegBits(0, 0x06,
                         static_cast<uint8_t>((mode->fpgaReg0Bit1 ? 0x02 : 0x00) |
                                              (mode->fpgaReg0Bit2 ? 0x04 : 0x00)));
    return true;
}

template <class Base>
void TarvLine<Base>::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    // The high-speed readout sends 8 bits through the FPGA's other output path.
    if (!HardwareBinActive() && this->bHighSpeed.load() && !on) {
        this->SetFPGARegBits(10, 0x11, 0x00);
    } else {
        this->SetFPGARegBits(10, 0x11, on ? 0x11 : 0x01);
    }
    this->iUSBBandwidth = this->HostFigure();
}

template <class Base>
bool TarvLine<Base>::SetHighSpeedMode(bool on) {
    this->bHighSpeed = on;
    // Hardware binning and 16-bit output have no high-speed readout: the flag waits for the next
    // mode change.
    if (HardwareBinActive() || this->b16Bit.load())
        return true;
    return this->ReapplyMode([&] {
        InitSensorMode(this->bHardwareBin.load(), this->iBin.load(), on, this->iImgType.load());
    });
}

template <class Base>
bool TarvLine<Base>::SetHardwareBin(bool on) {
    const int bin = this->iBin.load();
    if (bin < 2 || bin > 4) {
        this->bHardwareBin = on;
        return true;
    }
    // The sensor's binned window: an even number of rows, columns in groups of 8.
    const int w = this->iWidth.load(), h = this->iHeight.load();
    if (on && (h % 2 != 0 || w % 8 != 0))
        return false;
    if ((bin * h) % 2 != 0 || (bin * w) % 8 != 0)
        return false;
    return this->ReapplyMode([&] {
        this->bHardwareBin = on;
        InitSensorMode(on, bin, this->bHighSpeed.load(), this->iImgType.load());
    });
}

template <class Base>
bool TarvLine<Base>::GetImage(unsigned char* buf, int bytes, int waitMs) {
    return this->GetImageShared(
        model.sheet.colour ? ImageBody::ColourHwBin4x2 : ImageBody::MonoHwBin4x2, buf, bytes,
        waitMs);
}

// ---------------------------------------------------------------------------------------------
// Window and cut frame

template <class Base>
bool TarvLine<Base>::SetResolution(int width, int height, int bin, int imgType) {
    if (!this->FormatFits(width, height, bin, imgType))
        return false;
    if (kyr::tarv::HardwareBinActive(this->bHardwareBin.load(), bin) &&
        (height % 2 != 0 || width % 8 != 0)) {
        return false;
    }
    plat::LockGuard lock(this->csTiming);
    this->iHeight = height;
    this->iWidth = width;
    if ((this->bHardwareBin.load() && this->iBin.load() != bin) || this->iImgType.load() != imgType)
        InitSensorMode(this->bHardwareBin.load(), bin, this->bHighSpeed.load(), imgType);
    this->iImgType = imgType;
    this->iBin = bin;
    Set16BitMode(imgType == 3 || imgType == 4);
    this->CentreWindow();
    Cam_SetResolution();
    SetCMOSClk();
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;
}

template <class Base>
void TarvLine<Base>::CalcParaVal() {
    plat::LockGuard lock(this->csTiming);
    const std::optional<Cut> cut =
        CutFor(this->iStartX.load(), this->iWidth.load(), this->iHeight.load(), this->iBin.load(),
               this->bHardwareBin.load());
    if (!cut) {
        this->Log("CalcParaVal", "Wrong bin mode!\n");
        return;
    }
    iFPGAStartX = cut->startX;
    iFPGAStartY = cut->startY;
    iFrameHeight = cut->height;
    iFrameWidth = cut->width;
    iFrameLines = cut->lines;
}

template <class Base>
bool TarvLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    const int ax = std::max(x, 0) / 4 * 4, ay = std::max(y, 0) / 2 * 2;
    this->ClampStart(x, y);
    CalcParaVal();
    const int sy = this->iStartY.load();
    this->Log("SetStartPos", "startX:%d, Y:%d, settingStartX:%d, Y%d.\n", ax, ay,
              this->iStartX.load(), sy);
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    this->SetFPGAHStart(static_cast<uint32_t>(iFPGAStartX.load()));
    this->SetFPGAVStart(static_cast<uint32_t>(iFPGAStartY.load()));
    // The first row is a sensor register: a running FPGA stops around its change.
    this->WithOutputStopped([&] {
        this->WriteSensorReg(0x006F, static_cast<uint8_t>(sy & 0xFF));
        this->WriteSensorReg(0x0070, static_cast<uint8_t>((sy >> 8) & 0xFF));
    });
    return true;
}

template <class Base>
bool TarvLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    // The first row of a vertically centred window of the sensor rows the frame covers.
    const int maxH = this->iMaxHeight.load(), fh = iFrameHeight.load(), bin = this->iBin.load();
    int r;
    if (HardwareBinActive() && bin == 4) {
        r = maxH / 2 - fh;
    } else if (HardwareBinActive()) {
        r = (maxH - bin * fh) / 2;
    } else {
        r = (maxH - fh) / 2;
    }
    this->WriteSensorReg(0x0071, static_cast<uint8_t>(r & 0xFF));
    this->WriteSensorReg(0x0072, static_cast<uint8_t>((r >> 8) & 0xFF));
    this->SetFPGAHeight(static_cast<uint32_t>(fh));
    this->SetFPGAWidth(static_cast<uint32_t>(iFrameWidth.load()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clock, line length and frame time

template <class Base>
bool TarvLine<Base>::SetCMOSClk() {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return false;
    this->Log("SetCMOSClk", "set clk %d M!\n", kClock);
    this->iCMOSClk = kClock;
    return true;
}

template <class Base>
bool TarvLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const int clk = this->iCMOSClk.load();
    if (clk < kClock)
        return false;
    // The sensor's frame: its rows and the blank lines of the readout mode.
    const int lines =
        iFrameHeight.load() + BlankLines(this->bHardwareBin.load(), this->iBin.load());
    const auto b = this->ChooseBandwidth(percent, autoFPS, lines);
    if (!this->bDDRBuffer.load()) {
        // The line length the link asks for, before the readout mode's shortest holds it.
        this->Log("SetFPSPerc", "pkg:%d \n",
                  BandwidthPkgRaw(this->iFPSPerc.load(), this->iUSBBandwidth.load(), this->Shape(),
                                  lines, clk));
    }
    // The rate logged is that of a frame with 55 blank lines, whatever the mode.
    this->SendBandwidth(b, iFrameHeight.load() + 55, b.pkg);
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void TarvLine<Base>::UpdateFrameTime() {
    plat::LockGuard lock(this->csTiming);
    // The frame time counts the shortest frame's lines less one.
    this->FrameTimeOf(this->usPkg.load(), iFrameLines.load() - 1);
}

template <class Base>
void TarvLine<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    this->MaxFPSOf(this->usPkg.load(), iFrameLines.load(), this->BytesPerPixel());
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, offset

template <class Base>
uint64_t TarvLine<Base>::LongExpThresholdUs() const {
    if (kCooled)
        return kLongExpThresholdUs;
    return static_cast<uint64_t>(std::max(iLongExpThresholdUs.load(), 0));
}

template <class Base>
bool TarvLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    if (this->TriggerCaptureRefuses(us, autoExp))
        return false;
    const uint64_t exp = this->StoreTriggerExposure(
        us, autoExp, this->ExpMinUs(), this->ExpMaxUs(), kCooled,
        timing::LineUs(this->usPkg.load(), this->iCMOSClk.load()), kShutterRule);
    if (exp >= LongExpThresholdUs()) {
        if (!this->bLongExpMode.load())
            this->EnterLongExpMode();
    } else if (!this->IsCaptureLive() && this->bLongExpMode.load()) {
        // During a capture the capture thread leaves the mode at the end of its pass.
        this->LeaveLongExpMode(/*bit7First*/ true);
    }
    const int d = LineOffset(HardwareBinActive(), !this->b16Bit.load() && this->bHighSpeed.load(),
                             this->iBin.load());
    const int pkg = this->usPkg.load(), clk = this->iCMOSClk.load();
    const float h = timing::LineUs(pkg, clk);
    const int64_t F = this->iFrameTimeUs.load();
    CalcMaxFPS();
    // The FPGA's own exposure counter: the exposure plus ten lines.
    if (kCooled)
        this->SetFPGAExp(static_cast<uint64_t>(h * 10.0f + static_cast<float>(exp)));
    // The exposure the sensor takes: a trigger mode or a cooled long exposure takes at most one
    // frame (register 40 bit 1 marks the longer frame), the rest is timed outside the sensor.
    const uint64_t x =
        this->TriggerAndLongFrame(exp, static_cast<uint64_t>(std::max<int64_t>(F, 0)), kCooled);
    const Shutter s = ShutterFor(x, pkg, clk, F, iFrameLines.load(), d);
    return WriteShutter(*this, model.sheet.className, s, h, F, exp);
}

template <class Base>
void TarvLine<Base>::LeaveLongExpAfterPass() {
    plat::LockGuard lock(this->csTiming);
    if (!this->bLongExpMode.load() || this->lExposure.load() >= LongExpThresholdUs())
        return;
    DebugPrintf("WorkingFunc", "-----Exit long exp mode\n");
    this->ClearLongExpBits(/*bit7First*/ true);
    this->bLongExpMode = false;
    // What SetExp wrote for the long exposure (register 40 bit 1, the cooled editions' one-frame
    // shutter) gives way to the video exposure.
    SetExp(this->lExposure.load(), this->bAutoExp.load());
}

template <class Base>
bool TarvLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const GainSplit g = SplitGain(gain);
    this->bAutoGain = autoGain;
    this->iGain = g.gain;
    WriteGain(*this, g);
    return true;
}

template class TarvLine<CCameraBase>;
template class TarvLine<CCameraCool>;
