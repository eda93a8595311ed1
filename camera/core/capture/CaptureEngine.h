// The capture engine: the capture and trigger threads of the cameras with an FPGA, written once.
//
// Every model line of these cameras reads its frames the same way: a whole frame's worth of
// 1 MiB bulk reads stays queued on the bulk-in endpoint, frames are read into the two capture
// buffers in turn and handed to the frame ring, and the thread deals with what goes wrong (time-
// outs, short and corrupted frames, a full ring, passes that bring nothing), lowers the USB
// bandwidth while frames are lost soon after the start, runs the automatic exposure on slow
// frames, times long exposures (with the re-send of a frame held in the FPGA's DDR buffer) and
// ends a single exposure with its result. The trigger thread reads one frame per trigger; it tells
// the camera once triggers are taken (CCameraBase::bTriggerReady), and a single exposure in a
// trigger mode ends with the frame of its trigger, as a success.
//
// A line plugs in with a CaptureLine: constants (CaptureTraits) and a few hooks whose defaults
// are the reference behaviour (the Fluv line). What a line may supply:
//
//   traits   CaptureTraits below: standby register, pauses, chunk waits and what follows a failed
//            wait (and how it is logged), buffers in long exposure, device reset after a failed
//            long snap, re-send waits, the automatic-bandwidth flag kept across runs, incomplete
//            frames only logged, short frames logged twice, the bytes of a read and the most reads
//            of a frame, reads queued before the stream starts, the form of the automatic exposure
//            (AutoForm), no automatic-bandwidth step, the read factor of the frame under hardware
//            binning, the marker words, the wait below which the bandwidth steps, the empty-pass
//            restart, the bandwidth step's fresh start when automatic bandwidth is switched on.
//   hooks    StopStreamAtStart / StartStream / StopStream (its stream registers), FpgaOutput
//            (how the stream steps switch the FPGA's output), FrameBytes,
//            FrameTimeUs, LongExposureMode, LongExposure (its registers around the exposure and
//            the wait, written with CaptureContext::SteppedWait; it may end the run),
//            AfterLongExposure (its steps once the long exposure's frame is read),
//            DDRReloadActive, ReSend (its request for a held frame, and the wait for it),
//            LowerBandwidth, OnEmptyPass (may ask for a reconnection), PassCollected (the end of
//            each pass's reads, before the frame is judged), FirstWaitMs / NextWaitMs /
//            ExtraWaitMs (the chunk waits of a pass), JudgeFrame (what a pass's frame means: the
//            reference checks the FPGA markers), AutoBody (the body of the automatic exposure
//            thread), SnapPass (the start of a single exposure's pass), FifthDrop (the fifth
//            frame lost in a row).
//   context  what a hook may use of the running thread: Pause, SteppedWait (SteppedWaitBit4 with
//            register 11 bit 4 at the fifth step), FPGA bits, RequeueReads, OfferUnchecked,
//            AutoSteps, BandwidthStep, the run's counters.
//
// Hooks only one line needs are added here, in the same style, with that line (a hook whose
// default is the reference behaviour, or a trait whose default is the reference value).
//
// Its thread bodies are one line each:
//
//     void WorkingFunc(std::atomic<bool>* run, void* cam) { kyr::RunCapture(kLine, run, cam); }
//     void TriggerFunc(std::atomic<bool>* run, void* cam) { kyr::RunTrigger(kLine, run, cam); }
//
// where kLine is a static `const kyr::CaptureLine` (or an object of a class derived from it that
// overrides the hooks its hardware needs); a line whose capture line is one object of its class
// stores RunCaptureOf<Class> and RunTriggerOf<Class> as they are. InitCamera stores the two
// bodies with SetFunc.
//
// Guarantees of the engine, whatever the line:
// - Every wait (transfer waits, pauses, the long-exposure wait, the trigger wait) ends within a
//   few milliseconds once the run flag clears; a pass cut short by a stop is not judged (no drop
//   is counted, no device reset, no bandwidth step). Writes a line makes after its long-exposure
//   wait (closing the exposure) still run after a stop: only their pauses are skipped.
// - A device gone ends the long-exposure wait too (its queued reads fail so; the wait looks at
//   them and asks the device nothing): the pass then brings nothing, so a single exposure fails
//   and video goes on to its empty-pass steps (where a line may reconnect). The trigger thread,
//   which has no way to bring a device back, ends its run.
// - Nothing writes a buffer the ring or the automatic exposure reads: a read is never queued into
//   a capture buffer while the ring's copy thread still reads it; a read still pending when the
//   pass finishes it (given up on) is aborted before anything is queued again, so no stale read
//   is left to land in a buffer later; a pass that reads into the buffer it completes (one-buffer
//   long exposure) queues its reads again only once that frame is handed on and copied; and the
//   marker words of an accepted frame are cleared by the copy thread after its copy
//   (CirBuf::InsertBuff with clearMarkers).
// - The bandwidth step runs under CCameraBase::csTiming, the lock of the model's timing chain,
//   so it never interleaves with a setter of the exported calls or the automatic exposure thread.
// - A frame larger than the capture buffers, or of more reads than the line's maxChunks, is never
//   read: the thread ends at once (a single exposure fails).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "camera/core/object/CameraBase.h"

