// The Jolv, Kemt and Murn line: the model bodies of the four cooled colour classes on these three
// sensors (Jolv 4944 x 3284 in CCameraSJolvVyr_Pro and CCameraSJolvVyr, Kemt 7376 x 4928, Murn
// 6032 x 4032), written once over a per-class constants struct (JkmModel).
//
// The sensors take 8-bit registers at 16-bit addresses through the USB controller. 0x0200 is the
// stream register: 1 holds the sensor in standby, the readout mode's start value lets it stream.
// Each sensor has its own 3 x 3 binning ("hardware bin 3": bHardwareBin at bin 3), chosen, like
// the Murn sensor's high-speed readout, by the readout-mode table SetResolution writes. The
// sensor sends its window from the row in 0x0208/0x0209 with H_s + 4 (Kemt + 2) rows in
// 0x020A/0x020B; the FPGA skips leading columns and rows with its starts and passes W_s x H_s.
// The frame the camera sends, W_s x H_s, is iWidth x iHeight at hardware bin 3 and the unbinned
// window otherwise.
//
// Timing: the FPGA's line clock is 20 MHz (CCameraSJolvVyr: 20.25 MHz); usPkg counts its periods.
// A frame lasts R + V lines (VMAX), the exposure is VMAX - SHS lines (SHS in 0x0206/0x0207). From
// one second on the FPGA is in long-exposure mode and the capture thread times each exposure
// (JkmCaptureLine); a camera with the DDR buffer then keeps the sensor at one frame.
//
// Gain: a level in 0.1 dB (0 to 600) that the sensor applies as analogue gain up to 24 dB (the
// Jolv sensor 18 dB at hardware bin 3) and the FPGA as digital gain (register 12) above it; the
// white balance is the red and blue gain codes' offset in the sensor, so every gain change
// rewrites all colour codes and every white-balance change goes through the gain.
//
// Locking: every timing operation runs under csTiming, which the capture thread's bandwidth step
// also takes; the hardware-bin and high-speed switches restart capture through the core's restart
// routine, never under csTiming.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/c/GroupC.h"
#include "camera/models/c/JkmTables.h"

