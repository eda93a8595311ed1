// The USB 2.0 model frame: the cameras without FPGA whose controller passes the sensor's output
// straight to the bulk-in endpoint (the Hirn, Dulk, Nisp and Gorb lines and the unsuffixed Lurp
// classes). What they share, written once:
//
//   construction   the kit's constructor layer (FpgaLine(sheet), then LoadStoredSettings) with
//                  the device object on the class's own driver interface while the transport's
//                  DriverGUID keeps the common one (the open falls back to it), the line's sensor
//                  clock (MHz) before the stored settings, no FPGA, no DDR, no trigger thread, and
//                  slot 11 that never sets the hardware-bin flag (a stored one is dropped).
//   OpenCamera     the ordinal-th device of the class's interface (the common one when the
//                  class's lists none) with an accepted product id: the description's or one of
//                  the class's variants, whose product text the camera then reports; then, for a
//                  class that carries a controller firmware image, the version check: below the
//                  class's threshold the image goes into the boot EEPROM, the port is cycled and
//                  the same camera (the device on the port it left) is opened again.
//   SetCMOSClk     24 or 48 MHz (0xA3 / 0xA4), then the exposure again.
//   format         TakeFormat: the format checks and the centred window of every line;
//                  TakeStart: the origin made even and kept on the sensor; SwitchOutput: the
//                  controller's 8- or 16-bit output (0xAB / 0xAC), a running video capture
//                  restarted around it (a single exposure under way ends failed);
//                  SetStartPos: TakeStart and the line's origin registers (hook WriteStart).
//   white balance  SetWB: in software, the demosaic's red and blue gains of a colour class.
//   capture        WorkingFunc runs the one capture engine with the class's Usb2CaptureLine
//                  (below): the reads queued before the stream starts (0xA9), chunks of the
//                  class's size, frames judged by their 32-bit header 0xBB00AA11 and handed to
//                  the ring unchecked, counters of failed passes with the line's thresholds and
//                  reset writes, the automatic exposure in one of two forms. The line's steps are
//                  the virtual capture hooks of the frame (CaptureStart ... AutoApply), whose
//                  bodies here serve every line from its capture row (stream steps, waits,
//                  resets); a line overrides one only where its sensor does more. A line's
//                  long exposure starts with BeginLongExposure and ends with
//                  ExitLongExposureWhenFits around its own steps.
//   timing         FrameTimeUs, the exposure lines and SetExp from the line's SensorTiming and
//                  its line length (LineClocks).
//   image          GetImage: the core's image road with the class's ImageBody (the header
//                  painted over, tested again in the loop form, the sensor's 16-bit packing).
//
// Operations that change timing take csTiming; none waits for a thread while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "camera/core/object/CameraBase.h"
#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"

namespace kyr::usb2 {

// The two forms of the transfer loop.
enum class LoopForm : uint8_t {
    // Only frames with the header reach the ring; the automatic exposure runs one step at a time
    // on a thread started after enough frames (AutoForm::OneShot).
    OneShot,
    // Below 100 ms of exposure a frame with a wrong header reaches the ring too (GetImage tests
    // it again); the automatic exposure thread runs from the stream's start (AutoForm::Loop).
    Loop,
};

// What a line's capture thread does differently, as data.
struct CaptureRow {
    LoopForm form = LoopForm::OneShot;
    uint32_t chunkBytes = 480000;
    int maxChunks = 64;  // the room of the table of queued reads
    // Failed passes in a row (the one just counted included) beyond which a wrong header, and
    // beyond which an incomplete frame, resets the sensor and the device.
    int badHeaderResetAbove = 21;
    int shortResetAbove = 21;
    // A frame with a wrong header goes to the ring in single exposures too (loop form).
    bool offerBadInSnap = false;
    // The first word of a wrong header is logged.
    bool logBadHeadWord = false;
    // The first good frame of a video run is not handed on (the endpoint is cleaned instead) nor
    // counted as lost.
    bool firstGoodHeld = false;
    // A frame with a wrong header, and an incomplete one with data, go through the drop handling:
    // the automatic-bandwidth step (while the pass's wait is below 500 ms; the flag it follows
    // kept by the camera across runs), the endpoint cleaned, and the wrong-header reset beyond
    // badHeaderResetAbove for both.
    bool dropHandling = false;
    // The automatic exposure thread runs the core's body (CCameraBase::SetGainExpFunc) rather
    // than the frame's body of the form.
    bool coreAutoBody = false;