namespace kyr {

// Bytes of one queued read of the capture thread, and the most chunks a frame may have.
inline constexpr uint32_t kChunkBytes = 1u << 20;
inline constexpr int kMaxChunks = 256;

// The frame markers of the FPGA cameras: word 0 head, word 1 counter, word n-2 counter copy,
// word n-1 tail (n = frame bytes / 2).
inline constexpr uint16_t kHeadWord = 0x5A7E;
inline constexpr uint16_t kTailWord = 0x3CF0;

// How the automatic exposure, gain and white balance follow the frames of a video capture.
enum class AutoForm : uint8_t {
    // The camera's automatic exposure thread (thrSetGainExp, body AutoBody) runs from the start of
    // the capture and measures faster frames on copies the capture thread offers; the capture
    // thread measures slow frames (exposure or frame time of 100 ms or more) itself, every
    // second pass.
    Reference,
    // The same, but the thread starts once the stream runs and the capture thread measures every
    // slow frame.
    Loop,
    // One step per run of the thread: after a frame, once the frame waits since the last step add
    // up to more than 200 ms, the thread is started on a copy of that frame and ends after its
    // step. Frames exposed longer than 500 ms are measured on the capture thread instead.
    OneShot,
};

// Constants of a line's threads; the defaults are the reference values.
struct CaptureTraits {
    // Sensor register whose value standbyValue (1) holds the sensor in standby and streamValue (0)
    // lets it run.
    uint16_t standbyReg = 0x3000;
    uint8_t standbyValue = 1, streamValue = 0;
    // Pause between waking the sensor and switching the FPGA output on, ms.
    uint32_t streamStartPauseMs = 50;
    // Pause after the device reset that follows four empty passes, ms.
    uint32_t resetPauseMs = 50;
    // Wait of a chunk after the previous chunk's wait succeeded: the reference keeps the wait
    // but at most 100 ms; the other rule is (frame time / 1000) / chunks + 100 ms.
    enum class ChunkWait : uint8_t { AtMost100, FramePerChunkPlus100 };
    ChunkWait chunkWait = ChunkWait::AtMost100;
    // When not 0: the wait after a successful chunk wait in long-exposure mode, ms.
    uint32_t chunkWaitLongExpMs = 0;
    // After a failed chunk wait: abort a read still pending (status 997) and give its event
    // 10 ms; the next wait of the pass (ms), and the same in long-exposure mode.
    bool abortPendingOnFailedWait = true;
    uint32_t failedWaitNextMs = 0;
    uint32_t failedWaitNextLongExpMs = 0;
    // Long-exposure passes read into the first buffer only (queued again once its frame is
    // handed on).
    bool longExpOneBuffer = true;
    // An incomplete long-exposure single exposure resets the device.
    bool resetDeviceOnFailedLongSnap = true;
    // An incomplete frame with some data is logged a second time in the short form.
    bool logShortFrameTwice = false;
    // A failed chunk wait of a long-exposure pass is logged with the chunk's index alone, not with
    // the endpoint's status before it.
    bool longExpFailedWaitIndexOnly = false;
    // Wait of the first chunk of a DDR re-send pass, ms (the reference ReSend's).
    uint32_t reloadWaitMs = 1000;
    // The FPGA status read that decides a re-send is logged ("Buffer status:").
    bool logBufferStatus = true;
    // Re-sends of one long exposure at most.
    int maxReloads = 3;
    // The automatic-bandwidth flag of the previous pass (a frame lost after automatic bandwidth
    // was switched on opens a new window for the bandwidth step) is the camera's
    // (CCameraBase::bPrevAutoFPS). The reference takes it from bAutoFPS at every start; a line
    // that keeps it takes it the first time a capture thread of the camera runs and keeps it from
    // one run to the next.
    bool keepAutoFPSAcrossRuns = false;
    // An incomplete frame (other than a long-exposure single exposure's) is only counted in the
    // drop count and logged: no empty-pass count, no stream restart, no drop handling; the next
    // pass reads the next frame.
    bool incompleteOnlyLogged = false;
    // Bytes of one queued read, and the most reads a frame may take (a larger frame is never
    // read: the thread ends at once).
    uint32_t chunkBytes = kChunkBytes;
    int maxChunks = kMaxChunks;
    // The reads are queued before the stream starts, so that the first frame finds them waiting;
    // the reference starts the stream, resets the endpoint and then queues them.
    bool readsBeforeStream = false;
    AutoForm autoForm = AutoForm::Reference;
    // Logged when a single exposure has no good frame within 1000 ms (with the count of frames
    // lost in a row).
    const char* snapFailedLog = "snap Exp: EXP_FAILED:%d\n";
    // Lost frames lower the bandwidth (the automatic-bandwidth step of the drop handling). A line
    // without the step leaves the bandwidth alone; its drop count then starts again only with a
    // device reset.
    bool autoBandwidth = true;
    // How the frame the camera sends follows hardware binning (the default FrameBytes).
    HwBinRead frameRead = HwBinRead::Whole;
    // The frame's marker words the ring tests: the head at word 0 and the tail at the last word;
    // with frameCounter also the counter at word 1 and its copy before the tail.
    uint16_t headWord = kHeadWord;
    uint16_t tailWord = kTailWord;
    bool frameCounter = true;
    // The bandwidth step is taken only while the pass's wait (as its reads left it) is below
    // this, ms; 0: whatever the wait.
    uint32_t bandwidthStepWaitBelowMs = 0;
    // The stream restart after four empty passes is the two requests alone (0xAA, 10 ms, 0xA9),
    // without the line's stream registers.
    bool emptyResetByRequests = false;
    // When automatic bandwidth is found switched on, the bandwidth step starts afresh: its window
    // and the time of its last event now, the drop count 0 (the reference opens the window only).
    bool bandwidthSwitchOnRestarts = false;
};

// The traits of the lines whose chunk waits follow the frame time and that leave a failed wait to
// the rest of the pass: 10 ms from the sensor's start to the FPGA output, 100 ms after a device
// reset, chunk waits of (frame time / chunks + 100) ms, a failed one not aborted and 1 ms to the
// next wait. A line sets what differs.
constexpr CaptureTraits FramePacedTraits() {
    CaptureTraits t;
    t.streamStartPauseMs = 10;
    t.resetPauseMs = 100;
    t.chunkWait = CaptureTraits::ChunkWait::FramePerChunkPlus100;
    t.abortPendingOnFailedWait = false;
    t.failedWaitNextMs = 1;
    t.failedWaitNextLongExpMs = 1;
    return t;
}

// What the engine does at an empty pass (a pass that brought no byte) after the line's hook.
enum class EmptyPass : uint8_t {
    Count,      // counted; the fourth resets the device and restarts the stream
    Reconnect,  // first the camera is reconnected: reads ended, the device object made again
                // and opened (CCameraBase::ReConnectCamera), the device reset, the stream
                // restarted and the reads queued on the new endpoint; then counted. A failed
                // reconnection ends the run (a single exposure fails).
};

// How a stepped long-exposure wait ended.
enum class WaitEnd : uint8_t { Done, Stopped, ExposureChanged, DeviceGone };

// The shape of a line's long-exposure wait for an exposure of ms milliseconds: up to shortMaxMs
// one pause of ms - shortLessMs (none when that is not positive); beyond it steps of stepMs while
// the step number r (from 0) is below (ms + stepsRoundMs) / stepMs - stepsLess, each: the line's
// action for step r, then the end when the run flag has cleared or the exposure changed, then the
// pause.
struct WaitShape {
    int64_t shortMaxMs = 1000;
    int64_t shortLessMs = 0;
    int64_t stepsLess = 0;
    int64_t stepMs = 200;
    int64_t stepsRoundMs = 0;
    // For an exposure of ms milliseconds: whether it is waited in one pause, that pause, and
    // otherwise the number of steps.
    constexpr bool OnePause(int64_t ms) const { return ms <= shortMaxMs; }
    constexpr int64_t PauseMs(int64_t ms) const { return ms - shortLessMs; }
    constexpr int64_t Steps(int64_t ms) const {
        return (ms + stepsRoundMs) / (stepMs > 0 ? stepMs : 1) - stepsLess;
    }
};

class CaptureContext;
class CaptureRun;

// A pass's frame as the engine hands it to CaptureLine::JudgeFrame.
struct PassFrame {
    uint8_t* data = nullptr;  // the capture buffer the pass read the frame into
    uint32_t bytes = 0;       // bytes of a whole frame
    uint64_t received = 0;    // bytes the pass's reads brought
    bool lastOk = false;      // the frame's last read ended well
    bool snap = false;
    bool longExp = false;
    bool even = false;    // an even pass of the run (the reference measures slow frames on them)
    int64_t frameUs = 0;  // the frame time of the pass
    uint32_t waitMs = 0;  // the wait of the pass's first read
    bool Whole() const { return lastOk && received == bytes; }
};

// The waits of one pass's reads, as the engine asks a line for the next one.
struct ChunkWaits {
    uint32_t firstMs = 0;  // the pass's first wait
    uint32_t lastMs = 0;   // the wait the read before had
    bool lastOk = false;   // that wait ended with the read done
    bool longExp = false;
    int64_t frameUs = 0;
    int chunks = 0;  // reads of a frame
};

// A line's hooks. The defaults are the reference behaviour; a line derives and overrides what
// its hardware does differently. Hooks run on the capture or trigger thread.
class CaptureLine {
public:
    explicit CaptureLine(const CaptureTraits& t = CaptureTraits{}) : traits(t) {}
    virtual ~CaptureLine() = default;

