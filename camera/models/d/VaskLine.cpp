// The Vask line's bodies: readout-mode tables, window and origin registers, gain, black level,
// and its capture thread with the sensor's own streaming sequences and the EC-synchronised long
// exposure.
#include "camera/models/d/VaskLine.h"

#include "camera/models/frame/DbGain.h"

namespace kyr::vask {
namespace {

constexpr frame::EcSyncRow kEcSync{.holdStep = kVaskEcHoldStep,
                                   .hold = kVaskEcHold,
                                   .release = kVaskEcRelease,
                                   .releasePauseMs = 0,  // the release holds its own pauses
                                   .prePulse = kVaskEcPrePulse,
                                   .postPulse = kVaskEcPostPulse};
// The gain split: conversion gain from 140, 30 dB analogue above it.
constexpr int kHcgFrom = 140, kAnalogueTop = 300;
// The row origin counts from 59 rows above the first pixel (61 when binning); the height
// register counts row pairs, 7 more when binning.
constexpr int kRowLead = 59, kRowLeadBinned = 61, kHeightPairsBinned = 7;
// The fewest rows the sensor reads (when it bins).
constexpr int kMinRows = 4, kMinRowsBinned = 6;
// The cooler's drive level at start.
constexpr int kCoolerStartDA = 20;

}  // namespace

const frame::FrameCaptureLine kVaskCapture{frame::CaptureRow{.standbyReg = 0x0000,
                                                             .startWrites = kVaskStreamStart,
                                                             .stopWrites = kVaskStreamStop,
                                                             .startPauseMs = 0,
                                                             .frameRead = HwBinRead::Bin2And4,
                                                             .ecSync = &kEcSync}};

}  // namespace kyr::vask

using namespace kyr::vask;

template <class Base>
VaskLine<Base>::VaskLine(const kyr::frame::FrameModel& m) : kyr::frame::ModelFrame<Base>(m) {
    this->iCoolerType = 1;  // the cooler's drive goes to FPGA register 38
}

template <class Base>
bool VaskLine<Base>::InitCamera() {
    this->InitCooling(kCoolerStartDA);
    return kyr::frame::ModelFrame<Base>::InitCamera();
}

template <class Base>
bool VaskLine<Base>::WindowFits(bool hardwareBin, int width, int height, int bin) const {
    const bool binning = hardwareBin && (bin == 2 || bin == 4);
    const int64_t rows = int64_t{height} * (binning ? bin / 2 : bin);
    if (rows < (binning ? kMinRowsBinned : kMinRows))
        return false;
    return kyr::frame::ModelFrame<Base>::WindowFits(hardwareBin, width, height, bin);
}

template <class Base>
bool VaskLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    return this->TableModeStep(hardwareBin, bin, highSpeed, imgType, kModes);
}

template <class Base>
bool VaskLine<Base>::FastReadout() const {
    return this->HwBinning() || this->bHighSpeed.load();
}

template <class Base>
int VaskLine<Base>::FpgaHStart() const {
    const int x = this->iStartX.load();
    return this->iFPGAHStart.load() + (this->HwBinning() ? x / 2 : x);
}

template <class Base>
void VaskLine<Base>::WriteStart() {
    this->WriteSensorReg(0x0003, 1);
    this->WriteSensorBytes(
        0x0022, this->iStartY.load() + (this->HwBinning() ? kRowLeadBinned : kRowLead), 2);
}

template <class Base>
void VaskLine<Base>::WriteWindow(int rows, int) {
    this->WriteSensorReg(0x0003, 1);
    this->WriteSensorBytes(0x0024, rows / 2 + (this->HwBinning() ? kHeightPairsBinned : 0), 2);
}

template <class Base>
bool VaskLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    const kyr::frame::DbGainSplit split = kyr::frame::SplitDbGain(g, kHcgFrom, kAnalogueTop);
    const int code = kyr::frame::AnalogueGainCode(split.analogue);
    this->WriteSensorReg(0x05E1, split.highConversion ? 1 : 0);
    this->WriteSensorBytes(0x003D, code, 2);
    this->WriteSensorBytes(0x003F, code, 2);
    return this->WriteSensorReg(0x0055, static_cast<uint8_t>(split.digitalSteps * 16));
}

template <class Base>
void VaskLine<Base>::Idle() {
    this->WriteSensorTable(kVaskStreamStop);
    this->SetFPGARegBits(0, 0, 0x10);
}

template class VaskLine<CCameraCool>;
