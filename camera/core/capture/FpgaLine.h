// The FPGA-line frame: what every camera line with an FPGA between sensor and USB controller does
// the same way with other constants, written once.
//
// A line is a template over its base (CCameraBase, CCameraCool for the cooled editions, or
// CCameraPython for the sensors set up by its register sequences):
//
//     template <class Base>
//     class XLine : public kyr::FpgaLine<Base> { ... };
//
// and each model class is that template with a constants struct that holds the class's
// ModelSheet (see FluvLine.h). What the line supplies, and what it takes from here:
//
//   constants      a ModelSheet per class (identity, editions, sensor, control limits,
//                  capabilities, defaults, USB figures, alignment) built constexpr from the
//                  line's values; its own tables (SensorRegEntry arrays) and figures beside it.
//                  A table whose values are not known for real hardware is a constexpr
//                  placeholder of its full length with every known entry in place, under a
//                  comment that starts "// MISSING DATA:" (what real hardware needs), and is
//                  named once in the README's list of what is missing.
//   constructor    FpgaLine(sheet) does the device object, the log line, the camera description,
//                  the defaults and the capability flags; the line sets its own members, then
//                  calls LoadStoredSettings() last (stored settings with the flags honoured,
//                  hardware-bin offsets, white balance).
//   InitCamera     InitPrologue(working, trigger) (open check, thread bodies, buffers, hot-pixel
//                  table, FPGA version); its sensor table and fixed writes with WriteSensorTable,
//                  under a SensorHold where its sensor has a hold register; FpgaWake() and
//                  FpgaReady() where its FPGA starts as the reference does; its FPGA set-up;
//                  InitEpilogue() (cooler, gamma, white balance, offset); AutoBandwidthByHost();
//                  its timing chain (InitTimingChain where its sensor runs from one clock). A
//                  line set up by one table whose FPGA starts as the reference's takes the whole
//                  body (TableLineInit).
//   SetResolution  the frame's (slot 3) over the line's hooks: Cam_SetResolution (its window
//                  registers), Set16BitMode (the frame's: SetOutputDepth), ReadoutForType,
//                  ClockForWindow, and the sheet's imageStep, depthFirst, fixedClock,
//                  gainAfterWindow. A line whose steps differ writes its own: FormatFits(w, h,
//                  bin, type) and its own checks; StoreFormat (stored, centred); its chain
//                  (depth, window registers, clock, bandwidth, exposure).
//   slots 12/15/18 SetDDRBuffer, SetWB and GetImage by the sheet's editions and colour (see
//                  below); a line overrides them where its hardware differs.
//   slots 10/13    SetHighSpeedMode and SetFPSPerc by the sheet's highSpeed and chain
//                  (bandwidthChain), with the line's hooks (HighSpeedWaits, ClockForReadout).
//   SetStartPos    ClampStart(x, y) and then its origin registers (StartPosAt where the sensor
//                  takes them as two register pairs under its hold).
//   timing         the pure functions of LineTiming.h with its constants, over Shape() and
//                  HostFigure(); the bandwidth, frame-time and highest-rate steps here
//                  (ChooseBandwidth, SendBandwidth, FrameTimeOf, MaxFPSOf); mode values in the
//                  camera's own members (iMinPkg, iVBlank, iFPGAVStart, iUSBBandwidth). Where
//                  the FPGA makes the line timing, the bandwidth control is BandwidthChain with
//                  the line's ChainShape (those steps in a row), and an exposure's frame length
//                  and start line go out with WriteVmaxAndStart.
//   restarting     CCameraBase::ReapplyMode / RestartAround for the setters that stop capture,
//   setters        change a mode and resume (never StopCapture under csTiming).
//   threads        WorkingFunc / TriggerFunc over the capture engine with the line's CaptureLine
//                  (CaptureEngine.h).
//
// The line's operations take csTiming around their chains; the bodies here that write timing
// registers take it too (it is recursive), so that each is whole also when called alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "camera/core/capture/BinOffsetRow.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/capture/LineTiming.h"

