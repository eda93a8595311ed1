// The Vask line (CCameraSVaskVyr_Pro): a 6072 x 4042 sensor with 14-bit conversion and 8-bit
// registers at 16-bit addresses, without a hold register. It has no initialisation table: the
// camera makes fixed writes, and every readout-mode change writes a base table and one of three
// mode tables (normal 0x0001 = 0x29, high speed 0x2A, and 0x39 where the sensor bins 2 x 2, at
// hardware bin 2 and 4; bin 3 and the rest of bin 4 are software bins). The sensor reads whole
// lines: the FPGA cuts the window's columns from 4 columns in (its horizontal start counts binned
// columns when the sensor bins). The row origin is 0x0022/0x0023 (59 rows ahead of the first
// pixel, 61 when binning), the height 0x0024/0x0025 in row pairs (7 pairs more when binning).
// The FPGA alone counts the frame length (74 lines of blanking); the sensor gets the exposure
// start line halved in 0x0005/0x0006. Gain in decibels: an analogue code in 0x003D/0x003E (again
// in 0x003F/0x0040), 6 dB digital steps in 0x0055 and the high conversion gain in 0x05E1; black
// level 8 x the offset in 0x005C/0x005D. The sensor streams with 0x0000 = 4 and rests in standby
// with 0x0000 = 5 (0x00C5, 0x00C6 and 0x00CA go with it); long exposures are synchronised with
// the FPGA, the sensor held (0x0000 = 6) during the wait. The cooler is driven through FPGA
// register 38, the anti-dew heater's power through register 42.
#pragma once

#include "camera/core/object/CameraCool.h"
#include "camera/models/d/VaskTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::vask {

extern const frame::FrameCaptureLine kVaskCapture;

// The mode values: the FPGA's horizontal start skips 4 columns in every mode; the sensor sends
// 61 rows ahead of the window (43 when it bins).
inline constexpr int kFpgaHStart = 4, kVStartNormal = 61, kVStartBinned = 43;
inline constexpr int kPkgNormal = 465, kPkgHighSpeed = 360, kPkgBinned = 240;
// The readout modes (the blanking stays the FPGA's 74 lines in each): normal, high speed, and the
// sensor's 2 x 2 bin at hardware bins 2 and 4 (bin 3 reads as bin 1).
inline constexpr frame::TableMode kNormalMode{kVaskModeNormal, kPkgNormal, frame::kKeep,
                                              kVStartNormal, kFpgaHStart};
inline constexpr frame::TableMode kHighSpeedMode{kVaskModeHighSpeed, kPkgHighSpeed, frame::kKeep,
                                                 kVStartNormal, kFpgaHStart, true};
inline constexpr frame::TableMode kHwBinMode{kVaskModeHwBin, kPkgBinned, frame::kKeep,
                                             kVStartBinned, kFpgaHStart, true};
inline constexpr frame::ModeTables kModes{kVaskModeBase, &kHwBinMode, nullptr, &kHighSpeedMode,
                                          &kNormalMode};

constexpr frame::FrameModel VaskModel(const char* className, const char* productName,
                                      const char* shortName) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, /*ddr*/ true, 620, 120);
    s.maxWidth = 6072;
    s.maxHeight = 4042;
    s.pixelSize = 5.94;
    s.bitDepth = 14;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 6.2f;
    s.hwBinRead = HwBinRead::Bin2And4;
    s.autoGainMax = 310;
    s.gainOffset = {5, 5, 300, 30};
    // Heater level 2: switching the anti-dew heater also sets its power register.
    s.limits.iHeaterLevel = 2;
    s.caps |= Caps({CAP_HARDWARE_BIN, CAP_HIGH_SPEED, CAP_ANTI_DEW_HEATER});
    s.pkg = kPkgNormal;
    s.usb3Figure = 393000;
    // The black level counts eighths (0x005C/0x005D, low byte first).
    s.offsetWord = OffsetWord::Regs;
    s.offsetRegs = {.reg = 0x005C, .bytes = 2, .highFirst = false, .scale = 8};
    m.capture = &kVaskCapture;
    m.fixedWrites = kVaskInitWrites;
    m.holdReg = kNoHold;
    m.standbyReg = 0x0000;
    m.clearReg39 = true;
    m.minPkg = kPkgNormal;
    m.vblank = 74;
    m.fpgaVStart = kVStartNormal;
    m.fpgaHStart = kFpgaHStart;
    m.regs = {.shsReg = 0x0005, .shsBytes = 2, .shsDiv = 2};
    m.highSpeed = frame::HighSpeedSlot::Restart;
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2, 4});
    m.image = ImageBody::ColourHwBin2And4;
    return m;
}

}  // namespace kyr::vask

template <class Base>
class VaskLine : public kyr::frame::ModelFrame<Base> {
public:
    explicit VaskLine(const kyr::frame::FrameModel& m);

    bool InitCamera() override;
    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    bool SetGain(int gain, bool autoGain) override;

protected:
    // Besides the frame's checks: no window of fewer sensor rows than the sensor reads (4, or 6
    // when it bins), for a new region and for a switch of hardware binning alike.
    bool WindowFits(bool hardwareBin, int width, int height, int bin) const override;
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
    int FpgaHStart() const override;
    bool FastReadout() const override;
    // The sensor's standby sequence, then the FPGA output off.
    void Idle() override;
};

extern template class VaskLine<CCameraCool>;
