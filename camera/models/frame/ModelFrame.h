// The model-class frame: the bodies that the camera lines with an FPGA of groups D and E and the
// Fesh line share, written once over the kit's FPGA-line frame (camera/core/capture/FpgaLine.h).
//
// A line is a template over its base (CCameraBase, CCameraCool for the cooled editions, or
// CCameraPython):
//
//     template <class Base>
//     class XLine : public kyr::frame::ModelFrame<Base> { ... };
//
// and each model class is that template with a constexpr FrameModel (its product sheet, built on
// FrameSheet, its tables and the line values below); its class file holds nothing else:
//
//     class CCameraSPruvVyr final : public PruvLine<CCameraBase> {
//     public:
//         CCameraSPruvVyr() : PruvLine(kModel) {}
//     };
//     KYR_REGISTER_MODEL(CCameraSPruvVyr)
//
// What the frame does, and the line values and hooks it does it with:
//
//   construction   FpgaLine(sheet) (device object, description, defaults, capabilities), the
//                  mode values of FrameModel, then the stored settings (LoadStoredSettings). The
//                  USB 2.0 lines build their constructors from the same two kit steps.
//   InitCamera     prologue; a pause (initPauseMs) and the line's writes before the table (hook
//                  BeforeInitTable); the init table and fixed writes under the hold register
//                  (holdReg, kNoHold: none; regWidth: 8- or 16-bit registers); FPGA wake; DDR test
//                  (DDR classes); FPGA stopped; register 10 (frame buffer, 8-bit, normal speed);
//                  register 39 bits 0-1 cleared (clearReg39); unity channel gains (unless
//                  unityGains is cleared: the white balance sets them); cooler, gamma,
//                  white balance, offset; automatic bandwidth by host; SetCMOSClk;
//                  InitSensorMode; bandwidth, gain, exposure; the idle step (hook Idle: FPGA
//                  output off and sensor standby).
//   window         SetResolution: the format checks, the hardware-bin alignment at the bins the
//                  sensor bins (sensorBins), the readout mode when type (modeOnTypeChange) or bin
//                  (modeOnSoftwareBin) change, the log of the new format (resolutionLog), the
//                  window placed (hook PlaceWindow: centred) and
//                  the depth (sheet.depthFirst: in the other order), Cam_SetResolution, clock,
//                  bandwidth, exposure. SetStartPos: the origin clamped and aligned (sheet
//                  steps), FPGA horizontal start (hook FpgaHStart: iFPGAHStart)
//                  and vertical start (iFPGAVStart; vStartFirst: in the other order), the line's
//                  origin registers (hook WriteStart).
//                  Cam_SetResolution: the line's first window registers (hook
//                  WriteWindowAhead), FPGA frame size, the line's window registers (hook
//                  WriteWindow), FPGA height and width (fpgaWidthFirst: in the other order).
//   readout mode   InitSensorMode (the line's): a base table and one mode table as ModeTables
//                  data (TableMode.h) chosen by TableModeStep (hook AfterModeTable), or the
//                  line's own steps; it sets iMinPkg, iVBlank, iFPGAVStart (and iFPGAHStart
//                  where a line has one) and FPGA register 10. Set16BitMode: register 10 bit 0
//                  from the hook FastReadout (bHighSpeed), bit 4 the depth; the USB figure.
//   timing         one line lasts linePeriods x usPkg clock periods; UpdateFrameTime, CalcMaxFPS
//                  and SetFPSPerc over iVBlank, iMinPkg, the USB figures and the line clock
//                  (sheet.clock); the sensor line register HMAX = usPkg x hmaxFactor (hmaxReg, 0:
//                  none); the FPGA bandwidth in the DDR classes; the rate figures over RateLines.
//                  SetExp: the clamp, the long-exposure switch at iLongExpThresholdUs
//                  (longExpFromUs), the working exposure (hook WorkingExposure: frame time + 10 ms
//                  in long-exposure mode of a DDR class; trigger lines add their steps there),
//                  frame length and start line by the exposure rule (margins 6, 4 or 2) and the
//                  hook ShapeExposure, then the registers (hook WriteExposure: FPGA VMAX, and by
//                  ExposureRegs the sensor's VMAX and its start line whole, halved or in other
//                  units).
//   slots          SetHighSpeedMode: flag only, or the restart form (InitSensorMode and the window
//                  again, through the core's restart routine). SetHardwareBin: accept (nothing
//                  changes), refuse, or the validating form over sensorBins. SetDDRBuffer and
//                  SetWB: the FPGA-line frame's. GetImage: the core's shared road `image`.
//                  IsHardwareBinActive: only where the sensor bins the current bin. SetGain and
//                  SetOffset: the line's, starting with TakeGain / TakeOffset (the control's
//                  limits); a gain in decibels splits with DbGain.h.
//   group E        16-bit sensor registers: regWidth for the tables, the line's own window and
//                  exposure writes (hooks WriteWindow, WriteStart, WriteExposure); a line that
//                  runs the FPGA by writing register 0 whole (usFPGARunValue of the camera) does so
//                  in its Idle and capture hooks and in SwitchLongExpMode; trigger steps in SetExp:
//                  WorkingExposure (or another longExpExtraUs); a horizontal start of the mode:
//                  iFPGAHStart with FpgaHStart; an origin alignment of the mode: StartAlign;
//                  another long-exposure threshold: longExpFromUs, or iLongExpThresholdUs set by
//                  the line; a frame time one line short of the frame: frameTimeLinesLess; the
//                  highest rates at every exposure: maxFpsAtAnyExposure; a cooler drive limit of
//                  its own: coolingDA.
//   thread         WorkingFunc runs the engine with the line's CaptureLine (model.capture,
//                  usually a FrameCaptureLine of FrameCapture.h), and TriggerFunc its trigger
//                  thread; trigger body DoNothingFunc for the classes without trigger thread
//                  (sheet.triggerThread).
//
// Mode values are members of the camera (two cameras of one class never share them). Every timing
// operation runs under csTiming; none waits for a thread while holding it (the restarting setters
// go through CCameraBase::ReapplyMode, which stops capture outside it).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/f/CameraPython.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/core/capture/LineTiming.h"
#include "camera/models/frame/TableMode.h"