namespace kyr {

// A set of capability flags (bit i: CapFlag i).
using CapSet = uint32_t;
constexpr CapSet Caps(std::initializer_list<CapFlag> flags) {
    CapSet s = 0;
    for (CapFlag f : flags) {
        s |= CapSet{1} << f;
    }
    return s;
}
static_assert(CAP_COUNT <= 32);

// The capabilities every colour class adds to its line's set.
inline constexpr CapSet kColourCaps = Caps({CAP_COLOR, CAP_RGB24, CAP_Y8, CAP_WB_R, CAP_WB_B});

enum class RegWidth : uint8_t { Bits8, Bits16 };

// No hold register: a SensorHold that writes nothing.
inline constexpr uint16_t kNoHold = 0xFFFF;

// The origin registers of a sensor that takes its origin in two 16-bit register pairs (low byte
// first) under its hold register: hold, column and row (column 0: none).
struct StartRegs {
    uint16_t hold = kNoHold;
    uint16_t column = 0, row = 0;
};
// The register map 0x303C/0x303D (column) and 0x3038/0x3039 (row) under the hold 0x3001.
inline constexpr StartRegs kStart303C{0x3001, 0x303C, 0x3038};

// Slot 5 of the sensors whose gain is a register word the camera base writes
// (CCameraBase::GainWord3204, GainWord3014); slot 9 of the sensors whose black level stands in
// sensor registers: 0x300A (low) and 0x300B (high), the 16-bit word 0x301E (16 steps a unit),
// or the sheet's offsetRegs. Line: the line's own body.
enum class GainWord : uint8_t { Line, At3204, At3014 };
enum class OffsetWord : uint8_t { Line, At300A, At301E, Regs };

// The registers of a sensor's black level: the offset times scale in `bytes` 8-bit registers from
// reg, the high byte at the higher address (highFirst: written first, else last), or as one
// 16-bit register (width Bits16); again: a second group of the same layout that takes the same
// value after the first (0: none); hold: the sensor's hold register around them.
struct OffsetRegs {
    uint16_t reg = 0;
    int bytes = 1;
    bool highFirst = true;
    int scale = 1;
    RegWidth width = RegWidth::Bits8;
    uint16_t again = 0;
    uint16_t hold = kNoHold;
};
// The black level in 0x300A (low) and 0x300B (high), high byte first; in the 16-bit word 0x301E,
// 16 steps a unit.
inline constexpr OffsetRegs kOffset300A{.reg = 0x300A, .bytes = 2};
inline constexpr OffsetRegs kOffset301E{.reg = 0x301E, .scale = 16, .width = RegWidth::Bits16};

// Slot 11, hardware bin.
enum class HardwareBinSlot : uint8_t {
    Accept,    // true, nothing changes (the flag stays as stored, which LoadSetting drops)
    Refuse,    // false, nothing changes (the camera base's)
    Validate,  // CCameraBase::HardwareBinAligned over the bins the sensor bins (with the model
               // frame: its own check and InitSensorMode)
};

// Where slot 15 puts a colour class's white balance (ModelSheet::wb).
enum class WbRegs : uint8_t { ChannelGains, RedBlue, RedBlueUnlatched };

// The frame of a line whose FPGA makes the line timing: rows + frameLines lines (VMAX for
// exposures within a frame, and the frame the bandwidth must carry), a frame time of rows +
// frameTimeLines lines, and the bytes a pixel counts in the data rate without a DDR buffer (0: the
// output depth's).
struct ChainShape {
    int frameLines;
    int frameTimeLines;
    int dataBytesPerPixel;
};

// Slot 10, high-speed readout.
enum class HighSpeedSlot : uint8_t {
    Refuse,          // false, nothing changes (the camera base's)
    Store,           // true, only the flag (CCameraBase::HighSpeedStore): a sensor without a
                     // high-speed readout keeps it for the classes of its line that have one
    Reapply,         // CCameraBase::HighSpeedReapply: the window again through the restart routine
    ReapplyReadout,  // the same with the readout mode of the image type (ReadoutForType) first
    InPlace,         // under csTiming, capture running: the depth, clock, bandwidth, exposure and
                     // black level again (HighSpeedWaits: only the flag)
};

// The product sheet of one model class of an FPGA line: what the constructor sets before the
// stored settings. A line builds it constexpr from its line-wide values and the class's names and
// editions. The starting gain, exposure, gamma, offset and white balance are the limits' defaults.
struct ModelSheet {
    // Identity: the class name (product-table key and log prefix), the product text of the camera
    // description and the short name that names the settings record.
    const char* className = "";
    const char* productName = "";
    const char* shortName = "";
    // Editions.
    bool colour = false;
    bool ddr = false;  // FPGA frame buffer (bDDRBuffer from construction)
    bool usb3Camera = true;
    // Sensor.
    int maxWidth = 0, maxHeight = 0;
    double pixelSize = 0.0;  // um
    int bitDepth = 12;
    int bayer = KYR_BAYER_RG;
    std::array<signed char, 4> moreBins = {};  // bins after 1, ended by 0
    float elecPerADU = 0.0f;
    bool fpgaMonoBin = false;
    HwBinRead hwBinRead = HwBinRead::Whole;         // the frame the camera sends under hardware bin
    std::span<const BinOffsetRow> binOffsets = {};  // rows of CCameraBase::BinOffsetTable
    bool hwBinSum = false;  // the sensor's hardware bin sums its pixels (CCameraBase::bHWBinSum)
    Packing16 packing16 = Packing16::AsSent;  // 16-bit samples on the wire (rawPacking16)
    int coolerType = 0;  // CCameraBase::iCoolerType (1: the cooler is driven by FPGA register 38)
    // Controls.
    CtrlLimitTable limits = {};
    int autoGainMax = 0;
    std::array<int, 4> gainOffset = {-1, -1, -1, -1};  // KYRGetGainOffset values
    CapSet caps = 0;  // besides kColourCaps of a colour class; the cooler's comes from its base
    // Capabilities the core honours (CCameraBase::bTriggerThread, bHardwareBinSlot).
    bool triggerThread = true;
    bool hardwareBinSlot = true;
    // Slot 12 of a class without frame buffer stores the flag; else it is the camera base's
    // default, which refuses.
    bool ddrFlagSlot = true;
    // Slots 5 and 9 where the gain or black level is a register word of the camera base's.
    GainWord gainWord = GainWord::Line;
    OffsetWord offsetWord = OffsetWord::Line;
    OffsetRegs offsetRegs = {};  // with OffsetWord::Regs
    // Slot 11: by hardwareBin, the validating form over sensorBins (bit b: the sensor bins bin b).
    HardwareBinSlot hardwareBin = HardwareBinSlot::Refuse;
    uint32_t sensorBins = 1u << 2;
    // Slot 4 where the sensor takes its origin in register pairs (StartPosAt); a line whose
    // sensor places its window otherwise overrides slot 4.
    StartRegs start = {};
    // Slot 15 of a colour class: the FPGA's four channel gains, or only its red and blue gain
    // registers (wbRedReg, wbBlueReg) inside the latch, or without it where register 1 is no
    // latch.
    WbRegs wb = WbRegs::ChannelGains;
    uint16_t wbRedReg = 12, wbBlueReg = 15;
    // Slot 18: the shared road's body for a colour class and for a monochrome one.
    ImageBody colourImage = ImageBody::Colour;
    ImageBody monoImage = ImageBody::Mono;
    // Defaults the stored settings may replace.
    int clock = 0;  // iCMOSClk, kHz
    // The clocks the class's sensor runs at, where a stored clock would stay in use (the lines
    // that set their clock at every initialisation leave it empty): a stored clock that is not
    // one of them is not taken, the class's clock stays.
    std::span<const int> runClocks = {};
    int pkg = 0;  // usPkg
    int fpsPerc = 80;
    int fpsPercUSB3 = 100;
    bool autoFPS = true;
    // USB figures at 100 % bandwidth (1000 bytes/s) of a USB 3.0 and a USB 2.0 host.
    int usb3Figure = 0;
    int usb2Figure = timing::kUsb2Figure;
    // The automatic bandwidth InitCamera, and SetFPSPerc when it turns automatic bandwidth on,
    // choose, by host.
    int autoPercUsb3 = 100, autoPercUsb2 = 80;
    // Window alignment: the sensor window in sensor pixels (width, height) and its origin.
    int widthStep = 8, heightStep = 2;
    int startXStep = 4, startYStep = 2;
    // The sensor starts its window on the origin's alignment only: an origin pulled back to the
    // sensor's edge is lowered to the alignment again, so the origin kept is where the image
    // starts.
    bool startOnGrid = false;
    // Slot 3 (the frame's SetResolution): the image size kept on steps of imageStep pixels (a
    // requested size is truncated, one that leaves nothing refused); the output depth set before
    // the window is centred (depthFirst) or after it; the sensor's one clock (clock) taken again
    // after the window registers (fixedClock; a line that chooses its clock does so in
    // ClockForWindow).
    int imageStep = 1;
    bool depthFirst = false;
    bool fixedClock = false;
    // The gain again through slot 5 last, where the sensor's gain stages depend on the readout the
    // window chose (its analogue limit at hardware bin 3).
    bool gainAfterWindow = false;
    // Set16BitMode (the frame's): the black level written again after the output depth.
    bool offsetAfterDepth = false;
    // Slot 13 where the FPGA makes the line timing (bandwidthChain): BandwidthChain over chain,
    // from the sheet's clock on (logUnraised as there); CalcMaxFPS over the same frame.
    bool bandwidthChain = false;
    ChainShape chain = {0, 0, 0};
    bool chainLogUnraised = false;
    // Slot 10.
    HighSpeedSlot highSpeed = HighSpeedSlot::Refuse;
    // Where a class that does not list the high-speed control still takes bHighSpeed
    // (CCameraBase::highSpeedUnlisted): a readout with a high-speed form that the stored flag,
    // and in some lines the control, reach.
    UnlistedHighSpeed highSpeedUnlisted = UnlistedHighSpeed::None;
};

// The capabilities every FPGA line has; a line adds its own (hardware bin, high speed, guide
// port, trigger families), a colour class kColourCaps.
inline constexpr CapSet kLineCaps =
    Caps({CAP_GAIN, CAP_EXPOSURE, CAP_OFFSET, CAP_BANDWIDTH, CAP_AUTO_BANDWIDTH, CAP_RAW8,
          CAP_RAW16, CAP_TEMPERATURE});

// The control limits most lines take: gain 0 to gainMax from 200, exposure 32 us to 2000 s from
// 10 ms, gamma 1 to 100 from 50, white balance 52 / 95 of 1 to 99, offset 0 to offsetMax from 1,
// bandwidth 40 to 100 %, heater level 1. A line sets the few that differ.
constexpr CtrlLimitTable LineLimits(int gainMax, int offsetMax) {
    return {/*gain*/ 200,         gainMax,    0,
            /*exposure*/ 10000,   2000000000, 32,
            /*gamma*/ 50,         100,        1,
            /*white balance*/ 52, 95,         99, 1,
            /*offset*/ 1,         offsetMax,  0,
            /*bandwidth*/ 40,     100,
            /*pattern*/ 0,        0,
            /*heater level*/ 1};
}

// A class without white balance (a monochrome sensor): its limits all 0.
constexpr void NoWhiteBalance(CtrlLimitTable& l) {
    l.WBRDefault = 0;
    l.WBBDefault = 0;
    l.WBMax = 0;
    l.WBMin = 0;
}

// The bandwidth of the lines that start at 80 % on either host and choose 80 % automatically on
// both (the sheet's defaults: 100 % on a USB 3.0 host).
constexpr void BandwidthAt80(ModelSheet& s) {
    s.fpsPerc = 80;
    s.fpsPercUSB3 = 80;
    s.autoFPS = true;
    s.autoPercUsb3 = 80;
    s.autoPercUsb2 = 80;
}

// The start of a line's product sheet: the class's names and editions, the line's usual limits
// (LineLimits) and capabilities (kLineCaps), and the ModelSheet defaults for the rest. The line
// then sets its sensor, figures and whatever differs.
constexpr ModelSheet LineSheet(const char* className, const char* productName,
                               const char* shortName, bool colour, bool ddr, int gainMax,
                               int offsetMax) {
    ModelSheet s;
    s.className = className;
    s.productName = productName;
    s.shortName = shortName;
    s.colour = colour;
    s.ddr = ddr;
    s.limits = LineLimits(gainMax, offsetMax);
    s.caps = kLineCaps;
    return s;
}

// The bandwidth of the lines that start at 80 % on either host, and take 80 % on either host when
// automatic bandwidth is switched on.
constexpr void Bandwidth80(ModelSheet& s) {
    s.fpsPerc = 80;
    s.fpsPercUSB3 = 80;
    s.autoPercUsb3 = 80;
    s.autoPercUsb2 = 80;
}

// The sheet of a line whose sensor runs from its one clock (the sheet's clock) and whose FPGA
// makes the line timing over frames of rows + frameLines lines: the clock taken again after a
// window change, and the frame's bandwidth chain as slot 13 (logUnraised as BandwidthChain's).
constexpr void FixedClockChain(ModelSheet& s, int frameLines, bool logUnraised) {
    s.fixedClock = true;
    s.bandwidthChain = true;
    s.chain = {frameLines, frameLines, 0};
    s.chainLogUnraised = logUnraised;
}

// A group of sensor writes that the sensor takes at one frame boundary: the hold register is 1
// from construction until Release (or the end of the scope), which writes 0.
class SensorHold {
public:
    SensorHold(CCameraFX3& cam, uint16_t reg) : cam_(cam), reg_(reg) {
        if (reg_ != kNoHold) {
            cam_.WriteSensorReg(reg_, 1);
        }
    }
    ~SensorHold() { Release(); }
    SensorHold(const SensorHold&) = delete;
    SensorHold& operator=(const SensorHold&) = delete;
    // Ends the group; the result of the release write (true without a hold register).
    bool Release() {
        if (reg_ == kNoHold || released_) {
            return true;
        }
        released_ = true;
        return cam_.WriteSensorReg(reg_, 0);
    }

private:
    CCameraFX3& cam_;
    uint16_t reg_;
    bool released_ = false;
};


template <class Base>
class FpgaLine : public Base {
public:
    // The class's constants.
    const ModelSheet& sheet;

