// The Grov line: the model bodies of the four Grov classes and of the Qued class, whose larger
// sensor runs on the same code with its own constants (SensorSheet).
//
// Both sensors take 8-bit registers at 16-bit addresses through the USB controller; 0x302B holds
// a group of writes until it is released (1 before the group, 0 after). The sensor cuts the window
// out of its pixel array itself: a horizontal trimming (start and end column, 0x3036-0x3039) and
// a vertical position in steps of 4 rows (0x30E0/E1) with a vertical cut (0x30DE/DF), plus the
// rows it writes and outputs (Write_Vsize 0x3130/31, Y_Out_Size 0x3132/33). The sensor sends a
// fixed number of leading columns and rows ahead of the window, which the FPGA skips with fixed
// starts; the FPGA then passes a window of the region's size.
//
// A class is GrovLine<CCameraBase> (uncooled, no frame buffer) or GrovLine<CCameraCool> (the
// _Pro editions, cooled, with the FPGA's DDR frame buffer) with its LineModel; its file holds
// nothing else. The line stands on the FPGA-line frame (camera/core/capture/FpgaLine.h).
//
// Timing: the FPGA's line clock is 20 MHz (iCMOSClk 20000 kHz) and usPkg counts its periods; the
// sensor counts its own line length (SensorPkg, 0x3084-0x3087) in periods of its 72 MHz clock,
// 3.6 per FPGA period. A Grov sensor reads two rows per line period, a Qued sensor one. The frame
// length VMAX counts line periods; the exposure is VMAX - SSH1 - 1 lines (SSH1 in 0x302C/2D).
// From one second on (an uncooled Grov on a USB 2.0 host: 1.5 s) the FPGA is in long-exposure
// mode and the capture thread times each exposure (GrovCaptureLine).
//
// Locking: every timing operation runs under csTiming, which the capture thread's bandwidth step
// also takes; none of them waits for a thread while holding it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/c/GrovTables.h"

