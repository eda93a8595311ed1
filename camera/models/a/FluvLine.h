// The Fluv line: the model bodies shared by the seven Fluv classes (and by the Lomp classes, which
// differ only in the constants of LineModel).
//
// The cameras share one sensor (1936 x 1096 pixels of 2.9 um, 12 bits, 8-bit registers at 16-bit
// addresses written through the USB controller) and one FPGA that frames its output. A class is
// FluvLine<CCameraBase> or FluvLine<CCameraCool> with its LineModel; its file holds nothing else.
// The line stands on the FPGA-line frame (camera/core/capture/FpgaLine.h): construction, the shared steps
// of InitCamera, the format checks, the origin clamp and the timing arithmetic come from there;
// this file holds what the Fluv sensor does differently (its table, clock modes, window and hold
// registers, gain) and the line's constants. Its threads are the capture engine's reference line.
//
// Sensor registers of the line (8-bit values; wider quantities low byte first in consecutive
// registers): 0x3000 standby, 0x3001 register hold around each group of exposure, gain and
// window-origin writes, 0x3005/0x3046/0x3129/0x317C/0x31EC readout setting (normal or high
// speed), 0x3006 window mode (0x22: the sensor bins 2 x 2), 0x3009 clock bits 0-1 and the high-
// gain bit 4, 0x300A/0x300B offset, 0x3014 gain step, 0x3020-0x3022 SSH1 (the line the exposure
// starts at), 0x303C-0x303F window row origin and height, 0x3040-0x3043 window column origin and
// width.
//
// Timing: the sensor clock iCMOSClk in kHz, the line length usPkg in clock periods, one line
// lasts usPkg * 1000 / iCMOSClk us; a sensor frame is rows + 18 lines (VMAX). Without a DDR
// buffer the line length is stretched until the frame fits the USB bandwidth; the DDR editions
// (_Pro) run the sensor at its shortest line and let the FPGA throttle the USB output instead.
//
// Locking: every timing operation (SetResolution, SetStartPos, SetGain, SetHighSpeedMode,
// SetFPSPerc, SetExp and their chain) runs under csTiming, which the capture thread's bandwidth
// step also takes (CaptureEngine). None of them waits for a thread while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"