    // The frame the camera sends at the current settings.
    int Rows() const { return this->ReadFactor(sheet.hwBinRead) * this->iHeight.load(); }
    int Columns() const { return this->ReadFactor(sheet.hwBinRead) * this->iWidth.load(); }
    int BytesPerPixel() const { return this->b16Bit.load() ? 2 : 1; }
    timing::FrameShape Shape() const { return {Rows(), Columns(), BytesPerPixel()}; }
    // USB figure of the host the camera is plugged into.
    int HostFigure() const { return this->bUSB3Host.load() ? sheet.usb3Figure : sheet.usb2Figure; }

    // The slots most lines take as they are (a line overrides where its hardware differs):
    // 4: the origin into the sheet's start registers (StartPosAt); 5 and 9: the sheet's gain
    // word and offset registers (refused without); 11: by the sheet's
    // hardwareBin; 12: a DDR class re-applies the
    // running mode with its buffer switched, the others only store the flag (or refuse, by the
    // sheet); 15: a colour class's gains go to the FPGA by the sheet's wb (WBFPGAGain or
    // WBRedBlueRegs), a monochrome one has none; 18: the shared road with the sheet's body for the
    // class's colour (ColourOrMonoImage).
    bool SetStartPos(int x, int y) override;
    // 3: the format checks (FormatFits; with the validating slot 11, a window the sensor bins on
    // whole 8-column groups of an even height), the size by imageStep, the readout mode of a new
    // image type (ReadoutForType), the depth and the centred origin (in the sheet's order), the
    // window registers (Cam_SetResolution), the clock (ClockForWindow), bandwidth and exposure
    // (and the gain with gainAfterWindow).
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    bool SetHardwareBin(bool on) override;
    // 10: by the sheet's highSpeed; 13: BandwidthChain by the sheet's chain (bandwidthChain),
    // else the camera base's.
    bool SetHighSpeedMode(bool on) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetDDRBuffer(bool on) override;
    void SetWB(int red, int blue, bool autoWB) override;
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override;

