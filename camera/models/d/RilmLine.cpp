// The Rilm line's bodies: readout-mode tables, window and origin registers, gain, black level,
// and its capture thread with the EC-synchronised long exposure.
#include "camera/models/d/RilmLine.h"

#include <algorithm>

#include "camera/models/frame/DbGain.h"

namespace kyr::rilm {
namespace {

// The stream starts: 0x019E = 1 (the sensor exposes freely), out of standby, no pause.
constexpr SensorRegEntry kStartWrites[] = {{0x019E, 1}, {0x0000, 0}};
constexpr frame::EcSyncRow kEcSync{
    .holdStep = kRilmEcHoldStep, .hold = kRilmEcHold, .release = kRilmEcRelease};
// The gain split: conversion gain from 100, 36 dB analogue above it.
constexpr int kHcgFrom = 100, kAnalogueTop = 360;
// The row origin counts from 15 rows above the first pixel (11 when the sensor bins); the column
// origin counts 16 columns.
constexpr int kRowLead = 15, kRowLeadBinned = 11, kColumnUnit = 16;

}  // namespace

const frame::FrameCaptureLine kRilmCapture{frame::CaptureRow{.standbyReg = 0x0000,
                                                             .startWrites = kStartWrites,
                                                             .startPauseMs = 0,
                                                             .frameRead = HwBinRead::Bin23And4,
                                                             .ecSync = &kEcSync}};

}  // namespace kyr::rilm

using namespace kyr::rilm;

template <class Base>
bool RilmLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    return this->TableModeStep(hardwareBin, bin, highSpeed, imgType, kModes);
}

template <class Base>
bool RilmLine<Base>::FastReadout() const {
    return this->bHardwareBin.load() && this->iBin.load() != 1;
}

template <class Base>
int RilmLine<Base>::FpgaHStart() const {
    // Under hardware binning the sensor reads whole rows and the FPGA cuts the binned columns.
    if (!this->HwBinning())
        return 0;
    const int bin = this->iBin.load();
    return this->iStartX.load() / (bin == 4 ? 2 : bin);
}

template <class Base>
int RilmLine<Base>::StartAlign(bool column) const {
    if (column && !this->HwBinning())
        return kColumnUnit;
    return kyr::frame::ModelFrame<Base>::StartAlign(column);
}

template <class Base>
void RilmLine<Base>::WriteStart() {
    const int lead = this->HwBinning() ? kRowLeadBinned : kRowLead;
    this->WriteSensorReg(0x0005, 1);
    this->WriteSensorReg(0x00A5, 1);
    this->WriteSensorBytes(0x00A6, this->iStartX.load() / kColumnUnit, 2);
    this->WriteSensorBytes(0x0006, this->iStartY.load() + lead, 2);
}

template <class Base>
void RilmLine<Base>::WriteWindowAhead(int, int cols) {
    this->WriteSensorReg(0x0187, 2);
    this->WriteSensorBytes(0x018C, cols, 2);
}

template <class Base>
void RilmLine<Base>::WriteWindow(int rows, int) {
    const bool bin3 = this->HwBinning() && this->iBin.load() == 3;
    this->WriteSensorBytes(0x0008, rows + (bin3 ? 5 : 2), 2);
}

template <class Base>
bool RilmLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    const kyr::frame::DbGainSplit split = kyr::frame::SplitDbGain(g, kHcgFrom, kAnalogueTop);
    this->WriteSensorBytes(0x0030, kyr::frame::AnalogueGainCode(split.analogue), 2);
    this->WriteSensorReg(0x003E, static_cast<uint8_t>(split.digitalSteps * 16));
    const GainBand* band = &kRilmGainBands[0];
    for (const GainBand& b : kRilmGainBands) {
        if (g >= b.minGain)
            band = &b;
    }
    this->WriteSensorReg(0x002D, band->v002D);
    this->WriteSensorReg(0x004D, band->v004D);
    this->WriteSensorReg(0x01C3, band->v01C3);
    this->WriteSensorReg(0x01C4, band->v01C3);
    this->WriteSensorReg(0x01C5, band->v01C5);
    this->WriteSensorReg(0x01C6, band->v01C5);
    return true;
}

template class RilmLine<CCameraBase>;
template class RilmLine<CCameraCool>;
