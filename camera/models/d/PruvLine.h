// The Pruv line (CCameraSPruvVyr, CCameraSPruvVyr_Pro) and the Nolt line (CCameraSNoltVyr_Pro),
// whose sensors share a register map: 8-bit registers at 16-bit addresses, a hold register
// (0x3001) around each group, standby 0x3000, start 0x3004, readout mode 0x301C and 0x3020-0x3022
// with the line-rate switches 0x3031/0x3032, frame length 0x3024-0x3026, line length 0x3028/0x3029
// (1.85625 sensor clocks per FPGA clock), gain 0x3084/0x3085 with the high-gain switch 0x3034,
// black level 0x30DC/0x30DD, window origin 0x303C/0x303D (columns) and 0x3044/0x3045 (rows), size
// 0x303E/0x303F and 0x3046/0x3047, and the exposure start line (SHS) 0x3050-0x3052.
//
// Pruv: a 3864 x 2180 sensor that bins 2 x 2 itself (mode 0x301C = 5) at hardware bin 2 and 4
// (bin 4 ends in a software 2 x 2 bin), with a high-speed line rate; the frame as it stands.
// Nolt: a 1920 x 1080 sensor of large pixels and a single readout mode; its lines last two FPGA
// line lengths, so the FPGA's frame length and the sensor's start line are written doubled, and
// its window registers count half pixels. The FPGA alone counts the Nolt frame.
//
// Both stand on the model-class frame (camera/models/frame/ModelFrame.h); this file holds their
// readout modes, window and origin registers, gain and black level, and their constants.
#pragma once

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/d/NoltTables.h"
#include "camera/models/d/PruvTables.h"
#include "camera/models/d/SensorLevels.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::pruv {

// Readout modes (0x301C: 4 normal, 5 the sensor bins 2 x 2).
inline constexpr SensorRegEntry kHwBinWrites[] = {{0x301C, 5}, {0x3020, 1}, {0x3021, 1},
                                                  {0x3022, 1}, {0x3031, 0}, {0x3032, 1}};
inline constexpr SensorRegEntry kHighSpeedWrites[] = {{0x301C, 4}, {0x3020, 0}, {0x3021, 0},
                                                      {0x3022, 0}, {0x3031, 0}, {0x3032, 0}};
inline constexpr SensorRegEntry kNormalWrites[] = {{0x301C, 4}, {0x3020, 0}, {0x3021, 0},
                                                   {0x3022, 0}, {0x3031, 1}, {0x3032, 1}};
// Without the sensor's bin, FPGA register 10 takes the readout before the line-rate switches
// 0x3031/0x3032; with it, after them.
inline constexpr frame::TableMode kHwBinMode{kHwBinWrites, 155, 56, 12};
inline constexpr frame::TableMode kHighSpeedMode =
    frame::Reg10After(4, {kHighSpeedWrites, 155, 56, 22, frame::kKeep, true});
inline constexpr frame::TableMode kNormalMode = frame::Reg10After(4, {kNormalWrites, 310, 56, 22});
// The sensor bins 2 x 2 at hardware bins 2 and 4.
inline constexpr frame::ModeTables kModes{{}, &kHwBinMode, nullptr, &kHighSpeedMode, &kNormalMode};

// USB data rate of a USB 3.0 host at 100 %, 1000 bytes/s (both lines).
inline constexpr int kUsb3Figure = 381000;
// Sensor clocks per FPGA clock of the line length.
inline constexpr float kHmaxFactor = 1.85625f;
// Gain 0x3084/0x3085 above the high-gain switch 0x3034 from 80 on, black level 0x30DC/0x30DD.
inline constexpr frame::SensorLevels kLevels{
    .gainReg = 0x3084, .offsetReg = 0x30DC, .highGainReg = 0x3034, .highGainFrom = 80};

// The capture threads: the stream starts with 0x3004 = 0 and 0x3000 = 0; the Nolt wait sets no
// register 11 bit 4.
extern const frame::FrameCaptureLine kPruvCapture;
extern const frame::FrameCaptureLine kNoltCapture;

