// The USB 2.0 model frame: open and firmware, clock, format steps, capture line and image road.
#include "camera/models/f/Usb2Frame.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "camera/core/object/CirBuf.h"
#include "camera/core/capture/FrameHeader.h"
#include "camera/core/imaging/ImageOutput.h"
#include "camera/core/pixels/ImgProc.h"
#include "camera/core/Logger.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace kyr::usb2 {
namespace {

constexpr const char* kWork = "WorkingFunc";
// The pause before the device object is made again after the port cycle, ms (the second try
// comes 1000 ms after the first, as every reopen's).
constexpr uint32_t kReopenPauseMs = 1000;
// The wait of a long-exposure pass's read after one not in time, where the row polls.
constexpr uint32_t kLongReadAfterFailMs = 1;

Usb2Frame& FrameOf(CCameraBase& cam) {
    // Usb2CaptureLine runs only on cameras of the frame (Usb2Frame::WorkingFunc).
    return static_cast<Usb2Frame&>(cam);
}

CaptureTraits TraitsOf(const CaptureRow& row) {
    CaptureTraits t;
    t.chunkBytes = row.chunkBytes;
    t.maxChunks = row.maxChunks;
    t.readsBeforeStream = true;
    t.longExpOneBuffer = false;  // both buffers in turn, long exposures too
    t.resetDeviceOnFailedLongSnap = false;
    if (row.form == LoopForm::OneShot) {
        t.autoForm = AutoForm::OneShot;
        t.snapFailedLog = "Long Exp: EXP_FAILED\n";
    } else {
        t.autoForm = AutoForm::Loop;
    }
    if (row.dropHandling) {
        t.bandwidthStepWaitBelowMs = 500;
        t.keepAutoFPSAcrossRuns = true;
        t.bandwidthSwitchOnRestarts = true;
    }
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Usb2Frame::Usb2Frame(const Usb2Model& m) : FpgaLine(m.sheet), model(m) {
    // FpgaLine made the device object for the class's own interface; the transport keeps the
    // common one, to which the open falls back when the class's lists no device.
    DriverGUID = plat::identity::DefaultDriverInterface();
    szVariantClass = sheet.className;
}

bool Usb2Frame::InitPrologue() {
    if (!bOpen.load())
        return false;
    thrWorking.SetFunc(&Usb2Frame::WorkingFunc);
    thrTrigger.SetFunc(&DoNothingFunc);
    InitBuffers();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Open and firmware

bool Usb2Frame::OpenCamera(int ordinal) {
    if (bOpen.load())
        return true;
    iCamIndex.store(ordinal);
    {
        plat::LockGuard g(csUSB);
        if (!pUSBDevice || pUSBDevice->DeviceCount() == 0) {
            pUSBDevice = std::make_unique<plat::usb::Device>(DriverGUID);
            if (pUSBDevice->DeviceCount() == 0) {
                Log("OpenCamera", "no camera found\n");
                return false;
            }
        }
    }
    const uint16_t pid = OpenListed(ordinal);
    if (pid == 0) {
        Log("OpenCamera", "open camera fail\n");
        bOpen.store(false);
        return false;
    }
    if (const plat::identity::VariantProduct* v = plat::identity::VariantByPid(pid))
        szProductName = v->productText;
    else
        szProductName = sheet.productName;
    Log("OpenCamera", "open camera success\n");
    bOpen.store(true);
    // Describing a camera changes nothing on it: its firmware is looked at when it is opened
    // for use.
    return model.firmware == nullptr || bOpenToDescribe || CheckFirmware();
}

bool Usb2Frame::CheckFirmware() {
    uint8_t version = 0;
    FirmwareVer.store(0);
    const bool answered = GetFirmwareVer(&version);
    FirmwareVer.store(version);
    // A controller that does not answer tells nothing of its firmware: its EEPROM is not written
    // on a guess (the set-up finds out whether the camera answers at all).
    if (!answered || version >= model.firmwareBelow)
        return true;

    const std::span<const uint8_t> image = *model.firmware;
    const bool written = UpdateFirmware(image.data(), static_cast<int>(image.size()));
    Log("OpenCamera", written ? "FW update success\n" : "FW update failed\n");
    // The controller boots the new firmware: it leaves the bus and comes back on the port it
    // left. The camera is looked for there, never by its place in the list: another camera of
    // the class takes that place while this one is away.
    std::string port;
    {
        plat::LockGuard g(csUSB);
        if (pUSBDevice) {
            port = pUSBDevice->LocationPath();
            pUSBDevice->CyclePort();
        }
        pUSBDevice.reset();
        bOpen.store(false);
    }
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass(sheet.className);
    const plat::usb::Guid own = p != nullptr ? plat::identity::DriverInterfaceOf(*p)
                                             : plat::identity::DefaultDriverInterface();
    const bool found =
        !port.empty() && ReopenAtPort(own, kReopenPauseMs, nullptr, [&](int attempt) {
            if (attempt > 0)
                Log("OpenCamera", "Open camera failed try again\n");
            return OpenListed(0, &port) != 0;
        });
    if (!found) {
        Log("OpenCamera", "Open camera failed\n");
        return false;
    }
    bOpen.store(true);
    version = 0;
    FirmwareVer.store(0);
    const bool runs = GetFirmwareVer(&version);
    FirmwareVer.store(version);
    // An image that did not verify, or a controller still on its old firmware, is no camera to
    // work with: the open fails (and the next open tries the update again).
    if (!written || !runs || version < model.firmwareBelow) {
        Log("OpenCamera", "firmware not updated, version 0x%02X\n", version);
        plat::LockGuard g(csUSB);
        pUSBDevice->Close();
        bOpen.store(false);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clock and format

bool Usb2Frame::SetCMOSClk(int clk) {
    if (clk != 24 && clk != 48)
        return false;
    {
        plat::LockGuard lock(csTiming);
        SendCommand(clk == 24 ? REQ_CLK_24M : REQ_CLK_48M);
        iCMOSClk = clk;
    }
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

bool Usb2Frame::TakeFormat(int w, int h, int bin, int type) {
    if (!FormatFits(w, h, bin, type))
        return false;
    iHeight = h;
    iWidth = w;
    iImgType = type;
    iBin = bin;
    iStartX = (iMaxWidth.load() - w * bin) / 2;
    iStartY = (iMaxHeight.load() - h * bin) / 2;
    if (bCutDark.load())
        AdjustDarkBuff();
    return true;
}

bool Usb2Frame::TakeStart(int x, int y) {
    const int bin = iBin.load();
    if (bin * iWidth.load() == iMaxWidth.load() && bin * iHeight.load() == iMaxHeight.load())
        return false;
    ClampStart(x, y);
    return true;
}

bool Usb2Frame::SetStartPos(int x, int y) {
    plat::LockGuard lock(csTiming);
    if (TakeStart(x, y))
        WriteStart();
    return true;
}

void Usb2Frame::WriteStart() {}

bool Usb2Frame::SwitchOutput(bool sixteen, const std::function<void()>& before,
                             const std::function<void()>& after) {
    return RestartAround([&] {
        b16Bit = sixteen;
        if (before)
            before();
        SendCommand(sixteen ? REQ_OUTPUT_16BIT : REQ_OUTPUT_8BIT);
        if (after)
            after();
        return true;
    });
}

uint64_t Usb2Frame::BeginLongExposure() {
    const uint64_t e = lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    WriteSensorReg16(model.timing.exposureReg, model.timing.longExposureLines);
    return e;
}

void Usb2Frame::ExitLongExposureWhenFits(const std::function<void(uint64_t e)>& leaving,
                                         const std::function<void(uint64_t e)>& after) {
    const SensorTiming& t = model.timing;
    plat::LockGuard lock(csTiming);
    const uint64_t e = lExposure.load();
    const uint64_t lines = std::max<uint64_t>(ExposureLinesOf(e), 1);
    if (lines >= t.maxExposureLines || e >= t.longExpFromUs)
        return;
    DebugPrintf(kWork, "-----Exit long exp mode\n");
    if (leaving)
        leaving(e);
    WriteSensorReg16(t.exposureReg, static_cast<uint16_t>(lines));
    if (after)
        after(e);
    bLongExpMode = false;
}

WaitEnd Usb2Frame::HoldExposure(CaptureContext& c, uint64_t us, int64_t pauseMs, int64_t lessMs) {
    constexpr int64_t kStepMs = 500;
    c.Pause(pauseMs);
    SendCommand(REQ_LONG_EXP_ON);
    c.RequeueReads();
    const WaitEnd end = c.SteppedWait(
        us, WaitShape{.shortMaxMs = 1000, .stepsLess = lessMs / kStepMs, .stepMs = kStepMs});
    // Whole steps alone would cut up to a step off the exposure.
    const int64_t ms = static_cast<int64_t>(std::min<uint64_t>(us / 1000, INT64_MAX / 2));
    if (end == WaitEnd::Done && ms > 1000)
        c.Pause(ms - lessMs - kStepMs * (ms / kStepMs - lessMs / kStepMs));
    SendCommand(REQ_LONG_EXP_OFF);
    return end;
}

bool Usb2Frame::FormatAllowed(int, int, int) const {
    return true;
}

bool Usb2Frame::OutputDepth(bool sixteen) {
    return SwitchOutput(sixteen);
}

void Usb2Frame::LongExposureReleased() {
    RestartSensor();
}

bool Usb2Frame::SetResolution(int width, int height, int bin, int imgType) {
    // A mono camera has no colour image to give.
    if ((!sheet.colour && imgType == 1) || !FormatAllowed(width, height, bin))
        return false;
    {
        plat::LockGuard lock(csTiming);
        if (!TakeFormat(width, height, bin, imgType))
            return false;
    }
    const bool resumed = OutputDepth(imgType == 3 || imgType == 4);
    plat::LockGuard lock(csTiming);
    if (bLongExpMode.load()) {
        // The long-exposure line is let go while the window changes, the mode kept.
        bLongExpMode = false;
        SendCommand(REQ_LONG_EXP_OFF);
        plat::Sleep(500);
        LongExposureReleased();
        Cam_SetResolution();
        bLongExpMode = true;
    } else {
        Cam_SetResolution();
    }
    return resumed;
}

// ---------------------------------------------------------------------------------------------
// Timing and exposure

int Usb2Frame::LineClocks() const {
    return usPkg.load();
}

uint64_t Usb2Frame::ExposureLinesOf(uint64_t us) const {
    return timing::ClockLines(static_cast<uint64_t>(std::max(iCMOSClk.load(), 0)), us,
                              model.timing.exposurePlusClocks,
                              static_cast<uint64_t>(std::max(LineClocks(), 1)));
}

int64_t Usb2Frame::FrameTimeUs() {
    const SensorTiming& t = model.timing;
    const int64_t lines = static_cast<int64_t>(iBin.load()) * iHeight.load() + t.frameExtraLines;
    return (lines * LineClocks() + t.frameExtraClocks) / std::max(iCMOSClk.load(), 1);
}

bool Usb2Frame::SetExp(uint64_t us, bool autoExp) {
    const SensorTiming& t = model.timing;
    plat::LockGuard lock(csTiming);
    const uint64_t e = StoreExposure(us, autoExp, static_cast<uint64_t>(sheet.limits.ExpMin),
                                     static_cast<uint64_t>(sheet.limits.ExpMax));
    const uint64_t lines = std::max<uint64_t>(ExposureLinesOf(e), 1);
    iExpLines = static_cast<int>(std::min<uint64_t>(lines, INT32_MAX));
    if (t.logTimeUs) {
        Log("SetExp", "set exp:0x%llx mode:%d timeus:%d\n", static_cast<unsigned long long>(lines),
            bLongExpMode.load() ? 1 : 0, static_cast<int>(std::min<uint64_t>(e, INT32_MAX)));
    } else {
        Log("SetExp", "set exp:0x%llx mode:%d\n", static_cast<unsigned long long>(lines),
            bLongExpMode.load() ? 1 : 0);
    }
    if (lines <= t.maxExposureLines && e <= t.longExpFromUs) {
        if (bLongExpMode.load())
            return true;  // the capture thread leaves the mode and writes the lines
        return WriteSensorReg16(t.exposureReg, static_cast<uint16_t>(lines));
    }
    if (!bLongExpMode.load()) {
        if (t.longExpAt24MHz)
            SendCommand(REQ_CLK_24M);
        bLongExpMode = true;
        Log("SetExp", "-----Enter long exp mode\n");
    }
    return true;
}

void Usb2Frame::SetWB(int red, int blue, bool autoWB) {
    bAutoWB = autoWB;
    if (!sheet.colour)
        return;
    const int top = sheet.limits.WBMax;
    iWB_Red = std::clamp(red, 1, top);
    iWB_Blue = std::clamp(blue, 1, top);
    imgProc->SetWBGain(iWB_Red.load(), iWB_Blue.load());
}

bool Usb2Frame::GetImage(unsigned char* buf, int bytes, int waitMs) {
    return GetImageShared(model.image, buf, bytes, waitMs);
}

// ---------------------------------------------------------------------------------------------
// Capture steps of the one-shot form (the defaults)

void Usb2Frame::WorkingFunc(std::atomic<bool>* run, void* camera) {
    auto* cam = static_cast<Usb2Frame*>(camera);
    if (cam != nullptr && cam->model.capture != nullptr)
        RunCapture(*cam->model.capture, run, cam);
}

void Usb2Frame::CaptureStart(CaptureContext&) {
    if (Row().stopAtStart)
        SendCommand(REQ_STOP_STREAM);
    SendCommand(REQ_LONG_EXP_OFF);
}

void Usb2Frame::StreamOn(CaptureContext& c) {
    if (Row().streamOnPauseMs > 0)
        c.Pause(Row().streamOnPauseMs);
    SendCommand(REQ_START_STREAM);
}

void Usb2Frame::StreamOff(CaptureContext&) {
    SendCommand(REQ_STOP_STREAM);
}

uint32_t Usb2Frame::FirstWaitMs(int64_t frameUs) {
    const CaptureRow& r = Row();
    const uint64_t e = lExposure.load();
    const uint64_t ms = e < static_cast<uint64_t>(frameUs)
                            ? static_cast<uint64_t>(frameUs) / 1000 + r.frameWaitExtraMs
                            : e / 1000 + r.exposureWaitExtraMs;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, plat::kInfinite - 1));
}

uint32_t Usb2Frame::NextWaitMs(const ChunkWaits& w) {
    const CaptureRow& r = Row();
    if (!w.longExp)
        return r.laterReadMs != 0 ? r.laterReadMs : w.firstMs;
    if (!r.longReadPolls)
        return r.longReadMs;
    // Once a read was not in time the rest of the pass is only polled: a 1 ms wait follows only a
    // failed one, and keeps itself.
    return w.lastOk && w.lastMs != kLongReadAfterFailMs ? r.longReadMs : kLongReadAfterFailMs;
}

uint32_t Usb2Frame::ExtraWaitMs(uint32_t waitMs, bool longExp) {
    const CaptureRow& r = Row();
    if (longExp)
        return r.extraWaitLongMs;
    return r.extraWaitMs == kWaitAgain ? waitMs : r.extraWaitMs;
}

// ---------------------------------------------------------------------------------------------
// Resets: the sensor restarted (restartReg) or its line lengthened (lineLengthReg), the device
// reset, the stream started again where the row says.

void Usb2Frame::RestartSensor() {
    const CaptureRow& r = Row();
    if (r.restartReg == 0)
        return;
    WriteSensorReg16(r.restartReg, 1);
    WriteSensorReg16(r.settle.reg, r.settle.value);
}

void Usb2Frame::LengthenLine() {
    const CaptureRow& r = Row();
    const int pkg = std::clamp(usPkg.load() + r.pkgStep, 0, (0x10000 << r.lineUnitShift) - 1);
    WriteSensorReg16(r.lineLengthReg, static_cast<uint16_t>(pkg >> r.lineUnitShift));
}

void Usb2Frame::BadHeaderReset(CaptureContext&) {
    const CaptureRow& r = Row();
    if (r.restartReg != 0)
        WriteSensorReg16(r.restartReg, 1);
    if (r.lineLengthReg != 0)
        LengthenLine();
    ResetDevice();
    if (r.streamAfterReset)
        SendCommand(REQ_START_STREAM);
}

void Usb2Frame::ShortFramesReset(CaptureContext& c) {
    const CaptureRow& r = Row();
    ResetDevice();
    EndLongExp();
    if (r.streamAfterReset)
        SendCommand(REQ_START_STREAM);
    if (r.shortResetPauseMs > 0)
        c.Pause(r.shortResetPauseMs);
    RestartSensor();
}

void Usb2Frame::ShortFrame(CaptureContext& c) {
    const CaptureRow& r = Row();
    if (r.pkgStepAt == 0 || c.drops != r.pkgStepAt || r.lineLengthReg == 0)
        return;
    DebugPrintf(kWork, "try lowing pkg!!\n");
    // A longer line gives the link more time per frame.
    LengthenLine();
}

void Usb2Frame::AfterGoodFrame(CaptureContext&, const PassFrame&) {}

void Usb2Frame::AutoApply() {}

// ---------------------------------------------------------------------------------------------
// Automatic exposure bodies

void Usb2Frame::OneShotAutoFunc(std::atomic<bool>*, void* camera) {
    auto* cam = static_cast<Usb2Frame*>(camera);
    plat::LockGuard g(cam->csAutoFrame);
    if (cam->bAutoFrameFresh) {
        cam->bAutoFrameFresh = false;
        cam->AutoMeasure(cam->vAutoFrame.data(), cam->vAutoFrame.size());
    }
    cam->bAutoFrameWanted.store(false);
}

void Usb2Frame::LoopAutoFunc(std::atomic<bool>* run, void* camera) {
    auto* cam = static_cast<Usb2Frame*>(camera);
    {
        plat::LockGuard g(cam->csAutoFrame);
        cam->bAutoFrameFresh = false;  // a copy from an earlier capture is no measure of this one
    }
    if (SleepWhileRunning(run, 200)) {
        while (run->load()) {
            if (!cam->bLongExpMode.load()) {
                cam->bAutoFrameWanted.store(true);
                {
                    plat::LockGuard g(cam->csAutoFrame);
                    if (cam->bAutoFrameFresh) {
                        cam->bAutoFrameFresh = false;
                        cam->AutoMeasure(cam->vAutoFrame.data(), cam->vAutoFrame.size());
                    }
                }
                cam->AutoApply();
            }
            SleepWhileRunning(run, 200);
        }
    }
    cam->bAutoFrameWanted.store(false);
    DebugPrintf("SetGainExpFunc", "Thread SetGainExpFunc Exit!");
}

// ---------------------------------------------------------------------------------------------
// The capture line

Usb2CaptureLine::Usb2CaptureLine(const CaptureRow& row) : CaptureLine(TraitsOf(row)), row_(row) {}

void Usb2CaptureLine::StopStreamAtStart(CaptureContext& c) const {
    FrameOf(c.cam).CaptureStart(c);
}

void Usb2CaptureLine::StartStream(CaptureContext& c) const {
    FrameOf(c.cam).StreamOn(c);
}

void Usb2CaptureLine::StopStream(CaptureContext& c) const {
    FrameOf(c.cam).StreamOff(c);
}

int64_t Usb2CaptureLine::FrameTimeUs(CCameraBase& cam) const {
    return FrameOf(cam).FrameTimeUs();
}

std::optional<uint32_t> Usb2CaptureLine::LongExposure(CaptureContext& c) const {
    return FrameOf(c.cam).LongExposure(c);
}

void Usb2CaptureLine::AfterLongExposure(CaptureContext& c) const {
    FrameOf(c.cam).AfterLongExposure(c);
}

uint32_t Usb2CaptureLine::FirstWaitMs(CCameraBase& cam, int64_t frameUs) const {
    return FrameOf(cam).FirstWaitMs(frameUs);
}

uint32_t Usb2CaptureLine::NextWaitMs(CCameraBase& cam, const ChunkWaits& w) const {
    return FrameOf(cam).NextWaitMs(w);
}

uint32_t Usb2CaptureLine::ExtraWaitMs(CCameraBase& cam, uint32_t waitMs, bool longExp) const {
    return FrameOf(cam).ExtraWaitMs(waitMs, longExp);
}

ThreadCtrl::Func Usb2CaptureLine::AutoBody() const {
    if (row_.coreAutoBody)
        return CaptureLine::AutoBody();
    return row_.form == LoopForm::OneShot ? &Usb2Frame::OneShotAutoFunc : &Usb2Frame::LoopAutoFunc;
}

void Usb2CaptureLine::DropHandling(CaptureContext& c) const {
    if (row_.dropHandling) {
        DebugPrintf(kWork, "drop frames:%d\n", c.drops);
        c.BandwidthStep();
    }
    c.RequeueReads();
    if (c.drops > row_.badHeaderResetAbove) {
        DebugPrintf(kWork, "bad frame than 20, reset!\n");
        FrameOf(c.cam).BadHeaderReset(c);
        c.drops = 0;
    }
}

bool Usb2CaptureLine::JudgeFrame(CaptureContext& c, const PassFrame& f) const {
    Usb2Frame& cam = FrameOf(c.cam);
    const bool loop = row_.form == LoopForm::Loop;
    uint32_t head = 0;
    const image::HeaderVerdict verdict = image::JudgeHeader(f, &head);

    if (verdict == image::HeaderVerdict::Good) {
        // The first good frame of a video run may be held back: the endpoint is cleaned instead.
        const bool held = row_.firstGoodHeld && !f.snap && c.goodFrames == 0;
        ++c.goodFrames;
        int r = CirBuf::kAccepted;
        if (held)
            c.RequeueReads();
        else
            r = c.OfferUnchecked(f);
        // A single exposure succeeds with a frame the ring took (it is empty then, so it takes
        // the first one); a refused one would leave nothing to fetch.
        if (f.snap && r == CirBuf::kAccepted) {
            DebugPrintf(kWork, loop ? "snap: EXP_SUCCESS\n" : "Long Exp: EXP_SUCCESS\n");
            cam.iSnapResult.store(KYR_EXP_SUCCESS);
            return true;
        }
        if (r != CirBuf::kAccepted)
            ++cam.iDroppedFrames;
        c.drops = 0;
        if (!f.snap) {
            c.AutoSteps(f);
            cam.AfterGoodFrame(c, f);
        }
        return false;
    }

    if (verdict == image::HeaderVerdict::WrongHeader) {
        if (row_.logBadHeadWord)
            DebugPrintf(kWork, "bad frame head:0x%x\n", head);
        else
            DebugPrintf(kWork, "bad frame\n");
        // The loop form lets it into the ring below 100 ms (GetImage tests the header again).
        if (loop && cam.lExposure.load() < 100000 && (!f.snap || row_.offerBadInSnap))
            c.OfferUnchecked(f);
        ++cam.iDroppedFrames;
        ++c.drops;
        DropHandling(c);
        return false;
    }

    // The frame did not arrive whole: the reads start again on a clean endpoint.
    if (++c.drops > row_.shortResetAbove) {
        DebugPrintf(kWork,
                    loop ? "DropCount more than 50, reset!\n" : "DropCount more than 10, reset!\n");
        cam.ShortFramesReset(c);
        c.drops = 0;
    } else {
        cam.ShortFrame(c);
    }
    if (f.received > 0) {
        // A frame cut short is lost: the host's count of dropped frames says so.
        ++cam.iDroppedFrames;
        DebugPrintf(kWork, "get len:0x%x drop:%d\n", static_cast<unsigned>(f.received), c.drops);
        if (row_.dropHandling) {
            DropHandling(c);
            return false;
        }
    }
    c.RequeueReads();
    return false;
}

}  // namespace kyr::usb2
