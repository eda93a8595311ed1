// CMyKYRCam: snap, sequence acquisition, image buffers and pixel formats, region, binning and
// exposure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "adapter/MyKYRCam.h"
#include "host/DeviceUtils.h"
#include "host/Metadata.h"

namespace {

// Takes images and hands them to the host: a snap fills buf, a sequence inserts frame after frame
// from seqBuf. Both paths allocate for the current format, receive raw pixels, convert them, and
// read back the flip, bin and position that SetROI and GetROI need to translate between image and
// sensor. A sequence starts under seqLock and imageLock, runs on its own thread, and ends by a
// stop flag and a join, after its last frame has been swapped into buf. Accepted changes of region
// drop the buffers, so the next acquisition allocates again.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), kInt32Max));
}

}  // namespace

// --- formats and buffers ----------------------------------------------------------------------

void CMyKYRCam::ReadFormat() {
    // OnBinning, OnPixelType and SetROI already hold imageLock when they call this, which works
    // only because the mutex is recursive.
    std::lock_guard lock(imageLock);
    int w = 0, h = 0, b = 0;
    KYR_IMG_TYPE t = KYR_IMG_RAW8;
    // On failure the last known format stays in place as a whole.
    if (KYRGetROIFormat(Id(), &w, &h, &b, &t) != KYR_SUCCESS) return;
    iImgWidth.store(w);
    iImgHeight.store(h);
    // Kept at 1 or more, since bins are used as divisors.
    iImgBin.store(b > 0 ? b : 1);
    iPixType.store(t);
}

// Describes the host's pixels, not the camera's: RGB24 arrives with 3 bytes per pixel and is
// handed on with 4, or with 8 as RGB48. It has to run after a change of iPixType or bRGB48,
// because AllocateBuffers takes its size from these values.
void CMyKYRCam::UpdatePixelFormat() {
    switch (iPixType.load()) {
        case KYR_IMG_RAW16:
            iBytesPerPixel.store(2);
            iNumComponents.store(1);
            break;
        case KYR_IMG_RGB24:
            iBytesPerPixel.store(bRGB48.load() ? 8 : 4);
            iNumComponents.store(4);
            break;
        default:
            iBytesPerPixel.store(1);
            iNumComponents.store(1);
            break;
    }
}

unsigned CMyKYRCam::GetBitDepth() const {
    switch (iPixType.load()) {
        // 12 fits the shift in ConvertReceived, which brings RAW12 values into the range 0 to
        // 4095.
        case KYR_IMG_RAW16: return bRAW12.load() ? 12 : 16;
        case KYR_IMG_RGB24: return bRGB48.load() ? 16 : 8;
        default: return 8;
    }
}

int64_t CMyKYRCam::GetImageBufferSize() const {
    // Starting with int64_t makes the whole product 64 bits wide: 40000 x 40000 x 2 is 3200000000,
    // too much for 32 bits.
    return int64_t{iImgHeight.load()} * iImgWidth.load() * iBytesPerPixel.load();
}

int CMyKYRCam::GetComponentName(unsigned channel, char* name) {
    const char* text = "error";
    // With a single component the channel number is ignored. Otherwise channels count from 1, and
    // a number outside 1 to 4 gives "error".
    if (iNumComponents.load() == 1) {
        text = "grey";
    } else {
        switch (channel) {
            case 1: text = "red"; break;
            case 2: text = "green"; break;
            case 3: text = "blue"; break;
            case 4: text = "0"; break;
            default: break;
        }
    }
    mmhost::CopyText(name, mmhost::kMaxStrLength, text);
    return mmhost::kOk;
}

