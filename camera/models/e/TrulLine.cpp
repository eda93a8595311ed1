// The Trul line's bodies: window and origin registers, gain, black level, the sensor's
// temperature, the long-exposure switch and the exposure registers, and its capture thread (the
// sensor's streaming switch around the stream, the long exposure with the sensor in standby).
#include "camera/models/e/TrulLine.h"

#include <algorithm>

#include "camera/core/Logger.h"

namespace kyr::trul {
namespace {

// Sensor registers.
constexpr uint16_t kStreaming = 0x0100;                         // 1 streaming, 0 standby
constexpr uint16_t kOutputCols = 0x3208, kOutputRows = 0x320A;  // high byte first
constexpr uint16_t kStartCol = 0x3210, kStartRow = 0x3212;      // high byte first
constexpr uint16_t kFrameLength = 0x320E;                       // high byte first
constexpr uint16_t kExposure = 0x3E00;                          // 3 bytes, high byte first
constexpr uint16_t kGainCoarse = 0x3E08, kGainFine = 0x3E09;
constexpr uint16_t kBlackLevel = 0x3907;                   // high byte first
constexpr uint16_t kTempHigh = 0x4C10, kTempLow = 0x4C11;  // the sensor's thermometer

// The sensor's row origin counts from 8 rows above the window's first row.
constexpr int kRowLead = 8;
// The exposure register counts sixteenths of a line.
constexpr int64_t kExposureUnits = 16;
// In long-exposure mode the sensor's frame is 16 lines longer than the FPGA's, its exposure 26.
constexpr int64_t kLongFrameExtra = 16, kLongExposureExtra = 26;
// The automatic exposure's count of exposure lines: the frame less 4.
constexpr int64_t kExpLinesLess = 4;

// The gain: one step per 10 units in bits 5-7 of the coarse register.
//
// MISSING DATA: how the sensor takes gains of 80 and more is not known (the three bits hold
// steps up to 7): they are held at step 7 here, so the gain never falls as the control rises.
// Real hardware needs the sensor's gain table above step 7.
constexpr int kGainPerStep = 10, kGainTopStep = 7, kGainStepShift = 5;

// MISSING DATA: the sensor's temperature code is not known. Placeholder: the two bytes as a
// signed 16-bit count of 1/256 degrees Celsius (high byte first). Real hardware needs the
// sensor's conversion.
constexpr float SensorCelsius(uint8_t high, uint8_t low) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low))) /
           256.0f;
}

// The long-exposure wait: below 2 s one pause 200 ms short of the exposure, beyond it
// (ms + 100) / 200 - 1 steps of 200 ms.
constexpr WaitShape kLongWait{
    .shortMaxMs = 1999, .shortLessMs = 200, .stepsLess = 1, .stepMs = 200, .stepsRoundMs = 100};

constexpr const char* kWork = "WorkingFunc";
constexpr const char* kStart = "CCameraSTrulVyr::StartSensorStreaming";
constexpr const char* kStop = "CCameraSTrulVyr::StopSensorStreaming";

// value into `bytes` consecutive sensor registers from reg, the first holding the most
// significant byte; written least significant byte first. The result of the last write.
bool WriteBytesHighFirst(CCameraFX3& cam, uint16_t reg, int64_t value, int bytes) {
    bool ok = true;
    for (int i = 0; i < bytes; ++i) {
        ok = cam.WriteSensorReg(static_cast<uint16_t>(reg + bytes - 1 - i),
                                static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
    }
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Capture thread

const TrulCaptureLine kTrulCapture{
    frame::CaptureRow{.startPauseMs = 0, .frameRead = HwBinRead::Never, .logBufferStatus = false}};

void TrulCaptureLine::StopStreamAtStart(CaptureContext&) const {}

void TrulCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    c.cam.WriteSensorReg(kStreaming, 1);
    DebugPrintf(kStart, "FPGA Run!\n");
    c.StartFpgaOutput();
}

void TrulCaptureLine::StopStream(CaptureContext& c) const {
    c.SetFPGABit(0, 0x10);
    DebugPrintf(kStop, "FPGA Stop!\n");
    c.cam.WriteSensorReg(kStreaming, 0);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

// The sensor waits in standby while the FPGA's register 11 bit 0 holds the exposure open; at its
// end the sensor streams again and reads the frame out.
std::optional<uint32_t> TrulCaptureLine::LongExposure(CaptureContext& c) const {
    const uint64_t e = c.cam.lExposure.load();
    const uint32_t wait = frame::FrameTimeAtLeast2s(*this, c.cam);
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    frame::WriteSensorRow(c, kLongExpBegin);
    c.SetFPGABit(11, 0x01);
    c.Pause(100);
    DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(wait));
    c.SteppedWait(e, kLongWait);
    c.Pause(100);
    frame::WriteSensorRow(c, kLongExpEnd);
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the FPGA sends the frame
    return wait;
}

uint32_t TrulCaptureLine::ReSend(CaptureContext& c) const {
    FrameCaptureLine::ReSend(c);
    return frame::FrameTimeAtLeast2s(*this, c.cam);
}

}  // namespace kyr::trul

