// The Cralt line's bodies: readout modes, window and origin, gain, black level, the exposure's
// start line in pairs, and the capture thread with the sensor's control bits and its long-exposure
// register set.
#include "camera/models/d/CraltLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "camera/models/frame/DbGain.h"

namespace kyr::cralt {
namespace {

constexpr const char* kWork = "WorkingFunc";
// The FPGA's power-up register: 202 while the sensor's supply sequence runs, 250 after it.
constexpr uint16_t kFpgaPowerReg = 212;
// Digital steps take the gain above 30 dB of analogue gain.
constexpr int kAnalogueTop = 300;
// The row origin counts from 26 rows above the first pixel (24 when binning); the FPGA's
// horizontal start skips 52 columns (26 binned columns).
constexpr int kRowLead = 26, kRowLeadBinned = 24;
constexpr int kColLead = 52, kColLeadBinned = 26;
// The sensor counts the start line in at most 17 bits.
constexpr int64_t kSsh1Limit = 0x1FFFF, kSsh1Highest = 0x1FFFE;

// The long-exposure wait: up to 1000 ms one pause 400 ms short of the exposure (the set-up and
// release around it take that long); beyond it steps of 200 ms while the step is below
// ms / 200 - 2.
constexpr WaitShape kWaitShape{
    .shortMaxMs = 1000, .shortLessMs = 400, .stepsLess = 2, .stepMs = 200};
constexpr uint32_t kLongExpFirstWaitMs = 1000;
// FPGA register 34: the sensor's supply level during the long wait (240) and at rest (255).
constexpr uint16_t kLevelReg = 34;

// The sensor's own stream writes, before its start bit and after the long exposure.
constexpr SensorRegEntry kStreamWrites[] = {{0x094F, 0x00}, {0x0936, 0x00}, {0x00B3, 0x90}};
// The sensor's writes that hold the exposure open during the long wait.
constexpr SensorRegEntry kLongWaitWrites[] = {{0x094F, 0x01}, {0x0936, 0x03}};

}  // namespace

const CraltCaptureLine kCraltCapture{
    frame::CaptureRow{.standbyReg = 0x0000, .startPauseMs = 0, .frameRead = HwBinRead::Whole}};

void CraltCaptureLine::StopStreamAtStart(CaptureContext& c) const {
    c.cam.SendCommand(REQ_STOP_STREAM);
    c.SetFPGABit(0, 0x10);
    c.cam.SetSensorStandby(true);
}

// The sensor's start: its stream writes, the start bit, 10 ms, out of standby; then the FPGA
// output on.
void CraltCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    frame::WriteSensorRow(c, kStreamWrites);
    c.cam.SetSensorStartBit();
    c.Pause(10);
    c.cam.SetSensorStandby(false);
    c.StartFpgaOutput();
}

void CraltCaptureLine::StopStream(CaptureContext& c) const {
    c.SetFPGABit(0, 0x10);
    c.cam.SetSensorStandby(true);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

// The FPGA holds the sensor's frame from its start pulse (register 11 bit 0) to its end; the
// sensor runs the exposure with its long-exposure set and 0x0000 bit 1. Once the set is on,
// everything after it runs to the end also after a stop or a changed exposure (only the pauses
// are skipped), so the sensor never keeps the set or the bit into the next frame.
std::optional<uint32_t> CraltCaptureLine::LongExposure(CaptureContext& c) const {
    const uint64_t e = c.cam.lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    c.SetFPGABit(11, 0x01);
    c.Pause(50);
    frame::WriteSensorRow(c, kCraltLongExpOn);
    c.Pause(50);
    c.cam.WriteSensorReg(0x00B3, 0x80);
    c.Pause(100);
    c.cam.SetSensorLongExpBit(true);
    frame::WriteSensorRow(c, kLongWaitWrites);
    DebugPrintf(kWork, "wait:%ld\n", 1000L);
    c.SteppedWait(e, kWaitShape, [&](int64_t step) {
        if (step == 1)
            c.cam.WriteFPGAReg(kLevelReg, 240);
        if (step == 2)
            c.SetFPGABit(11, 0x10);
    });
    c.ClearFPGABit(11, 0x10);
    c.Pause(50);
    c.cam.WriteFPGAReg(kLevelReg, 255);
    c.Pause(50);
    c.cam.SetSensorLongExpBit(false);
    c.Pause(50);
    frame::WriteSensorRow(c, kStreamWrites);
    c.Pause(25);
    frame::WriteSensorRow(c, kCraltLongExpOff);
    c.Pause(25);
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the FPGA sends the frame
    return kLongExpFirstWaitMs;
}

}  // namespace kyr::cralt

