// The Fluv line's shared bodies: sensor set-up, window, clock, line length, frame time, exposure,
// gain and offset, and the thread bodies over the capture engine.
#include "camera/models/a/FluvLine.h"

#include <algorithm>

#include "platform/os/clock.h"

namespace kyr::fluv {
namespace {

// Constants of the line's operations (its product sheet is in FluvLine.h).
constexpr int kExpMin = 32;
// 2,000 seconds. The value still fits a 32-bit int, to which SetExp casts the exposure for its
// log.
constexpr uint64_t kExpMax = 2000000000;
constexpr uint64_t kLongExpFromUs = 1000000;
constexpr int kGainMax = 600;
constexpr uint16_t kHold = 0x3001;
// A sensor frame lasts rows + 18 lines (VMAX); the frame time counts rows + 17. Without a frame
// buffer the line counts pixels, not bytes, in its data rate.
constexpr int kFrameExtraLines = 18;
constexpr ChainShape kChain{kFrameExtraLines, 17, 1};
// Exposure to frame length and start line (SSH1): longer than the frame, VMAX = lines + 1 and
// SSH1 = 1; within it, SSH1 = VMAX - 1 - lines within 1 .. VMAX - 2.
constexpr timing::ExposureRule kExposureRule{};

}  // namespace

}  // namespace kyr::fluv

using namespace kyr::fluv;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction

template <class Base>
FluvLine<Base>::FluvLine(const LineModel& m) : kyr::FpgaLine<Base>(m.sheet), model(m) {
    this->iMinPkg = 1100;  // until the first clock choice
    this->LoadStoredSettings();
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up

template <class Base>
bool FluvLine<Base>::InitCamera() {
    // The thread bodies are handed over before any register is written; a failure here leaves the
    // sensor untouched by this method.
    if (!this->InitPrologue(&FluvLine::WorkingFunc, &FluvLine::TriggerFunc))
        return false;

    // The steps at the end of this method take csTiming again while it is held here, so the lock
    // has to stay re-entrant.
    plat::LockGuard lock(this->csTiming);
    this->WriteSensorTable(model.initTable);
    // These writes must follow the table: 0x305C, for one, goes from the table's 0x18 to 0x20.
    // 0x3046 and 0x3005 start at the normal-readout values that Set16BitMode also writes.
    const SensorRegEntry fixed[] = {{0x305C, 0x20},          {0x305D, 0x00}, {0x305E, 0x20},
                                    {0x305F, model.reg305F}, {0x3046, 0xF1}, {0x3005, 0x01},
                                    {0x303A, 0x08},          {0x3007, 0x40}};
    this->WriteSensorTable(fixed);
    this->FpgaWake();
    this->WriteSensorReg(0x3002, 0x01);
    this->WriteSensorReg(0x304B, 0x00);
    if (!this->FpgaReady())
        return false;
    this->SetFPGARegBits(10, 0, 0x40);  // DDR buffer off
    // The second argument is the mask to clear, the third the bits to set. With the buffer enabled
    // bit 6 ends at 0, otherwise at 1; a class without DDR keeps the 1 written just above.
    if (model.sheet.ddr)
        this->SetFPGARegBits(10, 0x40, this->bDDRBuffer.load() ? 0x00 : 0x40);
    this->SetFPGARegBits(10, 0, 0x01);
    this->SetFPGARegBits(10, 0x10, 0);
    this->SetFPGAGain(128, 128, 128, 128);
    this->WriteFPGAReg(26, 4);
    this->InitEpilogue();
    this->AutoBandwidthByHost();
    // The clock comes before gain and exposure: SetGain edits the 0x3009 value written here, and
    // SetExp divides by the iCMOSClk stored here.
    SetCMOSClk();
    this->SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    return true;
}

// Both the stored flag and bin 2 are needed; either alone leaves 0x3006 at 0. Readout setting,
// window mode and the clock choice without DDR all depend on this answer, so a change of flag or
// bin must be followed by all three.
template <class Base>
bool FluvLine<Base>::HardwareBin2() const {
    return this->bHardwareBin.load() && this->iBin.load() == 2;
}

// Picks the readout registers for the output depth. The fast set needs high speed, 8-bit output
// and no sensor binning; any other combination gets the normal set. The clock is not touched here:
// SetCMOSClk reads the b16Bit stored below and has to run afterwards for the clock to follow.
template <class Base>
void FluvLine<Base>::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    const bool hwBin2 = HardwareBin2();
    if (this->bHighSpeed.load() && !on && !hwBin2) {
        this->WriteSensorReg(0x3046, 0xF0);
        this->WriteSensorReg(0x3005, 0x00);
        this->SetFPGARegBits(10, 0x11, 0x00);
        this->WriteSensorReg(0x3129, 0x1D);
        this->WriteSensorReg(0x317C, 0x12);
    } else {
        this->WriteSensorReg(0x3046, 0xF1);
        this->WriteSensorReg(0x3005, hwBin2 ? 0x00 : 0x01);
        // Bit 0 marks the normal readout and bit 4 the 16-bit output: 0x11 with 16 bits, 0x01 with
        // 8 bits. The fast branch clears both.
        this->SetFPGARegBits(10, 0x11, static_cast<uint8_t>(0x01 | (on ? 0x10 : 0x00)));
        this->WriteSensorReg(0x3129, 0x00);
        this->WriteSensorReg(0x317C, 0x00);
        this->WriteSensorReg(0x31EC, 0x0E);
    }
    this->iUSBBandwidth = this->HostFigure();
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool FluvLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    this->Log("Cam_SetResolution", "SetResolution!\n");
    this->WriteSensorReg(0x3006, HardwareBin2() ? 0x22 : 0x00);
    // The sensor sends 9 lines ahead of the window, which the FPGA skips.
    this->SetFPGAHStart(0);
    this->SetFPGAVStart(9);
    // The sensor window is counted in unbinned pixels: an image 968 wide at bin 2 gives 1936
    // (0x0790), sent as 0x90 to 0x3042 and 0x07 to 0x3043.
    const int sw = this->iWidth.load() * this->iBin.load();
    const int sh = this->iHeight.load() * this->iBin.load();
    this->WriteSensorReg(0x3042, static_cast<uint8_t>(sw & 0xFF));
    this->WriteSensorReg(0x3043, static_cast<uint8_t>((sw >> 8) & 0xFF));
    this->WriteSensorReg(0x303E, static_cast<uint8_t>(sh & 0xFF));
    this->WriteSensorReg(0x303F, static_cast<uint8_t>((sh >> 8) & 0xFF));
    this->SetFPGAHeight(static_cast<uint32_t>(this->Rows()));
    this->SetFPGAWidth(static_cast<uint32_t>(this->Columns()));
    return true;
}