void CMyKYRCam::AllocateBuffers(ImageBuffers& b) {
    const int32_t w = iImgWidth.load(), h = iImgHeight.load(), bpp = iBytesPerPixel.load();
    const KYR_IMG_TYPE type = iPixType.load();
    const bool raw12 = bRAW12.load(), rgb48 = bRGB48.load();
    // A buffer that already fits is kept, contents included, so repeated snaps in one format do
    // not allocate again.
    if (!b.raw.empty() && b.width == w && b.height == h && b.bytesPerPixel == bpp &&
        b.type == type && b.raw12 == raw12 && b.rgb48 == rgb48)
        return;
    const int64_t size = std::clamp<int64_t>(GetImageBufferSize(), 0, kInt32Max);
    b.width = w;
    b.height = h;
    b.bytesPerPixel = bpp;
    b.type = type;
    b.raw12 = raw12;
    b.rgb48 = rgb48;
    // raw gets the size of the host's format too. For RGB24 that is more than the frame needs:
    // 1000 x 800 pixels give 3200000 bytes for 2400000 received.
    b.raw.Assign(static_cast<size_t>(size));
    b.rgb.Assign(type == KYR_IMG_RGB24 ? static_cast<size_t>(size) : 0);
    iImgBufSize.store(size);
}

void CMyKYRCam::FreeBuffers() {
    // Resetting the whole structure also clears the recorded format, and HostPixels then returns
    // null.
    buf = {};
    seqBuf = {};
    iImgBufSize.store(0);
}

void CMyKYRCam::ConvertReceived(ImageBuffers& b) {
    const size_t pixels =
        static_cast<size_t>(std::max(b.width, 0)) * static_cast<size_t>(std::max(b.height, 0));
    unsigned char* raw = b.raw.data();
    // The shift works in place, so it must run once per frame: 0xABC0 becomes 0x0ABC, and a second
    // run would make it 0x00AB. RAW8, Y8 and plain RAW16 pass through unchanged.
    if (b.type == KYR_IMG_RAW16 && b.raw12) {
        const size_t n = std::min(pixels, b.raw.size() / 2);
        for (size_t i = 0; i < n; ++i) {
            uint16_t v;
            // memcpy reads the 16-bit value without demands on the alignment of the byte buffer.
            std::memcpy(&v, raw + 2 * i, 2);
            v = static_cast<uint16_t>(v >> 4);
            std::memcpy(raw + 2 * i, &v, 2);
        }
    } else if (b.type == KYR_IMG_RGB24) {
        const size_t outBpp = b.rgb48 ? 8 : 4;
        // The smallest of the three counts wins, so the loop stays inside both buffers even if the
        // size was clamped at allocation.
        const size_t n = std::min({pixels, b.raw.size() / 3, b.rgb.size() / outBpp});
        unsigned char* out = b.rgb.data();
        if (b.rgb48) {
            // Four little-endian 16-bit lanes blue, green, red, 0; each colour in the high byte.
            for (size_t i = 0; i < n; ++i) {
                unsigned char* o = out + 8 * i;
                const unsigned char* s = raw + 3 * i;
                // Source bytes 10, 20, 30 become 0, 10, 0, 20, 0, 30, 0, 0, so the blue lane reads
                // as 2560.
                o[0] = 0, o[1] = s[0], o[2] = 0, o[3] = s[1], o[4] = 0, o[5] = s[2], o[6] = 0, o[7] = 0;
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                unsigned char* o = out + 4 * i;
                const unsigned char* s = raw + 3 * i;
                o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 0;
            }
        }
    }
}

const unsigned char* CMyKYRCam::GetImageBuffer() {
    std::lock_guard lock(imageLock);
    // The memory still belongs to the device: the pointer holds until those buffers are freed or
    // reallocated. The result is null while no buffer exists.
    return buf.HostPixels();
}