    // Stops the stream before the reads are set up: vendor request 0xAA, FPGA register 0 bit 4
    // set (output off), sensor standby.
    virtual void StopStreamAtStart(CaptureContext& c) const;
    // Starts the stream: vendor request 0xA9, sensor out of standby, pause, FPGA output on.
    virtual void StartStream(CaptureContext& c) const;
    // Stops the stream at the end and before a restart: FPGA output off, standby, 0xAA.
    virtual void StopStream(CaptureContext& c) const;
    // Switches the FPGA's output on or off for the stream steps above: FPGA register 0 bit 4
    // (set: stopped), read, changed and written back through its shadow.
    virtual void FpgaOutput(CaptureContext& c, bool on) const;
    // Bytes of one frame as the camera sends it (fixed for the thread's run): the sensor-side
    // frame of iWidth x iHeight times the read factor of traits.frameRead, of 1 or 2 bytes per
    // pixel.
    virtual uint32_t FrameBytes(CCameraBase& cam) const;
    // The frame time the waits are drawn from, us (read every pass).
    virtual int64_t FrameTimeUs(CCameraBase& cam) const;
    // The pass is a long-exposure pass.
    virtual bool LongExposureMode(CCameraBase& cam) const;
    // Times a new long exposure (the registers around it and the wait); returns the wait of the
    // first chunk, ms, or nothing to end the run (a single exposure fails). The reference:
    // register 11 bit 0 up, the exposure in one pause up to 1000 ms or in 200 ms steps that end
    // early when the exposure changes, bit 0 down; 1000 ms.
    virtual std::optional<uint32_t> LongExposure(CaptureContext& c) const;
    // A lost long-exposure frame may be sent again from the FPGA's frame buffer.
    virtual bool DDRReloadActive(CCameraBase& cam) const;
    // Asks the FPGA to send the held long-exposure frame again; returns the wait of the first
    // chunk, ms. The reference: register 24 bit 0 set, traits.reloadWaitMs.
    virtual uint32_t ReSend(CaptureContext& c) const;
    // The automatic bandwidth step: the bandwidth 4 points lower (never below the control's
    // minimum). Called under csTiming.
    virtual void LowerBandwidth(CCameraBase& cam) const;
    // A pass brought no byte. The reference counts it.
    virtual EmptyPass OnEmptyPass(CaptureContext& c) const;
    // A pass has collected its reads (also a pass cut short by a stop), before its frame is
    // judged: a line that leaves long-exposure mode from its capture thread does it here. The
    // reference does nothing.
    virtual void PassCollected(CaptureContext& c) const;
    // The wait of a normal pass's first read, ms. The reference: 2 x frame time + 50 ms for an
    // exposure shorter than the frame, else the exposure + 1 s (+ 2 s from 1 s on).
    virtual uint32_t FirstWaitMs(CCameraBase& cam, int64_t frameUs) const;
    // The wait of the next read of a pass. The reference: after a read in time its wait but at
    // most 100 ms (CaptureTraits::chunkWait, chunkWaitLongExpMs); after a read not in time
    // failedWaitNextMs (failedWaitNextLongExpMs in long exposure).
    virtual uint32_t NextWaitMs(CCameraBase& cam, const ChunkWaits& w) const;
    // A read not done in its wait and still pending (status 997) gets this much longer, ms; a read
    // still pending after that is aborted. 0, the reference: the read is aborted at once and its
    // event given 10 ms (CaptureTraits::abortPendingOnFailedWait).
    virtual uint32_t ExtraWaitMs(CCameraBase& cam, uint32_t waitMs, bool longExp) const;
    // Once a long exposure's frame has been read (not after a stop), before it is judged: the
    // line's steps (gain, leaving long-exposure mode). The reference has none.
    virtual void AfterLongExposure(CaptureContext& c) const;
    // Judges the pass's frame; true ends the run. The reference offers a whole frame to the ring
    // with the FPGA's marker test, runs the automatic steps, lowers the bandwidth and clears the
    // endpoint after lost frames, counts empty passes (resets, reconnection) and ends a single
    // exposure with its result (CaptureContext::JudgeAsReference).
    virtual bool JudgeFrame(CaptureContext& c, const PassFrame& f) const;
    // The body of the automatic exposure thread (AutoForm): the core's SetGainExpFunc.
    virtual ThreadCtrl::Func AutoBody() const;
    // Each pass of a single exposure begins here, before its time-out test. The reference does
    // nothing.
    virtual void SnapPass(CaptureContext& c) const;
    // The fifth frame lost in a row (when no bandwidth step was taken). The reference only logs.
    virtual void FifthDrop(CaptureContext& c) const;

