// Capture control: start and stop of the capture and trigger threads.
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CirBuf.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace {

// How long a start waits for the trigger thread to take triggers, scaled ms (its stream steps take
// some tens of milliseconds).
constexpr uint64_t kTriggerReadyMs = 5000;

}  // namespace

bool CCameraBase::IsCaptureRunning() {
    return thrWorking.IsActive() || thrTrigger.IsActive();
}

bool CCameraBase::IsCaptureLive() {
    return thrWorking.IsLive() || thrTrigger.IsLive();
}

bool CCameraBase::MoveStartPos(int x, int y) {
    const int oldX = iStartX.load(), oldY = iStartY.load();
    if (!SetStartPos(x, y))
        return false;
    // After the writes: a frame whose bytes came before now may show the old window, or a window
    // of neither origin (the registers take effect one at a time).
    const bool moved = iStartX.load() != oldX || iStartY.load() != oldY;
    if (moved && IsCaptureRunning() && !bSnap.load() && bBuffersReady.load() && pCirBuf)
        pCirBuf->NewOrigin(plat::GetTickCountUs());
    return true;
}

void CCameraBase::CaptureEnding() {
    plat::LockGuard timing(csTiming);
    // Only the control whose body runs on this thread takes the mark.
    thrWorking.MarkEnding();
    thrTrigger.MarkEnding();
}

void CCameraBase::CaptureEndedFunc(void* camera) {
    auto* cam = static_cast<CCameraBase*>(camera);
    DebugPrintf("CCameraBase::CaptureEnded", "capture ended by itself\n");
    // No frame comes any more: a waiting reader returns (after a single exposure's success its
    // frame is in the ring, or on its way, and wakes the reader itself), and a later reader
    // without a time-out does not wait on the empty ring.
    if (cam->iExpStatus.load() != KYR_EXP_SUCCESS)
        cam->WakeReaders(false);
    cam->EndFeed();
}

void CCameraBase::WakeReaders(bool forever) {
    // The flag is set before the ring is looked at, and InitBuffers looks at the flag after it
    // published the ring: whichever comes second wakes the ring's readers.
    if (forever)
        bReadersShut.store(true);
    if (bBuffersReady.load() && pCirBuf)
        pCirBuf->WakeReaders(forever);
}

void CCameraBase::EndFeed() {
    // InitBuffers makes the ring unfed before it publishes it.
    if (bBuffersReady.load() && pCirBuf)
        pCirBuf->EndFeed();
}

bool CCameraBase::StartCapture(bool snap) {
    plat::LockGuard g(csCapture);
    // A start that fails leaves nothing to fill the ring: a reader waiting for the run (or for
    // the run a restart was to resume) returns.
    const bool started = StartRun(snap);
    if (!started)
        EndFeed();
    return started;
}

bool CCameraBase::StartRun(bool snap) {
    if (!bOpen.load()) {
        return false;
    }
    if (IsCaptureLive()) {
        return true;
    }
    // A run that has ended by itself settles its status in its last steps: they come first.
    thrWorking.WaitEnding();
    thrTrigger.WaitEnding();
    bSnap.store(snap);
    iExpStatus.store(KYR_EXP_WORKING);
    iSnapResult.store(KYR_EXP_WORKING);
    // The threads read into the camera's buffers: nothing may start before InitCamera made them,
    // nor on a camera whose set-up failed. Like any start that fails, this ends the exposure
    // failed at once.
    if (!bBuffersReady.load() || bInitFailed.load()) {
        DebugPrintf("CCameraBase::StartCapture", "camera not initialised\n");
        iExpStatus.store(KYR_EXP_FAILED);
        return false;
    }
    DebugPrintf("CCameraBase::StartCapture", "start capture create thread\n");
    const bool trigger = iCameraMode.load() != 0;
    ThreadCtrl& thr = trigger ? thrTrigger : thrWorking;
    if (thr.IsRunRequested()) {
        DebugPrintf("ThreadCtrl::Start", "thread is already running\n");
        iExpStatus.store(KYR_EXP_FAILED);
        return false;
    }
    bTriggerReady.store(false);
    // Readers wait for the run's frames from now on (the run's end, a stop or a failed start
    // ends the feed).
    if (pCirBuf)
        pCirBuf->BeginFeed();
    if (!thr.Start(this)) {
        iExpStatus.store(KYR_EXP_FAILED);
        return false;
    }
    if (trigger) {
        // A trigger sent before the thread's stream runs and its read is queued would find the
        // FPGA stopped and be lost: the start returns once triggers are taken (or the thread has
        // ended, or it takes far longer than its steps do).
        const uint64_t end = plat::GetTickCount64() + kTriggerReadyMs;
        while (!bTriggerReady.load() && thr.IsActive() && plat::GetTickCount64() < end) {
            plat::Sleep(1);
        }
    }
    return true;
}