namespace kyr::frame {

// The capabilities of every class of the frame (a colour class adds kColourCaps; a line adds
// hardware bin, high speed, trigger families where it has them; the cooler flag comes from
// CCameraCool).
inline constexpr CapSet kFrameCaps = kLineCaps;

// The frame's product sheet of a class: the line sheet (LineSheet: names, editions, the usual
// control limits with the line's gain and offset ranges) of a colour sensor (RG) on a USB 3.0
// camera without trigger thread, at the 20 MHz line clock. The line adds its sensor, bins,
// figures and capabilities.
constexpr ModelSheet FrameSheet(const char* className, const char* productName,
                                const char* shortName, bool ddr, int gainMax, int offsetMax) {
    ModelSheet s =
        LineSheet(className, productName, shortName, /*colour*/ true, ddr, gainMax, offsetMax);
    s.usb3Camera = true;
    s.bayer = KYR_BAYER_RG;
    s.triggerThread = false;
    s.clock = 20000;
    return s;
}

// The frame's exposure rule: 6 lines of margin everywhere.
inline constexpr timing::ExposureRule kMargin6{.longExtra = 6,
                                               .longStart = 6,
                                               .shortExtra = 6,
                                               .startMin = 6,
                                               .startFromEnd = 6,
                                               .expLinesLess = 6};
// The same with a margin of m lines.
constexpr timing::ExposureRule Margin(int64_t m) {
    return {.longExtra = m,
            .longStart = m,
            .shortExtra = m,
            .startMin = m,
            .startFromEnd = m,
            .expLinesLess = m};
}

// Where the sensor takes the frame length and the exposure start line (SHS).
struct ExposureRegs {
    uint16_t vmaxReg = 0;  // frame length, 3 registers low byte first (0: the FPGA alone counts)
    uint16_t shsReg = 0;   // start line, shsBytes registers low byte first
    int shsBytes = 3;
    int shsDiv = 1;      // the sensor counts the start line in units of shsDiv lines
    int64_t shsMin = 0;  // ... and takes at least this many of them
    // ... but whole while the sensor bins 2 x 2 (hardware bin 2 or 4)
    bool shsWholeWhenBinning2 = false;
    // A frame of hardware bin 2 lasts iVBlank + 2 x rows lines.
    bool doubleRowsAtHwBin2 = false;
};

enum class HighSpeedSlot : uint8_t {
    Flag,     // stores bHighSpeed; the next InitSensorMode / Set16BitMode use it
    Restart,  // stores it and re-applies the readout mode and the window (restart routine)
};

// Slot 11's forms are the FPGA-line frame's.
using kyr::HardwareBinSlot;

// The bins the sensor bins itself (bit b: bin b).
constexpr uint32_t Bins(std::initializer_list<int> bins) {
    uint32_t m = 0;
    for (int b : bins) {
        m |= 1u << b;
    }
    return m;
}

// The constants of one model class of the frame.
struct FrameModel {
    ModelSheet sheet;
    // The capture thread's line (FrameCapture.h); null: the engine's reference line.
    const CaptureLine* capture = nullptr;

