// Automatic exposure, gain and white balance of CCameraBase.
//
// Each step measures one raw frame as it came from the camera and changes the camera only through
// its virtual operations SetExp, SetGain and SetWB, so every model applies the new values its own
// way. The capture thread runs the steps itself on slow frames; SetGainExpFunc repeats them about
// ten times a second on the frames the capture thread offers (OfferAutoFrame).
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

#include "camera/core/object/CameraBase.h"
#include "camera/core/pixels/ImgProc.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace {

// The raw frame the camera sends for the current settings, in pixels.
struct RawGeometry {
    int w = 0;
    int h = 0;
    int bpp = 1;
    size_t Bytes() const { return static_cast<size_t>(w) * static_cast<size_t>(h) * bpp; }
};

RawGeometry RawFrameGeometry(CCameraBase& cam) {
    RawGeometry g;
    g.bpp = cam.b16Bit.load() ? 2 : 1;
    const int width = cam.iWidth.load(), height = cam.iHeight.load(), bin = cam.iBin.load();
    if (cam.bFPGAMonoBin) {
        g.w = width;
        g.h = height;
    } else {
        if (cam.IsHardwareBinActive()) {
            g.w = width;
            g.h = height;
        } else {
            g.w = bin * width;
            g.h = bin * height;
        }
        if (cam.bHardwareBin.load() && bin == 4) {
            g.w *= 2;
            g.h *= 2;
        }
    }
    return g;
}

// A frame the step may read: known pointer, sane size, and (when the caller knows the buffer's
// length) inside it.
bool FrameUsable(const uint8_t* frame, const RawGeometry& g, size_t limit) {
    return frame != nullptr && g.w > 0 && g.h > 0 && g.Bytes() <= limit;
}

// The buffer length the public steps may assume: the capture buffers' size once they exist.
size_t BufferLimit(const CCameraBase& cam) {
    return cam.iFrameBufBytes > 0 ? cam.iFrameBufBytes : std::numeric_limits<size_t>::max();
}

