// The capture engine: capture thread, trigger thread and the reference hooks.
#include "camera/core/capture/CaptureEngine.h"

#include <algorithm>
#include <memory>

#include "camera/core/object/CirBuf.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr {

// ---------------------------------------------------------------------------------------------
// Context and reference hooks

namespace {

// Longest wait between two looks at the run flag, scaled ms.
constexpr uint32_t kSliceMs = 10;

uint8_t* Other(uint8_t* buf, uint8_t* const (&bufs)[2]) {
    return buf == bufs[0] ? bufs[1] : bufs[0];
}

}  // namespace

bool CaptureContext::Pause(int64_t ms) const {
    return Wait(ms, false) == WaitEnd::Done;
}

void CaptureLine::StopStreamAtStart(CaptureContext& c) const {
    c.cam.SendCommand(REQ_STOP_STREAM);
    FpgaOutput(c, false);
    c.cam.WriteSensorReg(traits.standbyReg, traits.standbyValue);
}

void CaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    c.cam.WriteSensorReg(traits.standbyReg, traits.streamValue);
    c.Pause(traits.streamStartPauseMs);
    FpgaOutput(c, true);
}

void CaptureLine::StopStream(CaptureContext& c) const {
    FpgaOutput(c, false);
    c.cam.WriteSensorReg(traits.standbyReg, traits.standbyValue);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

void CaptureLine::FpgaOutput(CaptureContext& c, bool on) const {
    if (on) {
        c.ClearFPGABit(0, 0x10);
    } else {
        c.SetFPGABit(0, 0x10);
    }
}

uint32_t CaptureLine::FrameBytes(CCameraBase& cam) const {
    const uint64_t f = static_cast<uint64_t>(std::max(cam.ReadFactor(traits.frameRead), 0));
    const uint64_t bytes = f * static_cast<uint64_t>(std::max(cam.iWidth.load(), 0)) * f *
                           static_cast<uint64_t>(std::max(cam.iHeight.load(), 0)) *
                           (cam.b16Bit.load() ? 2u : 1u);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

int64_t CaptureLine::FrameTimeUs(CCameraBase& cam) const {
    return static_cast<int64_t>(cam.iFrameTimeUs.load()) + cam.iXferTimeUs.load();
}

bool CaptureLine::LongExposureMode(CCameraBase& cam) const {
    return cam.bLongExpMode.load();
}

WaitEnd CaptureContext::SteppedWait(uint64_t exposureUs, const kyr::WaitShape& shape,
                                    const std::function<void(int64_t)>& atStep) const {
    const int64_t ms = static_cast<int64_t>(std::min<uint64_t>(exposureUs / 1000, INT64_MAX));
    if (shape.OnePause(ms)) {
        return Wait(shape.PauseMs(ms), true);
    }
    const int64_t step = std::max<int64_t>(shape.stepMs, 1);
    const int64_t steps = shape.Steps(ms);
    for (int64_t r = 0; r < steps; ++r) {
        if (atStep) {
            atStep(r);
        }
        if (!Running()) {
            return WaitEnd::Stopped;
        }
        if (cam.lExposure.load() != exposureUs) {
            return WaitEnd::ExposureChanged;
        }
        if (Wait(step, true) == WaitEnd::DeviceGone) {
            return WaitEnd::DeviceGone;
        }
    }
    return Running() ? WaitEnd::Done : WaitEnd::Stopped;
}

WaitEnd CaptureContext::SteppedWaitBit4(uint64_t exposureUs, const kyr::WaitShape& shape) const {
    return SteppedWait(exposureUs, shape, [this](int64_t step) {
        if (step == 4 && UsesLongExpBit4())
            SetFPGABit(11, 0x10);
    });
}

void CaptureContext::ClearLongExpBit4() const {
    if (UsesLongExpBit4())
        ClearFPGABit(11, 0x10);
}

std::optional<uint32_t> CaptureLine::LongExposure(CaptureContext& c) const {
    const uint64_t e = c.cam.lExposure.load();
    DebugPrintf("WorkingFunc", "Begin long exp %d\n", static_cast<int>(e / 1000));
    c.SetFPGABit(11, 0x01);  // the exposure starts
    DebugPrintf("WorkingFunc", "wait:%ld\n", 1000L);
    c.SteppedWait(e, WaitShape{});
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the frame is read out
    return 1000;
}

bool CaptureLine::DDRReloadActive(CCameraBase& cam) const {
    return cam.bDDRBuffer.load();
}

uint32_t CaptureLine::ReSend(CaptureContext& c) const {
    c.SetFPGABit(24, 0x01);  // the FPGA sends the held frame again
    DebugPrintf("WorkingFunc", "Reload long exp data.\n");
    return traits.reloadWaitMs;
}

void CaptureLine::LowerBandwidth(CCameraBase& cam) const {
    cam.SetFPSPerc(cam.iFPSPerc.load() - 4, cam.bAutoFPS.load());
}

EmptyPass CaptureLine::OnEmptyPass(CaptureContext&) const {
    return EmptyPass::Count;
}

void CaptureLine::PassCollected(CaptureContext&) const {}

uint32_t CaptureLine::FirstWaitMs(CCameraBase& cam, int64_t frameUs) const {
    const uint64_t e = cam.lExposure.load();
    uint64_t ms;
    if (e < static_cast<uint64_t>(frameUs)) {
        ms = 2 * static_cast<uint64_t>(frameUs) / 1000 + 50;
    } else if (e < 1000000) {
        ms = e / 1000 + 1000;
    } else {
        ms = e / 1000 + 2000;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(ms, plat::kInfinite - 1));
}

uint32_t CaptureLine::NextWaitMs(CCameraBase&, const ChunkWaits& w) const {
    if (!w.lastOk)
        return w.longExp ? traits.failedWaitNextLongExpMs : traits.failedWaitNextMs;
    if (w.longExp && traits.chunkWaitLongExpMs != 0)
        return traits.chunkWaitLongExpMs;
    if (traits.chunkWait == CaptureTraits::ChunkWait::FramePerChunkPlus100) {
        return static_cast<uint32_t>(
            std::min<int64_t>(w.frameUs / 1000 / std::max(w.chunks, 1) + 100, plat::kInfinite - 1));
    }
    return std::min<uint32_t>(w.lastMs, 100);
}

uint32_t CaptureLine::ExtraWaitMs(CCameraBase&, uint32_t, bool) const {
    return 0;
}

void CaptureLine::AfterLongExposure(CaptureContext&) const {}

bool CaptureLine::JudgeFrame(CaptureContext& c, const PassFrame& f) const {
    return c.JudgeAsReference(f);
}

ThreadCtrl::Func CaptureLine::AutoBody() const {
    return &CCameraBase::SetGainExpFunc;
}

void CaptureLine::SnapPass(CaptureContext&) const {}

void CaptureLine::FifthDrop(CaptureContext&) const {}

const CaptureLine& ReferenceCaptureLine() {
    static const CaptureLine line;
    return line;
}

// ---------------------------------------------------------------------------------------------
// The threads

namespace {

constexpr const char* kWork = "WorkingFunc";
constexpr const char* kTrig = "TriggerFunc";

// One queued read: its event, wait record and transfer context, and its place in a buffer.
struct Chunk {
    plat::Event event{false, false};
    plat::usb::Overlapped ov;
    plat::usb::XferContext ctx = nullptr;
    uint32_t offset = 0;
    uint32_t length = 0;
};

}  // namespace

class CaptureRun {
public:
    CaptureRun(const CaptureLine& line, std::atomic<bool>* run, CCameraBase& cam)
        : line_(line), t_(line.traits), cam_(cam), run_(run), ctx_(cam, run, this) {}

    void Capture();
    void Trigger();
    // CaptureContext::RequeueReads, OfferUnchecked, AutoSteps and JudgeAsReference.
    void RequeueReads();
    int OfferUnchecked(const PassFrame& f);
    void AutoSteps(const PassFrame& f);
    bool Judge(const PassFrame& f);
    // The automatic-bandwidth step of the drop handling (CaptureTraits::autoBandwidth; also
    // CaptureContext::BandwidthStep): true when its conditions held.
    bool BandwidthStep();
    // A queued read has ended because the device is gone (seen on the reads themselves, without
    // a request to the device).
    bool ReadsGone() const;

private:
    bool Running() const { return run_->load(); }
    // Checks the frame against the buffers, finds the ring and the endpoint, makes the chunks.
    bool Prepare(const char* func, uint32_t chunkBytes);
    // The bulk-in endpoint of the camera's device object now.
    void TakeEndpoint();
    bool WaitChunk(int i, uint32_t ms);
    void Begin(int i, uint8_t* buf);
    // Queues every chunk into buf; the reads land there from now on.
    void BeginAll(uint8_t* buf);
    bool Finish(int i, uint8_t* buf, uint32_t* got);
    // The tick at which the first bytes of chunk i's read came (0: none yet); read before the
    // chunk is finished.
    uint64_t ArrivalOf(int i) const;
    // The pass's frame came with its first bytes at arrivedUs: the tick after which the camera
    // made it (madeAfterUs_). A camera sends a frame as it reads it out, except that with its
    // frame memory in use in free-running video up to two frames may wait there while no read is
    // queued: a frame was then made after the first bytes of the frame two before it came (the
    // one the memory had sent out before it took the frame).
    void FrameCameAt(uint64_t arrivedUs, bool freeVideo);
    // Waits while the ring's copy thread still reads buf.
    void WaitRingIdle(const uint8_t* buf);
    int Offer(uint8_t* buf);
    void DropHandling();
    // An empty pass: the line's hook, then the count; false ends the run.
    bool EmptyPassSteps();
    bool Reconnect();
    void RestartStream();
    void ResetAfterEmpty();
    // End of a thread: every read ended and finished, nothing queued any more.
    void Drain();
    // Once a pass is over with the device gone (and not reconnected), no frame can come any more:
    // every reader, waiting or to come, is answered at once.
    void ShutReadersIfGone();

    const CaptureLine& line_;
    const CaptureTraits& t_;
    CCameraBase& cam_;
    std::atomic<bool>* run_;
    CaptureContext ctx_;

    plat::usb::BulkInEndpoint* ep_ = nullptr;
    CirBuf* ring_ = nullptr;
    uint8_t* bufs_[2] = {nullptr, nullptr};
    std::unique_ptr<Chunk[]> chunks_;
    int n_ = 0;
    uint32_t frameBytes_ = 0;
    uint64_t frameKey_ = 0;  // the layout of the run's frames (CCameraBase::FrameLayoutKey)
    uint64_t madeAfterUs_ = 0;   // the pass's frame was made after this tick (0: unknown)
    uint64_t cameBefore_[2] = {};  // first bytes of the last two frames: [0] the last

    uint8_t* cur_ = nullptr;            // the buffer this pass completes into
    uint8_t* next_ = nullptr;           // the buffer the reads are queued into again
    uint8_t* queued_ = nullptr;         // where the outstanding reads land
    const uint8_t* offered_ = nullptr;  // the buffer last handed to the ring
    bool deferred_ = false;             // this pass's reads are still to be queued
    bool gone_ = false;                 // a read failed because the device is gone

    int emptyCount_ = 0;
    bool reloadPending_ = false;
    int reloadCount_ = 0;
    uint32_t windowStart_ = 0;
    uint32_t lastBandwidthEvent_ = 0;
    uint32_t wait_ = 0;
    int64_t frameUs_ = 0;
    int autoPasses_ = 0;  // passes since the last one-shot step (AutoForm::OneShot)
};

WaitEnd CaptureContext::Wait(int64_t ms, bool watchDevice) const {
    const uint64_t end =
        plat::GetTickCountUs() + static_cast<uint64_t>(std::max<int64_t>(ms, 0)) * 1000u;
    for (;;) {
        if (!Running())
            return WaitEnd::Stopped;
        if (watchDevice && owner_ != nullptr && owner_->ReadsGone())
            return WaitEnd::DeviceGone;
        const uint64_t now = plat::GetTickCountUs();
        if (now >= end)
            return WaitEnd::Done;
        plat::SleepUs(static_cast<int64_t>(std::min<uint64_t>(end - now, kSliceMs * 1000u)));
    }
}

void CaptureContext::RequeueReads() const {
    if (owner_ != nullptr) {
        owner_->RequeueReads();
    }
}

int CaptureContext::OfferUnchecked(const PassFrame& f) const {
    return owner_ != nullptr ? owner_->OfferUnchecked(f) : CirBuf::kNotStored;
}

void CaptureContext::AutoSteps(const PassFrame& f) const {
    if (owner_ != nullptr) {
        owner_->AutoSteps(f);
    }
}

bool CaptureContext::JudgeAsReference(const PassFrame& f) const {
    return owner_ != nullptr && owner_->Judge(f);
}

bool CaptureContext::BandwidthStep() const {
    return owner_ != nullptr && owner_->BandwidthStep();
}

void CaptureRun::TakeEndpoint() {
    plat::LockGuard g(cam_.csUSB);
    ep_ = cam_.pUSBDevice ? cam_.pUSBDevice->BulkIn() : nullptr;
}

bool CaptureRun::Prepare(const char* func, uint32_t chunkBytes) {
    TakeEndpoint();
    ring_ = cam_.pCirBuf.get();
    bufs_[0] = cam_.pUSBBuf[0].get();
    bufs_[1] = cam_.pUSBBuf[1].get();
    const uint64_t n = chunkBytes == 0 ? 0 : (frameBytes_ + chunkBytes - 1ull) / chunkBytes;
    const uint64_t room = static_cast<uint64_t>(std::clamp(t_.maxChunks, 0, kMaxChunks));
    if (ep_ == nullptr || ring_ == nullptr || bufs_[0] == nullptr || bufs_[1] == nullptr ||
        !cam_.bBuffersReady.load() || frameBytes_ < 8 || frameBytes_ > cam_.iFrameBufBytes ||
        frameBytes_ > static_cast<uint32_t>(ring_->SlotBytes()) || n == 0 || n > room) {
        DebugPrintf(func, "frame of %u bytes cannot be read\n", frameBytes_);
        return false;
    }
    n_ = static_cast<int>(n);
    chunks_ = std::make_unique<Chunk[]>(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) {
        Chunk& c = chunks_[static_cast<size_t>(i)];
        c.ov.event = &c.event;
        c.offset = static_cast<uint32_t>(i) * chunkBytes;
        c.length = std::min(chunkBytes, frameBytes_ - c.offset);
    }
    return true;
}

bool CaptureRun::WaitChunk(int i, uint32_t ms) {
    Chunk& c = chunks_[static_cast<size_t>(i)];
    if (c.ov.request == nullptr)
        return false;  // never queued: nothing to wait for
    const uint64_t start = plat::GetTickCountUs();
    for (;;) {
        const uint64_t elapsed = (plat::GetTickCountUs() - start) / 1000u;
        const uint32_t left = elapsed >= ms ? 0 : static_cast<uint32_t>(ms - elapsed);
        const uint32_t slice = std::min(left, kSliceMs);
        if (ep_->WaitRead(&c.ov, slice))
            return true;
        if (left <= slice || !Running())
            return false;
    }
}

void CaptureRun::WaitRingIdle(const uint8_t* buf) {
    if (buf == nullptr || buf != offered_)
        return;
    while (ring_->IsCopyBusy()) {
        plat::SleepUs(100);
    }
    offered_ = nullptr;
}

void CaptureRun::Begin(int i, uint8_t* buf) {
    Chunk& c = chunks_[static_cast<size_t>(i)];
    WaitRingIdle(buf);
    c.ctx = ep_->BeginRead(buf + c.offset, c.length, &c.ov);
}

void CaptureRun::BeginAll(uint8_t* buf) {
    for (int i = 0; i < n_; ++i)
        Begin(i, buf);
    queued_ = buf;
    deferred_ = false;
}

uint64_t CaptureRun::ArrivalOf(int i) const {
    const std::shared_ptr<plat::usb::BulkRequest>& r = chunks_[static_cast<size_t>(i)].ov.request;
    return r != nullptr ? r->FirstDataUs() : 0;
}

void CaptureRun::FrameCameAt(uint64_t arrivedUs, bool freeVideo) {
    if (arrivedUs == 0) {
        madeAfterUs_ = 0;  // nothing came: no frame to judge
        return;
    }
    const bool memory = freeVideo && cam_.bDDRBuffer.load();
    madeAfterUs_ = memory ? std::min(arrivedUs, cameBefore_[1]) : arrivedUs;
    cameBefore_[1] = cameBefore_[0];
    cameBefore_[0] = arrivedUs;
}

bool CaptureRun::Finish(int i, uint8_t* buf, uint32_t* got) {
    Chunk& c = chunks_[static_cast<size_t>(i)];
    // A read given up on while still queued ends here, with those behind it, before anything is
    // queued again: left queued it would take the next frame's bytes into a buffer that the ring
    // may be copying by the time they come, and every read after it would be a frame late.
    if (c.ov.request != nullptr && !c.ov.request->Done())
        ep_->Abort();
    uint32_t len = c.length;
    const bool ok = ep_->FinishRead(buf + c.offset, &len, &c.ov, c.ctx);
    *got = len;
    if (!ok && ep_->LastError() == plat::usb::kErrorDeviceGone)
        gone_ = true;
    return ok;
}

void CaptureRun::ShutReadersIfGone() {
    if (gone_)
        cam_.WakeReaders(true);
    gone_ = false;
}

bool CaptureRun::ReadsGone() const {
    for (int i = 0; i < n_; ++i) {
        const std::shared_ptr<plat::usb::BulkRequest>& r =
            chunks_[static_cast<size_t>(i)].ov.request;
        uint32_t error = plat::usb::kErrorNone;
        if (r != nullptr && !r->Result(nullptr, &error) && error == plat::usb::kErrorDeviceGone)
            return true;
    }
    return false;
}

void CaptureRun::RequeueReads() {
    cam_.ResetEndPoint();
    for (int i = 0; i < n_; ++i) {
        uint32_t got = 0;
        WaitChunk(i, 1);
        Finish(i, queued_, &got);
    }
    BeginAll(queued_);
}

int CaptureRun::Offer(uint8_t* buf) {
    const int w = static_cast<int>(frameBytes_ / 2);
    offered_ = buf;
    // The copy thread clears the four marker words once it has copied the frame.
    const bool counter = t_.frameCounter;
    return ring_->InsertBuff(reinterpret_cast<uint16_t*>(buf), frameBytes_, t_.headWord, 0,
                             t_.tailWord, w - 1, counter ? 1 : 0, counter ? w - 2 : 0, true,
                             frameKey_, madeAfterUs_);
}

int CaptureRun::OfferUnchecked(const PassFrame& f) {
    if (f.data != cur_ || f.bytes != frameBytes_)
        return CirBuf::kNotStored;  // only the pass's own frame
    offered_ = cur_;
    return ring_->InsertBuff(reinterpret_cast<uint16_t*>(cur_), frameBytes_, 0, 0, 0, 0, 0, 0,
                             false, frameKey_, madeAfterUs_);
}

void CaptureRun::AutoSteps(const PassFrame& f) {
    const bool exp = cam_.bAutoExp.load() || cam_.bAutoGain.load();
    const bool wb = cam_.CapFlags[CAP_COLOR] && cam_.bAutoWB.load();
    if (t_.autoForm == AutoForm::OneShot) {
        if (!exp && !wb)
            return;
        if (cam_.lExposure.load() > 500000) {
            WaitRingIdle(cur_);
            cam_.AutoExpGain(cur_);
            return;
        }
        // One step per more than 200 ms of frame waits, on a copy of this frame.
        if (static_cast<uint64_t>(++autoPasses_) * f.waitMs <= 200)
            return;
        autoPasses_ = 0;
        WaitRingIdle(cur_);
        cam_.bAutoFrameWanted.store(true);
        cam_.OfferAutoFrame(cur_, frameBytes_);
        cam_.StartSetGainExpThr(line_.AutoBody());
        return;
    }
    const bool slow = cam_.lExposure.load() >= 100000 || f.frameUs >= 100000;
    const bool every = t_.autoForm == AutoForm::Loop || f.even;
    if (every && slow && (exp || wb)) {
        WaitRingIdle(cur_);  // the copy thread is done with the frame and its markers
        if (exp)
            cam_.AutoExpGain(cur_);
        if (wb)
            cam_.AutoWB_RAW(cur_);
    }
    // The automatic exposure thread measures faster frames on a copy of its own.
    if (cam_.bAutoFrameWanted.load()) {
        WaitRingIdle(cur_);
        cam_.OfferAutoFrame(cur_, frameBytes_);
    }
}

void CaptureRun::DropHandling() {
    if (!reloadPending_)
        ++cam_.iDroppedFrames;
    DebugPrintf(kWork, "drop frames:%d\n", ctx_.drops);
    emptyCount_ = 0;
    if (t_.autoBandwidth && !BandwidthStep() && ctx_.drops == 5) {
        DebugPrintf(kWork, "try lowing pkg!!\n");
        line_.FifthDrop(ctx_);
    }
    cam_.ResetEndPoint();
    for (int i = 0; i < n_; ++i) {
        uint32_t got = 0;
        WaitChunk(i, 2);
        Finish(i, cur_, &got);
    }
    BeginAll(next_);
}

bool CaptureRun::BandwidthStep() {
    const bool autoFPS = cam_.bAutoFPS.load();
    uint32_t now = plat::GetTickCount();
    if (autoFPS && !cam_.bPrevAutoFPS.load()) {
        windowStart_ = now;
        if (t_.bandwidthSwitchOnRestarts) {
            lastBandwidthEvent_ = now;
            ctx_.drops = 0;
        }
    }
    cam_.bPrevAutoFPS.store(autoFPS);
    const bool fastWait = t_.bandwidthStepWaitBelowMs == 0 || wait_ < t_.bandwidthStepWaitBelowMs;
    if (plat::TickDiff(now, windowStart_) >= 20000 || !fastWait || !autoFPS || ctx_.drops <= 2)
        return false;
    ctx_.drops = 0;
    const uint32_t d = plat::TickDiff(now, lastBandwidthEvent_);
    lastBandwidthEvent_ = now;
    if (d < 5000) {
        DebugPrintf(kWork, "time from start:%d   time_delta:%d \n",
                    static_cast<int>(plat::TickDiff(now, windowStart_)), static_cast<int>(d));
        plat::LockGuard g(cam_.csTiming);
        line_.LowerBandwidth(cam_);
    }
    DebugPrintf(kWork, "BAD delta time:%d pkg:%x\n", static_cast<int>(d),
                static_cast<unsigned>(cam_.usPkg.load()));
    return true;
}

void CaptureRun::RestartStream() {
    line_.StopStream(ctx_);
    ctx_.Pause(10);
    line_.StartStream(ctx_);
}

void CaptureRun::ResetAfterEmpty() {
    DebugPrintf(kWork, "no frame more than 5, reset!\n");
    cam_.ResetDevice();
    ctx_.Pause(t_.resetPauseMs);
    if (t_.emptyResetByRequests) {
        cam_.SendCommand(REQ_STOP_STREAM);
        ctx_.Pause(10);
        cam_.SendCommand(REQ_START_STREAM);
    } else {
        RestartStream();
    }
    reloadPending_ = false;
    emptyCount_ = 0;
    ctx_.drops = 0;
}

bool CaptureRun::Reconnect() {
    // The reads of the old device object end before the object goes.
    for (int i = 0; i < n_; ++i) {
        uint32_t got = 0;
        if (!WaitChunk(i, 1))
            ep_->Abort();
        Finish(i, cur_, &got);
    }
    const bool ok = cam_.ReConnectCamera(run_);
    TakeEndpoint();  // the new device object's, open or not
    if (!ok || ep_ == nullptr)
        return false;
    gone_ = false;  // the camera is back
    cam_.ResetDevice();
    ctx_.Pause(t_.resetPauseMs);
    RestartStream();
    ep_->SetTransferSize(t_.chunkBytes);
    BeginAll(next_);
    return true;
}

bool CaptureRun::EmptyPassSteps() {
    ++emptyCount_;
    DebugPrintf(kWork, "nothing get count:%d\n", emptyCount_);
    if (line_.OnEmptyPass(ctx_) == EmptyPass::Reconnect && !Reconnect()) {
        DebugPrintf(kWork, "reconnect failed\n");
        return false;
    }
    ShutReadersIfGone();  // before the pauses of a reset
    if (emptyCount_ >= 4)
        ResetAfterEmpty();
    return true;
}

void CaptureRun::Drain() {
    if (ep_ == nullptr)
        return;
    ep_->Abort();
    for (int i = 0; i < n_; ++i) {
        Chunk& c = chunks_[static_cast<size_t>(i)];
        if (c.ov.request != nullptr && !ep_->WaitRead(&c.ov, 1))
            ep_->Abort();
        uint32_t got = 0;
        Finish(i, bufs_[0], &got);
    }
}

bool CaptureRun::Judge(const PassFrame& f) {
    const bool snap = f.snap, longExp = f.longExp;
    const uint64_t total = f.received;
    if (f.Whole()) {
        const int r = Offer(cur_);
        if (r == CirBuf::kAccepted) {
            reloadPending_ = false;
            if (snap) {
                DebugPrintf(kWork, "snap: EXP_SUCCESS\n");
                cam_.iSnapResult.store(KYR_EXP_SUCCESS);
                return true;
            }
            AutoSteps(f);
            return false;
        }
        if (r == CirBuf::kNotStored || r == CirBuf::kOldOrigin) {
            // A frame of the window before the origin moved is no fault of the transfer: it is
            // dropped (nor is a held one sent again).
            if (r == CirBuf::kOldOrigin)
                reloadPending_ = false;
            ++cam_.iDroppedFrames;
            return false;
        }
        const uint16_t* w = reinterpret_cast<const uint16_t*>(cur_);
        const uint32_t n = frameBytes_ / 2;
        if (t_.frameCounter)
            DebugPrintf(kWork, "head:0x%x COUNT:%d tail:0x%x count:%d\n", w[0], w[1], w[n - 1],
                        w[n - 2]);
        else
            DebugPrintf(kWork, "head:0x%x tail:0x%x\n", w[0], w[n - 1]);
        ++ctx_.drops;
        DropHandling();
        return false;
    }

    // The frame did not arrive whole.
    if (longExp && line_.DDRReloadActive(cam_)) {
        uint8_t status = 0;
        cam_.ReadFPGAReg(35, &status);
        if (t_.logBufferStatus)
            DebugPrintf(kWork, "Buffer status:%x\n", status);
        if ((status & 0x04) != 0 && reloadCount_ < t_.maxReloads) {
            ++reloadCount_;
            reloadPending_ = true;
            DropHandling();
            return false;
        }
        if ((status & 0x04) == 0 && reloadCount_ < t_.maxReloads) {
            DebugPrintf(kWork, "Data in cache is invalid, could not reload!\n");
        } else {
            DebugPrintf(kWork, "USB cable has an exception, reload failed!\n");
        }
        reloadPending_ = false;
        reloadCount_ = 0;
    }
    ++ctx_.drops;
    DebugPrintf(kWork, "get len:0x%x drop:%d  frametime:%dus waittime:%dms\n",
                static_cast<unsigned>(total), ctx_.drops, static_cast<int>(frameUs_),
                static_cast<int>(wait_));
    if (t_.logShortFrameTwice && total > 0) {
        DebugPrintf(kWork, "get len:0x%x drop:%d  frametime:%d waittime:%d\n",
                    static_cast<unsigned>(total), ctx_.drops, static_cast<int>(frameUs_),
                    static_cast<int>(wait_));
    }
    if (longExp && snap && t_.resetDeviceOnFailedLongSnap) {
        if (gone_) {
            // No device left to reset, and no frame can come: the exposure has failed.
            cam_.iSnapResult.store(KYR_EXP_FAILED);
            return true;
        }
        cam_.ResetDevice();
        DebugPrintf(kWork, "after ResetDevice\n");
        DropHandling();
    } else if (t_.incompleteOnlyLogged && total > 0) {
        // Only logged: the next pass reads the next frame. The frame is lost all the same, and
        // the host's count of dropped frames says so. (A pass that brought nothing is not a
        // frame cut short: a stalled endpoint answers every read at once with nothing, and only
        // the empty-pass steps reset it.)
        ++cam_.iDroppedFrames;
    } else if (total == 0) {
        if (!EmptyPassSteps()) {
            cam_.iSnapResult.store(KYR_EXP_FAILED);
            return true;
        }
    } else {
        DropHandling();
    }
    return false;
}

void CaptureRun::Capture() {
    const bool snap = cam_.bSnap.load();
    windowStart_ = lastBandwidthEvent_ = plat::GetTickCount();
    if (!t_.keepAutoFPSAcrossRuns || !cam_.bPrevAutoFPSSeen.load())
        cam_.bPrevAutoFPS.store(cam_.bAutoFPS.load());
    cam_.bPrevAutoFPSSeen.store(true);
    line_.StopStreamAtStart(ctx_);
    DebugPrintf(kWork, "working thread begin!\n");
    frameBytes_ = line_.FrameBytes(cam_);
    frameKey_ = cam_.FrameLayoutKey();
    // Every frame of this run was made after its stream started.
    cameBefore_[0] = cameBefore_[1] = plat::GetTickCountUs();
    cam_.iDroppedFrames.store(0);
    if (!Prepare(kWork, t_.chunkBytes)) {
        cam_.CaptureEnding();
        cam_.iSnapResult.store(KYR_EXP_FAILED);
        cam_.iExpStatus.store(KYR_EXP_FAILED);
        return;
    }
    ring_->ResetCirBuff();
    auto startAuto = [&](AutoForm form) {
        if (!snap && t_.autoForm == form) {
            cam_.iSetGainExpThrUs.store(100000);
            cam_.StartSetGainExpThr(line_.AutoBody());
        }
    };
    startAuto(AutoForm::Reference);
    // A single exposure's frame of an earlier run may still be on its way into the ring.
    offered_ = bufs_[0];
    if (t_.readsBeforeStream) {
        ep_->SetTransferSize(t_.chunkBytes);
        BeginAll(bufs_[0]);
        line_.StartStream(ctx_);
    } else {
        line_.StartStream(ctx_);
        cam_.ResetEndPoint();
        ep_->SetTransferSize(t_.chunkBytes);
        BeginAll(bufs_[0]);
    }
    startAuto(AutoForm::Loop);
    const uint32_t snapStart = plat::GetTickCount();

    int cycle = 0;
    for (;;) {
        if (snap)
            line_.SnapPass(ctx_);
        if (snap && !reloadPending_ && plat::TickDiff(plat::GetTickCount(), snapStart) > 1000) {
            DebugPrintf(kWork, t_.snapFailedLog, ctx_.drops);
            cam_.iSnapResult.store(KYR_EXP_FAILED);
            break;
        }
        if (!Running())
            break;
        frameUs_ = std::max<int64_t>(line_.FrameTimeUs(cam_), 0);
        const bool even = ++cycle % 2 == 0;
        const bool longExp = line_.LongExposureMode(cam_);
        cur_ = queued_;
        next_ = longExp && t_.longExpOneBuffer ? bufs_[0] : Other(cur_, bufs_);

        if (longExp) {
            // The frame comes once the exposure ends or the re-send starts: its buffer must be
            // free of the ring by then.
            WaitRingIdle(cur_);
            if (reloadPending_) {
                wait_ = line_.ReSend(ctx_);
            } else {
                reloadCount_ = 0;
                const std::optional<uint32_t> wait = line_.LongExposure(ctx_);
                if (!wait) {
                    DebugPrintf(kWork, "long exposure ended the capture\n");
                    cam_.iSnapResult.store(KYR_EXP_FAILED);
                    break;
                }
                wait_ = *wait;
            }
        } else {
            wait_ = line_.FirstWaitMs(cam_, frameUs_);
        }
        const uint32_t firstWait = wait_;

        // Reads into the buffer this pass completes (one-buffer long exposure) are queued only
        // once its frame has been handed on.
        const bool requeueNow = next_ != cur_;
        uint64_t total = 0;
        uint64_t arrivedUs = 0;
        bool ok = false;
        ChunkWaits waits{firstWait, 0, true, longExp, frameUs_, n_};
        for (int i = 0; i < n_; ++i) {
            waits.lastMs = wait_;
            if (WaitChunk(i, wait_)) {
                waits.lastOk = true;
                wait_ = line_.NextWaitMs(cam_, waits);
            } else if (Running()) {
                const uint32_t err = ep_->LastError();
                if (longExp && t_.longExpFailedWaitIndexOnly) {
                    DebugPrintf(kWork, "wait for xfer error:%d\n", i);
                } else {
                    DebugPrintf(kWork, "wait for xfer error:%d %d\n", static_cast<int>(err), i);
                }
                if (err == plat::usb::kErrorIoPending) {
                    const uint32_t extra = line_.ExtraWaitMs(cam_, wait_, longExp);
                    if (extra > 0) {
                        // Finish aborts the read if this wait ends without it too.
                        if (!WaitChunk(i, extra) && Running())
                            DebugPrintf(kWork, "wait again failed\n");
                    } else if (t_.abortPendingOnFailedWait) {
                        ep_->Abort();
                        chunks_[static_cast<size_t>(i)].event.Wait(10);
                    }
                }
                waits.lastOk = false;
                wait_ = line_.NextWaitMs(cam_, waits);
            } else {
                wait_ = 0;  // stopping: the rest of the pass is only collected
            }
            uint32_t got = 0;
            if (i == 0)
                arrivedUs = ArrivalOf(0);
            const bool r = Finish(i, cur_, &got);
            total += got;
            if (i == n_ - 1)
                ok = r;
            if (requeueNow)
                Begin(i, next_);
        }
        queued_ = next_;
        deferred_ = !requeueNow;
        // A held frame sent again is the frame whose first try came before.
        FrameCameAt(reloadPending_ && longExp ? cameBefore_[0] : arrivedUs, !longExp);
        line_.PassCollected(ctx_);
        if (!Running())
            break;  // a pass cut short by a stop is not judged

        if (longExp) {
            DebugPrintf(kWork, "Long exp:Get one Frame %d\n",
                        static_cast<int>(cam_.lExposure.load() / 1000));
            line_.AfterLongExposure(ctx_);
        }
        if (!cam_.bAutoFPS.load())
            cam_.bPrevAutoFPS.store(false);

        const bool end = line_.JudgeFrame(ctx_, PassFrame{cur_, frameBytes_, total, ok, snap,
                                                          longExp, even, frameUs_, firstWait});
        ShutReadersIfGone();
        if (deferred_ && !end)
            BeginAll(next_);  // the ring has the frame: WaitRingIdle waits for its copy
        if (end)
            break;
    }

    // A run that ends by itself says so before its last steps stop the stream: a setter asking
    // from now on finds no capture to work around (nothing when a stop ends the run).
    cam_.CaptureEnding();
    cam_.iDroppedFrames.store(0);
    line_.StopStream(ctx_);
    cam_.ResetEndPoint();
    if (!snap)
        ring_->ResetCirBuff();
    Drain();
    ShutReadersIfGone();
    if (!snap)
        cam_.StopSetGainExpThr();
    DebugPrintf(kWork, "working thread exit!\n");
    const int result = cam_.iSnapResult.load();
    cam_.iExpStatus.store(result == KYR_EXP_WORKING ? KYR_EXP_FAILED : result);
}

void CaptureRun::Trigger() {
    // A single exposure in a trigger mode is the frame of the next trigger.
    const bool snap = cam_.bSnap.load();
    reloadPending_ = false;
    line_.StopStreamAtStart(ctx_);
    DebugPrintf(kTrig, "Trigger working thread begin!\n");
    frameBytes_ = line_.FrameBytes(cam_);
    frameKey_ = cam_.FrameLayoutKey();
    cameBefore_[0] = cameBefore_[1] = plat::GetTickCountUs();
    cam_.iDroppedFrames.store(0);
    // One read of the whole frame.
    if (!Prepare(kTrig, frameBytes_)) {
        cam_.CaptureEnding();
        if (snap)
            cam_.iExpStatus.store(KYR_EXP_FAILED);
        return;
    }
    ring_->ResetCirBuff();
    line_.StartStream(ctx_);
    cam_.ResetEndPoint();
    ep_->SetTransferSize(frameBytes_);
    offered_ = bufs_[0];
    BeginAll(bufs_[0]);
    cam_.bTriggerReady.store(true);  // the FPGA runs and the read waits: a trigger is served

    while (Running()) {
        cur_ = queued_;
        next_ = Other(cur_, bufs_);
        if (reloadPending_)
            ctx_.SetFPGABit(24, 0x01);
        while (!WaitChunk(0, 1000) && Running()) {
            if (chunks_[0].ov.request == nullptr)
                ctx_.Pause(1000);  // the read could not be queued
        }
        if (!Running())
            break;
        uint32_t got = 0;
        // A held frame sent again is the frame whose first try came before.
        FrameCameAt(reloadPending_ ? cameBefore_[0] : ArrivalOf(0), false);
        const bool ok = Finish(0, cur_, &got);
        if (gone_) {
            // No frame can come any more, and this thread has no way to bring the device back:
            // the run ends here rather than queueing reads that fail at once until the stop.
            DebugPrintf(kTrig, "device gone\n");
            ShutReadersIfGone();
            break;
        }
        if (!ok && got == 0) {
            // The read failed with nothing: a stalled endpoint fails every read at once, and
            // stays so until it is reset. Reset before the next read, rather than spin on it.
            DebugPrintf(kTrig, "read failed, reset endpoint\n");
            cam_.ResetEndPoint();
            BeginAll(next_);
            continue;
        }
        BeginAll(next_);
        if (ok && got == frameBytes_) {
            DebugPrintf(kTrig, "Ext Trig:Get one Frame.\n");
            const int r = Offer(cur_);
            if (r == CirBuf::kOldOrigin) {
                // Triggered before the origin moved: dropped, and not sent again.
                reloadPending_ = false;
                ++cam_.iDroppedFrames;
                continue;
            }
            if (r == CirBuf::kAccepted) {
                reloadPending_ = false;
                if (snap) {
                    // The exposure's frame is in the ring: it has succeeded, and it ends here as
                    // a single exposure of the normal mode does.
                    DebugPrintf(kTrig, "snap: EXP_SUCCESS\n");
                    cam_.iSnapResult.store(KYR_EXP_SUCCESS);
                    break;
                }
                continue;
            }
        }
        uint8_t status = 0;
        cam_.ReadFPGAReg(35, &status);
        if (t_.logBufferStatus)
            DebugPrintf(kTrig, "Buffer status:%x\n", status);
        if ((status & 0x04) != 0 && !reloadPending_) {
            reloadPending_ = true;
        } else {
            reloadPending_ = false;
            ++cam_.iDroppedFrames;
        }
    }

    cam_.CaptureEnding();
    cam_.bTriggerReady.store(false);
    cam_.iDroppedFrames.store(0);
    line_.StopStream(ctx_);
    cam_.ResetEndPoint();
    Drain();
    ShutReadersIfGone();
    DebugPrintf(kTrig, "Trig working thread exit!\n");
    if (snap) {
        // Settled before the run flags clear, as the capture thread does: a single exposure that
        // ends without its frame (stopped, device gone) has failed.
        const int result = cam_.iSnapResult.load();
        cam_.iExpStatus.store(result == KYR_EXP_WORKING ? KYR_EXP_FAILED : result);
    }
}

void RunCapture(const CaptureLine& line, std::atomic<bool>* run, void* param) {
    auto* cam = static_cast<CCameraBase*>(param);
    if (cam == nullptr || run == nullptr)
        return;
    CaptureRun(line, run, *cam).Capture();
}

void RunTrigger(const CaptureLine& line, std::atomic<bool>* run, void* param) {
    auto* cam = static_cast<CCameraBase*>(param);
    if (cam == nullptr || run == nullptr)
        return;
    CaptureRun(line, run, *cam).Trigger();
}

}  // namespace kyr
