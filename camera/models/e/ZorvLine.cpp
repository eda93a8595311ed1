// The Zorv design's bodies: readout modes, window and origin registers, gain, black level, the
// idle sensor, and the capture and trigger threads with the EC-synchronised long exposure.
#include "camera/models/e/ZorvLine.h"

#include <algorithm>

#include "camera/models/frame/DbGain.h"

namespace kyr::zorv {
namespace {

// The long exposure: the run/hold register holds the sensor from the fourth 200 ms step on and
// lets it run again at the end.
constexpr int64_t kEcHoldStep = 3;
constexpr SensorRegEntry kZorvHold[] = {{0x19E, 5}};
constexpr SensorRegEntry kZorvRelease[] = {{0x19E, 1}};
constexpr SensorRegEntry kWembHold[] = {{0x1EE, 5}};
constexpr SensorRegEntry kWembRelease[] = {{0x1EE, 1}};
constexpr frame::EcSyncRow kZorvEcSync{
    .holdStep = kEcHoldStep, .hold = kZorvHold, .release = kZorvRelease};
constexpr frame::EcSyncRow kWembEcSync{
    .holdStep = kEcHoldStep, .hold = kWembHold, .release = kWembRelease};

constexpr uint8_t kRun = 1, kHold = 5;
// FPGA register 0 bit 4: the output stopped.
constexpr uint8_t kFpgaStop = 0x10;

// The gain split: conversion gain from 100, 36 dB analogue above it, 6 dB digital steps beyond.
constexpr int kHcgFrom = 100, kAnalogueTop = 360;
// The row origin counts from 25 rows above the first pixel (27 in the 3 x 3 bin); the column
// origin counts 16 columns; the width register 24 columns more than the window.
constexpr int kRowLead = 25, kRowLeadBin3 = 27, kColumnUnit = 16, kWidthExtra = 24;
// Where the FPGA cuts the columns the sensor reads 2 rows more.
constexpr int kCropRowsExtra = 2;

// The sensor held and in standby, the FPGA's output stopped.
void HoldSensor(CCameraBase& cam, uint16_t runHold) {
    cam.SetFPGARegBits(0, 0, kFpgaStop);
    cam.WriteSensorReg(runHold, kHold);
    cam.SetSensorStandby(true);
}

}  // namespace

const RunHoldCaptureLine kZorvCapture{
    frame::CaptureRow{.frameRead = HwBinRead::Bin23And4, .ecSync = &kZorvEcSync}, 0x19E};
const RunHoldCaptureLine kWembCapture{
    frame::CaptureRow{.frameRead = HwBinRead::Bin23And4, .ecSync = &kWembEcSync}, 0x1EE};

void RunHoldCaptureLine::StopStreamAtStart(CaptureContext& c) const {
    c.cam.SendCommand(REQ_STOP_STREAM);
    HoldSensor(c.cam, runHold_);
}

void RunHoldCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    c.cam.WriteSensorReg(runHold_, kRun);
    c.cam.SetSensorStartBit();
    c.Pause(10);
    c.cam.SetSensorStandby(false);
    c.StartFpgaOutput(kFpgaStop);
}

void RunHoldCaptureLine::StopStream(CaptureContext& c) const {
    HoldSensor(c.cam, runHold_);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

}  // namespace kyr::zorv

using namespace kyr::zorv;

template <class Base>
bool ZorvLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    // Each mode writes the whole initialisation table again before its own.
    return this->TableModeStep(
        hardwareBin, bin, highSpeed, imgType,
        {this->model.initTable, &design.hwBin2, &design.hwBin3, &design.highSpeed, &design.normal});
}

template <class Base>
void ZorvLine<Base>::AfterModeTable() {
    if (design.restoreAfterMode.empty())
        return;
    // The initialisation table put the gain's registers back to the low gain: the mode keeps the
    // camera's gain.
    this->WriteSensorTable(design.restoreAfterMode);
    SetGain(this->iGain.load(), this->bAutoGain.load());
}

template <class Base>
bool ZorvLine<Base>::FastReadout() const {
    // The full-depth readout is the normal mode's only.
    return this->HwBinning() || this->bHighSpeed.load();
}

