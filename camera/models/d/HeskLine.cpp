// The Hesk line's bodies: readout modes, window and origin registers, and its
// capture thread.
#include "camera/models/d/HeskLine.h"

#include <algorithm>

namespace kyr::hesk {
namespace {

constexpr uint16_t kHold = 0x3001;
constexpr SensorRegEntry kStartWrites[] = {{0x3004, 0}, {0x3000, 0}};
// The sensor's first column and row, and its origin steps.
constexpr int kFirstColumn = 48, kColumnStep = 12;
constexpr int kFirstRow = 176, kRowStep = 4;
// The readout ends 208 rows below the window's double height, at most at row 4640.
constexpr int kReadoutExtra = 208, kReadoutEndMax = 4640;
// The sensor width: whole groups of 24 columns, 24 more in the register.
constexpr int kWidthStep = 24;

}  // namespace

const frame::FrameCaptureLine kHeskCapture{frame::CaptureRow{
    .startWrites = kStartWrites, .frameRead = HwBinRead::Never, .longExp = {.word = "Pruv"}}};

}  // namespace kyr::hesk

using namespace kyr::hesk;

template <class Base>
bool HeskLine<Base>::InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) {
    return this->TableModeStep(hardwareBin, bin, highSpeed, imgType, kModes);
}

template <class Base>
int HeskLine<Base>::SensorRowStart() const {
    const int y = this->iStartY.load();
    return y < kFirstRow ? kFirstRow : y - y % kRowStep;
}

template <class Base>
int HeskLine<Base>::ReadoutEnd() const {
    return std::min(SensorRowStart() + 2 * this->iHeight.load() + kReadoutExtra, kReadoutEndMax);
}

template <class Base>
void HeskLine<Base>::WriteWindow(int rows, int cols) {
    this->Log("Cam_SetResolution", "SetResolution: iWidth:%d, iHeight:%d\n", cols, rows);
    const int sensorWidth = (cols + kWidthStep - 1) / kWidthStep * kWidthStep;
    this->Log("Cam_SetResolution", "SetResolution: iSensorWidth:%d, iSensorHeight:%d\n",
              sensorWidth, rows);
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorBytes(0x302E, sensorWidth + kWidthStep, 2);
    this->WriteSensorBytes(0x3076, rows, 2);
    this->WriteSensorBytes(0x3090, rows, 2);
    this->WriteSensorBytes(0x3308, rows, 2);
    this->WriteSensorBytes(0x30D8, ReadoutEnd(), 2);
}

template <class Base>
void HeskLine<Base>::WriteStart() {
    const int x = this->iStartX.load();
    const int column = x < kFirstColumn ? kFirstColumn : x - x % kColumnStep;
    const int row = SensorRowStart();
    kyr::SensorHold hold(*this, kHold);
    this->WriteSensorReg(0x3018, 4);
    this->WriteSensorBytes(0x302C, column, 2);
    this->WriteSensorBytes(0x3074, row, 2);
    this->WriteSensorBytes(0x308E, row + 1, 2);
    this->WriteSensorBytes(0x30CE, 100, 2);
    this->WriteSensorBytes(0x30C6, 18, 2);
    this->WriteSensorBytes(0x30D8, ReadoutEnd(), 2);
}

template class HeskLine<CCameraBase>;
template class HeskLine<CCameraCool>;