    // ---- sensor set-up ----
    std::span<const SensorRegEntry> initTable = {};
    std::span<const SensorRegEntry> fixedWrites = {};  // after the table, under the same hold
    uint16_t holdReg = 0x3001;                         // kNoHold: the writes take effect at once
    RegWidth regWidth = RegWidth::Bits8;
    uint16_t standbyReg = 0x3000;  // 1: standby (the idle step)
    bool clearReg39 = false;       // FPGA register 39 bits 0 and 1 cleared after register 10
    bool fpgaFrameSize = true;     // Cam_SetResolution writes the FPGA frame size
    bool fpgaWidthFirst = false;   // Cam_SetResolution gives the FPGA the width before the height
    uint32_t initPauseMs = 0;      // pause after reading the FPGA version, before the table
    bool unityGains = true;        // InitCamera sets the FPGA channel gains to 128 first
    int coolingDA = 0;             // cooled classes: the cooler's drive limit (0: the base's)
    bool wakeLongExpOff = true;    // the FPGA wake ends with request 0xAF (long exposure off)
    bool modeOnTypeChange = true;  // SetResolution re-loads the readout mode on a new image type
                                   // too (else on a new bin only)
    // ... and on a new bin also without hardware binning (false: the sensor reads every software
    // bin at bin 1, so only a new bin under hardware binning changes the mode)
    bool modeOnSoftwareBin = true;
    bool resolutionLog = true;  // SetResolution logs the old origin, the new size and bin

    // ---- mode values at construction (InitSensorMode sets them from then on) ----
    int minPkg = 0, vblank = 0, fpgaVStart = 0, fpgaHStart = 0;
    // The origin's column alignment at bin 3, for a 3 x 3 bin of the mosaic that takes the columns
    // in groups of 6 (0: the sheet's at every bin).
    int startXStepBin3 = 0;
    // SetStartPos sets the FPGA's vertical start before its horizontal one.
    bool vStartFirst = false;

    // ---- timing ----
    int linePeriods = 1;               // one line lasts linePeriods x usPkg clock periods
    int frameTimeLinesLess = 0;        // the frame time counts this many lines fewer than the frame
    bool maxFpsAtAnyExposure = false;  // CalcMaxFPS also from 100 ms exposures on
    uint64_t longExpFromUs = 1000000;
    // In long-exposure mode a DDR class's sensor frames last the frame time plus this (the FPGA
    // times the real exposure).
    uint64_t longExpExtraUs = 10000;
    timing::ExposureRule exposure = kMargin6;
    ExposureRegs regs = {};
    uint16_t hmaxReg = 0;  // sensor line length (2 registers), usPkg x hmaxFactor; 0: none
    float hmaxFactor = 1.0f;

    // ---- slots ----
    HighSpeedSlot highSpeed = HighSpeedSlot::Flag;
    HardwareBinSlot hardwareBin = HardwareBinSlot::Accept;
    uint32_t sensorBins = 0;  // Bins(...): where hardware binning is the sensor's
    ImageBody image = ImageBody::Colour;
};

// A class that starts in a readout mode: its mode values at construction, and the starting line
// length (the sheet's pkg) the mode's shortest line.
constexpr void StartMode(FrameModel& m, const TableMode& mode) {
    m.sheet.pkg = mode.minPkg;
    m.minPkg = mode.minPkg;
    m.vblank = mode.vblank;
    m.fpgaVStart = mode.fpgaVStart;
}

template <class Base>
class ModelFrame : public FpgaLine<Base> {
public:
    explicit ModelFrame(const FrameModel& m);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetStartPos(int x, int y) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetHardwareBin(bool on) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override;
    bool IsHardwareBinActive() override;

    // ---- frame operations ----
    // The readout mode for hardware bin, bin, high speed and image type: the line's.
    virtual bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) = 0;
    virtual bool Cam_SetResolution();
    virtual bool SetCMOSClk();
    virtual void Set16BitMode(bool on);
    virtual void UpdateFrameTime();
    virtual void CalcMaxFPS();

    static void WorkingFunc(std::atomic<bool>* run, void* camera);
    static void TriggerFunc(std::atomic<bool>* run, void* camera);

