// The Rilm line (CCameraSRilmVyr, CCameraSRilmVyr_Pro): a square 3008 x 3008 sensor with 14-bit
// conversion and 8-bit registers at 16-bit addresses, without a hold register (every write takes
// effect as written). Standby is 0x0000 = 1. Its readout mode comes from tables: a base table,
// then the normal one or, under hardware binning, the one for bin 2 and 4 (the sensor bins 2 x 2;
// bin 4 ends in a software 2 x 2 bin) or for bin 3 (3 x 3); 0x0001 tells the mode (0x40, 0x84,
// 0x88). The sensor gets no frame length and no line length: the FPGA counts both, the sensor only
// the exposure start line (0x0016/0x0017, in units of two lines but at bin 2 and 4). Window: width
// 0x018C/0x018D, height 0x0008/0x0009, column origin 0x00A6/0x00A7 in units of 16 columns (the
// FPGA cuts the columns when the sensor bins), row origin 0x0006/0x0007 (15 rows ahead, 11 when
// binned). Gain in decibels: an analogue code in 0x0030/0x0031 and 6 dB digital steps in 0x003E,
// with the conversion-gain and readout registers of the gain's band; black level twice, in
// 0x0040/0x0041 and 0x0042/0x0043. Long exposures are synchronised with the FPGA (EC sync), the
// sensor's register 0x019E holding the exposure during the wait.
#pragma once

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/d/RilmTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::rilm {

extern const frame::FrameCaptureLine kRilmCapture;

// The readout modes: normal, and the sensor's 2 x 2 and 3 x 3 bins (fewer blanking lines); no
// high-speed readout. The FPGA's horizontal start is not the mode's (FpgaHStart).
inline constexpr frame::TableMode kNormalMode{kRilmModeNormal, 330, 40, 33, frame::kKeep};
inline constexpr frame::TableMode kHwBin24Mode{kRilmModeHwBin24, 220, 22, 19, frame::kKeep, true};
inline constexpr frame::TableMode kHwBin3Mode{kRilmModeHwBin3, 190, 22, 21, frame::kKeep, true};
inline constexpr frame::ModeTables kModes{kRilmModeBase, &kHwBin24Mode, &kHwBin3Mode, nullptr,
                                          &kNormalMode};

constexpr frame::FrameModel RilmModel(const char* className, const char* productName,
                                      const char* shortName, bool ddr) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, ddr, 600, 100);
    s.maxWidth = 3008;
    s.maxHeight = 3008;
    s.pixelSize = 3.76;
    s.bitDepth = 14;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 3.18f;
    s.hwBinRead = HwBinRead::Bin23And4;
    s.binOffsets = std::span<const BinOffsetRow>(&kRilmBinOffsetRow, 1);
    s.autoGainMax = 300;
    s.gainOffset = {10, 20, 360, 70};
    // The origin stays on its step also where the window is pulled back to the sensor's edge.
    s.startOnGrid = true;
    s.caps |= Caps({CAP_HARDWARE_BIN});
    s.pkg = kNormalMode.minPkg;
    s.usb3Figure = 381000;
    // The black level counts tenths, in two register pairs (0x0040, then 0x0042; low byte first).
    s.offsetWord = OffsetWord::Regs;
    s.offsetRegs = {.reg = 0x0040, .bytes = 2, .highFirst = false, .scale = 10, .again = 0x0042};
    m.capture = &kRilmCapture;
    m.initTable = kRilmSensorInit;
    m.fixedWrites = kRilmInitFixedWrites;
    m.holdReg = kNoHold;
    m.standbyReg = 0x0000;
    m.clearReg39 = true;
    m.minPkg = kNormalMode.minPkg;
    m.vblank = kNormalMode.vblank;
    m.fpgaVStart = kNormalMode.fpgaVStart;
    m.exposure = frame::Margin(4);
    m.regs = {.shsReg = 0x0016, .shsBytes = 2, .shsDiv = 2, .shsWholeWhenBinning2 = true};
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2, 3, 4});
    m.image = ImageBody::ColourHwBin4x2;
    return m;
}

}  // namespace kyr::rilm

template <class Base>
class RilmLine : public kyr::frame::ModelFrame<Base> {
public:
    using kyr::frame::ModelFrame<Base>::ModelFrame;

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    // Gain in 0.1 dB: analogue up to 100, then the analogue stage counts again from 100 up to
    // 36 dB above it, and beyond 6 dB digital steps take the rest.
    bool SetGain(int gain, bool autoGain) override;

protected:
    // The columns before the FPGA frame size, the rows after it.
    void WriteWindowAhead(int rows, int cols) override;
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
    int FpgaHStart() const override;
    bool FastReadout() const override;
    // Unbinned the sensor takes the column origin in steps of 16 (kColumnUnit): the origin is
    // kept on them, so that the window lies where KYRGetStartPos says. Binned, the FPGA cuts
    // the columns in the frame's steps.
    int StartAlign(bool column) const override;
};

extern template class RilmLine<CCameraBase>;
extern template class RilmLine<CCameraCool>;