void CMyKYRCam::RefreshLastImage() {
    // Read outside the lock (the sequence thread does this after every frame), kept under it.
    const int id = Id();
    int32_t flip = 0;
    KYR_BOOL isAuto = KYR_FALSE;
    // Each of the three reads counts on its own; one that fails leaves the values from the
    // previous image.
    const bool haveFlip = KYRGetControlValue(id, KYR_CTRL_FLIP, &flip, &isAuto) == KYR_SUCCESS;
    int w = 0, h = 0, b = 0;
    KYR_IMG_TYPE t = KYR_IMG_RAW8;
    const bool haveFormat = KYRGetROIFormat(id, &w, &h, &b, &t) == KYR_SUCCESS;
    int x = 0, y = 0;
    const bool haveStart = KYRGetStartPos(id, &x, &y) == KYR_SUCCESS;
    std::lock_guard lock(imageLock);
    if (haveFlip)
        iLastFlip = flip;
    if (haveFormat) {
        iLastWidth = w;
        iLastHeight = h;
        iLastBin = b > 0 ? b : 1;
    }
    if (haveStart) {
        iLastX = x;
        iLastY = y;
    }
}

// --- exposure ---------------------------------------------------------------------------------

int CMyKYRCam::SetExposure(double ms) {
    // Clamp in milliseconds so that neither the whole milliseconds nor the microseconds overflow.
    constexpr double kMaxMs = static_cast<double>(kInt32Max / 1000);
    if (!(ms > 0.0)) ms = 0.0;  // also NaN
    // The limit is 2147483 ms, and its 2147483000 microseconds still fit into int32_t.
    if (ms > kMaxMs) ms = kMaxMs;
    // The fraction is dropped here only: 0.5 ms is stored as 0, while the camera gets 500
    // microseconds. SnapImage and FrameWaitMs derive their waits from this stored value.
    iExpMs.store(static_cast<int32_t>(ms));
    const int32_t us = static_cast<int32_t>(ms * 1000.0);
    const KYR_ERROR_CODE st = KYRSetControlValue(Id(), KYR_CTRL_EXPOSURE, us, KYR_FALSE);
    // The camera takes an exposure outside its range as its nearest limit: say so.
    int32_t taken = us;
    KYR_BOOL isAuto = KYR_FALSE;
    if (st == KYR_SUCCESS && KYRGetControlValue(Id(), KYR_CTRL_EXPOSURE, &taken, &isAuto) == KYR_SUCCESS &&
        taken != us) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "SetExposure: %.3f ms is outside the camera's exposure range; %.3f ms is in force",
                      us / 1000.0, taken / 1000.0);
        LogMessage(text);
    }
    return st;
}

double CMyKYRCam::GetExposure() const {
    int32_t us = 0;
    KYR_BOOL isAuto = KYR_FALSE;
    // If the camera does not answer, the stored whole milliseconds are returned instead.
    if (KYRGetControlValue(Id(), KYR_CTRL_EXPOSURE, &us, &isAuto) != KYR_SUCCESS) return iExpMs.load();
    return static_cast<double>(us / 1000);
}

// --- snap -------------------------------------------------------------------------------------

int CMyKYRCam::SnapImage() {
    // Held for the whole snap, so no handler can change the format or free buf between exposure
    // and download. IsCapturing takes no lock and still answers meanwhile.
    std::lock_guard lock(imageLock);
    if (SequenceRunning()) return mmhost::kCameraBusyAcquiring;
    const int id = Id();
    KYRStartExposure(id, KYR_FALSE);
    iCamStatus.store(3);
    const mmhost::TimeStamp t0 = GetCurrentMMTime();
    // Three times the exposure, but at least 10 s: 2000 ms gives a limit of 10000, 5000 ms one of
    // 15000.
    const int64_t limitMs = std::max<int64_t>(kSnapMinTimeoutMs, 3 * int64_t{iExpMs.load()});
    KYR_EXPOSURE_STATUS status = KYR_EXP_IDLE;
    for (;;) {
        // A failed read says nothing of the exposure: keep asking until the time-out.
        if (KYRGetExpStatus(id, &status) != KYR_SUCCESS)
            status = KYR_EXP_WORKING;
        // The division by 1000 brings the time difference to the milliseconds of limitMs. An
        // exposure still working at this point is stopped and reported below as a failed snap.
        if ((GetCurrentMMTime() - t0) / 1000 > limitMs) {
            KYRStopExposure(id);
            break;
        }
        if (status != KYR_EXP_WORKING) break;
        mmhost::SleepMs(1);
    }
    iCamStatus.store(1);
    AllocateBuffers(buf);
    if (status != KYR_EXP_SUCCESS) return mmhost::kSnapImageFailed;
    if (KYRGetDataAfterExp(id, buf.raw.data(), static_cast<int32_t>(buf.raw.size())) != KYR_SUCCESS)
        return mmhost::kSnapImageFailed;  // no image was delivered: not a successful snap
    ConvertReceived(buf);
    RefreshLastImage();
    return mmhost::kOk;
}