namespace kyr::jkm {

// The constants of one model class.
struct JkmModel {
    ModelSheet sheet = {};
    // The sensor's initialisation table.
    std::span<const SensorRegEntry> init = {};
    // Readout modes: normal, hardware bin 3, and the Murn sensor's high speed (8-bit output with
    // the flag; null on the others).
    const ReadoutMode* normal = nullptr;
    const ReadoutMode* bin3 = nullptr;
    const ReadoutMode* highSpeed = nullptr;
    // The cooler's DA limit InitCamera sets (0: the one from construction is kept).
    int coolingDa = 0;
    // Frame timing: R is iBin x iHeight, at hardware bin 3 bin3RowFactor x iHeight; a frame lasts
    // R + vRows lines, the frame time counts R + vRows - 1.
    int bin3RowFactor = 0;
    int vRows = 0;
    // Window: FPGA vertical start; 0x020A/0x020B = H_s + sizeExtraRows; the FPGA's height is
    // written before its width; FPGA horizontal start iStartX + hStartExtra, or iStartX / 3 +
    // hStartExtraBin3; sensor row register iStartY + rowExtra (rowExtraBin3).
    int vStart = 0, vStartBin3 = 0;
    int sizeExtraRows = 0;
    bool heightFirst = false;
    int hStartExtra = 0, hStartExtraBin3 = 0;
    int rowExtra = 0, rowExtraBin3 = 0;
    // Gain: the analogue limit at hardware bin 3 (240 otherwise); the code registers (low byte
    // first) and the red code written left-aligned (bits 11-4 in redReg + 1).
    int analogLimitBin3 = 0;
    uint16_t blueReg = 0, redReg = 0, green1Reg = 0, green2Reg = 0;
    bool redLeftAligned = false;
    // The order in which long-exposure mode sets FPGA register 0 bits 7 and 6.
    groupc::LongExpBits longExpBits = groupc::LongExpBits::Bit7Then6;
    // Kemt: the sensor stays in standby after InitCamera.
    bool standbyAfterInit = false;
    // The exposure log also shows frame and transfer time.
    bool logFrameTimes = false;
    // Constants of the capture thread.
    CaptureTraits threads = {};
};

// The capture thread's constants: frames of W_s x H_s, standby in 0x0200, 10 ms from the start
// value to the FPGA output, the chunk waits by the frame time and 1 ms after a failed one, which
// is not aborted (FramePacedTraits), a re-send waited for as long as a frame and at least 2 s.
// Only the Murn camera lowers its bandwidth while frames are lost, with its automatic-bandwidth
// flag kept from run to run.
constexpr CaptureTraits Threads(bool bandwidthStep) {
    CaptureTraits t = FramePacedTraits();
    t.standbyReg = 0x0200;
    t.reloadWaitMs = 2000;
    t.autoBandwidth = bandwidthStep;
    t.keepAutoFPSAcrossRuns = true;
    t.frameRead = HwBinRead::Bin3;
    return t;
}

// The product sheet of a class; the sensor's figures given.
constexpr ModelSheet Sheet(const char* className, const char* productName, const char* shortName,
                           bool ddr, int width, int height, double pixelSize, float elecPerADU,
                           int offsetDefault, int offsetMax, std::array<int, 4> gainOffset,
                           int clock, const ReadoutMode& normal, int usb3Figure,
                           const BinOffsetRow& binOffsets, bool highSpeed) {
    ModelSheet s = LineSheet(className, productName, shortName, /*colour*/ true, ddr,
                             /*gainMax, 0.1 dB*/ 600, offsetMax);
    s.maxWidth = width;
    s.maxHeight = height;
    s.pixelSize = pixelSize;
    s.bitDepth = 14;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = elecPerADU;
    s.hwBinRead = HwBinRead::Bin3;
    s.colourImage = ImageBody::ColourHwBin3;
    s.binOffsets = {&binOffsets, 1};
    s.limits.GainDefault = 0;
    s.limits.WBRDefault = 60;
    s.limits.WBBDefault = 99;
    s.limits.OffsetDefault = offsetDefault;
    s.autoGainMax = 300;
    s.gainOffset = gainOffset;
    s.caps |=
        Caps({CAP_HARDWARE_BIN, CAP_ANTI_DEW_HEATER}) | (highSpeed ? Caps({CAP_HIGH_SPEED}) : 0);
    // No trigger modes: the trigger thread does nothing.
    s.triggerThread = false;
    s.hardwareBinSlot = true;
    // The sensor bins 3 x 3 only; at other bins the flag waits for bin 3.
    s.hardwareBin = HardwareBinSlot::Validate;
    s.sensorBins = 1u << 3;
    // Black level: the high byte into 0x0220, then the low byte into 0x021F (the Kemt and Murn
    // sensors: from 0x0216).
    s.offsetWord = OffsetWord::Regs;
    s.offsetRegs = {.reg = 0x021F, .bytes = 2};
    s.clock = clock;
    s.pkg = normal.minPkg;
    BandwidthAt80(s);
    s.usb3Figure = usb3Figure;
    // The origin: columns in steps of 4 (6 at bin 3, aligned by the line), rows in steps of 2.
    s.startXStep = 2;
    // Slot 3: the one clock after the window, and the gain again (its analogue limit follows
    // hardware bin 3). Slot 10: the Murn sensor's high-speed readout takes effect through the
    // window re-applied; the other sensors have none and keep the flag only.
    s.fixedClock = true;
    s.gainAfterWindow = true;
    s.highSpeed = highSpeed ? HighSpeedSlot::Reapply : HighSpeedSlot::Store;
    return s;
}

// The Jolv sensor's classes: they differ in names, the DDR buffer, the line clock and the
// cooler's DA limit.
constexpr JkmModel JolvModel(const char* className, const char* productName, const char* shortName,
                             bool ddr, int clock, int coolingDa) {
    return JkmModel{
        .sheet = Sheet(className, productName, shortName, ddr, 4944, 3284, 4.78, 2.82f,
                       /*offset*/ 8, 80, {8, 20, 240, 65}, clock, kJolvNormal,
                       /*usb3Figure*/ 325643, kJolvBinOffsetRow, /*highSpeed*/ false),
        .init = kJolvSensorInit,
        .normal = &kJolvNormal,
        .bin3 = &kJolvBin3,
        .highSpeed = nullptr,
        .coolingDa = coolingDa,
        .bin3RowFactor = 3,
        .vRows = 18,
        .vStart = 1,
        .vStartBin3 = 1,
        .sizeExtraRows = 4,
        .heightFirst = false,
        .hStartExtra = 8,
        .hStartExtraBin3 = 4,
        .rowExtra = 58,
        .rowExtraBin3 = 52,
        .analogLimitBin3 = 180,
        .blueReg = 0x0230,
        .redReg = 0x022C,
        .green1Reg = 0x0232,
        .green2Reg = 0x022E,
        .redLeftAligned = true,
        .longExpBits = groupc::LongExpBits::Bit7Then6,
        .standbyAfterInit = false,
        .logFrameTimes = false,
        .threads = Threads(/*bandwidthStep*/ false),
    };
}

// What the Kemt and Murn sensors share, over the fields a class gives: its FPGA writes the height
// first and skips 4 leading columns (2 binned), the gain codes and black level sit in the same
// registers, long-exposure mode sets bit 6 first, and the exposure log shows the frame times.
constexpr JkmModel KemtMurnModel(JkmModel m) {
    m.coolingDa = 0;
    m.heightFirst = true;
    m.hStartExtra = 4;
    m.hStartExtraBin3 = 2;
    m.analogLimitBin3 = 240;
    m.blueReg = 0x0226;
    m.redReg = 0x0222;
    m.green1Reg = 0x0228;
    m.green2Reg = 0x0224;
    m.redLeftAligned = false;
    m.sheet.offsetRegs.reg = 0x0216;
    m.longExpBits = groupc::LongExpBits::Bit6Then7;
    m.logFrameTimes = true;
    return m;
}

// ---------------------------------------------------------------------------------------------
// Gain as pure functions

// The sensor's 12-bit gain code for a level of x tenths of a decibel: 4095 - 4095 * 10^(-x/200),
// worked in double and truncated toward zero.
inline int GainCode(double tenthsDb) {
    return static_cast<int>(4095.0 - 4095.0 * std::pow(10.0, -tenthsDb / 200.0));
}

// The decibel offset of a white-balance setting (50 neutral).
inline float ColourOffsetDb(int wb) {
    const float w = static_cast<float>(wb);
    return wb > 50 ? 20.0f * std::log10(w / 50.0f) : 20.0f * std::log10(w / 100.0f + 0.5f);
}

// What a gain level and white balance put into the sensor and the FPGA.
struct GainCodes {
    int digital = 4;  // FPGA register 12, 4 at unity
    float redDb = 0.0f, blueDb = 0.0f;
    int green = 0, red = 0, blue = 0;
};
inline GainCodes GainFor(int gain, int analogLimit, int wbRed, int wbBlue) {
    GainCodes c;
    c.redDb = ColourOffsetDb(wbRed);
    c.blueDb = ColourOffsetDb(wbBlue);
    const int a = std::min(gain, analogLimit);
    c.green = GainCode(a);
    c.red = std::max(GainCode(c.redDb * 10.0f + static_cast<float>(a)), 0);
    c.blue = std::max(GainCode(c.blueDb * 10.0f + static_cast<float>(a)), 0);
    if (gain > analogLimit) {
        const float d = 4.0f * std::pow(10.0f, static_cast<float>(gain - analogLimit) / 200.0f);
        c.digital = std::min(static_cast<int>(d), 255);
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// The capture thread

class JkmCaptureLine final : public CaptureLine {
public:
    explicit JkmCaptureLine(const CaptureTraits& t) : CaptureLine(t) {}
    // Request 0xA9, 0x0200 = the readout mode's start value, 10 ms, FPGA output on.
    void StartStream(CaptureContext& c) const override;
    // The exposure gate (FPGA register 11 bit 0) open; the sensor's run register read back and
    // written with bit 1 (the sensor integrates) and register 25 bit 0 for the exposure, waited
    // out less the 400 ms the steps around it take (in 200-ms steps beyond 1 s); then the sensor
    // runs again and the gate closes. Without the DDR buffer the FPGA's line length is 292 while
    // the exposure is timed. The frame is waited for as long as a frame, at least 2 s.
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
    // The FPGA's re-send of a held frame, waited for as long as a frame and at least 2 s.
    uint32_t ReSend(CaptureContext& c) const override;
};

}  // namespace kyr::jkm

// ---------------------------------------------------------------------------------------------
// The line

class JkmLine : public kyr::FpgaLine<CCameraCool> {
public:
    explicit JkmLine(const kyr::jkm::JkmModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    void SetWB(int red, int blue, bool autoWB) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool IsHardwareBinActive() override;

    // ---- line operations ----
    void Set16BitMode(bool on) override;
    // Writes the readout mode of the flags in force with the window's size registers.
    bool Cam_SetResolution() override;
    void UpdateFrameTime();
    void CalcMaxFPS();
    // The readout mode the flags choose, and the value of 0x0200 that starts it streaming.
    const kyr::jkm::ReadoutMode& Mode() const;
    uint8_t StartValue() const { return Mode().startValue; }
    // R: the sensor rows of the frame timing.
    int TimingRows() const;

    static void WorkingFunc(std::atomic<bool>* run, void* camera);

    const kyr::jkm::JkmModel& model;

private:
    bool Bin3Active() const { return this->bHardwareBin.load() && this->iBin.load() == 3; }
    bool WritePair(uint16_t reg, int value);

    const kyr::jkm::JkmCaptureLine threads_;
};