    const CaptureTraits traits;
};

// What a hook may use of the running thread.
class CaptureContext {
public:
    CaptureContext(CCameraBase& camera, std::atomic<bool>* runFlag, CaptureRun* owner = nullptr)
        : cam(camera), run(runFlag), owner_(owner) {}
    bool Running() const { return run->load(); }
    // Sleeps ms scaled milliseconds (negative: not at all) in short slices; false when the run
    // flag cleared before the end (the pause then ends at once).
    bool Pause(int64_t ms) const;
    // The long-exposure wait of an exposure of exposureUs (the value the line read when it opened
    // the exposure), shaped as the line's WaitShape; atStep (when given) runs the line's
    // action of each step. Ends early on a stop, when lExposure no longer equals exposureUs, or
    // once the device is gone (its queued reads failed so: no frame can come).
    WaitEnd SteppedWait(uint64_t exposureUs, const kyr::WaitShape& shape,
                        const std::function<void(int64_t step)>& atStep = {}) const;
    // Register 11 bit 4 in a long exposure: a camera whose frame goes to its frame buffer or to a
    // USB 3.0 host has it raised at the fifth 200-ms step of the wait and dropped after the wait.
    bool UsesLongExpBit4() const { return cam.bDDRBuffer.load() || cam.bUSB3Host.load(); }
    // SteppedWait with that bit raised at step 4 where the camera uses it.
    WaitEnd SteppedWaitBit4(uint64_t exposureUs, const kyr::WaitShape& shape) const;
    // The bit dropped after the wait, where the camera uses it.
    void ClearLongExpBit4() const;
    // FPGA register bit changes through the register's shadow (read, change, write).
    void SetFPGABit(uint16_t reg, uint8_t mask) const { cam.SetFPGARegBits(reg, 0, mask); }
    void ClearFPGABit(uint16_t reg, uint8_t mask) const { cam.SetFPGARegBits(reg, mask, 0); }
    // The FPGA's output on (register 0, the stop bit `mask` cleared) under csTiming: never in the
    // middle of a window change that found the output stopped and so wrote without holding it
    // (its writes take effect one at a time).
    void StartFpgaOutput(uint8_t mask = 0x10) const {
        plat::LockGuard timing(cam.csTiming);
        ClearFPGABit(0, mask);
    }
    // The endpoint aborted and reset, and every read finished and queued again into the buffer
    // the coming frame completes: during long-exposure timing (a device that dropped its reads
    // during a long wait gets a whole frame's worth again), or after a pass whose frame was not
    // whole or not good (the next pass starts on a clean endpoint). Nothing outside the capture
    // thread.
    void RequeueReads() const;
    // Offers the pass's frame to the ring without any marker test (and none cleared): the
    // ring's result (CirBuf::kAccepted when it takes the frame).
    int OfferUnchecked(const PassFrame& f) const;
    // The automatic steps of the line's AutoForm after a frame handed on in video.
    void AutoSteps(const PassFrame& f) const;
    // JudgeFrame's reference body.
    bool JudgeAsReference(const PassFrame& f) const;
    // The automatic-bandwidth step of the drop handling alone (for a line that judges its frames
    // itself): true when the step's conditions held (the drop count is then 0 again).
    bool BandwidthStep() const;