namespace kyr::fluv {

// One clock choice: clock (kHz), the bits 0-1 of sensor register 0x3009, the shortest line.
struct ClockMode {
    int clock;
    uint8_t bits3009;
    int minPkg;
};

// Constants of one model class of the line: its product sheet and what the line's sensor set-up
// and clock choice take from the class.
struct LineModel {
    ModelSheet sheet;
    std::span<const SensorRegEntry> initTable;
    uint8_t reg305F;   // fixed write after the table
    int gainHighFrom;  // gains above this set 0x3009 bit 4 and count 0x3014 from it
    // Clock choices without DDR: hardware bin 2, high speed with 8-bit output, otherwise.
    ClockMode hwBin2, highSpeed, normal;
    // Clock choices with DDR: high speed with 8-bit output, otherwise.
    ClockMode ddrHighSpeed, ddrNormal;
};

// The Fluv sensor's initialisation table, written in order by InitCamera (0xFFFF: a pause of
// value ms; only the low byte of each value is sent).
inline constexpr SensorRegEntry kFluvSensorInit[] = {
    {0x3003, 0x01}, {0xFFFF, 20},   {0x300E, 0x00}, {0x300F, 0x00}, {0x3010, 0x21}, {0x3012, 0x64},
    {0x3016, 0x09}, {0x305C, 0x18}, {0x305E, 0x20}, {0x315E, 0x1A}, {0x3164, 0x1A}, {0x3070, 0x02},
    {0x3071, 0x11}, {0x309B, 0x10}, {0x30A2, 0x02}, {0x30A6, 0x20}, {0x30A8, 0x20}, {0x30AA, 0x20},
    {0x30AC, 0x20}, {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E}, {0x311E, 0x08}, {0x3128, 0x05},
    {0x313D, 0x83}, {0x3150, 0x03}, {0x317E, 0x00}, {0x32B8, 0x50}, {0x32B9, 0x10}, {0x32BA, 0x00},
    {0x32BB, 0x04}, {0x32C8, 0x50}, {0x32C9, 0x10}, {0x32CA, 0x00}, {0x32CB, 0x04}, {0x332C, 0xD3},
    {0x332D, 0x10}, {0x332E, 0x0D}, {0x3358, 0x06}, {0x3359, 0xE1}, {0x335A, 0x11}, {0x3360, 0x1E},
    {0x3361, 0x61}, {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A}, {0x33B3, 0x04},
};
static_assert(std::size(kFluvSensorInit) == 47);
// The Fluv line's clock choices.
inline constexpr ClockMode kFluvHwBin2{9281, 0, 145};
inline constexpr ClockMode kFluvHighSpeed{37124, 0, 196};
inline constexpr ClockMode kFluvNormal{18562, 1, 203};
inline constexpr ClockMode kFluvDdrHighSpeed{20000, 0, 105};
inline constexpr ClockMode kFluvDdrNormal{20000, 1, 218};
// USB data rate at 100 % bandwidth, 1000 bytes/s, by host port.
inline constexpr int kUsb3Rate = 360715;
inline constexpr int kUsb2Rate = timing::kUsb2Figure;

// The product sheet the line's classes share; the class gives names and editions.
constexpr ModelSheet FluvSheet(const char* className, const char* productName,
                               const char* shortName, bool colour, bool ddr, bool usb3Camera,
                               float elecPerADU) {
    ModelSheet s = LineSheet(className, productName, shortName, colour, ddr, /*gainMax*/ 600,
                             /*offsetMax*/ 240);
    s.usb3Camera = usb3Camera;
    s.maxWidth = 1936;
    s.maxHeight = 1096;
    s.pixelSize = 2.9;
    s.moreBins = {2, 0, 0, 0};
    s.offsetWord = OffsetWord::At300A;
    s.elecPerADU = elecPerADU;
    s.autoGainMax = 300;
    s.gainOffset = {10, 18, 300, 75};
    s.caps |= Caps({CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    // A trigger thread; slot 11 accepts and keeps the stored hardware-bin flag, which the clock
    // choice and the window follow.
    s.triggerThread = true;
    s.hardwareBinSlot = true;
    s.hardwareBin = HardwareBinSlot::Accept;  // bHardwareBin keeps the stored setting
    s.clock = ddr ? kFluvDdrNormal.clock : kFluvHwBin2.clock;
    s.pkg = ddr ? kFluvDdrNormal.minPkg : kFluvNormal.minPkg;
    s.usb3Figure = kUsb3Rate;
    s.highSpeed = HighSpeedSlot::InPlace;
    return s;
}

// The constants of a Fluv class; they differ only in names, colour, DDR and USB generation.
constexpr LineModel FluvModel(const char* className, const char* productName, const char* shortName,
                              bool colour, bool ddr, bool usb3Camera) {
    return LineModel{FluvSheet(className, productName, shortName, colour, ddr, usb3Camera, 3.584f),
                     kFluvSensorInit,
                     0x00,
                     60,
                     kFluvHwBin2,
                     kFluvHighSpeed,
                     kFluvNormal,
                     kFluvDdrHighSpeed,
                     kFluvDdrNormal};
}

}  // namespace kyr::fluv

template <class Base>
class FluvLine : public kyr::FpgaLine<Base> {
public:
    explicit FluvLine(const kyr::fluv::LineModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
    bool SetCMOSClk();
    void ClockForWindow() override { SetCMOSClk(); }
    void Set16BitMode(bool on) override;
    bool HardwareBin2() const;
    bool HighSpeedWaits() const override { return HardwareBin2(); }

    static void WorkingFunc(std::atomic<bool>* run, void* camera);
    static void TriggerFunc(std::atomic<bool>* run, void* camera);

    const kyr::fluv::LineModel& model;
};

extern template class FluvLine<CCameraBase>;
extern template class FluvLine<CCameraCool>;
