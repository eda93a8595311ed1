// The Tarv line: the model bodies of the five Tarv classes, and the pieces the Yorl line takes
// from it (the cut-frame members and the capture line's frame size, the black level, the gain split,
// the read-out bodies).
//
// The cameras share one sensor (5496 x 3672 pixels of 2.4 um, 12 bits, 8-bit registers at 16-bit
// addresses written through the USB controller) with four readout modes (normal, high speed,
// hardware 2 x 2 and 3 x 3 binning; hardware bin 4 reads 2 x 2 and bins the rest after the
// transfer), and an FPGA that cuts each line horizontally, counts the rows of the frame, paces
// the sensor (line length pkg, frame length VMAX) and, in the cooled editions, holds the frame in
// its DDR memory and throttles its output to the link. A class is TarvLine<CCameraBase> (the
// uncooled Vyr and Ulb) or TarvLine<CCameraCool> (the cooled _Pro and GT, with the DDR buffer)
// with its TarvModel; its file holds nothing else. The line stands on the FPGA-line frame
// (camera/core/capture/FpgaLine.h).
//
// Sensor registers of the line (8-bit values, wider quantities low byte first): 0x0000 standby
// (1) or operating (0), 0x0001 operating mode, 0x0003-0x0007 readout mode, 0x0009/0x000A analogue
// gain code, 0x0011 digital 6-dB steps, 0x000B/0x000C SHR (the line the integration starts at),
// 0x000D-0x0010 SVR and SPL (kept 0), 0x0045 black level, 0x006F/0x0070 first row read,
// 0x0071/0x0072 first row of a vertically centred window. FPGA registers beyond the common ones:
// register 0 bits 1 and 2 tell the FPGA the sensor's readout mode; register 10 bit 0 and bit 4
// (16-bit) the output; register 11 bits 0 and 4 and register 25 bit 0 time a long exposure;
// register 40 bit 1 marks a frame longer than the sensor's frame.
//
// Timing: one line lasts usPkg * 1000 / iCMOSClk us (20 MHz sensor clock); the shortest frame
// lasts iFrameLines lines (the rows read plus 55 blank lines, 36 or 72 under hardware binning).
// Without the DDR buffer the line length is stretched until a frame fits the USB bandwidth; with
// it the sensor runs at the mode's shortest line and the FPGA's output is throttled instead. An
// exposure up to a frame is set by SHR within the shortest frame; a longer one stretches VMAX.
// From the long-exposure threshold on (1 s; 2.5 s on the uncooled editions on a USB 2.0 host)
// the capture thread times the exposure itself and the cooled editions keep the sensor at its
// shortest frame while the FPGA's own exposure counter (registers 44-47) runs.
//
// Locking: every timing operation runs under csTiming, which the capture thread's bandwidth step
// and its end-of-pass step also take. The mode switches stop and resume capture through the
// core's restart routine and never hold csTiming while a thread is stopped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <type_traits>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/core/capture/LineTiming.h"
#include "camera/core/Logger.h"
#include "camera/models/c/GroupC.h"
#include "camera/models/c/TarvTables.h"
#include "camera/models/frame/DbGain.h"

