// The Zorv design, shared by the Zorv line (CCameraSZorvVyr_Pro, CCameraSZorvUlb_Pro: 9576 x 6388)
// and the Wemb line (CCameraSWembVyr_Pro: 6248 x 4176): cooled 16-bit sensors with 8-bit registers
// at 16-bit addresses, without a hold register, behind an FPGA with a frame memory.
//
// A run/hold register (Zorv 0x19E, Wemb 0x1EE) lets the sensor run (1) or holds it (5); register
// 0x00 carries standby (bit 0) and start (bit 2), changed by read-modify-write. The sensor gets no
// frame or line length, only its window, its shutter line, its gain and its black level; the FPGA
// counts the rest. Each readout mode writes the whole initialisation table again, then one of four
// mode tables (normal full-depth readout, high speed, the sensor's 2 x 2 bin for hardware bins 2
// and 4, its 3 x 3 bin for hardware bin 3); 0x01 tells the mode. The window origin is in units of
// 16 columns and in rows 25 ahead of the picture (27 in the 3 x 3 bin); in some binned modes the
// sensor reads whole rows and the FPGA cuts the columns (Zorv at bin 3, Wemb at every hardware
// bin). Gain in 0.1 dB: a 12-bit analogue code written twice, a conversion-gain switch and 6 dB
// digital steps. Long exposures are synchronised with the FPGA (EC sync), the run/hold register
// holding the exposure during the wait. The Zorv editions also have a trigger thread.
#pragma once

#include <cstdint>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/e/WembTables.h"
#include "camera/models/e/ZorvTables.h"
#include "camera/models/frame/FrameCapture.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::zorv {

// The capture and trigger threads of the design: the stream starts the sensor (run, start bit,
// out of standby) before the FPGA runs, and holds it and puts it into standby when it stops.
class RunHoldCaptureLine final : public frame::FrameCaptureLine {
public:
    RunHoldCaptureLine(const frame::CaptureRow& row, uint16_t runHoldReg)
        : FrameCaptureLine(row), runHold_(runHoldReg) {}

    void StopStreamAtStart(CaptureContext& c) const override;
    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;

private:
    uint16_t runHold_;
};

extern const RunHoldCaptureLine kZorvCapture;
extern const RunHoldCaptureLine kWembCapture;

// What one line of the design does in its own registers.
struct Design {
    uint16_t runHold;         // 1 the sensor runs, 5 it holds
    uint16_t windowSet;       // = 1 before the window registers
    uint16_t sensorCrops;     // 1: the sensor cuts the columns; 0: the FPGA does
    uint16_t startColumn;     // 2 registers, in 16-column units
    uint16_t startRow;        // 2 registers
    uint16_t height;          // 2 registers
    uint16_t width;           // 2 registers
    uint16_t binWindow;       // 4, or 0 where the FPGA cuts the columns
    uint32_t fpgaCropBins;    // the hardware bins at which the FPGA cuts the columns
    uint16_t gainCode;        // the analogue code, 2 registers, and again in the 2 after them
    uint16_t conversionGain;  // 1 from gain 100 on (0: the gain ranges hold it)
    uint16_t digitalGain;     // 6 dB steps in the high nibble
    std::span<const GainRange> gainRanges;  // written first, for the gain's range
    uint16_t blackLevel;                    // 2 registers, and again in the 2 after them
    groupe::ReadoutMode normal, highSpeed, hwBin2, hwBin3;
    // Written after every mode table (which undoes them), with the gain applied again.
    std::span<const SensorRegEntry> restoreAfterMode;
};

// 0x46 = 0x0F: the value InitCamera's fixed writes give it.
inline constexpr SensorRegEntry kRestoreAfterMode[] = {{0x46, 0x0F}};

inline constexpr Design kZorvDesign{.runHold = 0x19E,
                                    .windowSet = 0x05,
                                    .sensorCrops = 0xA5,
                                    .startColumn = 0xA6,
                                    .startRow = 0x06,
                                    .height = 0x08,
                                    .width = 0x18C,
                                    .binWindow = 0x187,
                                    .fpgaCropBins = frame::Bins({3}),
                                    .gainCode = 0x2E,
                                    .conversionGain = 0,
                                    .digitalGain = 0x3E,
                                    .gainRanges = kGainRanges,
                                    .blackLevel = 0x40,
                                    .normal = kNormalMode,
                                    .highSpeed = kHighSpeedMode,
                                    .hwBin2 = kHwBin2Mode,
                                    .hwBin3 = kHwBin3Mode,
                                    .restoreAfterMode = kRestoreAfterMode};

inline constexpr Design kWembDesign{.runHold = 0x1EE,
                                    .windowSet = 0x07,
                                    .sensorCrops = 0xA7,
                                    .startColumn = 0xA8,
                                    .startRow = 0x08,
                                    .height = 0x0A,
                                    .width = 0x1DD,
                                    .binWindow = 0x1D8,
                                    .fpgaCropBins = frame::Bins({2, 3, 4}),
                                    .gainCode = 0x30,
                                    .conversionGain = 0x2F,
                                    .digitalGain = 0x40,
                                    .gainRanges = {},
                                    .blackLevel = 0x42,
                                    .normal = wemb::kNormalMode,
                                    .highSpeed = wemb::kHighSpeedMode,
                                    .hwBin2 = wemb::kHwBin2Mode,
                                    .hwBin3 = wemb::kHwBin3Mode,
                                    .restoreAfterMode = {}};