    // Runs `change` (a change of the sensor's window) with the FPGA's output stopped while a
    // capture runs: register 0 bit 4 set before it and cleared after it, the whole as one step
    // under csUSB, so that no stream step of the capture thread (nor any other request) falls
    // between the stop and the restart and undoes one of them. Without a capture, the change
    // alone. readFirst as SetFPGARegBits.
    template <class Change>
    void WithOutputStopped(Change&& change, bool readFirst = true) {
        if (!this->IsCaptureLive()) {
            change();
            return;
        }
        plat::LockGuard usb(this->csUSB);
        this->SetFPGARegBits(0, 0, kOutputStop, readFirst);
        change();
        this->SetFPGARegBits(0, kOutputStop, 0, readFirst);
    }
    static constexpr uint8_t kOutputStop = 0x10;  // FPGA register 0 bit 4

    // ---- hooks of slot 3 ----
    // The window registers of the stored format (the sensor's window, the FPGA's frame); every
    // line that takes the frame's slot 3 has them.
    virtual bool Cam_SetResolution() { return true; }
    // The output depth (b16Bit) and the readout it allows: SetOutputDepth with the high-speed
    // readout in 8-bit output, then (offsetAfterDepth) the black level again.
    virtual void Set16BitMode(bool on);
    // The readout mode of an image type: a new one before it is stored, the stored one at
    // set-up (InitTimingChain); none by default.
    virtual void ReadoutForType(int /*imgType*/) {}
    // The clock after a window change: the sheet's fixed clock (fixedClock), else none.
    virtual void ClockForWindow();
    // Slot 10 in place (HighSpeedSlot::InPlace): true where the current mode has no high-speed
    // readout, so that only the flag changes; none by default.
    virtual bool HighSpeedWaits() const { return false; }
    // The clock after a change of the readout in place: ClockForWindow's by default.
    virtual void ClockForReadout() { ClockForWindow(); }

protected:
    // Construction steps before the stored settings: the device object for the class's driver
    // interface, the log line, the camera description and the defaults.
    explicit FpgaLine(const ModelSheet& s);
    // The last step of a line's constructor: the stored settings (with the capability flags
    // honoured), the hardware-bin offset rows, then a colour class's white balance through slot
    // 15 (its FPGA write finds the device closed; InitCamera applies it again).
    void LoadStoredSettings();