namespace kyr::tarv {

// ---------------------------------------------------------------------------------------------
// Constants

inline constexpr int kSensorWidth = 5496;
inline constexpr int kSensorHeight = 3672;
// Sensor clock, kHz: the line time is pkg * 1000 / clock us.
inline constexpr int kClock = 20000;
// USB data rate at 100 % bandwidth on a USB 3.0 host, 1000 bytes/s (USB 2.0: the common figure).
inline constexpr int kUsb3Figure = 383445;
// Exposure from which the cooled editions (and the uncooled ones on a USB 3.0 host) time a long
// exposure in the capture thread, and the uncooled editions' threshold on a USB 2.0 host, us.
inline constexpr uint64_t kLongExpThresholdUs = 1000000;
inline constexpr int kLongExpThresholdUsb2Us = 2500000;
inline constexpr uint16_t kStandbyReg = 0x0000;

// The constants of one model class: its product sheet and its cooler's drive.
struct TarvModel {
    ModelSheet sheet;
    int coolerType;  // 1: the cooler is driven through FPGA register 38; 0: by vendor request
};

// The product sheet the five classes share; the class gives names, colour and edition (the
// cooled editions carry the DDR frame buffer, the uncooled ones a guide port).
constexpr ModelSheet TarvSheet(const char* className, const char* productName,
                               const char* shortName, bool colour, bool cooled) {
    ModelSheet s = LineSheet(className, productName, shortName, colour, /*ddr*/ cooled,
                             /*gainMax, 0.1 dB*/ 450, /*offsetMax*/ 80);
    s.maxWidth = kSensorWidth;
    s.maxHeight = kSensorHeight;
    s.pixelSize = 2.4;
    s.bayer = KYR_BAYER_RG;  // also kept by the monochrome classes
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 3.62f;
    s.hwBinRead = HwBinRead::Bin23And4;
    s.binOffsets = kBinOffsetRows;
    s.limits.OffsetDefault = 8;
    s.autoGainMax = 225;
    s.gainOffset = {2, 5, 270, 10};
    s.caps |= Caps({CAP_HARDWARE_BIN, CAP_HIGH_SPEED}) | (cooled ? 0 : Caps({CAP_GUIDE_PORT}));
    s.triggerThread = true;
    s.hardwareBinSlot = true;
    // The black level in 0x0045 (the control's range 0..80 fits its byte).
    s.offsetWord = OffsetWord::Regs;
    s.offsetRegs = {.reg = 0x0045, .bytes = 1};
    s.clock = kClock;
    s.pkg = 250;
    // Bandwidth (80 % on a USB 2.0 host, 100 % on a USB 3.0 one) and window alignment: the
    // sheet's defaults.
    s.usb3Figure = kUsb3Figure;
    return s;
}

constexpr TarvModel TarvModelOf(const char* className, const char* productName,
                                const char* shortName, bool colour, bool cooled,
                                int coolerType = 0) {
    return TarvModel{TarvSheet(className, productName, shortName, colour, cooled), coolerType};
}

// ---------------------------------------------------------------------------------------------
// Timing as pure functions (single precision in the order the line's figures are worked out;
// conversions to integers truncate)

// The frame the FPGA cuts out of the sensor's output for a window of w x h output pixels at bin,
// starting at sensor column startX: the FPGA's horizontal start, the lines it skips at the top,
// the rows and columns it sends, and the sensor lines of the shortest frame. Nothing for a
// hardware bin the sensor has no mode for.
struct Cut {
    int startX = 0;
    int startY = 0;
    int height = 0;
    int width = 0;
    int lines = 0;
};
inline std::optional<Cut> CutFor(int startX, int w, int h, int bin, bool hardwareBin) {
    if (!hardwareBin || bin == 1) {
        return Cut{startX + 120, 28, bin * h, bin * w, bin * h + 55};
    }
    switch (bin) {
        case 2:
            return Cut{startX / 2 + 60, 8, h, w, 2 * h + 36};
        case 3:
            return Cut{startX / 3 + 40, 8, h, w, 3 * h + 72};
        case 4:  // the sensor bins 2 x 2; the rest is binned after the transfer
            return Cut{startX / 2 + 60, 8, 2 * h, 2 * w, 4 * h + 36};
        default:
            return std::nullopt;
    }
}

// Hardware binning is in force: the flag with a bin the sensor bins.
inline bool HardwareBinActive(bool hardwareBin, int bin) {
    return hardwareBin && bin >= 2 && bin <= 4;
}

// Blank lines a frame adds to its rows in the line-length computation.
inline int BlankLines(bool hardwareBin, int bin) {
    if (!HardwareBinActive(hardwareBin, bin)) {
        return 55;
    }
    return bin == 3 ? 72 : 36;
}

// The line length the bandwidth gives without the DDR buffer, before it is held to the mode's
// shortest and to the register: perc percent of figure carries frames of f, each spread over the
// frame's lines.
inline int BandwidthPkgRaw(int perc, int figure, const timing::FrameShape& f, int lines, int clk) {
    return timing::PkgForFps(timing::LinkFps(perc, figure, f), lines, clk, 0);
}

// The line offset of the exposure, clock periods: shorter in the binned and high-speed readouts.
inline int LineOffset(bool hardwareBinActive, bool highSpeed8Bit, int bin) {
    if (hardwareBinActive || highSpeed8Bit) {
        return bin == 3 ? 135 : 157;
    }
    return 209;
}

// Frame length VMAX, shutter line SHR and exposure lines of an exposure of us microseconds (the
// one the sensor takes: up to the frame time frameUs by SHR within the shortest frame of
// frameLines lines, beyond by stretching VMAX with the earliest SHR).
struct Shutter {
    int64_t vmax = 0;
    int64_t shr = 0;
    int64_t expLines = 0;
};
// The frame of an exposure longer than a frame: 8 lines beyond it, at most 0xFFFFFF lines.
inline constexpr timing::ExposureRule kShutterRule{.longExtra = 8, .vmaxMax = 0xFFFFFF};
inline Shutter ShutterFor(uint64_t us, int pkg, int clk, int64_t frameUs, int frameLines,
                          int lineOffset) {
    Shutter s;
    const float line = timing::LineUs(pkg, clk);
    if (frameUs < 0 || us > static_cast<uint64_t>(frameUs)) {
        const float n = static_cast<float>(us) / line;
        s.vmax =
            (n < 9.0e15f ? static_cast<int64_t>(n) : int64_t{1} << 53) + kShutterRule.longExtra;
        s.shr = 8;
    } else {
        s.vmax = frameLines;
        // The exposure in clock periods less the offset, in whole lines.
        const float periods = static_cast<float>(us) / (1000.0f / static_cast<float>(clk));
        const float lines = (periods - static_cast<float>(lineOffset)) / static_cast<float>(pkg);
        s.shr = std::min(std::max(s.vmax - static_cast<int64_t>(lines), int64_t{8}), s.vmax - 4);
    }
    s.vmax = std::min<int64_t>(s.vmax, kShutterRule.vmaxMax);
    s.shr = std::min<int64_t>(s.shr, 0xFFFF);
    s.expLines = s.vmax - s.shr - 2;
    return s;
}

// The shutter programmed, as the Tarv sensor family takes it: logged under "<className>::SetExp"
// with the line time lineUs, the frame time frameUs and the exposure exp; iExpLines; VMAX to the
// FPGA; SHR into 0x000B/0x000C; SVR and SPL (0x000D-0x0010) 0. The last write's result. Call it
// under csTiming.
inline bool WriteShutter(CCameraBase& cam, const char* className, const Shutter& s, float lineUs,
                         int64_t frameUs, uint64_t exp) {
    cam.iExpLines = static_cast<int>(s.expLines);
    char logName[96];
    std::snprintf(logName, sizeof logName, "%s::SetExp", className);
    DebugPrintf(logName, "VMAX:0x%x SHR:0X%x SVR:0X%x SPL:0X%x\n", static_cast<unsigned>(s.vmax),
                static_cast<unsigned>(s.shr), 0u, 0u);
    DebugPrintf(logName, "1h:%2.2fus 1f:%d mode:%d time:%d(us) \n", static_cast<double>(lineUs),
                static_cast<int>(frameUs), cam.bLongExpMode.load() ? 1 : 0, static_cast<int>(exp));
    cam.SetFPGAVMAX(static_cast<uint64_t>(s.vmax));
    cam.WriteSensorReg(0x000B, static_cast<uint8_t>(s.shr & 0xFF));
    cam.WriteSensorReg(0x000C, static_cast<uint8_t>((s.shr >> 8) & 0xFF));
    bool ok = true;
    for (uint16_t reg = 0x000D; reg <= 0x0010; ++reg)
        ok = cam.WriteSensorReg(reg, 0);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Gain (the Yorl line writes the same registers)

// A gain in tenths of a decibel (0 to 450) split into an analogue part of at most 27 dB and
// digital 6-dB steps: up to 270 all analogue; beyond, as few steps as bring the analogue part
// back to 270 or below.
struct GainSplit {
    int gain = 0;    // the gain clamped to 0..450
    int analog = 0;  // tenths of a decibel
    int steps = 0;   // 0 to 3
    int code = 0;    // the analogue gain register
};
inline GainSplit SplitGain(int gain) {
    GainSplit s;
    s.gain = std::clamp(gain, 0, 450);
    const frame::DbGainSplit d = frame::SplitDbGain(s.gain, /*hcgFrom*/ 0, /*analogTop*/ 270);
    s.steps = d.digitalSteps;
    s.analog = d.analogue;
    s.code = groupc::AnalogGainCode(s.analog);
    return s;
}

// The gain registers: the analogue code low and high byte (0x0009/0x000A), then, on a sensor
// whose ADC is tuned to the gain, the ADC setting (0x0352 = adc, 0x0356 = adc - 1, their high
// bytes 0x0353/0x0357 = 0), then the digital steps (0x0011). The last write's result.
inline bool WriteGain(CCameraBase& cam, const GainSplit& g, std::optional<uint8_t> adc = {}) {
    cam.WriteSensorReg(0x0009, static_cast<uint8_t>(g.code & 0xFF));
    cam.WriteSensorReg(0x000A, static_cast<uint8_t>(g.code >> 8));
    if (adc) {
        cam.WriteSensorReg(0x0352, *adc);
        cam.WriteSensorReg(0x0353, 0);
        cam.WriteSensorReg(0x0356, static_cast<uint8_t>(*adc - 1));
        cam.WriteSensorReg(0x0357, 0);
    }
    return cam.WriteSensorReg(0x0011, static_cast<uint8_t>(g.steps));
}

// ---------------------------------------------------------------------------------------------
// The cut frame and the threads

// The frame the FPGA cuts out of the sensor's output, as the window code last computed it; the
// threads and the read-out take the frame size from here. (The Yorl line's cameras carry the
// same members, computed their own way.)
struct CutFrame {
    std::atomic<int> iFPGAStartX{0};
    std::atomic<int> iFPGAStartY{0};
    std::atomic<int> iFrameHeight{0};
    std::atomic<int> iFrameWidth{0};
    std::atomic<int> iFrameLines{0};

    // Bytes of one frame as the FPGA sends it.
    uint32_t FrameBytes(bool sixteen) const {
        const uint64_t n = static_cast<uint64_t>(std::max(iFrameWidth.load(), 0)) *
                           static_cast<uint64_t>(std::max(iFrameHeight.load(), 0)) *
                           (sixteen ? 2u : 1u);
        return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    }
};

// Hooks of the threads of a camera with a cut frame (Cam: the camera's class, a CCameraBase and
// a CutFrame): the frame size is the cut frame's, and the stream starts as this sensor family
// starts it.
template <class Cam>
class CutFrameCaptureLine : public CaptureLine {
public:
    explicit CutFrameCaptureLine(const CaptureTraits& t) : CaptureLine(t) {}
    uint32_t FrameBytes(CCameraBase& cam) const override {
        return static_cast<const Cam&>(cam).FrameBytes(cam.b16Bit.load());
    }

    // The stream on: request 0xA9, the sensor operating (0x0000 = 0), the start pause, its
    // operating mode (0x0001 = 0x11), FPGA output.
    void StartStream(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_START_STREAM);
        c.cam.WriteSensorReg(this->traits.standbyReg, 0x00);
        c.Pause(this->traits.streamStartPauseMs);
        c.cam.WriteSensorReg(0x0001, 0x11);
        this->FpgaOutput(c, true);
    }
};

// Constants of the Tarv threads.
inline constexpr CaptureTraits kCaptureTraits{
    .standbyReg = kStandbyReg,
    .streamStartPauseMs = 20,
    .resetPauseMs = 100,
    .chunkWait = CaptureTraits::ChunkWait::AtMost100,
    .chunkWaitLongExpMs = 200,
    .abortPendingOnFailedWait = true,
    .failedWaitNextMs = 1,
    .failedWaitNextLongExpMs = 1,
    .longExpOneBuffer = true,
    .resetDeviceOnFailedLongSnap = true,
    .logShortFrameTwice = false,
    .reloadWaitMs = 1000,
    .maxReloads = 3,
    .keepAutoFPSAcrossRuns = true,
    .incompleteOnlyLogged = false,
};

// The Tarv capture and trigger threads' hooks. Cam must offer LeaveLongExpAfterPass().
template <class Cam>
class TarvCaptureLine : public CutFrameCaptureLine<Cam> {
public:
    TarvCaptureLine() : CutFrameCaptureLine<Cam>(kCaptureTraits) {}