// The sheet and frame values both lines share; the line's own follow.
constexpr frame::FrameModel DesignModel(const char* className, const char* productName,
                                        const char* shortName, bool colour, int offsetMax,
                                        const groupe::ReadoutMode& normal) {
    frame::FrameModel m;
    ModelSheet& s = m.sheet;
    s = frame::FrameSheet(className, productName, shortName, /*ddr*/ true, 700, offsetMax);
    s.colour = colour;
    s.pixelSize = 3.76;
    s.bitDepth = 16;
    s.moreBins = {2, 3, 4, 0};
    s.hwBinRead = HwBinRead::Bin23And4;
    s.coolerType = 1;
    s.limits.iHeaterLevel = 2;
    s.autoGainMax = 350;
    s.gainOffset = {10, 10, 100, 50};
    s.caps |= Caps({CAP_HARDWARE_BIN, CAP_HIGH_SPEED, CAP_ANTI_DEW_HEATER});
    s.usb3Figure = 390000;
    s.startXStep = 16;
    m.holdReg = kNoHold;
    m.clearReg39 = true;
    m.vStartFirst = true;
    m.initPauseMs = 10;
    m.coolingDA = 20;
    m.highSpeed = frame::HighSpeedSlot::Restart;
    m.hardwareBin = frame::HardwareBinSlot::Validate;
    m.sensorBins = frame::Bins({2, 3, 4});
    m.image = colour ? ImageBody::ColourHwBin4x2 : ImageBody::MonoHwBin4x2;
    // The class starts in its normal readout mode.
    s.pkg = normal.minPkg;
    m.minPkg = normal.minPkg;
    m.vblank = normal.vblank;
    m.fpgaVStart = normal.fpgaVStart;
    m.fpgaHStart = normal.fpgaHStart;
    return m;
}

constexpr frame::FrameModel ZorvModel(const char* className, const char* productName,
                                      const char* shortName, bool colour) {
    frame::FrameModel m = DesignModel(className, productName, shortName, colour, 200, kNormalMode);
    ModelSheet& s = m.sheet;
    s.maxWidth = 9576;
    s.maxHeight = 6388;
    s.elecPerADU = 0.78f;
    s.binOffsets = kBinOffsets;
    s.triggerThread = true;
    m.capture = &kZorvCapture;
    m.initTable = kSensorInitTable;
    m.fixedWrites = kInitFixedWrites;
    m.exposure = {.longExtra = 20,
                  .longStart = 20,
                  .shortExtra = 3,
                  .startMin = 3,
                  .startFromEnd = 3,
                  .expLinesLess = 3};
    // The sensor counts its shutter in two-line units (at least 3), but in lines while it bins
    // 2 x 2.
    m.regs = {
        .shsReg = 0x16, .shsBytes = 2, .shsDiv = 2, .shsMin = 3, .shsWholeWhenBinning2 = true};
    return m;
}

constexpr frame::FrameModel WembModel(const char* className, const char* productName,
                                      const char* shortName) {
    frame::FrameModel m = DesignModel(className, productName, shortName, /*colour*/ true, 240, wemb::kNormalMode);
    ModelSheet& s = m.sheet;
    s.maxWidth = 6248;
    s.maxHeight = 4176;
    s.elecPerADU = 0.768f;
    s.binOffsets = wemb::kBinOffsets;
    m.capture = &kWembCapture;
    m.initTable = wemb::kSensorInitTable;
    m.fixedWrites = wemb::kInitFixedWrites;
    m.exposure = frame::Margin(1);
    m.longExpExtraUs = 5000;
    m.regs = {
        .shsReg = 0x18, .shsBytes = 2, .shsDiv = 2, .shsMin = 1, .shsWholeWhenBinning2 = true};
    return m;
}

}  // namespace kyr::zorv

template <class Base>
class ZorvLine : public kyr::frame::ModelFrame<Base> {
public:
    ZorvLine(const kyr::frame::FrameModel& m, const kyr::zorv::Design& d)
        : kyr::frame::ModelFrame<Base>(m), design(d) {}

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    float GetSensorTempInside() override;

    const kyr::zorv::Design& design;

protected:
    // The window-set register before the FPGA frame size, the window after it.
    void WriteWindowAhead(int rows, int cols) override;
    void WriteWindow(int rows, int cols) override;
    void WriteStart() override;
    int FpgaHStart() const override;
    int StartAlign(bool column) const override;
    bool FastReadout() const override;
    void Idle() override;
    // The gain registers the initialisation table undid, and the gain again (Zorv).
    void AfterModeTable() override;

private:
    // Hardware binning at a bin whose columns the FPGA cuts.
    bool FpgaCrops() const;
};

extern template class ZorvLine<CCameraCool>;
