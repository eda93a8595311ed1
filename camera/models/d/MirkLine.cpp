// The Mirk line's bodies: readout modes, window and origin registers, and its capture thread.
#include "camera/models/d/MirkLine.h"

namespace kyr::mirk {
namespace {

constexpr uint16_t kHold = 0x3001;
constexpr SensorRegEntry kStartWrites[] = {{0x3004, 0}, {0x3000, 0}};
// The sensor's first column and row of the origin registers, and the rows it sends ahead of the
// window.
constexpr int kFirstColumn = 36, kFirstRow = 60, kLeadRows = 22;

}  // namespace

const frame::FrameCaptureLine kMirkCapture{frame::CaptureRow{
    .startWrites = kStartWrites, .frameRead = HwBinRead::Never, .longExp = {.word = "Mirk"}}};

}  // namespace kyr::mirk

using namespace kyr::mirk;

template <class Base>
bool MirkLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    return this->TableModeStep(hardwareBin, bin, highSpeed, imgType, kModes);
}

template <class Base>
void MirkLine<Base>::WriteWindow(int rows, int cols) {
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorBytes(0x302E, cols, 2);
    this->WriteSensorBytes(0x3076, rows + kLeadRows, 2);
}

template <class Base>
void MirkLine<Base>::WriteStart() {
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x3018, 4);
    this->WriteSensorBytes(0x302C, this->iStartX.load() + kFirstColumn, 2);
    this->WriteSensorBytes(0x3074, this->iStartY.load() + kFirstRow, 2);
}

template class MirkLine<CCameraBase>;
template class MirkLine<CCameraCool>;