    // ---- The resets and the incomplete-frame step (Usb2Frame's bodies of the hooks) ----
    // A sensor that restarts its frame by a register (restartReg = 1; 0: none) is restarted at a
    // wrong-header reset, and restarted and given its settle write after an incomplete-frames
    // reset and when the long-exposure line is let go for a new window.
    uint16_t restartReg = 0;
    SensorRegEntry settle{};
    // A sensor whose line the link can outrun (lineLengthReg, 0: none; in units of 1 <<
    // lineUnitShift clocks) gets usPkg + pkgStep clocks a line at a wrong-header reset and at the
    // pkgStepAt-th incomplete frame in a row (0: never); usPkg itself stays.
    uint16_t lineLengthReg = 0;
    int lineUnitShift = 0;
    int pkgStep = 30;
    int pkgStepAt = 0;
    // The stream is started again after both resets.
    bool streamAfterReset = false;
    // The pause of the incomplete-frames reset after the long-exposure line is let go, ms.
    int64_t shortResetPauseMs = 0;

    // ---- The stream at a run's start (Usb2Frame's bodies of the hooks) ----
    // The stream is stopped before the long-exposure line is let go; the stream is started
    // streamOnPauseMs after the reads are queued.
    bool stopAtStart = false;
    int64_t streamOnPauseMs = 0;

    // ---- The waits of a pass (Usb2Frame's bodies of the hooks), ms ----
    // The first read waits the frame time and frameWaitExtraMs when the exposure is shorter than
    // a frame, else the exposure and exposureWaitExtraMs.
    uint32_t frameWaitExtraMs = 0;
    uint32_t exposureWaitExtraMs = 0;
    // The later reads of a normal pass wait laterReadMs (0: the first read's wait); those of a
    // long-exposure pass longReadMs, and 1 ms after one not in time where longReadPolls (the rest
    // of the pass is only polled then).
    uint32_t laterReadMs = 0;
    uint32_t longReadMs = 2000;
    bool longReadPolls = true;
    // A read still pending after its wait gets extraWaitMs more in a normal pass (kWaitAgain: its
    // own wait once more) and extraWaitLongMs in a long exposure.
    uint32_t extraWaitMs = 20;
    uint32_t extraWaitLongMs = 0;
};

// CaptureRow::extraWaitMs: a read's own wait once more.
inline constexpr uint32_t kWaitAgain = UINT32_MAX;

class Usb2CaptureLine : public CaptureLine {
public:
    explicit Usb2CaptureLine(const CaptureRow& row);

    void StopStreamAtStart(CaptureContext& c) const override;
    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    int64_t FrameTimeUs(CCameraBase& cam) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
    void AfterLongExposure(CaptureContext& c) const override;
    uint32_t FirstWaitMs(CCameraBase& cam, int64_t frameUs) const override;
    uint32_t NextWaitMs(CCameraBase& cam, const ChunkWaits& w) const override;
    uint32_t ExtraWaitMs(CCameraBase& cam, uint32_t waitMs, bool longExp) const override;
    bool JudgeFrame(CaptureContext& c, const PassFrame& f) const override;
    ThreadCtrl::Func AutoBody() const override;

    const CaptureRow& Row() const { return row_; }

private:
    // After a lost frame (counted in c.drops): with CaptureRow::dropHandling the log and the
    // bandwidth step; the reads queued again on a clean endpoint; the wrong-header reset beyond
    // badHeaderResetAbove.
    void DropHandling(CaptureContext& c) const;