    // ---- InitCamera pieces ----
    // False when the device is not open. Stores the thread bodies (on threads that do not run;
    // no trigger body, or a class without trigger thread: DoNothingFunc), makes the buffers, loads
    // the hot-pixel table (bHPC follows) and reads the FPGA version.
    bool InitPrologue(ThreadCtrl::Func working, ThreadCtrl::Func trigger);
    // Writes a sensor table in order: an entry of register 0xFFFF pauses value ms.
    void WriteSensorTable(std::span<const SensorRegEntry> table, RegWidth width = RegWidth::Bits8);
    // FPGA register 0 bit 0 cleared (from the shadow, no read), 20 ms, then (unless the line
    // sends it later in its set-up) long exposure off (0xAF).
    void FpgaWake(bool longExpOff = true);
    // A DDR class's frame-buffer check (false: the memory failed; nothing more is done), then
    // FPGA register 0 bit 5 and bit 4 set (the FPGA stays stopped until a capture starts it).
    bool FpgaReady();
    // Cooled classes start the cooler (thread, power 0, regulator reset); then the stored gamma,
    // white balance and offset go to the camera through their slots.
    void InitEpilogue();
    // With automatic bandwidth: the percentage of the host (ModelSheet::autoPercUsb3/Usb2).
    void AutoBandwidthByHost();
    // FPGA register 10 as a line whose FPGA frames the sensor's output starts it: bit 6 set (the
    // DDR buffer off) unless a DDR class has its buffer on, then bit 0 set and bit 4 (16-bit
    // output) clear in one step.
    void FpgaOutputMode();
    // The FPGA's start after the sensor's set-up and wake: FpgaReady (false: the memory failed,
    // nothing more is done), FpgaOutputMode, unity channel gains, long exposure off (0xAF) where
    // the wake left it for here (longExpOff), then InitEpilogue.
    bool FpgaStart(bool longExpOff);
    // The clock of a sensor that runs from one clock value: taken (and logged) while the device
    // is open.
    void FixedClock(int clk);
    // The last steps of the set-up of a line whose sensor runs from the sheet's one clock: the
    // host's automatic bandwidth, the clock (FixedClock), the readout of the image type
    // (ReadoutForType), then bandwidth, gain and exposure through their slots (13, 5, 17).
    void InitTimingChain();
    // InitCamera of the lines whose sensor is set up by one table and whose FPGA starts as the
    // reference's: InitPrologue (no trigger body), the table, FpgaWake and FpgaStart (long
    // exposure off after the gains), the output depth again (Set16BitMode), InitTimingChain, and
    // the sensor in standby (standbyReg = 1) until a capture thread wakes it.
    bool TableLineInit(ThreadCtrl::Func working, std::span<const SensorRegEntry> table,
                       uint16_t standbyReg);