    CCameraBase& cam;
    std::atomic<bool>* const run;
    // Frames lost in a row in this run: the reference's drop count; a line that judges its
    // frames itself keeps its count of failed passes here.
    int drops = 0;
    // Frames a line that judges its frames itself found good in this run.
    int goodFrames = 0;
    // A value a line's hooks keep from one hook to the next during the run.
    int64_t lineState = 0;

private:
    // Pause, that also ends (DeviceGone) once the device is gone when watchDevice.
    WaitEnd Wait(int64_t ms, bool watchDevice) const;

    CaptureRun* owner_;
};

// The capture thread (camera mode 0): video and single exposures. param: the camera.
void RunCapture(const CaptureLine& line, std::atomic<bool>* run, void* param);
// RunCapture and RunTrigger over one object of line class L (default-constructed on first use):
// the thread bodies of a line whose capture line has no per-class constants.
template <class L>
const CaptureLine& CaptureLineOf() {
    static const L line;
    return line;
}
template <class L>
void RunCaptureOf(std::atomic<bool>* run, void* param) {
    RunCapture(CaptureLineOf<L>(), run, param);
}
template <class L>
void RunTriggerOf(std::atomic<bool>* run, void* param) {
    RunTrigger(CaptureLineOf<L>(), run, param);
}
// The trigger thread (trigger camera modes): one frame per trigger, read as one transfer. Video
// runs until stopped; a single exposure ends once its frame is in the ring (success), or failed
// when stopped before.
void RunTrigger(const CaptureLine& line, std::atomic<bool>* run, void* param);

// The reference line (the Fluv line's threads).
const CaptureLine& ReferenceCaptureLine();

}  // namespace kyr