template <class Base>
bool FluvLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    this->ClampStart(x, y);
    // The origin is taken from the fields after the clamp, not from the x and y the caller asked
    // for.
    const int sx = this->iStartX.load(), sy = this->iStartY.load();
    // The hold keeps the bytes together. Moving from column 255 to 256 changes both bytes, and a
    // frame begun between the two writes would otherwise use a wrong origin.
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x3040, static_cast<uint8_t>(sx & 0xFF));
    this->WriteSensorReg(0x3041, static_cast<uint8_t>((sx >> 8) & 0xFF));
    this->WriteSensorReg(0x303C, static_cast<uint8_t>(sy & 0xFF));
    this->WriteSensorReg(0x303D, static_cast<uint8_t>((sy >> 8) & 0xFF));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clock, line length and frame time

template <class Base>
bool FluvLine<Base>::SetCMOSClk() {
    plat::LockGuard lock(this->csTiming);
    if (!this->bOpen.load())
        return false;
    const bool fast = this->bHighSpeed.load() && !this->b16Bit.load();
    ClockMode m;
    if (model.sheet.ddr) {
        m = fast ? model.ddrHighSpeed : model.ddrNormal;
    } else {
        // Sensor binning wins over high speed here, so bin 2 in hardware runs at the slowest clock
        // even with high speed on.
        m = HardwareBin2() ? model.hwBin2 : fast ? model.highSpeed : model.normal;
    }
    this->Log("SetCMOSClk", "set clk %d M!\n", m.clock);
    // The whole register is written, so the gain bit is rebuilt from iGain; otherwise each clock
    // choice would drop high gain. The normal clock with gain 100 gives 0x11 when the threshold is
    // 60.
    this->WriteSensorReg(
        0x3009,
        static_cast<uint8_t>(m.bits3009 | (this->iGain.load() > model.gainHighFrom ? 0x10 : 0)));
    // Only the clock and the shortest line are stored; usPkg stays as it was. At their shortest,
    // lines last 203 * 1000 / 18562 = 10.94 us in normal mode and 5.28 us in high speed.
    this->iMinPkg = m.minPkg;
    this->iCMOSClk = m.clock;
    return true;
}