    const FrameModel& model;
    // FPGA horizontal start of the readout mode (the lines whose FPGA cuts the columns set it).
    std::atomic<int> iFPGAHStart{0};
    // Exposures from this one on are long exposures (FPGA register 0 bits 6 and 7).
    std::atomic<uint64_t> iLongExpThresholdUs{1000000};

protected:
    // ---- hooks (defaults: the frame's) ----
    // Sensor window registers of Cam_SetResolution before the FPGA frame size, and those
    // between it and the FPGA height and width; none by default.
    virtual void WriteWindowAhead(int rows, int cols);
    virtual void WriteWindow(int rows, int cols);
    // Sensor origin registers of SetStartPos (after the FPGA starts); none by default.
    virtual void WriteStart();
    // FPGA horizontal start of SetStartPos: iFPGAHStart.
    virtual int FpgaHStart() const;
    // Places the window after a new format: centred.
    virtual void PlaceWindow();
    // Whether a window (output size and bin) can be read under the hardware-bin setting
    // hardwareBin: at a bin the sensor bins itself, an even number of rows and columns in groups
    // of 8. SetResolution refuses a window that fails it, and the validating SetHardwareBin a
    // switch that would leave the current window failing it. A line with limits of its own (the
    // fewest rows its sensor reads) adds them.
    virtual bool WindowFits(bool hardwareBin, int width, int height, int bin) const;
    // The exposure the sensor frame spans: the request, but the frame time + longExpExtraUs in a
    // DDR class in long-exposure mode (the FPGA times the real exposure), except under a trigger
    // of family A (which the trigger thread does not time: the frame spans the exposure).
    virtual uint64_t WorkingExposure(uint64_t requested, int64_t frameUs);
    // The longest exposure the camera takes now (SpanLimit): where the sensor's frame spans the
    // exposure (a class without frame buffer, a trigger of family A), what the longest frame holds
    // at the current line length; no limit where the FPGA times it.
    virtual uint64_t ExposureLimitUs();
    // Into (enter) or out of long-exposure mode, bLongExpMode following: FPGA register 0 bits 6
    // and 7.
    virtual void SwitchLongExpMode(bool enter);
    // The origin's alignment, sensor pixels (column or row): the sheet's (startXStepBin3 at bin
    // 3).
    virtual int StartAlign(bool column) const;
    // Frame length and start line to the camera (FPGA VMAX, then the sensor by `regs` under the
    // hold); the result of the last sensor write.
    virtual bool WriteExposure(const timing::ExposureLines& e);
    // FPGA register 10 bit 0 clear (the FPGA takes the fast readout): bHighSpeed.
    virtual bool FastReadout() const;
    // The camera left idle at the end of InitCamera: FPGA output off, sensor standby.
    virtual void Idle();
    // InitCamera's writes before the init table (after the FPGA version); none by default.
    virtual void BeforeInitTable();
    // SetExp's frame length and start line after the exposure rule and the limits, before they
    // are logged, counted (iExpLines) and written: a sensor that counts the start line in other
    // units, or a frame length in other lines, changes them here. Unchanged by default.
    virtual void ShapeExposure(timing::ExposureLines& e);
    // Lines of one sensor frame period for the frame-rate figures (the bandwidth log and the
    // highest rate): rows + iVBlank by default.
    virtual int RateLines() const;

    // The capture line of the camera a thread body runs for.
    static const CaptureLine& ThreadLine(void* camera);

    // ---- helpers for the lines ----
    // Hardware binning is on and the sensor bins the current bin.
    bool HwBinning() const;
    // The sensor bins 2 x 2: hardware binning at bin 2 or 4.
    bool Binning2x2() const;
    // FPGA register 10 in one read-modify-write: bit 0 set unless fast, bit 4 = sixteen.
    void SetReadout(bool fast, bool sixteen);
    // InitSensorMode of the lines with mode tables: BeginMode, the base table, the mode of the
    // hardware bin (a bin the sensor bins itself) or else of high speed or the normal one: its
    // values; under the hold its table, the line's steps after it (AfterModeTable) and FPGA
    // register 10 (among the table's writes where the mode says so: TableMode::reg10After). A
    // hardware bin beyond 4 is logged and nothing more is written.
    bool TableModeStep(bool hardwareBin, int bin, bool highSpeed, int imgType,
                       const ModeTables& modes);
    // TableModeStep's steps after the mode table (and before FPGA register 10 where it comes
    // last); none by default.
    virtual void AfterModeTable();
    // The first steps of every InitSensorMode: iBin = bin, the mode logged; whether the output is
    // 16-bit (image type 3 or 4).
    bool BeginMode(bool hardwareBin, int bin, int imgType);
    // The first steps of SetGain and SetOffset: the value limited to 0 .. the control's maximum
    // (and the automatic flag) stored; the value.
    int TakeGain(int gain, bool autoGain);
    // The first steps of SetExp: the exposure limited to the control's range and to
    // ExposureLimitUs, stored with the automatic flag, long-exposure mode entered or left at
    // iLongExpThresholdUs; the exposure. Called under csTiming.
    uint64_t TakeExposure(uint64_t us, bool autoExp);
    int TakeOffset(int offset);
    // The current line length in clock periods (usPkg x linePeriods).
    int LinePkg() const;
    // The last steps of every SetFPSPerc, once the line length is sent: the frame time, the
    // exposure again in lines of the new length, the highest rate; true.
    bool TimingAfterLineLength();
};

extern template class ModelFrame<CCameraBase>;
extern template class ModelFrame<CCameraCool>;
extern template class ModelFrame<CCameraPython>;

}  // namespace kyr::frame
