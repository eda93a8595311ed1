// The Wesp and Vunk lines' shared bodies: sensor set-up, readout and clock, window, line length,
// frame time, exposure and gain, and the capture thread.
#include "camera/models/a/WespLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::wesp {
namespace {

constexpr int kExpMin = 32;
constexpr uint64_t kExpMax = 2000000000;
constexpr uint64_t kLongExpFromUs = 1000000;
constexpr uint16_t kHold = 0x3001;
// A shortest line the first clock choice replaces.
constexpr int kFirstMinPkg = 1100;

// Exposure to frame length and start line (SSH1), with n = exposure / line: longer than the
// frame, VMAX = n + 1 and SSH1 = 0; within it, SSH1 = VMAX - n - 1, at most VMAX - 2 and at least
// the line's lowest; the exposure lasts VMAX - SSH1 - 2 lines.
constexpr timing::ExposureRule Rule(const LineConstants& l) {
    return {.longExtra = 1, .longStart = 0, .shortExtra = 1, .startMin = l.minSsh1};
}

}  // namespace
}  // namespace kyr::wesp

using namespace kyr::wesp;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction and sensor set-up

template <class Base>
WespLine<Base>::WespLine(const LineModel& m)
    : kyr::FpgaLine<Base>(m.sheet), model(m), line(*m.line) {
    this->iMinPkg = kFirstMinPkg;
    this->LoadStoredSettings();
}