    CaptureRow row_;
};

// How a sensor of the frame times frames and exposures, in clocks of iCMOSClk MHz and lines of
// LineClocks() clocks: a frame of bin x rows + frameExtraLines lines and frameExtraClocks clocks
// more; an exposure of us of (clock x us + exposurePlusClocks) / line clocks lines in the register
// exposureReg, up to maxExposureLines lines and longExpFromUs, beyond which the long-exposure line
// times it with longExposureLines in the register.
struct SensorTiming {
    int frameExtraLines = 0;
    int frameExtraClocks = 0;
    int exposurePlusClocks = 0;
    uint16_t exposureReg = 0;
    uint32_t maxExposureLines = 0;
    uint64_t longExpFromUs = 0;
    uint16_t longExposureLines = 0;
    // Long exposures run at 24 MHz (requested on entering long-exposure mode, iCMOSClk kept).
    bool longExpAt24MHz = false;
    // SetExp's debug line gives the exposure in us too.
    bool logTimeUs = false;
};

// The constants of a class of the frame.
struct Usb2Model {
    ModelSheet sheet;
    SensorTiming timing;
    const Usb2CaptureLine* capture = nullptr;
    ImageBody image = ImageBody::HeaderColour;
    // The controller's boot image and the version below which it is loaded (null: no check).
    const std::span<const uint8_t>* firmware = nullptr;
    uint8_t firmwareBelow = 0;
};

// The sensor clocks the controller gives (requests 0xA3 / 0xA4), MHz.
inline constexpr int kControllerClocks[] = {24, 48};

// The product sheet every class of the frame starts from: a USB 2.0 camera (12 bits) of the sensor
// clock clockMHz (iCMOSClk, MHz; a stored clock only when the controller gives it) without
// trigger thread, whose slot 11 never sets the hardware-bin
// flag, whose window needs no alignment but an even origin; gain 50 of 1..100, 33 ms of exposure
// from 32 us, gamma 50 of 1..100 to start, at most 50 of automatic gain; gain, exposure, RAW8 and
// the guide port (a colour class adds its colour types and white balance).
constexpr ModelSheet SheetOf(const char* className, const char* productName, const char* shortName,
                             bool colour, int clockMHz) {
    // The kit's start (names and editions); limits and capabilities are the frame's own.
    ModelSheet s = LineSheet(className, productName, shortName, colour, /*ddr*/ false,
                             /*gainMax*/ 100, /*offsetMax*/ 0);
    s.usb3Camera = false;
    s.bitDepth = 12;
    s.limits = {/*gain*/ 50,         100, 1,
                /*exposure*/ 33000,  0,   32,
                /*gamma*/ 50,        100, 1,
                /*white balance*/ 0, 0,   0,  0,
                /*offset*/ 0,        0,   0,
                /*bandwidth*/ 1,     2,
                /*pattern*/ 0,       0,
                /*heater level*/ 1};
    s.autoGainMax = 50;
    s.caps = Caps({CAP_GAIN, CAP_EXPOSURE, CAP_RAW8, CAP_GUIDE_PORT});
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    s.clock = clockMHz;
    s.runClocks = kControllerClocks;
    s.fpsPerc = 0;
    s.autoFPS = false;
    s.widthStep = 1;
    s.heightStep = 1;
    s.startXStep = 2;
    s.startYStep = 2;
    return s;
}

class Usb2Frame : public FpgaLine<CCameraBase> {
public:
    // ---- virtual operations ----
    bool OpenCamera(int ordinal) override;
    // The format checks (a mono camera gives no colour image; the line's own, FormatAllowed),
    // the format stored and the window centred, the output depth (OutputDepth), then the window
    // (Cam_SetResolution); in long-exposure mode with the long-exposure line let go meanwhile.
    // False: the format refused, or a capture the output switch stopped not resumed.
    bool SetResolution(int width, int height, int bin, int imgType) override;
    // The origin stored (TakeStart) and the line's origin registers written (WriteStart), under
    // csTiming; nothing written when the window is the whole sensor. A line that stops the
    // stream around the change writes its own.
    bool SetStartPos(int x, int y) override;
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override;
    // The exposure stored, its lines written to the timing's exposure register; beyond the
    // register or longExpFromUs long-exposure mode entered instead (the capture thread leaves the
    // mode and writes the lines itself).
    bool SetExp(uint64_t us, bool autoExp) override;
    // No frame buffer on these cameras: the core's refusal, not the FPGA lines' flag body.
    bool SetDDRBuffer(bool) override { return AlwaysFalse(); }
    // The white balance in software: the automatic flag; a colour class's red and blue gains
    // (1 to the control's maximum) go into the demosaic's gain tables. A line whose sensor has
    // colour gains of its own writes them in its own body.
    void SetWB(int red, int blue, bool autoWB) override;

    // The sensor window (origin and size); false when the transport is closed.
    virtual bool Cam_SetResolution() = 0;

    // The sensor clock: 24 or 48 MHz (requests 0xA3 / 0xA4), then the exposure again through
    // slot 17. Any other clock: false, nothing sent, iCMOSClk kept.
    bool SetCMOSClk(int clk);

    static void WorkingFunc(std::atomic<bool>* run, void* camera);
    // The automatic-exposure bodies of the two forms, run by thrSetGainExp: one step on the copy
    // of a frame (one-shot), or a step about every 200 ms on the newest copy, none in
    // long-exposure mode (loop).
    static void OneShotAutoFunc(std::atomic<bool>* run, void* camera);
    static void LoopAutoFunc(std::atomic<bool>* run, void* camera);

    const Usb2Model& model;