bool CCameraBase::StopCapture(bool* stoppedLive) {
    plat::LockGuard g(csCapture);
    const bool stopped = StopRun(stoppedLive);
    // Nothing fills the ring any more (a body a stop could not end fills it no more than it
    // would have: its frames are only still read).
    if (stopped)
        EndFeed();
    return stopped;
}

bool CCameraBase::StopRun(bool* stoppedLive) {
    if (stoppedLive != nullptr) {
        *stoppedLive = false;
    }
    if (!IsCaptureRunning()) {
        return true;
    }
    if (!bOpen.load()) {
        return false;
    }
    if (!bSnap.load()) {
        SaveSetting();
    }
    DebugPrintf("CCameraBase::StopCapture", "stop capture\n");
    DebugPrintf("CCameraBase::StopCapture", ">> wait Working thread exit\n");
    // Aborting the bulk endpoint ends a read the body is blocked in.
    auto wake = [this] { AbortEndPoint(); };
    const bool working = thrWorking.Stop(wake);
    const bool trigger = thrTrigger.Stop(wake);
    if (stoppedLive != nullptr) {
        *stoppedLive = working || trigger;
    }
    DebugPrintf("CCameraBase::StopCapture", "<< wait Working thread exit\n");
    return true;
}

void CCameraBase::JoinThreads() {
    auto wake = [this] { AbortEndPoint(); };
    ThreadCtrl* all[] = {&thrWorking, &thrTrigger, &thrSetGainExp};
    for (ThreadCtrl* t : all) {
        t->RequestStop();
    }
    for (ThreadCtrl* t : all) {
        t->Join(wake);
    }
}

bool CCameraBase::RestartAround(const std::function<bool()>& change) {
    plat::LockGuard g(csCapture);
    // Only video and trigger capture are resumed: a single exposure under way ends (failed) with
    // the stop rather than turning into a video capture that leaves the exposure "working". A run
    // that had ended by itself before the stop came stays ended.
    const bool snap = bSnap.load();
    bool stoppedLive = false;
    // The feed goes on across a restart: a reader waits for the resumed run's frames.
    const bool stopped = StopRun(&stoppedLive);
    const bool resume = stoppedLive && !snap;
    if (stopped && !resume)
        EndFeed();
    bool ok = true;
    {
        plat::LockGuard timing(csTiming);
        ok = change();
    }
    if (resume && !StartCapture(false)) {
        DebugPrintf("CCameraBase::RestartAround", "capture not resumed\n");
        return false;
    }
    return ok;
}

int CCameraBase::WithoutCapture(const std::function<int()>& steps) {
    plat::LockGuard g(csCapture);
    if (IsCaptureLive())
        return KYR_ERROR_CAPTURE_RUNNING;
    // A run that has ended by itself takes its last steps first.
    StopCapture();
    return steps();
}

bool CCameraBase::ReapplyMode(const std::function<void()>& modeStep, bool offsetToo) {
    return RestartAround([&] {
        if (modeStep) {
            modeStep();
        }
        const int x = iStartX.load(), y = iStartY.load();
        // A window the new mode refuses leaves the camera without the frames it is set up for:
        // the change has failed, whatever the steps after it do.
        const bool windowOk =
            SetResolution(iWidth.load(), iHeight.load(), iBin.load(), iImgType.load());
        if (!windowOk) {
            DebugPrintf("CCameraBase::ReapplyMode", "window refused\n");
        }
        if (offsetToo) {
            SetOffset(iOffset.load());
        }
        SetStartPos(x, y);
        return windowOk;
    });
}