    // ---- window ----
    // The format checks every line makes: bin listed, the sensor window (w x bin by h x bin)
    // inside the sensor, positive and aligned, the image type 0 to 4.
    bool FormatFits(int w, int h, int bin, int type) const;
    // The format stored (size, type, bin) and the window centred: the first steps of a line's
    // SetResolution once its checks passed (under csTiming).
    void StoreFormat(int w, int h, int bin, int type);
    // The window centred on the sensor through slot 4.
    void CentreWindow();
    // The origin as the lines keep it: negative is 0, lowered to the alignment (the sheet's, or
    // xStep and yStep where the mode decides it), pulled back so that the window fits (and lowered
    // again with ModelSheet::startOnGrid); the dark frame and hot-pixel map re-cut for it.
    void ClampStart(int x, int y);
    void ClampStart(int x, int y, int xStep, int yStep);

    // The window body (Cam_SetResolution) of the lines whose sensor takes its window size in two
    // 16-bit register pairs (low byte first) under its hold register and whose FPGA skips the
    // rows the sensor sends ahead of the window: the sensor's width and height (cols, rows) as one
    // group, then the FPGA's starts (column 0, row leadingRows), height and width.
    bool SensorWindowAt(uint16_t hold, uint16_t widthReg, uint16_t heightReg, int cols, int rows,
                        uint32_t leadingRows);
    // The start-position body of the lines whose sensor takes its origin in two 16-bit register
    // pairs (low byte first) under its hold register: ClampStart, then the column and row origin.
    bool StartPosAt(int x, int y, uint16_t hold, uint16_t columnReg, uint16_t rowReg);