void AutoExpGainOn(CCameraBase& cam, const uint8_t* frame, size_t limit) {
    const RawGeometry g = RawFrameGeometry(cam);
    if (!FrameUsable(frame, g, limit))
        return;
    const int w = g.w, h = g.h;
    const bool b16 = g.bpp == 2;
    // A 16-bit sample is measured by its high 8 bits, wherever the camera packs them.
    const kyr::Packing16 packing = cam.rawPacking16;

    // The sample grid is jittered by one pixel from frame to frame so that a fixed pattern of the
    // sensor does not bias the mean. A generator of this call alone: nothing shared.
    std::minstd_rand rng(static_cast<uint32_t>(plat::GetTickCountUs()) | 1u);
    auto jitter = [&rng]() { return static_cast<int>((rng() >> 12) & 1u); };

    const float stepX = static_cast<float>(w) / 64.0f, stepY = static_cast<float>(h) / 48.0f;
    uint64_t sum = 0;
    uint32_t count = 0;
    for (int i = 0; i < 64; ++i) {
        const int x = static_cast<int>(static_cast<float>(i) * stepX) + jitter();
        if (x < w / 5 || x > 4 * w / 5)
            continue;
        for (int j = 0; j < 48; ++j) {
            const int y = static_cast<int>(static_cast<float>(j) * stepY) + jitter();
            if (y < h / 5 || y > 4 * h / 5)
                continue;
            const size_t idx =
                static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            sum += b16 ? kyr::Sample16(frame + idx * 2, packing) >> 8 : frame[idx];
            ++count;
        }
    }
    if (count == 0)
        return;  // a frame too small to sample

    const int bin = cam.iBin.load();
    int64_t m = static_cast<int64_t>(sum / count) + 1;
    if (!cam.IsHardwareBinActive() && !b16)
        m *= static_cast<int64_t>(bin) * bin;
    if (cam.bHardwareBin.load() && bin == 4)
        m *= 4;
    const int M = static_cast<int>(std::min<int64_t>(m, 255));

    const int T = cam.iDestBrightness.load();
    auto p = [T](int x) { return T * x / 100; };
    const int R = cam.CtrlLimits.GainMax - cam.CtrlLimits.GainMin;
    const int gainMax = cam.iAutoGainMax.load();
    const uint64_t Emax = static_cast<uint64_t>(std::max(0, cam.iAutoExpMaxMs.load())) * 1000u;
    const bool autoExp = cam.bAutoExp.load(), autoGain = cam.bAutoGain.load();

    auto up = [&](uint64_t E) {
        const uint64_t more = E * static_cast<uint64_t>(std::max(0, T - M)) / 200u;
        return std::min(Emax, E + more);
    };
    auto down = [&](uint64_t E) {
        const uint64_t less = E * static_cast<uint64_t>(std::max(0, M - T)) / 400u;
        return less < E ? E - less : 0;
    };
    // Short exposures move in coarse steps of whole lines: only a large error may change them.
    auto gateOpen = [&](bool tooDark) {
        const int L = cam.iExpLines.load();
        if (L >= 3)
            return true;
        const int pct = L == 2 ? 30 : 45;
        return tooDark ? M <= T - p(pct) : M >= T + p(pct);
    };
    auto gain = [&]() { return cam.iGain.load(); };
    auto exposure = [&]() { return cam.lExposure.load(); };
    auto setGain = [&](int v) { cam.SetGain(v, cam.bAutoGain.load()); };
    auto setExp = [&](uint64_t v) { cam.SetExp(v, cam.bAutoExp.load()); };

    if (M < T - p(15)) {  // too dark
        if (autoExp && autoGain) {
            setGain(std::min(gainMax, gain() + R / 100));
            if (exposure() > 100000) {
                if (gain() == gainMax) {
                    setExp(up(exposure()));
                } else {
                    setGain(std::min(gainMax, gain() + 2 * R / 100));
                }
            } else {
                if (gateOpen(true))
                    setExp(up(exposure()));
                setGain(std::min(gainMax, gain() + R / 100));
            }
        } else if (autoExp) {
            if (gateOpen(true))
                setExp(up(exposure()));
        } else if (autoGain) {
            setGain(std::min(gainMax, gain() + 2 * R / 100));
        }
    } else if (M > T + p(15)) {  // too bright
        if (autoExp) {
            if (exposure() > 100000) {
                setExp(down(exposure()));
            } else {
                if (gateOpen(false))
                    setExp(down(exposure()));
                if (autoGain) {
                    setGain(std::max(1, gain() - R / 100));
                    if (cam.iExpLines.load() < 3)
                        setGain(std::max(1, gain() - R / 100));
                }
            }
        } else if (autoGain) {
            setGain(gain() - R / 100);
        }
    }
    DebugPrintf("CCameraBase::AutoExpGain", "Dest:%d Mean:%d  gain:%d exp:%llu reg:0x%x\n", T, M,
                cam.iGain.load(), static_cast<unsigned long long>(cam.lExposure.load()),
                static_cast<unsigned>(cam.iExpLines.load()));
}

void AutoWBOn(CCameraBase& cam, const uint8_t* frame, size_t limit) {
    const RawGeometry g = RawFrameGeometry(cam);
    if (!FrameUsable(frame, g, limit))
        return;
    const int w = g.w, h = g.h;
    const bool b16 = g.bpp == 2;
    constexpr int kRegions = 16;
    const int rw = w / kRegions, rh = h / kRegions;

    int mean[kRegions * kRegions][3];
    uint32_t dev[kRegions * kRegions][3];
    uint64_t spread[3] = {0, 0, 0};
    for (int i = 0; i < kRegions; ++i) {
        for (int j = 0; j < kRegions; ++j) {
            const int k = i * kRegions + j;
            // A frame too small for 16 x 16 regions of samples gives no statistics: no step.
            if (!cam.imgProc->GetWBStat(frame, j * w / kRegions, i * h / kRegions, rw, rh, w, h,
                                        dev[k], mean[k], b16, cam.rawPacking16)) {
                return;
            }
            for (int c = 0; c < 3; ++c) {
                if (static_cast<int32_t>(dev[k][c]) < 0)
                    DebugPrintf("CCameraBase::AutoWB_RAW", "err0\n");
                spread[c] += dev[k][c];
            }
        }
    }
    // Regions with more structure weigh more: flat dark or saturated areas say little about the
    // colour of the light.
    int rgb[3];
    for (int c = 0; c < 3; ++c) {
        float wc;
        if (spread[c] == 0) {
            wc = static_cast<float>(mean[0][c]);
        } else {
            wc = 0.0f;
            for (int k = 0; k < kRegions * kRegions; ++k) {
                wc += static_cast<float>(mean[k][c]) * static_cast<float>(dev[k][c]) /
                      static_cast<float>(spread[c] + 1);
            }
        }
        if (wc <= 0.0f)
            DebugPrintf("CCameraBase::AutoWB_RAW", "err1\n");
        rgb[c] = static_cast<int>(wc);
    }
    const int64_t R = rgb[0], G = rgb[1], B = rgb[2];
    if (R < 10 && G < 10 && B < 10)
        return;
    auto within = [&](int pct) {
        return std::llabs(G - R) * 100 <= pct * G && std::llabs(G - B) * 100 <= pct * G;
    };
    if ((cam.bAutoExp.load() || cam.bAutoGain.load()) && within(10))
        return;
    if (within(4))
        return;

    const int64_t wbR = cam.iWB_Red.load(), wbB = cam.iWB_Blue.load();
    int64_t red = G * wbR / (R + 1);
    if (red <= wbR && G > R && wbR < 5)
        ++red;
    int64_t blue = G * wbB / (B + 1);
    if (blue <= wbB && G > B && wbB < 5)
        ++blue;
    const int r = static_cast<int>(std::clamp<int64_t>(red, INT32_MIN, INT32_MAX));
    const int b = static_cast<int>(std::clamp<int64_t>(blue, INT32_MIN, INT32_MAX));
    DebugPrintf("CCameraBase::AutoWB_RAW", " IR:%d IB:%d\n", r, b);
    cam.SetWB(r, b, cam.bAutoWB.load());
}

}  // namespace