    // ---- the line's capture steps (on the capture thread; Usb2CaptureLine calls them) ----
    // The frame time the waits are drawn from, us (the timing's frame at LineClocks()).
    virtual int64_t FrameTimeUs();
    // Before the reads are queued: the stream off (0xAA) where the capture row says, long
    // exposure off (0xAF).
    virtual void CaptureStart(CaptureContext& c);
    // The stream on (0xA9), after the capture row's pause.
    virtual void StreamOn(CaptureContext& c);
    // The stream off at the end of a run (0xAA).
    virtual void StreamOff(CaptureContext& c);
    // A normal pass's first wait: the frame time (below it) or the exposure, ms, and the capture
    // row's extra.
    virtual uint32_t FirstWaitMs(int64_t frameUs);
    // The next read's wait, as the capture row says.
    virtual uint32_t NextWaitMs(const ChunkWaits& w);
    // A read still pending after its wait gets the capture row's extra wait more.
    virtual uint32_t ExtraWaitMs(uint32_t waitMs, bool longExp);
    // The long exposure's registers and wait: the first read's wait, ms.
    virtual std::optional<uint32_t> LongExposure(CaptureContext& c) = 0;
    // Once its frame is read: gain and leaving long-exposure mode when the exposure fits again.
    virtual void AfterLongExposure(CaptureContext& c) = 0;
    // The resets after too many wrong headers / incomplete frames in a row (the capture row's
    // restart, line length and stream).
    virtual void BadHeaderReset(CaptureContext& c);
    virtual void ShortFramesReset(CaptureContext& c);
    // An incomplete frame that did not reset (the count of failures in a row in c.drops): the
    // longer line at the row's pkgStepAt.
    virtual void ShortFrame(CaptureContext& c);
    // After a good frame of a video capture, once the automatic steps ran.
    virtual void AfterGoodFrame(CaptureContext& c, const PassFrame& f);
    // The automatic exposure thread's step on a copy of a frame (bytes long).
    virtual void AutoMeasure(const uint8_t* frame, size_t bytes) = 0;
    // After each pass of the loop body (loop form), with or without a new copy.
    virtual void AutoApply();

protected:
    explicit Usb2Frame(const Usb2Model& m);

    // The first steps of InitCamera: false when the device is not open; the thread bodies (the
    // frame's WorkingFunc, no trigger thread), the buffers.
    bool InitPrologue();
    // The first steps of SetResolution: bin listed, the window on the sensor and not empty, image
    // type 0 to 4; then the format stored, the window centred, the dark frame cut again. False:
    // nothing changed.
    bool TakeFormat(int w, int h, int bin, int type);
    // The first steps of SetStartPos: false (nothing to do) when the window is the whole sensor;
    // otherwise the origin made non-negative and even, kept on the sensor, stored, and the dark
    // frame and hot-pixel map cut again.
    bool TakeStart(int x, int y);
    // The output depth: b16Bit and the controller's output (0xAC 16-bit, 0xAB 8-bit) with the
    // line's steps before and after the request, while no capture runs: a running video capture
    // is stopped before and resumed after, a single exposure under way ends failed.
    bool SwitchOutput(bool sixteen, const std::function<void()>& before = {},
                      const std::function<void()>& after = {});
    // The line length in clocks (default usPkg).
    virtual int LineClocks() const;
    // The sensor's origin registers (SetStartPos, and the line's window in Cam_SetResolution);
    // none by default.
    virtual void WriteStart();
    // Exposure lines of us at the current clock and line length (the timing's formula).
    uint64_t ExposureLinesOf(uint64_t us) const;
    // ---- SetResolution's steps of the line (defaults: no check of its own, SwitchOutput, no
    // writes) ----
    virtual bool FormatAllowed(int width, int height, int bin) const;
    // The output depth, through SwitchOutput: false when a capture it stopped was not resumed.
    virtual bool OutputDepth(bool sixteen);
    // Sensor writes after the long-exposure line is let go for a new window (the capture row's
    // restart and settle write).
    virtual void LongExposureReleased();
    // The long exposure after the line's set-up writes: a pause of pauseMs, the sensor held by the
    // long-exposure line (0xAE), the reads queued again (a frame the sensor sent before it was
    // held is not this exposure's), the wait for an exposure of us (read when it began) less
    // lessMs: up to 1 s at once, beyond it 500-ms steps that end early when the exposure changes
    // or a stop comes, then what the steps left over; the line let go (0xAF).
    WaitEnd HoldExposure(CaptureContext& c, uint64_t us, int64_t pauseMs, int64_t lessMs = 0);
    // The first steps of a long exposure: the exposure (read now) logged and the timing's
    // long-exposure lines in its exposure register; the exposure.
    uint64_t BeginLongExposure();
    // Once a long exposure's frame is read, under csTiming: when the exposure e fits the exposure
    // register and is below longExpFromUs again, the line's steps to leave the mode (leaving), the
    // exposure's lines in the register, the line's steps after them (after), long-exposure mode
    // left. Nothing while the exposure is still a long one.
    void ExitLongExposureWhenFits(const std::function<void(uint64_t e)>& leaving,
                                  const std::function<void(uint64_t e)>& after = {});

    const CaptureRow& Row() const { return model.capture->Row(); }

private:
    // The sensor restarted and given its settle write (the row's; nothing without a restart).
    void RestartSensor();
    // The line lengthened by the row's pkgStep (the row's line-length register).
    void LengthenLine();

    // The firmware check after an open, with the download and the reopen on the same port; false
    // when the camera is not back in time or does not run the new firmware then.
    bool CheckFirmware();
};

}  // namespace kyr::usb2