using namespace kyr::trul;

template <class Base>
TrulLine<Base>::TrulLine(const kyr::frame::FrameModel& m) : kyr::frame::ModelFrame<Base>(m) {
    this->iTempSource = 4;  // the sensor's own reading
}

template <class Base>
bool TrulLine<Base>::InitSensorMode(bool, int, bool, int) {
    return true;  // one readout mode: nothing to switch
}

template <class Base>
bool TrulLine<Base>::SetHighSpeedMode(bool) {
    return AlwaysTrue();
}

template <class Base>
bool TrulLine<Base>::FastReadout() const {
    return false;
}

template <class Base>
void TrulLine<Base>::Idle() {}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
void TrulLine<Base>::WriteStart() {
    const int x = this->iStartX.load(), y = this->iStartY.load();
    this->Log("SetStartPos", "startPos: (%d, %d)\n", x, y);
    WriteBytesHighFirst(*this, kStartCol, x, 2);
    WriteBytesHighFirst(*this, kStartRow, y + kRowLead, 2);
}

template <class Base>
void TrulLine<Base>::WriteWindow(int rows, int cols) {
    this->Log("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
              this->iStartX.load(), this->iStartY.load(), rows, cols);
    WriteBytesHighFirst(*this, kOutputRows, rows, 2);
    WriteBytesHighFirst(*this, kOutputCols, cols, 2);
}

// ---------------------------------------------------------------------------------------------
// Gain, black level, temperature

template <class Base>
bool TrulLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int step = std::min(this->TakeGain(gain, autoGain) / kGainPerStep, kGainTopStep);
    this->WriteSensorReg(kGainCoarse, static_cast<uint8_t>(step << kGainStepShift));
    this->WriteSensorReg(kGainFine, 0x00);
    return true;
}

template <class Base>
bool TrulLine<Base>::SetOffset(int offset) {
    plat::LockGuard lock(this->csTiming);
    return WriteBytesHighFirst(*this, kBlackLevel, this->TakeOffset(offset), 2);
}

template <class Base>
float TrulLine<Base>::GetSensorTempInside() {
    uint8_t low = 0, high = 0;
    const bool lowOk = this->ReadSensorReg(kTempLow, &low);
    const bool highOk = this->ReadSensorReg(kTempHigh, &high);
    this->Log("GetSensorTempInside", "tL:0x%x tH:0X%x\n", low, high);
    // A reading that did not come keeps the last temperature.
    if (!lowOk || !highOk)
        return this->fTemperature.load();
    return SensorCelsius(high, low);
}

// ---------------------------------------------------------------------------------------------
// Exposure

template <class Base>
void TrulLine<Base>::SwitchLongExpMode(bool enter) {
    kyr::frame::ModelFrame<Base>::SwitchLongExpMode(enter);
    this->WriteSensorTable(enter ? std::span<const SensorRegEntry>(kEnterLongExp)
                                 : std::span<const SensorRegEntry>(kExitLongExp));
}

template <class Base>
bool TrulLine<Base>::WriteExposure(const kyr::timing::ExposureLines& e) {
    this->SetFPGAVMAX(static_cast<uint64_t>(std::max<int64_t>(e.vmax, 0)));
    this->iExpLines = static_cast<int>(std::clamp<int64_t>(e.vmax - kExpLinesLess, 0, INT32_MAX));
    // The sensor's exposure is its length in lines; in long-exposure mode the sensor's frame and
    // exposure outlast the FPGA's frame, which then reads the exposure the capture thread timed.
    int64_t frame = e.vmax, lines = e.vmax - e.start;
    if (this->bLongExpMode.load()) {
        frame = e.vmax + kLongFrameExtra;
        lines = e.vmax + kLongExposureExtra;
    }
    WriteBytesHighFirst(*this, kFrameLength, frame, 2);
    WriteBytesHighFirst(*this, kExposure, lines * kExposureUnits, 3);
    return true;
}

template class TrulLine<CCameraCool>;