template <class Base>
bool FluvLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    // The slowest clock the class can select: both DDR modes share 20000 kHz, and without DDR
    // hardware bin 2 is lowest.
    const int lowest = model.sheet.ddr ? model.ddrNormal.clock : model.hwBin2.clock;
    return this->BandwidthChain(percent, autoFPS, lowest, kChain);
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, offset

template <class Base>
bool FluvLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    if (this->TriggerCaptureRefuses(us, autoExp))
        return false;
    const uint64_t exp = this->StoreTriggerExposure(
        us, autoExp, kExpMin, kExpMax, model.sheet.ddr,
        timing::LineUs(this->usPkg.load(), this->iCMOSClk.load()), kExposureRule);
    // Leaving long exposure chooses the clock again, and this must precede L, which is computed
    // from iCMOSClk.
    if (this->SwitchLongExpMode(exp, kLongExpFromUs, /*bit7First*/ false) ==
        FluvLine::LongExpSwitch::Left)
        SetCMOSClk();
    const float L = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    const uint64_t F = static_cast<uint64_t>(std::max(this->iFrameTimeUs.load(), 0));
    // The FPGA's exposure gets ten lines of margin: 10000 us at 10.9 us a line becomes 10109 us.
    if (model.sheet.ddr)
        this->SetFPGAExp(static_cast<uint64_t>(static_cast<float>(exp) + 10.0f * L));
    const uint64_t x = this->TriggerAndLongFrame(exp, F, model.sheet.ddr);
    // With 1096 rows VMAX is 1114 within a frame. At 10.94 us a line, 5000 us is 457 lines, so
    // SSH1 = 1114 - 1 - 457 = 656; 30000 us is 2743 lines, beyond the frame, so VMAX = 2744 and
    // SSH1 = 1.
    const timing::ExposureLines e = timing::ExposureToLines(
        x, L, static_cast<int64_t>(F), this->Rows() + kFrameExtraLines, kExposureRule);
    // Used for the log only; a frame time of 0 gives 0 instead of a division by zero.
    const float rate = e.longerThanFrame ? 1000000.0f / static_cast<float>(x)
                       : F > 0           ? 1000000.0f / static_cast<float>(F)
                                         : 0.0f;
    this->iExpLines = static_cast<int>(e.expLines);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d fps:%2.2fus mode:%d timeus:%d\n",
              static_cast<unsigned>(e.vmax), static_cast<unsigned>(e.start), static_cast<double>(L),
              static_cast<int>(F), static_cast<double>(rate), this->bLongExpMode.load() ? 1 : 0,
              static_cast<int>(exp));
    // SSH1 is counted against VMAX, so the two go out as a pair under one hold.
    return this->WriteVmaxAndStart(kHold, e.vmax, 0x3020, e.start);
}

template <class Base>
bool FluvLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, kGainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    // The high-gain bit and the gain step must change together, since the step restarts from 0 at
    // the threshold.
    kyr::SensorHold hold(*this, kHold);
    uint8_t r = 0;
    if (!this->ReadSensorReg(0x3009, &r))
        r = 0;
    // One register step is 3 gain units. With a threshold of 60, gain 60 writes step 20 without
    // bit 4, gain 61 writes step 0 with it, and 600 writes 180. Both branches keep clock bits 0-1
    // as read.
    if (g > model.gainHighFrom) {
        this->WriteSensorReg(0x3009, static_cast<uint8_t>(r | 0x10));
        this->WriteSensorReg(0x3014, static_cast<uint8_t>((g - model.gainHighFrom) / 3));
    } else {
        this->WriteSensorReg(0x3009, static_cast<uint8_t>(r & 0x0F));
        this->WriteSensorReg(0x3014, static_cast<uint8_t>(g / 3));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Threads

template <class Base>
void FluvLine<Base>::WorkingFunc(std::atomic<bool>* run, void* camera) {
    kyr::RunCapture(kyr::ReferenceCaptureLine(), run, camera);
}

// Static, with the camera passed as a plain pointer, because InitCamera hands it over as a thread
// body. It shares the reference line with WorkingFunc, so both threads follow the same capture
// traits.
template <class Base>
void FluvLine<Base>::TriggerFunc(std::atomic<bool>* run, void* camera) {
    kyr::RunTrigger(kyr::ReferenceCaptureLine(), run, camera);
}

// The bodies live in this file and the header declares these instantiations extern, so a further
// Base needs a line in both places or it will not link.
template class FluvLine<CCameraBase>;
template class FluvLine<CCameraCool>;
