// The capture thread of the Wesp, Vunk and Zaft cameras over the capture engine.
#include "camera/models/a/WespCapture.h"

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/Logger.h"

namespace kyr::wesp {
namespace {

constexpr uint16_t kStandby = 0x3000;

// Register 0 stopped or running, with the long-exposure bits of the mode the exposure control
// keeps: under its lock, so that the mode cannot change between the look and the write.
void WriteControl(CCameraBase& cam, bool run) {
    plat::LockGuard g(cam.csTiming);
    const uint8_t longExp = cam.bLongExpMode.load() ? 0xC0 : 0x00;
    cam.WriteFPGAReg(0, static_cast<uint8_t>(longExp | (run ? 0x21 : 0x31)));
}

class WespCapture final : public CaptureLine {
public:
    explicit WespCapture(const ThreadFlags& f) : CaptureLine(Traits(f)), flags_(f) {}

    void StopStreamAtStart(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_STOP_STREAM);
        WriteControl(c.cam, false);
        c.cam.WriteSensorReg(kStandby, 1);
    }
    void StartStream(CaptureContext& c) const override {
        c.cam.SendCommand(REQ_START_STREAM);
        c.cam.WriteSensorReg(kStandby, 0);
        c.Pause(traits.streamStartPauseMs);
        WriteControl(c.cam, true);
    }
    void StopStream(CaptureContext& c) const override {
        WriteControl(c.cam, false);
        c.cam.WriteSensorReg(kStandby, 1);
        c.cam.SendCommand(REQ_STOP_STREAM);
    }
    int64_t FrameTimeUs(CCameraBase& cam) const override { return cam.iFrameTimeUs.load(); }
    // The exposure in one pause up to 1 s, else in 200-ms steps that end early when the exposure
    // changes; the frame follows the end of the exposure.
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        DebugPrintf("WorkingFunc", "Begin long exp %d\n", static_cast<int>(e / 1000));
        if (flags_.marks305C)
            c.cam.WriteSensorReg(0x305C, 0x10);
        c.cam.WriteFPGAReg(11, 1);  // the exposure starts
        DebugPrintf("WorkingFunc", "wait:%ld\n", 1000L);
        c.SteppedWait(e, WaitShape{});
        if (flags_.marks305C)
            c.cam.WriteSensorReg(0x305C, 0x20);
        c.cam.WriteFPGAReg(11, 0);  // the exposure ends: the frame is read out
        return 1000;
    }
    bool DDRReloadActive(CCameraBase&) const override { return false; }

private:
    static CaptureTraits Traits(const ThreadFlags& f) {
        CaptureTraits t = FramePacedTraits();
        t.standbyReg = kStandby;
        t.failedWaitNextMs = 0;  // a failed wait is followed at once
        t.longExpFailedWaitIndexOnly = true;
        t.longExpOneBuffer = false;
        t.resetDeviceOnFailedLongSnap = false;
        t.logShortFrameTwice = f.shortFrameTwice;
        return t;
    }

    ThreadFlags flags_;
};

}  // namespace

void RunCapture(const ThreadFlags& flags, std::atomic<bool>* run, void* param) {
    static const WespCapture lines[] = {
        WespCapture({.marks305C = false, .shortFrameTwice = false}),
        WespCapture({.marks305C = false, .shortFrameTwice = true}),
        WespCapture({.marks305C = true, .shortFrameTwice = false}),
        WespCapture({.marks305C = true, .shortFrameTwice = true}),
    };
    kyr::RunCapture(lines[(flags.marks305C ? 2 : 0) + (flags.shortFrameTwice ? 1 : 0)], run, param);
}

}  // namespace kyr::wesp
