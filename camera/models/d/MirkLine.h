// The Mirk line (CCameraSMirkVyr, CCameraSMirkVyr_Pro): a 2688 x 1520 sensor with 8-bit registers
// at 16-bit addresses, the hold register 0x3001 and standby 0x3000, on the Hesk sensor's register
// map: readout mode 0x3018, 0x3050 and 0x319D (normal, high speed), frame length 0x3030-0x3032,
// line length 0x3034/0x3035 (1.85625 sensor clocks per FPGA clock), start line 0x3058-0x305A,
// gain 0x30E8/0x30E9 above the high-conversion-gain switch 0x3019 (from 80 on), black level
// 0x3302/0x3303. The window: column origin 0x302C/0x302D from column 36, row origin 0x3074/0x3075
// from row 60, the origin in steps of 12 columns and 4 rows; width 0x302E/0x302F, height
// 0x3076/0x3077 (22 rows more, which the FPGA's vertical start of 10 and its height leave out).
// The FPGA counts no frame size. Every bin is a software bin; high speed acts at the next
// readout-mode change.
#pragma once

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/d/MirkTables.h"
#include "camera/models/d/PruvLine.h"
#include "camera/models/d/SensorLevels.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::mirk {

inline constexpr SensorRegEntry kHighSpeedWrites[] = {{0x3018, 4}, {0x3050, 0}, {0x319D, 0}};
inline constexpr SensorRegEntry kNormalWrites[] = {{0x3018, 4}, {0x3050, 1}, {0x319D, 1}};
// FPGA register 10 takes the readout after 0x3018, before the mode's 0x3050 and 0x319D.
inline constexpr frame::TableMode kHighSpeedMode =
    frame::Reg10After(1, {kHighSpeedWrites, 202, 56, 10, frame::kKeep, true});
inline constexpr frame::TableMode kNormalMode = frame::Reg10After(1, {kNormalWrites, 404, 56, 10});
// The sensor never bins.
inline constexpr frame::ModeTables kModes{{}, nullptr, nullptr, &kHighSpeedMode, &kNormalMode};

inline constexpr frame::SensorLevels kLevels{
    .gainReg = 0x30E8, .offsetReg = 0x3302, .highGainReg = 0x3019, .highGainFrom = 80};

extern const frame::FrameCaptureLine kMirkCapture;

constexpr frame::FrameModel MirkModel(const char* className, const char* productName,
                                      const char* shortName, bool ddr) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = pruv::LineSheet(className, productName, shortName, ddr, 2.704f);
    s.maxWidth = 2688;
    s.maxHeight = 1520;
    s.pixelSize = 2.9;
    s.moreBins = {2, 3, 4, 0};
    s.hwBinRead = HwBinRead::Never;
    s.hardwareBinSlot = false;  // slot 11 never sets the flag: a stored one is dropped
    // The high-speed readout (202-clock lines) is not listed, yet the high-speed control and the
    // stored flag both select it.
    s.highSpeedUnlisted = UnlistedHighSpeed::Control;
    s.startXStep = 12;
    s.startYStep = 4;
    s.startOnGrid = true;
    m.capture = &kMirkCapture;
    m.initTable = kMirkSensorInit;
    m.fixedWrites = kMirkInitFixedWrites;
    m.fpgaFrameSize = false;
    frame::StartMode(m, kNormalMode);
    m.regs = {.vmaxReg = 0x3030, .shsReg = 0x3058};
    m.hmaxReg = 0x3034;
    m.hmaxFactor = pruv::kHmaxFactor;
    m.hardwareBin = frame::HardwareBinSlot::Refuse;
    m.image = ImageBody::ColourAlwaysBin;
    return m;
}

}  // namespace kyr::mirk

template <class Base>
class MirkLine : public kyr::frame::LevelLine<Base> {
public:
    explicit MirkLine(const kyr::frame::FrameModel& m)
        : kyr::frame::LevelLine<Base>(m, kyr::mirk::kLevels) {}

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;

protected:
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
};

extern template class MirkLine<CCameraBase>;
extern template class MirkLine<CCameraCool>;