    // The bandwidth and the exposure again through their slots (13, then 17): what a change of
    // the window, the readout or the clock needs (slot 3, slot 10 in place). A line whose slot 13
    // programs the exposure itself takes its bandwidth step alone here.
    virtual void BandwidthAndExposureAgain() {
        this->SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
        this->SetExp(this->lExposure.load(), this->bAutoExp.load());
    }

    // b16Bit, and FPGA register 10 in one step: bits 0 and 4 clear for the high-speed readout,
    // else bit 0 set and bit 4 = 16-bit output; the USB figure of the host.
    void SetOutputDepth(bool on, bool highSpeedReadout);

    // ---- timing chain (the line's operations hold csTiming around these) ----
    // What SetFPSPerc chose: the request within the control's range (logged), the line length in
    // clock periods (usPkg) and, in DDR mode, the FPGA's output share of its 400 MB/s, percent.
    struct BandwidthChoice {
        int value = 0;
        int pkg = 0;
        float share = 100.0f;
    };
    // iFPSPerc and bAutoFPS from a bandwidth request: the percentage limited to the control's
    // range, or, when automatic bandwidth is switched on now, the host's automatic percentage
    // (ModelSheet::autoPercUsb3/Usb2). Returns the limited percentage.
    int TakeBandwidth(int percent, bool autoFPS);
    // The first steps of SetFPSPerc: the percentage taken (TakeBandwidth); then the line length
    // for frames of `lines` lines, stored in usPkg: in DDR mode the mode's shortest (iMinPkg), the
    // FPGA's output share pacing the USB, else the one that makes a frame last as long as its
    // transfer (at most maxPkg; factor: lines of the sensor's frame per line period, for a sensor
    // that reads more than one row per line).
    BandwidthChoice ChooseBandwidth(int percent, bool autoFPS, int lines,
                                    int maxPkg = timing::kMaxPkg, float factor = 1.0f);
    // The FPGA's line length and, in DDR classes, its output share; logged with the sensor's frame
    // rate at `lines` lines of linePkg clock periods.
    void SendBandwidth(const BandwidthChoice& b, int lines, int linePkg);
    // In DDR mode, SendBandwidth's log of the FPGA's output: its rate (MB/s), the frame rate it
    // allows and its share; nothing without the frame buffer.
    void LogFpgaOutput(const BandwidthChoice& b) const;
    // The log of the lines without a frame buffer that report the bandwidth as the frame rate the
    // link carries: that rate and its data rate (MB/s), the request and the line length.
    void LogLinkRate(const BandwidthChoice& b) const;
    // iFrameTimeUs of frames of `lines` lines of linePkg clock periods (plus plusUs); iXferTimeUs
    // in DDR mode.
    void FrameTimeOf(int linePkg, int lines, float plusUs = 0.0f);
    // fMaxFPS and fMaxDataRate (kept from 100 ms exposures on unless atAnyExposure): by the
    // FPGA's output and the sensor's rate at `lines` lines of linePkg periods in DDR mode, else
    // one frame per frame time, the data rate counting rateBytes bytes a pixel.
    void MaxFPSOf(int linePkg, int lines, int rateBytes, bool atAnyExposure = false);
    // fMaxFPS and fMaxDataRate at any exposure, logged with the frame length: in DDR mode by the
    // FPGA's output and the sensor's rate at frames of `lines` lines of linePkg periods of clk,
    // else one frame per frame time counting the output depth.
    void RatesWithFrameLength(int clk, int linePkg, int lines);
    // The bandwidth control of the lines whose FPGA makes the line timing (slot 13), the steps
    // above in a row over the line's ChainShape: false below lowestClock (only a stored clock
    // before the first clock choice gives one) or without a frame; else the line length (with
    // logUnraised the length the bandwidth allows is logged before it is raised to the shortest
    // line), the frame and transfer times, the exposure again through slot 17, and the highest
    // rates.
    bool BandwidthChain(int percent, bool autoFPS, int lowestClock, const ChainShape& shape,
                        bool logUnraised = false);
    // The highest rates (MaxFPSOf) over the sheet's chain: frames of rows + frameLines lines of
    // the current line length.
    void ChainMaxFPS();
    // The frame length and the exposure's start line as one group under the hold register: VMAX
    // to the FPGA, the start line low byte first in three sensor registers from startReg. The
    // result of the release.
    bool WriteVmaxAndStart(uint16_t hold, int64_t vmax, uint16_t startReg, int64_t start);
    // value into bytes consecutive sensor registers from reg, low byte first; the last result.
    bool WriteSensorBytes(uint16_t reg, int64_t value, int bytes);
    // Slot 9 by OffsetRegs, under csTiming: the offset stored as given (the control's limits keep
    // it in range), then written; the result of the last write.
    bool OffsetInRegs(int offset, const OffsetRegs& r);