// --- region -----------------------------------------------------------------------------------

int CMyKYRCam::SetROI(unsigned x, unsigned y, unsigned width, unsigned height) {
    // A region of 0 x 0 counts as no request and changes nothing.
    if (width == 0 && height == 0) return mmhost::kOk;
    std::lock_guard lock(imageLock);
    if (SequenceRunning()) return mmhost::kCameraBusyAcquiring;
    const int id = Id();
    // The host names the region in pixels of the last image, while the camera is set in the
    // region's bin, so both bins enter the conversion.
    const int64_t lastBin = std::max(iLastBin, 1);
    const int64_t roiBin = std::max(iRoiBin, 1);
    int64_t x0 = x, y0 = y;
    const int64_t w0 = width, h0 = height;
    // Values 1 and 3 mirror x, 2 and 3 mirror y. With flip 1 on a sensor 4000 wide at bin 1, x 100
    // and width 800 give 4000 - 100 - 800 = 3100.
    const int32_t flip = iLastFlip;
    // Undo the flip of the last image, in its bin.
    if (flip == 1 || flip == 3) x0 = CamInfo.MaxWidth / lastBin - x0 - w0;
    if (flip == 2 || flip == 3) y0 = CamInfo.MaxHeight / lastBin - y0 - h0;
    // Express the region in the region's bin, aligned as the cameras need it.
    const int32_t rw = ClampToInt32((w0 * lastBin / roiBin) & ~int64_t{7});
    // To go on with that example from bin 1 to a region bin of 2: width 800 becomes 400, and x
    // 3100 becomes 1550, cut to 1548.
    const int32_t rh = ClampToInt32((h0 * lastBin / roiBin) & ~int64_t{1});
    const int32_t rx = ClampToInt32((x0 * lastBin / roiBin) & ~int64_t{3});
    const int32_t ry = ClampToInt32((y0 * lastBin / roiBin) & ~int64_t{1});
    // A region that does not reach onto the sensor is refused, not moved to its edge; one that
    // reaches over the edge is placed by the camera, which keeps it on the sensor.
    const bool onSensor = rx < CamInfo.MaxWidth / roiBin && ry < CamInfo.MaxHeight / roiBin &&
                          int64_t{rx} + rw > 0 && int64_t{ry} + rh > 0;
    int ret = mmhost::kInvalidInputParam;
    int oldW = 0, oldH = 0, oldBin = 1, oldX = 0, oldY = 0;
    KYR_IMG_TYPE oldType = KYR_IMG_RAW8;
    // Saved before anything is changed, so that size, type and position can be restored together.
    KYRGetROIFormat(id, &oldW, &oldH, &oldBin, &oldType);
    KYRGetStartPos(id, &oldX, &oldY);
    if (onSensor && KYRSetROIFormat(id, rw, rh, static_cast<int>(roiBin), iPixType) == KYR_SUCCESS) {
        FreeBuffers();
        if (KYRSetStartPos(id, std::max(rx, 0), std::max(ry, 0)) == KYR_SUCCESS) {
            iRoiWidth = rw;
            iRoiHeight = rh;
            iRoiX = rx;
            iRoiY = ry;
            ret = mmhost::kOk;
        } else {
            // The camera took the size but not the place: back to the region it had.
            KYRSetROIFormat(id, oldW, oldH, oldBin, oldType);
            KYRSetStartPos(id, oldX, oldY);
        }
    }
    // Whether the region was taken, refused or restored, the image values are read from the camera
    // again.
    ReadFormat();
    return ret;
}