    // A long exposure: the FPGA's gate (register 11 bit 0) opens with the sensor held in its
    // long-integration state (0x0000 = 0x10) and register 25 bit 0; the exposure is waited out
    // less the 400 ms the closing steps take (in 200-ms steps beyond 1 s, with register 11 bit 4
    // raised at the fifth step where the frame buffer or a USB 3.0 link takes the frame); then
    // register 25 bit 0 falls, the sensor runs again, and the gate closes. The first chunk is
    // waited for 1000 ms.
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        CCameraBase& cam = c.cam;
        const uint64_t e = cam.lExposure.load();
        DebugPrintf("WorkingFunc", "Begin long exp %d\n", static_cast<int>(e / 1000));
        c.SetFPGABit(11, 0x01);
        cam.WriteSensorReg(kStandbyReg, 0x10);
        c.Pause(50);
        c.SetFPGABit(25, 0x01);
        DebugPrintf("WorkingFunc", "wait:%ld\n", 1000L);
        c.SteppedWaitBit4(e, WaitShape{.shortMaxMs = 1000, .shortLessMs = 400, .stepsLess = 2});
        c.ClearFPGABit(25, 0x01);
        c.Pause(150);
        cam.WriteSensorReg(kStandbyReg, 0x00);
        c.Pause(200);
        c.ClearLongExpBit4();
        c.ClearFPGABit(11, 0x01);
        return 1000;
    }