namespace kyr::grov {

// The capture thread of the line: the engine with the line's stream start and long-exposure
// timing.
class GrovCaptureLine final : public CaptureLine {
public:
    explicit GrovCaptureLine(const CaptureTraits& t) : CaptureLine(t) {}
    // Request 0xA9, then the sensor's stream start sequence and the FPGA output on.
    void StartStream(CaptureContext& c) const override;
    // The exposure gate (FPGA register 11 bit 0) open for the exposure; from one second on the
    // sensor's long-exposure registers around 200-ms steps that end early on a stop, a new
    // exposure or a device gone. The frame is then awaited for up to 2000 ms.
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
};

// The constants by which the Qued sensor differs from the Grov sensor.
struct SensorSheet {
    // Sensor.
    int maxWidth, maxHeight;
    double pixelSize;  // um
    int bitDepth;
    float elecPerADU;
    // Control limits and figures that differ.
    int gainMax;
    int offsetDefault, offsetMax;
    int autoGainMax;
    std::array<int, 4> gainOffset;  // KYRGetGainOffset values
    int usb3Figure;                 // USB data rate at 100 % on a USB 3.0 host, 1000 bytes/s
    // Initialisation and readout modes.
    std::span<const SensorRegEntry> initTable;
    ReadoutMode highSpeed, normal;
    bool highSpeedIn16Bit;  // the high-speed mode also serves 16-bit output
    uint8_t reg10In16Bit;   // FPGA register 10 bits 0 and 4 in 16-bit output (bit 4: 16 bits)
    // Window.
    int trimLead;      // leading columns of the sensor's output: the trimming counts from them
    int fpgaVStart;    // leading rows the FPGA skips (it skips 48 leading columns)
    bool cutInFormat;  // the vertical cut and crop switches go with the size, the FPGA starts
                       // with the origin (else the other way round)
    int cropMode;      // the value of 0x30E2 written with the crop switches (-1: not written)
    int cutMax;        // the vertical cut is (rows of the sensor - rows) / 4, at most this
    // Frame timing: a frame lasts (rows + frameRows) / rowsPerLine line periods (VMAX); the frame
    // time counts (rows + frameTimeRows) / rowsPerLine line periods plus 13.73 us; the sensor's
    // own frame, as logged, (rows + sensorFrameRows) / rowsPerLine.
    int rowsPerLine;
    int frameRows, frameTimeRows, sensorFrameRows;
    bool maxFpsBySensorClock;  // the frame-rate estimate counts the sensor's 72 MHz clock
    // Exposure: the blanking of long-exposure mode (VBLK = VMAX - blanking), SSH1 of an exposure
    // longer than the frame, and what a _Pro camera adds to the frame time in long-exposure mode.
    int blanking;
    int longSsh1;
    int proLongExtraUs;
    // Gain: from hcgFrom on the high-conversion-gain switch is on and stands for hcgDb tenths of
    // a decibel (a switch that is always on counts nothing).
    int hcgFrom, hcgDb;
    // The shortest sensor line length for a trimmed width, as logged.
    int (*hmaxMin)(int width, bool highSpeed);
    // Constants of the capture thread.
    CaptureTraits threads;
};

// The constants of a model class: its product sheet and its sensor.
struct LineModel {
    ModelSheet sheet;
    const SensorSheet* sensor;
};

constexpr int GrovHMaxMin(int width, bool highSpeed) {
    return highSpeed ? (width / 4 + 62 > 706 ? width / 4 + 62 : 706) : 1730;
}
constexpr int QuedHMaxMin(int width, bool highSpeed) {
    const int v = highSpeed ? (5 * width / 24 + 83 > 842 ? 5 * width / 24 + 83 : 842)
                            : (width / 4 + 86 > 1108 ? width / 4 + 86 : 1108);
    return static_cast<int>(static_cast<float>(v) / 3.6f);
}

// The capture thread's constants the two sensors share: the chunk waits by the frame time with a
// failed one not aborted (FramePacedTraits), a standby register, and the automatic-bandwidth
// flag kept from one run to the next.
constexpr CaptureTraits GrovThreads(uint32_t failedWaitNextMs, uint32_t reloadWaitMs) {
    CaptureTraits t = FramePacedTraits();
    t.standbyReg = 0x3000;
    t.streamStartPauseMs = 50;
    t.failedWaitNextMs = failedWaitNextMs;
    t.failedWaitNextLongExpMs = failedWaitNextMs;
    t.reloadWaitMs = reloadWaitMs;
    t.keepAutoFPSAcrossRuns = true;
    return t;
}

inline constexpr SensorSheet kGrovSensor{
    .maxWidth = 4144,
    .maxHeight = 2822,
    .pixelSize = 4.63,
    .bitDepth = 14,
    .elecPerADU = 3.99f,
    .gainMax = 570,
    .offsetDefault = 8,
    .offsetMax = 80,
    .autoGainMax = 285,
    .gainOffset = {2, 6, 390, 30},
    .usb3Figure = 396000,
    .initTable = kGrovSensorInit,
    .highSpeed = kGrovHighSpeed,
    .normal = kGrovNormal,
    .highSpeedIn16Bit = false,
    .reg10In16Bit = 0x11,
    .trimLead = 48,
    .fpgaVStart = 2,
    .cutInFormat = false,
    .cropMode = -1,
    .cutMax = 352,
    .rowsPerLine = 2,
    .frameRows = 66,
    .frameTimeRows = 18,
    .sensorFrameRows = 66,
    .maxFpsBySensorClock = true,
    .blanking = 1466,
    .longSsh1 = 5,
    .proLongExtraUs = 0,
    .hcgFrom = 120,
    .hcgDb = 120,
    .hmaxMin = GrovHMaxMin,
    .threads = GrovThreads(0, 2000),
};

inline constexpr SensorSheet kQuedSensor{
    .maxWidth = 8288,
    .maxHeight = 5644,
    .pixelSize = 2.315,
    .bitDepth = 12,
    .elecPerADU = 3.5f,
    .gainMax = 450,
    .offsetDefault = 1,
    .offsetMax = 100,
    .autoGainMax = 225,
    .gainOffset = {5, 15, 270, 70},
    .usb3Figure = 387000,
    .initTable = kQuedSensorInit,
    .highSpeed = kQuedHighSpeed,
    .normal = kQuedNormal,
    .highSpeedIn16Bit = true,
    .reg10In16Bit = 0x10,
    .trimLead = 96,
    .fpgaVStart = 4,
    .cutInFormat = true,
    .cropMode = 0x0B,
    .cutMax = 0xFFFF,
    .rowsPerLine = 1,
    .frameRows = 196,
    .frameTimeRows = 172,
    .sensorFrameRows = 220,
    .maxFpsBySensorClock = false,
    .blanking = 5706,
    .longSsh1 = 15,
    .proLongExtraUs = 10000,
    .hcgFrom = 0,
    .hcgDb = 0,
    .hmaxMin = QuedHMaxMin,
    .threads = GrovThreads(1, 1000),
};

// The product sheet of a class of either sensor; the class gives names and editions (pro: the
// cooled edition with the DDR frame buffer).
constexpr ModelSheet Sheet(const SensorSheet& s, const char* className, const char* productName,
                           const char* shortName, bool colour, bool pro) {
    ModelSheet m =
        LineSheet(className, productName, shortName, colour, /*ddr*/ pro, s.gainMax, s.offsetMax);
    m.maxWidth = s.maxWidth;
    m.maxHeight = s.maxHeight;
    m.pixelSize = s.pixelSize;
    m.bitDepth = s.bitDepth;
    m.moreBins = {2, 3, 4, 0};
    m.elecPerADU = s.elecPerADU;
    m.limits.OffsetDefault = s.offsetDefault;
    m.autoGainMax = s.autoGainMax;
    m.gainOffset = s.gainOffset;
    m.caps |= Caps({CAP_HIGH_SPEED}) | (pro ? 0 : Caps({CAP_GUIDE_PORT}));
    // No trigger thread; slot 11 never sets the hardware-bin flag, so a stored one is dropped.
    m.triggerThread = false;
    m.hardwareBinSlot = false;
    m.hardwareBin = HardwareBinSlot::Accept;  // the sensor never bins: the flag stays off
    // The black level's byte in 0x3042, under the hold 0x302B.
    m.offsetWord = OffsetWord::Regs;
    m.offsetRegs = {.reg = 0x3042, .bytes = 1, .hold = 0x302B};
    m.clock = 20000;
    m.pkg = s.normal.minPkg;
    BandwidthAt80(m);
    m.usb3Figure = s.usb3Figure;
    // The sensor trims in steps of 12 columns and places the window in steps of 4 rows.
    m.startXStep = 12;
    m.startYStep = 4;
    m.startOnGrid = true;
    return m;
}

}  // namespace kyr::grov