int CMyKYRCam::GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height) {
    std::lock_guard lock(imageLock);
    const int64_t lastBin = std::max(iLastBin, 1);
    // The reverse of the flip step in SetROI: with flip 1 on a sensor 4000 wide at bin 1, a start
    // of 3100 and width 800 give 4000 - 800 - 3100 = 100.
    int64_t rx = iLastX, ry = iLastY;
    if (iLastFlip == 1 || iLastFlip == 3)
        rx = CamInfo.MaxWidth / lastBin - iLastWidth - iLastX;
    if (iLastFlip == 2 || iLastFlip == 3)
        ry = CamInfo.MaxHeight / lastBin - iLastHeight - iLastY;
    x = static_cast<unsigned>(std::clamp<int64_t>(rx, 0, kInt32Max));
    y = static_cast<unsigned>(std::clamp<int64_t>(ry, 0, kInt32Max));
    width = Unsigned(iLastWidth);
    height = Unsigned(iLastHeight);
    return mmhost::kOk;
}

int CMyKYRCam::ClearROI() {
    std::lock_guard lock(imageLock);
    if (SequenceRunning()) return mmhost::kCameraBusyAcquiring;
    const int id = Id();
    const int32_t bin = std::max(iImgBin.load(), 1);
    const int32_t w = (CamInfo.MaxWidth / bin) & ~7;
    const int32_t h = (CamInfo.MaxHeight / bin) & ~1;
    // The stored region changes only if the camera takes the full frame; otherwise the former
    // region and buffers stay.
    if (KYRSetROIFormat(id, w, h, bin, iPixType) == KYR_SUCCESS) {
        iImgWidth.store(w);
        iImgHeight.store(h);
        iRoiWidth = w;
        iRoiHeight = h;
        KYRSetStartPos(id, 0, 0);
        iRoiX = iRoiY = 0;
        FreeBuffers();
    }
    return mmhost::kOk;
}

// Goes through the property, whose handler OnBinning holds the checks and the scaling of the
// region.
int CMyKYRCam::SetBinning(int bin) { return SetProperty("Binning", std::to_string(bin).c_str()); }

// --- sequence ---------------------------------------------------------------------------------

bool CMyKYRCam::IsCapturing() {
    // Reads only the atomic status, so it can be polled while a snap holds imageLock.
    const int32_t s = iCamStatus.load();
    return s == 2 || s == 3;
}

int CMyKYRCam::IsExposureSequenceable(bool& sequenceable) const {
    sequenceable = false;
    return mmhost::kOk;
}

int CMyKYRCam::PrepareSequenceAcqusition() { return IsCapturing() ? mmhost::kCameraBusyAcquiring : mmhost::kOk; }

bool CMyKYRCam::SequenceRunning() const {
    // The three tests cover different moments: the status stays 2 until the sequence has been
    // stopped and joined, the flag is false from just before the thread starts, and the thread can
    // still be finishing a frame after a stop request.
    return iCamStatus.load() == 2 || !pSeqThread->bStopSeq.load() || pSeqThread->IsRunning();
}

// The count, interval and overflow arguments are not used: a sequence runs until
// StopSequenceAcquisition.
int CMyKYRCam::StartSequenceAcquisition(long, double, bool) {
    std::lock_guard seq(seqLock);
    std::lock_guard lock(imageLock);
    if (IsCapturing() || SequenceRunning())
        return mmhost::kCameraBusyAcquiring;
    AllocateBuffers(seqBuf);  // the thread's own frame: the host's image stays as it is
    const int id = Id();
    KYRStartVideoCapture(id);
    iCamStatus.store(2);
    // Cleared before the start, because the body would otherwise leave its loop after a single
    // step.
    pSeqThread->bStopSeq.store(false);
    if (pSeqThread->Start() != mmhost::kOk) {
        // A failed start undoes the steps above, so that SequenceRunning does not go on reporting
        // a sequence.
        pSeqThread->bStopSeq.store(true);
        KYRStopVideoCapture(id);
        iCamStatus.store(1);
        return mmhost::kErr;
    }
    return mmhost::kOk;
}