    // Long-exposure mode ends here once the exposure has fallen below the threshold.
    void PassCollected(CaptureContext& c) const override {
        static_cast<Cam&>(c.cam).LeaveLongExpAfterPass();
    }
};

}  // namespace kyr::tarv

// ---------------------------------------------------------------------------------------------
// The line

template <class Base>
class TarvLine : public kyr::FpgaLine<Base>, public kyr::tarv::CutFrame {
public:
    explicit TarvLine(const kyr::tarv::TarvModel& model);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetHardwareBin(bool on) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override;

    // ---- line operations ----
    // Chooses and writes the readout mode (stores bin in iBin, the mode's shortest line in
    // iMinPkg, the FPGA's mode bits); the caller re-derives the line length.
    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType);
    void Set16BitMode(bool on);
    // The cut frame of the current window.
    void CalcParaVal();
    bool Cam_SetResolution();
    bool SetCMOSClk();
    void UpdateFrameTime();
    void CalcMaxFPS();
    bool HardwareBinActive() const;
    // The exposure from which the line is in long-exposure mode, us.
    uint64_t LongExpThresholdUs() const;
    // Capture thread, after each pass's reads: long-exposure mode left when the exposure has
    // fallen below the threshold, the exposure then programmed again for video.
    void LeaveLongExpAfterPass();

    static constexpr bool kCooled = std::is_base_of_v<CCameraCool, Base>;

    const kyr::tarv::TarvModel& model;
    // The uncooled editions' long-exposure threshold (raised on a USB 2.0 host by InitCamera).
    std::atomic<int> iLongExpThresholdUs{static_cast<int>(kyr::tarv::kLongExpThresholdUs)};
};

extern template class TarvLine<CCameraBase>;
extern template class TarvLine<CCameraCool>;
