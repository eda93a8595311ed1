// The Hesk line (CCameraSHeskVyr, CCameraSHeskVyr_Pro): a 3840 x 2160 sensor with 8-bit registers
// at 16-bit addresses, the hold register 0x3001 and standby 0x3000. Its readout mode lies in
// 0x3018, 0x3050, 0x341C/0x341D and 0x319D (normal, high speed); frame length 0x3030-0x3032, line
// length 0x3034/0x3035 (1.85625 sensor clocks per FPGA clock), start line 0x3058-0x305A, gain
// 0x30E8/0x30E9 (0.3 dB steps), black level 0x3302/0x3303. The window: column origin 0x302C/0x302D
// in 12-column steps from column 48, row origin 0x3074/0x3075 (and 0x308E/0x308F one below) in
// 4-row steps from row 176, width 0x302E/0x302F in 24-column steps plus 24, height in 0x3076/
// 0x3077, 0x3090/0x3091 and 0x3308/0x3309, and the readout end 0x30D8/0x30D9 (at most 4640). The
// sensor sends 8 columns ahead of the window, which the FPGA skips. Every bin is a software bin;
// high speed switches through the restart routine.
#pragma once

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/d/HeskTables.h"
#include "camera/models/d/SensorLevels.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::hesk {

inline constexpr SensorRegEntry kHwBinWrites[] = {
    {0x3018, 4}, {0x3050, 0}, {0x341C, 255}, {0x341D, 1}, {0x319D, 1}};
inline constexpr SensorRegEntry kHighSpeedWrites[] = {
    {0x3018, 4}, {0x3050, 0}, {0x341C, 255}, {0x341D, 1}, {0x319D, 0}};
inline constexpr SensorRegEntry kNormalWrites[] = {
    {0x3018, 4}, {0x3050, 1}, {0x341C, 71}, {0x341D, 0}, {0x319D, 1}};
// Without the sensor's bin, FPGA register 10 takes the readout after 0x3018, before the mode's
// 0x3050-0x319D; with it, after them.
inline constexpr frame::TableMode kHwBinMode{kHwBinWrites, 176, 42, 12};
inline constexpr frame::TableMode kHighSpeedMode =
    frame::Reg10After(1, {kHighSpeedWrites, 176, 56, 0, frame::kKeep, true});
inline constexpr frame::TableMode kNormalMode = frame::Reg10After(1, {kNormalWrites, 213, 56, 0});
// Every hardware bin (2, 3 and 4) takes the one binned mode.
inline constexpr frame::ModeTables kModes{
    {}, &kHwBinMode, &kHwBinMode, &kHighSpeedMode, &kNormalMode};

// Gain 0x30E8/0x30E9, black level 0x3302/0x3303.
inline constexpr frame::SensorLevels kLevels{.gainReg = 0x30E8, .offsetReg = 0x3302};

extern const frame::FrameCaptureLine kHeskCapture;

constexpr frame::FrameModel HeskModel(const char* className, const char* productName,
                                      const char* shortName, bool ddr) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, ddr, 600, 100);
    s.maxWidth = 3840;
    s.maxHeight = 2160;
    s.pixelSize = 2.0;
    s.bitDepth = 12;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 3.18f;
    s.hwBinRead = HwBinRead::Never;
    s.autoGainMax = 300;
    s.gainOffset = {10, 20, 360, 70};
    s.caps |= Caps({CAP_HIGH_SPEED});
    s.hardwareBinSlot = false;  // slot 11 never sets the flag: a stored one is dropped
    s.usb3Figure = 381000;
    s.startXStep = 1;  // the origin is kept as asked; the sensor takes it in coarse steps
    s.startYStep = 1;
    m.capture = &kHeskCapture;
    m.initTable = kHeskSensorInit;
    m.fixedWrites = kHeskInitFixedWrites;
    frame::StartMode(m, kNormalMode);
    m.fpgaHStart = 8;
    m.regs = {.vmaxReg = 0x3030, .shsReg = 0x3058};
    m.hmaxReg = 0x3034;
    m.hmaxFactor = 1.85625f;
    m.highSpeed = frame::HighSpeedSlot::Restart;
    m.image = ImageBody::ColourAlwaysBin;
    return m;
}

}  // namespace kyr::hesk

template <class Base>
class HeskLine : public kyr::frame::LevelLine<Base> {
public:
    explicit HeskLine(const kyr::frame::FrameModel& m)
        : kyr::frame::LevelLine<Base>(m, kyr::hesk::kLevels) {}

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;

protected:
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;

private:
    // The sensor's row origin for iStartY, and the row its readout ends at.
    int SensorRowStart() const;
    int ReadoutEnd() const;
};

extern template class HeskLine<CCameraBase>;
extern template class HeskLine<CCameraCool>;
