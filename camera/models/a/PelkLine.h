// The Pelk line: one uncooled colour class whose sensor times itself.
//
// The sensor (1944 x 1224 pixels of 2.8 um, 8-bit registers at 16-bit addresses) takes the frame
// length (VMAX, 0x3018-0x301A), the line length (0x301B/0x301C, in periods of its 148.5 MHz base
// clock) and the exposure start line (SHS1, 0x3020-0x3022); the FPGA only frames the output
// (window, output mode, white-balance gains), set by writes of whole register values: its
// register 1 is the output mode here, not a latch. The sensor runs at 148.5 MHz / d with the
// divider d = 1 (high speed with 8-bit output), 2 (normal) or 4 (hardware bin 2, and every
// exposure of 500 ms or more: exposures up to 4 s are made by the frame length alone, there is no
// long-exposure mode). The sensor bins 2 x 2 itself (0x3006 = 0x22) while the stored
// "HardwareBin" setting is on at bin 2; slot 11 never changes it. No DDR buffer, no cooler, no
// trigger thread.
//
// Sensor registers of the line: 0x3000 standby and 0x3002 stream stop (both 1 while stopped),
// 0x3001 register hold around each group of gain, line-length, exposure and origin writes,
// 0x3005/0x3044 readout depth, 0x3006 window mode, 0x3009 readout rate (the clock), 0x300A/0x300B
// black level, 0x3014/0x3015 gain, 0x3038/0x3039 and 0x303C/0x303D window origin, 0x303A/0x303B
// and 0x303E/0x303F window size, 0x3049 written after each stream start.
//
// Locking: the timing operations run under csTiming, which the capture thread's bandwidth step
// also takes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/a/PelkTables.h"

namespace kyr::pelk {

// USB data rate at 100 % bandwidth, 1000 bytes/s, by host port.
inline constexpr int kUsb3Rate = 256981;
inline constexpr int kUsb2Rate = 42830;

// The clock divider at clock clk (kHz): the base clock over it, at least 1 (a stored clock above
// the base clock would give 0).
constexpr int Divider(int clk) {
    return clk > 0 ? std::max(kPelkBaseClock / clk, 1) : 1;
}

// The product sheet of the Pelk class.
constexpr ModelSheet PelkSheet(const char* className, const char* productName,
                               const char* shortName) {
    ModelSheet s = LineSheet(className, productName, shortName, /*colour*/ true, /*ddr*/ false,
                             /*gainMax*/ 480, /*offsetMax*/ 240);
    s.maxWidth = 1944;
    s.maxHeight = 1224;
    s.pixelSize = 2.8;
    s.bayer = KYR_BAYER_GB;
    s.moreBins = {2, 0, 0, 0};
    s.elecPerADU = 4.0f;
    s.offsetWord = OffsetWord::At300A;
    s.start = kStart303C;
    s.limits.ExpMax = 4000000;
    s.autoGainMax = 240;
    s.gainOffset = {9, 25, 240, 75};
    s.caps |= Caps({CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    // No trigger thread. The stored hardware-bin flag is kept: the sensor bins 2 x 2 itself.
    s.triggerThread = false;
    s.hardwareBinSlot = true;
    s.ddrFlagSlot = false;  // no frame buffer, and slot 12 refuses
    // Red and blue gains only, in registers 14 and 13 without latch (register 1 is the output
    // mode on this FPGA).
    s.wb = WbRegs::RedBlueUnlatched;
    s.wbRedReg = 14;
    s.wbBlueReg = 13;
    s.clock = kPelkSlow.clock;
    s.pkg = kPelkSlow.minPkg;
    Bandwidth80(s);
    s.usb3Figure = kUsb3Rate;
    s.usb2Figure = kUsb2Rate;
    // The readout switches in place: depth, clock, bandwidth, exposure and black level again.
    s.highSpeed = HighSpeedSlot::InPlace;
    return s;
}

}  // namespace kyr::pelk

class PelkLine : public kyr::FpgaLine<CCameraBase> {
public:
    explicit PelkLine(const kyr::ModelSheet& sheet);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetGain(int gain, bool autoGain) override;
    // The line length of the bandwidth, then the exposure again in lines of the new length.
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    // The clock of the readout mode (hardware bin 2: the slowest).
    void SetCMOSClk();
    // One of the table's clocks; false when the device is not open or the clock is not one.
    bool SetCMOSClk(int clock);
    // The bandwidth step alone: the line length in the sensor (VMAX and SHS1 kept).
    bool LineLength(int percent, bool autoFPS);
    void Set16BitMode(bool on) override;
    bool Cam_SetResolution() override;
    void CalcMaxFPS();
    bool HardwareBin2() const;

    // ---- hooks of slots 3 and 10 ----
    // The clock of the readout mode after a window or readout change.
    void ClockForWindow() override { SetCMOSClk(); }
    // The bandwidth step alone, then the exposure (slot 13 would program it twice).
    void BandwidthAndExposureAgain() override {
        LineLength(iFPSPerc.load(), bAutoFPS.load());
        SetExp(lExposure.load(), bAutoExp.load());
    }
    // At hardware bin 2 the readout has no high-speed form: only the flag changes.
    bool HighSpeedWaits() const override { return HardwareBin2(); }

private:
    bool ApplyClock(const kyr::pelk::ClockMode& m);
};