    // ---- image ----
    // Slot 18: the shared road with the sheet's body for the class's colour (colourImage or
    // monoImage).
    bool ColourOrMonoImage(unsigned char* buf, int bytes, int waitMs);

    // bAutoExp, and lExposure as asked within [lo, hi]: the first steps of a line's SetExp (under
    // csTiming). Returns the exposure kept.
    uint64_t StoreExposure(uint64_t us, bool autoExp, uint64_t lo, uint64_t hi);
    // The same within the control's range (the sheet's exposure limits).
    uint64_t StoreExposure(uint64_t us, bool autoExp) {
        return StoreExposure(us, autoExp, ExpMinUs(), ExpMaxUs());
    }
    uint64_t ExpMinUs() const { return static_cast<uint64_t>(sheet.limits.ExpMin); }
    uint64_t ExpMaxUs() const { return static_cast<uint64_t>(sheet.limits.ExpMax); }
    // The camera mode is a trigger mode whose triggers expose for the set exposure (1 to 3; in the
    // level modes the trigger input's level sets it).
    bool TriggerTakesExposure() const;
    // A trigger capture keeps the exposure it started with: while one runs in a trigger mode, true
    // for a request that would change the exposure or its automatic flag (the line's SetExp then
    // refuses it). The exposure in force passes: a bandwidth or readout change re-times the line
    // under a running capture, and the exposure the control shows must be applied again for it.
    bool TriggerCaptureRefuses(uint64_t us, bool autoExp);
    // Keeps in lExposureLimit, and returns, the longest exposure a sensor frame of rule's longest
    // frame spans at lines of lineUs (timing::LongestSpanUs), where spans says that the sensor's
    // frame times the exposure; else no limit (UINT64_MAX).
    uint64_t SpanLimit(bool spans, float lineUs, const timing::ExposureRule& rule);
    // StoreExposure for the lines whose FPGA times an exposure longer than a frame only in some
    // editions (fpgaTimesLong: those with the FPGA's exposure counter): in the others a trigger of
    // family A is exposed by the sensor's frame alone, and the exposure is held to what that frame
    // spans at lines of lineUs (SpanLimit).
    uint64_t StoreTriggerExposure(uint64_t us, bool autoExp, uint64_t lo, uint64_t hi,
                                  bool fpgaTimesLong, float lineUs,
                                  const timing::ExposureRule& rule);

    // ---- long-exposure mode (FPGA register 0 bits 6 and 7, bLongExpMode) ----
    // Bit 6, then bit 7 set; logged.
    void EnterLongExpMode();
    // Logged; the bits cleared (ClearLongExpBits), the mode left.
    void LeaveLongExpMode(bool bit7First);
    // The mode by the exposure: entered from fromUs on, left below it (bit7First as
    // LeaveLongExpMode). What changed.
    enum class LongExpSwitch : uint8_t { None, Entered, Left };
    LongExpSwitch SwitchLongExpMode(uint64_t exp, uint64_t fromUs, bool bit7First);
    // Bit 6 and bit 7 cleared (bit 6 first, or bit 7 first); bit 7 is also the trigger modes' bit
    // and stays set while a trigger mode (1 to 6) is in force, or the camera would free-run.
    void ClearLongExpBits(bool bit7First);
    // The FPGA bits an exposure of exp us needs at a frame time of frameUs, and the exposure the
    // sensor takes: in a trigger mode (1 to 3) register 0 bit 7 set, and register 40 bit 1 (the
    // long frame) when exp is longer than a frame, the sensor then taking one frame's exposure
    // where the FPGA times the rest (fpgaTimesLong) and the whole exposure where it does not; in
    // normal mode register 40 bit 1 while in long-exposure mode, with one frame's exposure where
    // the FPGA times the rest; another mode is only logged. Called by SetExp under csTiming.
    uint64_t TriggerAndLongFrame(uint64_t exp, uint64_t frameUs, bool fpgaTimesLong);

    // Logs under "<class>::<op>".
    void Log(const char* op, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
};

extern template class FpgaLine<CCameraBase>;
extern template class FpgaLine<CCameraCool>;

}  // namespace kyr