// The product sheet of both lines but size, bins and what follows from them.
constexpr ModelSheet LineSheet(const char* className, const char* productName,
                               const char* shortName, bool ddr, float elecPerADU) {
    ModelSheet s = frame::FrameSheet(className, productName, shortName, ddr, 720, 200);
    s.bitDepth = 12;
    s.elecPerADU = elecPerADU;
    s.autoGainMax = 360;
    s.gainOffset = {10, 20, 360, 10};
    s.usb3Figure = kUsb3Figure;
    return s;
}

constexpr frame::FrameModel PruvModel(const char* className, const char* productName,
                                      const char* shortName, bool ddr, float elecPerADU) {
    frame::FrameModel m;
    m.sheet = LineSheet(className, productName, shortName, ddr, elecPerADU);
    m.sheet.maxWidth = 3864;
    m.sheet.maxHeight = 2180;
    m.sheet.pixelSize = 2.9;
    m.sheet.moreBins = {2, 3, 4, 0};
    m.sheet.hwBinRead = HwBinRead::Bin2And4;
    m.sheet.caps |= Caps({CAP_HARDWARE_BIN});
    // The high-speed line rate is not offered as a control; a stored flag selects it.
    m.sheet.highSpeedUnlisted = UnlistedHighSpeed::Stored;
    m.capture = &kPruvCapture;
    m.initTable = kPruvSensorInit;
    m.fixedWrites = kPruvInitFixedWrites;
    frame::StartMode(m, kNormalMode);
    m.regs = {.vmaxReg = 0x3024, .shsReg = 0x3050, .doubleRowsAtHwBin2 = true};
    m.hmaxReg = 0x3028;
    m.hmaxFactor = kHmaxFactor;
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2, 4});
    m.image = ImageBody::ColourHwBin2And4;
    return m;
}

}  // namespace kyr::pruv

namespace kyr::nolt {

// The single readout mode.
inline constexpr SensorRegEntry kModeWrites[] = {{0x301C, 4}, {0x3020, 1}, {0x3021, 1},
                                                 {0x3022, 2}, {0x3031, 0}, {0x3032, 1}};
inline constexpr frame::TableMode kMode{kModeWrites, 155, 42, 12};
// One mode for every bin and speed.
inline constexpr frame::ModeTables kModes{{}, nullptr, nullptr, nullptr, &kMode};

constexpr frame::FrameModel NoltModel(const char* className, const char* productName,
                                      const char* shortName, bool ddr, float elecPerADU) {
    frame::FrameModel m;
    m.sheet = pruv::LineSheet(className, productName, shortName, ddr, elecPerADU);
    m.sheet.maxWidth = 1920;
    m.sheet.maxHeight = 1080;
    m.sheet.pixelSize = 5.8;
    m.sheet.moreBins = {2, 0, 0, 0};
    m.sheet.hwBinRead = HwBinRead::Never;
    m.sheet.hardwareBinSlot = false;  // slot 11 never sets the flag: a stored one is dropped
    m.sheet.startXStep = 6;  // the origin column: a multiple of 6
    m.capture = &pruv::kNoltCapture;
    m.initTable = kNoltSensorInit;
    m.fixedWrites = kNoltInitFixedWrites;
    frame::StartMode(m, kMode);
    m.linePeriods = 2;
    m.regs = {.shsReg = 0x3050};
    m.hmaxReg = 0x3028;
    m.hmaxFactor = pruv::kHmaxFactor;
    m.image = ImageBody::ColourAlwaysBin;
    return m;
}

}  // namespace kyr::nolt

template <class Base>
class PruvLine : public kyr::frame::LevelLine<Base> {
public:
    explicit PruvLine(const kyr::frame::FrameModel& m)
        : kyr::frame::LevelLine<Base>(m, kyr::pruv::kLevels) {}

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;

protected:
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
};

template <class Base>
class NoltLine : public PruvLine<Base> {
public:
    using PruvLine<Base>::PruvLine;

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;

protected:
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
    // A new format keeps the origin unless the window (unbinned size) would leave the sensor.
    void PlaceWindow() override;
};

extern template class PruvLine<CCameraBase>;
extern template class PruvLine<CCameraCool>;
extern template class NoltLine<CCameraCool>;