template <class Base>
bool WespLine<Base>::InitCamera() {
    if (!this->InitPrologue(&WespLine::WorkingFunc, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(model.initTable);
    this->WriteSensorTable(model.postInit);
    this->WriteFPGAReg(0, 0);
    plat::Sleep(20);
    this->SendCommand(REQ_LONG_EXP_OFF);
    this->WriteSensorReg(0x3002, 1);
    this->WriteSensorReg(0x3049, 0);
    this->WriteFPGAReg(0, 0x30);  // output stopped until a capture runs it
    this->WriteFPGAReg(10, 0x01);
    this->SetFPGAGain(128, 128, 128, 128);
    this->InitEpilogue();
    this->AutoBandwidthByHost();
    SetCMOSClk();
    this->SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;
}

template <class Base>
bool WespLine<Base>::HardwareBin2() const {
    return this->bHardwareBin.load() && this->iBin.load() == 2;
}

template <class Base>
void WespLine<Base>::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    const bool hwBin2 = HardwareBin2();
    if (this->bHighSpeed.load() && !on && !hwBin2) {
        this->WriteSensorReg(0x3044, line.reg3044HighSpeed);
        this->WriteSensorReg(0x3005, 0);
        this->WriteFPGAReg(10, 0x00);
    } else {
        this->WriteSensorReg(0x3044, line.reg3044Normal);
        this->WriteSensorReg(0x3005, hwBin2 ? 0 : 1);
        this->WriteFPGAReg(10, on ? 0x11 : 0x01);
    }
    this->iUSBBandwidth = this->HostFigure();
}

template <class Base>
void WespLine<Base>::SetCMOSClk() {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return;
    const ClockMode& m = HardwareBin2()                                    ? line.hwBin2
                         : this->bHighSpeed.load() && !this->b16Bit.load() ? line.highSpeed
                                                                           : line.normal;
    this->Log("SetCMOSClk", "set clk %d M!\n", m.clock);
    // The Wesp sensor keeps its high-gain stage in bit 4 of the same register.
    const bool stage = line.gainBit3009 && this->iGain.load() > 60;
    this->WriteSensorReg(0x3009, static_cast<uint8_t>(m.reg3009 | (stage ? 0x10 : 0x00)));
    this->iMinPkg = m.minPkg;
    this->iCMOSClk = m.clock;
}

template <class Base>
bool WespLine<Base>::SetGain(int gain, bool autoGain) {
    if (!model.gainThirds)
        return this->GainWord3014(gain, autoGain);
    // The Vunk sensor takes a third of the gain in one register, without a hold.
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, 480);
    this->bAutoGain = autoGain;
    this->iGain = g;
    this->WriteSensorReg(0x3014, static_cast<uint8_t>(g / 3));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool WespLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    const bool hwBin2 = HardwareBin2();
    const int bin = this->iBin.load();
    const int rows = this->Rows(), cols = this->Columns();
    // One latch group: no other group of the FPGA's may end it half-way.
    plat::LockGuard usb(this->csUSB);
    this->WriteFPGAReg(1, 1);
    // The FPGA's starts skip what the sensor sends ahead of its window (binned pixels when the
    // sensor bins); their high bytes stay 0.
    this->WriteSensorReg(0x3006, hwBin2 ? 0x22 : 0x00);
    this->WriteFPGAReg(2, hwBin2 ? line.hStartHwBin2 : line.hStart);
    this->WriteFPGAReg(6, hwBin2 ? line.vStartHwBin2 : line.vStart);
    // The sensor window is always the unbinned area.
    this->WriteSensorBytes(0x303E, this->iWidth.load() * bin, 2);
    this->WriteSensorBytes(0x303A, this->iHeight.load() * bin, 2);
    this->WriteFPGAReg(8, static_cast<uint16_t>(rows & 0xFF));
    this->WriteFPGAReg(9, static_cast<uint16_t>((rows >> 8) & 0xFF));
    this->WriteFPGAReg(4, static_cast<uint16_t>(cols & 0xFF));
    this->WriteFPGAReg(5, static_cast<uint16_t>((cols >> 8) & 0xFF));
    this->WriteFPGAReg(1, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length, frame time, exposure

template <class Base>
bool WespLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const timing::FrameShape f = this->Shape();
    if (this->iCMOSClk.load() < line.minClock || f.rows <= 0 || f.cols <= 0)
        return false;
    const auto b = this->ChooseBandwidth(percent, autoFPS, f.rows + line.vmaxRows);
    this->SetFPGAPkg(static_cast<uint32_t>(b.pkg));
    this->LogLinkRate(b);
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void WespLine<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    // Nothing from the line's quiet exposure on (100 ms or longer): below it the rates are formed
    // whatever the exposure, above it the frame's step keeps them from 100 ms on.
    this->MaxFPSOf(this->usPkg.load(), this->Rows() + line.vmaxRows, 1,
                   /*atAnyExposure*/ this->lExposure.load() < line.calcMaxFpsBelowUs);
}

template <class Base>
bool WespLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->StoreExposure(us, autoExp, kExpMin, kExpMax);
    // Long-exposure mode: register 0 takes its run value whole (the capture thread writes it again
    // at every start and stop), and the Wesp FPGA's register 25 bit 0 follows the mode.
    if (exp >= kLongExpFromUs && !this->bLongExpMode.load()) {
        this->WriteFPGAReg(0, 0xE1);
        this->bLongExpMode = true;
        if (line.longExpReg25)
            this->SetFPGARegBits(25, 0, 0x01);
        this->Log("SetExp", "-----Enter long exp mode\n");
    } else if (exp < kLongExpFromUs && this->bLongExpMode.load()) {
        this->Log("SetExp", "-----Exit long exp mode\n");
        if (line.longExpReg25)
            this->SetFPGARegBits(25, 0x01, 0);
        this->WriteFPGAReg(0, 0x21);
        SetCMOSClk();
        this->bLongExpMode = false;
    }
    const int rows = this->Rows();
    const float lineUs = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    this->FrameTimeOf(this->usPkg.load(), rows + line.frameTimeRows);
    const int frameUs = this->iFrameTimeUs.load();
    const timing::ExposureLines e =
        timing::ExposureToLines(exp, lineUs, frameUs, rows + line.vmaxRows, Rule(line));
    this->iExpLines = static_cast<int>(e.expLines);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
              static_cast<unsigned>(e.vmax), static_cast<unsigned>(e.start),
              static_cast<double>(lineUs), frameUs, this->bLongExpMode.load() ? 1 : 0,
              static_cast<int>(exp));
    return this->WriteVmaxAndStart(kHold, e.vmax, 0x3020, e.start);
}

// ---------------------------------------------------------------------------------------------
// Thread

template <class Base>
void WespLine<Base>::WorkingFunc(std::atomic<bool>* run, void* camera) {
    // Installed only by this line's InitCamera: the camera is one of this line's classes.
    const WespLine* self = static_cast<const WespLine*>(static_cast<CCameraBase*>(camera));
    kyr::wesp::RunCapture(self != nullptr ? self->model.thread : ThreadFlags{}, run, camera);
}

template class WespLine<CCameraBase>;
template class WespLine<CCameraCool>;
