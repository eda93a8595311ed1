// The Pruv and Nolt lines' bodies: readout modes, window and origin registers,
// and their capture threads.
#include "camera/models/d/PruvLine.h"

#include <algorithm>

namespace kyr::pruv {
namespace {

using frame::CaptureRow;
using frame::FrameCaptureLine;

constexpr uint16_t kHold = 0x3001;
// The stream starts: the start register cleared, the sensor out of standby.
constexpr SensorRegEntry kStartWrites[] = {{0x3004, 0}, {0x3000, 0}};

}  // namespace

const FrameCaptureLine kPruvCapture{CaptureRow{
    .startWrites = kStartWrites, .frameRead = HwBinRead::Bin2And4, .longExp = {.word = "Pruv"}}};
const FrameCaptureLine kNoltCapture{
    CaptureRow{.startWrites = kStartWrites,
               .frameRead = HwBinRead::Never,
               .longExp = {.word = "Pruv", .reg25Step = 3, .reg11Bit4Step = -1}}};

}  // namespace kyr::pruv

using namespace kyr::pruv;

// ---------------------------------------------------------------------------------------------
// Pruv

template <class Base>
bool PruvLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    return this->TableModeStep(hardwareBin, bin, highSpeed, imgType, kModes);
}

template <class Base>
void PruvLine<Base>::WriteWindow(int rows, int cols) {
    // The sensor reads 22 rows ahead of the window (12 when it bins), which the FPGA skips.
    const int height = this->Binning2x2() ? 24 + 2 * this->iHeight.load() : 22 + rows;
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorBytes(0x303E, cols, 2);
    this->WriteSensorBytes(0x3046, height, 2);
}

template <class Base>
void PruvLine<Base>::WriteStart() {
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x301C, this->Binning2x2() ? 5 : 4);
    this->WriteSensorBytes(0x303C, this->iStartX.load(), 2);
    this->WriteSensorBytes(0x3044, this->iStartY.load(), 2);
}

// ---------------------------------------------------------------------------------------------
// Nolt

template <class Base>
bool NoltLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    return this->TableModeStep(hardwareBin, bin, highSpeed, imgType, kyr::nolt::kModes);
}

template <class Base>
void NoltLine<Base>::WriteWindow(int rows, int cols) {
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorBytes(0x303E, 2 * cols, 2);
    this->WriteSensorBytes(0x3046, 2 * (rows + 24), 2);
}

template <class Base>
void NoltLine<Base>::WriteStart() {
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x301C, 4);
    this->WriteSensorBytes(0x303C, 2 * this->iStartX.load(), 2);
    this->WriteSensorBytes(0x3044, 2 * this->iStartY.load(), 2);
}

template <class Base>
void NoltLine<Base>::PlaceWindow() {
    int x = this->iStartX.load(), y = this->iStartY.load();
    if (this->iWidth.load() + x > this->iMaxWidth.load() ||
        this->iHeight.load() + y > this->iMaxHeight.load()) {
        const int bin = this->iBin.load();
        x = (this->iMaxWidth.load() - this->iWidth.load() * bin) / 2;
        y = (this->iMaxHeight.load() - this->iHeight.load() * bin) / 2;
    }
    // Slot 4 pulls a window that would leave the sensor back to its edge.
    this->SetStartPos(x, y);
}

template class PruvLine<CCameraBase>;
template class PruvLine<CCameraCool>;
template class NoltLine<CCameraCool>;
