// The Klev line's shared bodies: sensor set-up and output modes, window, line length, exposure,
// gain and offset, and the capture thread's hooks over the capture engine.
#include "camera/models/b/KlevLine.h"

#include <algorithm>
#include <optional>

#include "camera/core/Logger.h"
#include "camera/models/b/KlevTables.h"

namespace kyr::klev {
namespace {

constexpr int kGainMax = 620;
// Gains above this switch the sensor to its upper range, counted from here.
constexpr int kGainRangeFrom = 140;
constexpr uint16_t kHold = 0x3034;
constexpr uint16_t kStandby = 0x3000;
// The window is kept on steps of this many pixels.
constexpr int kStep = 8;
// Long-exposure mode from this exposure on, us.
constexpr uint64_t kLongExpFromUs = 1000000;
// The sensor's frame within an exposure is rows + 588 lines.
constexpr int kVmaxLines = 588;
// The FPGA skips the rows the sensor sends ahead of its window.
constexpr uint32_t kLeadingRows = 33;
// The DDR edition keeps the sensor at the timing of a frame and this much more in a long
// exposure, us.
constexpr int kLongExpBeyondFrameUs = 10000;

// Exposure to frame length and SSH1: n = (exposure - 4.997 us) / line; longer than the frame,
// VMAX = n + 12 and SSH1 = 12; within it, SSH1 = VMAX - n (at most VMAX - 1); VMAX takes 20 bits;
// the exposure spans VMAX - SSH1 - 1 lines.
constexpr timing::ExposureRule kExposureRule = timing::Shs1Rule(4.997f, 12);

int Aligned(int v) {
    return v - v % kStep;
}

// ---------------------------------------------------------------------------------------------
// The capture thread's hooks

constexpr const char* kWork = "WorkingFunc";

// Frames cut short are only logged: the next pass reads the next frame (a long-exposure single
// exposure excepted, which resets the device).
constexpr CaptureTraits kTraits{
    .standbyReg = kStandby,
    .streamStartPauseMs = 10,
    .chunkWaitLongExpMs = 200,
    .failedWaitNextMs = 1,
    .failedWaitNextLongExpMs = 1,
    .keepAutoFPSAcrossRuns = true,
    .incompleteOnlyLogged = true,
};

// A long exposure: register 11 bit 0 opens it, the sensor is set up for it (0x3598) with register
// 25 bit 0 up, and the exposure is waited out less the 400 ms that the set-up and the closing
// steps take (in 200-ms steps beyond 1 s, with register 11 bit 4 from the fifth); then the sensor
// is set back and the gate closes.
class KlevCaptureLine final : public CaptureLine {
public:
    KlevCaptureLine() : CaptureLine(kTraits) {}

    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
        c.SetFPGABit(11, 0x01);
        c.Pause(100);
        c.cam.WriteSensorReg(0x3598, 0x3F);
        c.Pause(50);
        c.SetFPGABit(25, 0x01);
        DebugPrintf(kWork, "wait:%ld\n", 1000L);
        // An exposure made shorter than 400 ms meanwhile waits nothing here.
        c.SteppedWaitBit4(e, kLongExposureWait);
        c.ClearFPGABit(25, 0x01);
        c.Pause(150);
        c.cam.WriteSensorReg(0x3598, 0x20);
        c.Pause(100);
        c.ClearLongExpBit4();
        c.ClearFPGABit(11, 0x01);
        return 1000;
    }
};

}  // namespace
}  // namespace kyr::klev

using namespace kyr::klev;
namespace timing = kyr::timing;

template <class Base>
KlevLine<Base>::KlevLine(const kyr::ModelSheet& sheet) : kyr::FpgaLine<Base>(sheet) {
    this->iMinPkg = sheet.pkg;  // the shortest line in every mode
    this->LoadStoredSettings();
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and output modes

template <class Base>
bool KlevLine<Base>::InitCamera() {
    // The DDR edition's memory check in the FPGA's start; the sensor waits in standby until a
    // capture starts it.
    return this->TableLineInit(&kyr::RunCaptureOf<KlevCaptureLine>, kKlevSensorInit, kStandby);
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool KlevLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    return this->SensorWindowAt(kHold, 0x3124, 0x3126, Aligned(this->Columns()),
                                Aligned(this->Rows()), kLeadingRows);
}

// ---------------------------------------------------------------------------------------------
// Line length, exposure, gain, offset

template <class Base>
bool KlevLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t e = this->StoreExposure(us, autoExp);
    this->SwitchLongExpMode(e, kLongExpFromUs, /*bit7First*/ true);

    const int rows = this->Rows();
    const int t = this->iFrameTimeUs.load();  // of the last bandwidth step
    this->ChainMaxFPS();
    // The DDR edition's long exposure is timed by the capture thread; the sensor runs frames of
    // the frame time and 10 ms more meanwhile.
    const uint64_t x = this->sheet.ddr && this->bLongExpMode.load()
                           ? static_cast<uint64_t>(t) + kLongExpBeyondFrameUs
                           : e;
    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    const timing::ExposureLines el =
        timing::ExposureToLines(x, line, t, rows + kVmaxLines, kExposureRule);
    this->iExpLines = static_cast<int>(el.expLines);
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x pkg:%d \n", static_cast<unsigned>(el.vmax),
              static_cast<unsigned>(el.start), static_cast<int>(this->usPkg.load()));
    this->Log("SetExp", "1h:%2.2fus 1f:%d mode:%d timeus:%d\n", static_cast<double>(line), t,
              this->bLongExpMode.load() ? 1 : 0, static_cast<int>(e));
    return this->WriteVmaxAndStart(kHold, el.vmax, 0x3240, el.start);
}

template <class Base>
bool KlevLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, kGainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    const bool upper = g > kGainRangeFrom;
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x3510, upper ? 0x01 : 0x00);
    this->WriteSensorBytes(0x3514, upper ? g - kGainRangeFrom : g, 2);
    return true;
}

template <class Base>
bool KlevLine<Base>::SetOffset(int offset) {
    this->iOffset = offset;
    const int level = 10 * offset;
    this->WriteSensorReg(0x35C0, static_cast<uint8_t>(level & 0xFF));
    return this->WriteSensorReg(0x35C1, static_cast<uint8_t>((level >> 8) & 0xFF));
}

template class KlevLine<CCameraBase>;
template class KlevLine<CCameraCool>;