using namespace kyr::cralt;

template <class Base>
void CraltLine<Base>::BeforeInitTable() {
    // The sensor's supply sequence, with the FPGA's power register around it.
    this->WriteFPGAReg(kFpgaPowerReg, 202);
    this->WriteSensorReg(0x00D8, 0x30);
    this->WriteSensorReg(0x0954, 0x01);
    this->WriteSensorReg(0x00D8, 0x00);
    this->WriteSensorReg(0x0954, 0x00);
    this->WriteFPGAReg(kFpgaPowerReg, 250);
    plat::Sleep(5);
}

template <class Base>
bool CraltLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool, int) {
    plat::LockGuard lock(this->csTiming);
    if (hardwareBin && bin == 2) {
        this->WriteSensorTable(kCraltModeHwBin2);
        this->iMinPkg = kPkgBinned;
        this->iFPGAVStart = kVStartBinned;
    } else {
        this->WriteSensorTable(kCraltModeNormal);
        this->iMinPkg = this->b16Bit.load() ? kPkgSixteen : kPkgNormal;
        this->iFPGAVStart = kVStartNormal;
    }
    return true;
}

template <class Base>
bool CraltLine<Base>::FastReadout() const {
    return this->HwBinning();  // the sensor's 2 x 2 bin; the high-speed flag plays no part
}

template <class Base>
void CraltLine<Base>::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    kyr::frame::ModelFrame<Base>::Set16BitMode(on);
    this->iMinPkg = on ? kPkgSixteen : this->HwBinning() ? kPkgBinned : kPkgNormal;
}

template <class Base>
int CraltLine<Base>::FpgaHStart() const {
    const int x = this->iStartX.load();
    return this->HwBinning() ? x / 2 + kColLeadBinned : x + kColLead;
}

template <class Base>
void CraltLine<Base>::WriteStart() {
    this->WriteSensorBytes(
        0x000A, this->iStartY.load() + (this->HwBinning() ? kRowLeadBinned : kRowLead), 2);
}

template <class Base>
void CraltLine<Base>::WriteWindow(int rows, int) {
    this->Log("Cam_SetResolution", "SetResolution!\n");
    this->Log("Cam_SetResolution", "SetResolution, height:%d  width:%d !\n", rows, this->Columns());
    this->WriteSensorBytes(0x000C, rows, 2);
}

template <class Base>
void CraltLine<Base>::ShapeExposure(kyr::timing::ExposureLines& e) {
    // The sensor counts the start line in pairs; at hardware bin 2 the FPGA's frame length is
    // doubled, after the 24-bit limit (the transport writes at most 0xFFFFFF).
    e.start /= 2;
    if (e.start > kSsh1Limit)
        e.start = kSsh1Highest;
    e.expLines = e.vmax - e.start - this->model.exposure.expLinesLess;
    if (this->HwBinning())
        e.vmax *= 2;
}

template <class Base>
bool CraltLine<Base>::WriteExposure(const kyr::timing::ExposureLines& e) {
    this->SetFPGAVMAX(static_cast<uint64_t>(std::max<int64_t>(e.vmax, 0)));
    return this->WriteSensorBytes(0x0007, std::max<int64_t>(e.start, 0), 2);
}

template <class Base>
int CraltLine<Base>::RateLines() const {
    const int lines = this->Rows() + this->iVBlank.load();
    return this->HwBinning() ? 2 * lines : lines;
}

template <class Base>
bool CraltLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    const kyr::frame::DbGainSplit split = kyr::frame::SplitDbGain(g, 0, kAnalogueTop);
    const int code = kyr::frame::AnalogueGainCode(split.analogue);
    this->WriteSensorBytes(0x001D, code, 2);
    this->WriteSensorBytes(0x001F, code, 2);
    this->WriteSensorReg(0x003F, 0x00);
    this->WriteSensorReg(0x0056, static_cast<uint8_t>(split.digitalSteps << 4));
    return true;
}

template <class Base>
bool CraltLine<Base>::SetOffset(int offset) {
    plat::LockGuard lock(this->csTiming);
    // Stored as given (the control's limits keep it within 0..240; a stored setting may not);
    // the black level register takes ten times the offset.
    this->iOffset = offset;
    return this->WriteSensorBytes(0x005C, int64_t{offset} * 10, 2);
}

template class CraltLine<CCameraBase>;
template class CraltLine<CCameraCool>;