void CCameraBase::AutoExpGain(const uint8_t* frame) {
    AutoExpGainOn(*this, frame, BufferLimit(*this));
}

void CCameraBase::AutoWB_RAW(const uint8_t* frame) {
    AutoWBOn(*this, frame, BufferLimit(*this));
}

void CCameraBase::AutoExpGain(const uint8_t* frame, size_t bytes) {
    AutoExpGainOn(*this, frame, std::min(bytes, BufferLimit(*this)));
}

void CCameraBase::AutoWB_RAW(const uint8_t* frame, size_t bytes) {
    AutoWBOn(*this, frame, std::min(bytes, BufferLimit(*this)));
}

void CCameraBase::OfferAutoFrame(const uint8_t* frame, size_t bytes) {
    if (frame == nullptr || !bAutoFrameWanted.load())
        return;
    std::unique_lock<plat::RecursiveLock> lk(csAutoFrame, std::try_to_lock);
    if (!lk.owns_lock())
        return;  // the thread is measuring the last copy
    vAutoFrame.assign(frame, frame + bytes);
    bAutoFrameFresh = true;
    bAutoFrameWanted.store(false);
}

void CCameraBase::SetGainExpFunc(std::atomic<bool>* run, void* camera) {
    auto* cam = static_cast<CCameraBase*>(camera);
    const int64_t frameUs =
        static_cast<int64_t>(cam->iFrameTimeUs.load()) + cam->iXferTimeUs.load();
    {
        plat::LockGuard g(cam->csAutoFrame);
        cam->bAutoFrameFresh = false;  // a copy from an earlier capture is no measure of this one
    }
    int wbPasses = 0;
    if (SleepWhileRunning(run, 200)) {
        while (run->load()) {
            const int64_t limit = cam->iSetGainExpThrUs.load();
            if (static_cast<int64_t>(std::min<uint64_t>(cam->lExposure.load(), INT64_MAX)) <
                    limit &&
                frameUs < limit) {
                cam->bAutoFrameWanted.store(true);
                plat::LockGuard g(cam->csAutoFrame);
                if (cam->bAutoFrameFresh) {
                    cam->bAutoFrameFresh = false;
                    const uint8_t* f = cam->vAutoFrame.data();
                    const size_t n = cam->vAutoFrame.size();
                    if (cam->bAutoExp.load() || cam->bAutoGain.load())
                        AutoExpGainOn(*cam, f, n);
                    if (cam->CapFlags[CAP_COLOR] && cam->bAutoWB.load() && ++wbPasses >= 4) {
                        wbPasses = 0;
                        AutoWBOn(*cam, f, n);
                    }
                }
            }
            SleepWhileRunning(run, 100);
        }
    }
    cam->bAutoFrameWanted.store(false);
    DebugPrintf("CCameraBase::SetGainExpFunc", "Thread SetGainExpFunc Exit!\n");
}

void CCameraBase::StartSetGainExpThr(ThreadCtrl::Func body) {
    if (thrSetGainExp.IsRunRequested()) {
        DebugPrintf("ThreadCtrl::Start", "thread is already running\n");
        return;
    }
    thrSetGainExp.SetFunc(body);
    thrSetGainExp.Start(this);
}

void CCameraBase::StopSetGainExpThr() {
    thrSetGainExp.Stop();
}