template <class Base>
class GrovLine : public kyr::FpgaLine<Base> {
public:
    explicit GrovLine(const kyr::grov::LineModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    bool Cam_SetResolution() override;
    // Writes the readout mode of high speed and the image type (0x302B hold around it) and keeps
    // its shortest line length in iMinPkg.
    bool InitSensorMode(bool highSpeed, int imgType);
    void ReadoutForType(int imgType) override { InitSensorMode(this->bHighSpeed.load(), imgType); }
    // FPGA register 10 as the frame's, but 16-bit output takes the sensor's reg10In16Bit (the
    // Qued sensor's with bit 0 clear).
    void Set16BitMode(bool on) override;
    void UpdateFrameTime();
    void CalcMaxFPS();

    static void WorkingFunc(std::atomic<bool>* run, void* camera);

    const kyr::grov::LineModel& model;
    const kyr::grov::SensorSheet& sensor;
    // From this exposure on SetExp enters long-exposure mode; the longest line length SetFPSPerc
    // may choose without the frame buffer. An uncooled camera initialised on a USB 2.0 host takes
    // 1.5 s and 12687 (a _Pro camera keeps 1 s and 65535).
    std::atomic<int> iLongExpThresholdUs{1000000};
    std::atomic<int> iMaxPkg{65535};

private:
    bool Pro() const { return this->sheet.ddr; }
    // The sensor's own line length for usPkg (72 MHz periods, at most 65534).
    int SensorPkg() const;
    // A 16-bit value into two consecutive sensor registers, low byte first.
    bool WritePair(uint16_t reg, int value);

    const kyr::grov::GrovCaptureLine threads_;
};

extern template class GrovLine<CCameraBase>;
extern template class GrovLine<CCameraCool>;