int CMyKYRCam::StopSequenceAcquisition() {
    // Held across the join, so no new sequence can start before this one is fully stopped.
    std::lock_guard seq(seqLock);
    pSeqThread->bStopSeq.store(true);
    pSeqThread->Join();  // without imageLock: the thread takes it after every frame
    std::lock_guard lock(imageLock);
    KYRStopVideoCapture(Id());
    iCamStatus.store(1);
    return mmhost::kOk;
}

int32_t CMyKYRCam::FrameWaitMs() const {
    const int64_t exp = iExpMs.load();
    if (exp < 1) return kSubMsFrameWaitMs;
    // Twice the exposure, so 1500 ms waits up to 3000 ms; the clamp keeps long exposures from
    // overflowing.
    return ClampToInt32(2 * exp);
}

int CMyKYRCam::FrameStep(bool& received) {
    const int id = Id();
    const KYR_ERROR_CODE st = KYRGetVideoData(
        id, seqBuf.raw.data(), static_cast<int32_t>(seqBuf.raw.size()), FrameWaitMs());
    if (st != KYR_SUCCESS) {
        // A failure that did not wait for a frame must not turn the loop into a busy spin.
        if (st != KYR_ERROR_TIMEOUT) mmhost::SleepMs(kFailedStepPauseMs);
        return mmhost::kErr;
    }
    // Set on success and not cleared by later failures, so one good frame is enough for
    // SequenceBody to pass on an image.
    received = true;
    ConvertReceived(seqBuf);
    const int ret = InsertImage();
    RefreshLastImage();
    return ret;
}

int CMyKYRCam::SequenceBody() {
    int ret = mmhost::kOk;
    bool received = false;
    // Failed steps do not end the loop, only the stop flag does. The returned result is that of
    // the last step.
    do {
        ret = FrameStep(received);
    } while (!pSeqThread->bStopSeq.load());
    KYRStopVideoCapture(Id());
    if (received) {
        // The last frame becomes the host's image, as after a snap.
        std::lock_guard lock(imageLock);
        // The swap hands over the memory without copying pixels. The recorded format moves with
        // it, so AllocateBuffers can tell next time whether the buffer still fits.
        std::swap(buf, seqBuf);
    }
    OnThreadExiting();
    pSeqThread->bStopSeq.store(true);
    return ret;
}

int CMyKYRCam::InsertImage() {
    mmhost::Metadata md;
    md.PutTag("Camera", GetLabel());
    std::string bin;
    GetCurrentPropertyValue("Binning", bin);
    md.PutTag("Binning", bin);
    const unsigned char* pixels = seqBuf.HostPixels();
    mmhost::Core* core = GetCoreCallback();
    // Without pixels or a host callback the frame cannot be delivered, and the step counts as
    // failed.
    if (!pixels || !core) return mmhost::kErr;
    // The buffers' own format, so the host never reads past them.
    const unsigned w = Unsigned(seqBuf.width), h = Unsigned(seqBuf.height),
                   bpp = Unsigned(seqBuf.bytesPerPixel);
    const std::string text = md.Serialize();
    int ret = core->InsertImage(this, pixels, w, h, bpp, text.c_str(), true);
    // When the host's buffer is full, it is emptied and the same frame is offered once more; the
    // result of that second try is final.
    if (ret == mmhost::kBufferOverflow) {
        core->ClearImageBuffer(this);
        ret = core->InsertImage(this, pixels, w, h, bpp, text.c_str(), false);
    }
    return ret;
}
