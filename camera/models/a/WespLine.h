// The Wesp and Vunk lines: the model bodies of the two Wesp and the two Vunk classes.
//
// Both lines have one colour sensor of 3.75 um pixels with 8-bit registers at 16-bit addresses
// (Wesp 1304 x 976, Vunk 1944 x 1224) and an FPGA without frame buffer that frames its output and
// makes the frame timing: VMAX in FPGA registers 16-18 and the line length in 19/20, while the
// sensor gets the window, the readout rate and the exposure start line SSH1. The two lines run the
// same bodies with the constants of their LineConstants (WespTables.h, VunkTables.h); the Vunk
// line has its own gain (a third of it in 0x3014), fixed writes and hardware-bin offsets. The two
// classes of a line differ in their names and in the cooler (_C). A class is WespLine<CCameraBase>
// or WespLine<CCameraCool> with its LineModel; its file holds nothing else.
//
// Sensor registers of the lines (8-bit values; wider quantities low byte first in consecutive
// registers): 0x3000 standby, 0x3001 register hold around each group of gain, origin and
// exposure writes, 0x3005/0x3044 readout (normal or high-speed 8-bit), 0x3006 window mode (0x22:
// the sensor bins 2 x 2), 0x3009 readout rate in bits 0-1 and, on the Wesp sensor, the high-gain
// stage in bit 4, 0x300A/0x300B black level, 0x3014 (and on the Wesp sensor 0x3015) gain,
// 0x3020-0x3022 SSH1, 0x3038/0x3039 and 0x303C/0x303D window origin (row, column), 0x303A/0x303B
// and 0x303E/0x303F window height and width; the Wesp sensor marks a long exposure in 0x305C.
//
// Timing: the clock follows the readout (hardware bin 2, high-speed 8-bit, otherwise); one line
// lasts usPkg * 1000 / iCMOSClk us, a frame rows + K1 lines, VMAX rows + K2 lines within a frame.
// The line length is stretched until a frame fits the USB bandwidth. From 1 s on the capture
// thread times the exposure itself (long-exposure mode, FPGA register 0 = 0xE1). No trigger thread
// (no trigger mode is offered); the sensor bins 2 x 2 itself under hardware bin 2.
//
// Locking: the timing operations run under csTiming, which the capture thread's bandwidth step
// also takes; the hardware-bin switch stops and resumes capture through the core's restart routine.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/a/VunkTables.h"
#include "camera/models/a/WespCapture.h"
#include "camera/models/a/WespTables.h"

namespace kyr::wesp {

// Constants of one model class of the two lines.
struct LineModel {
    ModelSheet sheet;
    const LineConstants* line;
    std::span<const SensorRegEntry> initTable;
    std::span<const SensorRegEntry> postInit;  // fixed writes right after the table
    // Slot 5: the gain divided by three in 0x3014 alone (0 to 480), else the gain word in
    // 0x3014/0x3015 with the high-gain stage in 0x3009 bit 4 (0 to 600).
    bool gainThirds;
    ThreadFlags thread;
};

// The product sheet of a class of either line (identity, cooler by base class, the line's sensor
// and constants); the caller adds the line's limits.
constexpr ModelSheet WespFamilySheet(const char* className, const char* productName,
                                     const char* shortName, const LineConstants& l, int gainMax,
                                     int offsetMax) {
    ModelSheet s = LineSheet(className, productName, shortName, /*colour*/ true, /*ddr*/ false,
                             gainMax, offsetMax);
    s.pixelSize = 3.75;
    s.offsetWord = OffsetWord::At300A;
    s.start = kStart303C;
    s.moreBins = {2, 0, 0, 0};
    s.caps |= Caps({CAP_HARDWARE_BIN, CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    // No trigger thread; under hardware bin 2 the sensor bins and the camera sends W x H.
    s.triggerThread = false;
    s.hardwareBinSlot = true;
    s.hardwareBin = HardwareBinSlot::Validate;  // the sensor bins 2 x 2
    s.hwBinRead = HwBinRead::Whole;
    s.ddrFlagSlot = false;  // no frame buffer, and slot 12 refuses
    s.wb = WbRegs::RedBlue;
    s.fpsPerc = 80;
    s.autoFPS = true;
    s.usb3Figure = l.usbRate3;
    s.usb2Figure = l.usbRate2;
    s.autoPercUsb3 = l.autoPercentUsb3;
    s.autoPercUsb2 = 80;
    s.highSpeed = HighSpeedSlot::InPlace;
    return s;
}

constexpr LineModel WespModel(const char* className, const char* productName,
                              const char* shortName) {
    ModelSheet s = WespFamilySheet(className, productName, shortName, kWespLine, /*gainMax*/ 600,
                                   /*offsetMax*/ 240);
    s.maxWidth = 1304;
    s.maxHeight = 976;
    s.elecPerADU = 4.688f;
    s.autoGainMax = 300;
    s.gainOffset = {10, 20, 300, 140};
    s.clock = 9281;
    s.pkg = 292;
    s.fpsPercUSB3 = 100;
    return LineModel{s,
                     &kWespLine,
                     kWespSensorInit,
                     kWespPostInit,
                     /*gainThirds*/ false,
                     {.marks305C = true, .shortFrameTwice = true}};
}

// The Vunk classes: the Wesp bodies with the Vunk constants, its own gain and fixed writes, and
// the hardware-bin offsets of its binned window (it starts 4 columns further right).
constexpr LineModel VunkModel(const char* className, const char* productName,
                              const char* shortName) {
    ModelSheet s = WespFamilySheet(className, productName, shortName, vunk::kVunkLine,
                                   /*gainMax*/ 480, /*offsetMax*/ 500);
    s.maxWidth = 1944;
    s.maxHeight = 1224;
    s.elecPerADU = 5.584f;
    s.limits.WBRDefault = 50;
    s.limits.WBBDefault = 90;
    s.autoGainMax = 240;
    s.gainOffset = {10, 26, 240, 75};
    s.clock = 4640;
    s.pkg = 138;
    s.fpsPercUSB3 = 80;
    s.binOffsets = std::span<const BinOffsetRow>(&vunk::kVunkBinOffsetRow, 1);
    return LineModel{s,
                     &vunk::kVunkLine,
                     vunk::kVunkSensorInit,
                     vunk::kVunkPostInit,
                     /*gainThirds*/ true,
                     {.marks305C = false, .shortFrameTwice = false}};
}

}  // namespace kyr::wesp

template <class Base>
class WespLine : public kyr::FpgaLine<Base> {
public:
    explicit WespLine(const kyr::wesp::LineModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
    void Set16BitMode(bool on) override;
    void SetCMOSClk();
    void ClockForWindow() override { SetCMOSClk(); }
    void CalcMaxFPS();
    bool HardwareBin2() const;
    // Under hardware bin 2 the readout has no high-speed form: the flag waits for the next mode.
    bool HighSpeedWaits() const override { return HardwareBin2(); }

    static void WorkingFunc(std::atomic<bool>* run, void* camera);

    const kyr::wesp::LineModel& model;
    const kyr::wesp::LineConstants& line;
};

extern template class WespLine<CCameraBase>;
extern template class WespLine<CCameraCool>;