template <class Base>
bool ZorvLine<Base>::FpgaCrops() const {
    const int bin = this->iBin.load();
    return this->HwBinning() && (design.fpgaCropBins & (1u << bin)) != 0;
}

template <class Base>
int ZorvLine<Base>::FpgaHStart() const {
    if (!FpgaCrops())
        return this->iFPGAHStart.load();
    // The FPGA cuts the sensor's binned columns (bin 4: binned 2 x 2 by the sensor).
    const int bin = this->iBin.load();
    return this->iStartX.load() / (bin == 4 ? 2 : bin) + this->iFPGAHStart.load();
}

template <class Base>
int ZorvLine<Base>::StartAlign(bool column) const {
    if (column)
        return kColumnUnit;
    if (this->Binning2x2())
        return 4;
    return this->HwBinning() && this->iBin.load() == 3 ? 6 : 2;
}

template <class Base>
void ZorvLine<Base>::WriteStart() {
    const int x = this->iStartX.load(), y = this->iStartY.load();
    this->Log("SetStartPos", "SetStartPos X:%d Y:%d\n", x, y);
    const bool bin3 = this->HwBinning() && this->iBin.load() == 3;
    this->WriteSensorReg(design.sensorCrops, FpgaCrops() ? 0 : 1);
    this->WriteSensorReg(design.windowSet, 1);
    this->WriteSensorBytes(design.startColumn, x / kColumnUnit, 2);
    this->WriteSensorBytes(design.startRow, y + (bin3 ? kRowLeadBin3 : kRowLead), 2);
}

template <class Base>
void ZorvLine<Base>::WriteWindowAhead(int, int) {
    this->Log("Cam_SetResolution", "SetResolution!\n");
    this->WriteSensorReg(design.windowSet, 1);
}

template <class Base>
void ZorvLine<Base>::WriteWindow(int rows, int cols) {
    const bool crops = FpgaCrops();
    this->WriteSensorReg(design.binWindow, crops ? 0 : 4);
    this->WriteSensorBytes(design.height, rows + (crops ? kCropRowsExtra : 0), 2);
    this->WriteSensorBytes(design.width, cols + kWidthExtra, 2);
}

template <class Base>
bool ZorvLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    for (const GainRange& r : design.gainRanges) {
        if (g >= r.gainFrom && g <= r.gainTo) {
            for (size_t i = 0; i < std::size(kGainRangeRegisters); ++i)
                this->WriteSensorReg(kGainRangeRegisters[i], r.value[i]);
        }
    }
    const kyr::frame::DbGainSplit split = kyr::frame::SplitDbGain(g, kHcgFrom, kAnalogueTop);
    const int code = kyr::frame::AnalogueGainCode(split.analogue);
    this->WriteSensorBytes(design.gainCode, code, 2);
    this->WriteSensorBytes(static_cast<uint16_t>(design.gainCode + 2), code, 2);
    if (design.conversionGain != 0)
        this->WriteSensorReg(design.conversionGain, split.highConversion ? 1 : 0);
    this->WriteSensorReg(design.digitalGain, static_cast<uint8_t>(split.digitalSteps * 16));
    return true;
}

template <class Base>
bool ZorvLine<Base>::SetOffset(int offset) {
    plat::LockGuard lock(this->csTiming);
    // The control's limits keep the offset in range; the black level counts tenths, sixteenths
    // of ten while the sensor bins.
    this->iOffset = offset;
    const int64_t v = this->HwBinning() ? int64_t{offset} * 100 / 16 : int64_t{offset} * 10;
    this->WriteSensorBytes(design.blackLevel, v, 2);
    return this->WriteSensorBytes(static_cast<uint16_t>(design.blackLevel + 2), v, 2);
}

template <class Base>
float ZorvLine<Base>::GetSensorTempInside() {
    return this->fTemperature.load();
}

template <class Base>
void ZorvLine<Base>::Idle() {
    HoldSensor(*this, design.runHold);
}

template class ZorvLine<CCameraCool>;
