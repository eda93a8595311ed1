#include "camera/core/imaging/ImageOutput.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "camera/core/object/CirBuf.h"
#include "camera/core/pixels/ImgProc.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::image {

ImagePlan PlanFor(ImageBody body, int W, int H, int bin, bool hw) {
    ImagePlan p;
    const int b = bin < 1 ? 1 : bin;
    // The frame as the sensor side sends it: binned by the hardware, or unbinned.
    auto sensor = [&](int factor) {
        p.sensorW = factor * W;
        p.sensorH = factor * H;
    };
    switch (body) {
        case ImageBody::Colour:
        case ImageBody::Mono:
            sensor(hw ? 1 : b);
            p.softBin = !hw && b > 1 ? b : 1;
            break;
        case ImageBody::ColourHwBin4x2:
        case ImageBody::MonoHwBin4x2:
            // At bin 4 the sensor bins 2 x 2 and software the rest.
            sensor(hw ? (b == 4 ? 2 : 1) : b);
            p.softBin = !hw ? (b > 1 ? b : 1) : (b == 4 ? 2 : 1);
            break;
        case ImageBody::ColourNoHwTest:
            sensor(hw ? 1 : b);
            p.softBin = b > 1 ? b : 1;
            break;
        case ImageBody::ColourAlwaysBin:
            sensor(b);
            p.softBin = b > 1 ? (hw && b == 4 ? 2 : b) : 1;
            break;
        case ImageBody::ColourHwBin3: {
            const int f = hw && b == 3 ? 1 : b;
            sensor(f);
            p.softBin = f;
            break;
        }
        case ImageBody::ColourHwBin2And4:
        case ImageBody::MonoHwBin2And4FirstRow:
        case ImageBody::ColourHwBin2And4FirstRow: {
            // The sensor bins 2 x 2 at hardware bin 2 and 4 only; what it sends unbinned (bin 3
            // whatever the flag, bin 4's second half) is binned here.
            const int f = hw ? (b == 2 ? 1 : b == 4 ? 2 : b) : b;
            sensor(f);
            p.softBin = f;
            break;
        }
        case ImageBody::HeaderColour:
        case ImageBody::HeaderMono10:
            sensor(hw ? 1 : b);
            p.softBin = !hw && b > 1 ? b : 1;
            p.head = FrameHead::Header;
            // Four sensor rows on in 8-bit output, two in 16-bit: the same Bayer colours.
            p.headFromBytes = 4 * p.sensorW;
            p.packing =
                body == ImageBody::HeaderMono10 ? Packing16::BigEndian10 : Packing16::AsSent;
            break;
        case ImageBody::HeaderMonoChecked:
        case ImageBody::HeaderColour12Checked:
        case ImageBody::HeaderColour12:
        case ImageBody::HeaderMono12: {
            const bool split = body != ImageBody::HeaderMonoChecked;
            sensor(hw ? 1 : b);
            p.softBin = !hw && b > 1 ? b : 1;
            p.head = FrameHead::Checked;
            p.headBytes = 8;  // from markerRows rows on
            p.packing = split ? Packing16::Split12 : Packing16::BigEndian;
            p.gamma16 = body != ImageBody::HeaderColour12Checked;
            break;
        }
        case ImageBody::MarkersColour12:
        case ImageBody::MarkersMono12:
            sensor(hw ? 1 : b);
            p.softBin = !hw && b > 1 ? b : 1;
            p.packing = Packing16::Split12;
            p.gamma16 = false;
            break;
    }
    p.monoOutput = body == ImageBody::Mono || body == ImageBody::MonoHwBin4x2 ||
                   body == ImageBody::MonoHwBin2And4FirstRow || body == ImageBody::HeaderMono10 ||
                   body == ImageBody::HeaderMonoChecked || body == ImageBody::MarkersMono12 ||
                   body == ImageBody::HeaderMono12;
    p.markerRows = p.monoOutput ? 1 : 2;  // two rows keep each pixel's Bayer colour
    if (body == ImageBody::MonoHwBin2And4FirstRow || body == ImageBody::ColourHwBin2And4FirstRow)
        p.firstRowFrom = p.markerRows;
    return p;
}

int64_t OutputBytes(int imgType, int W, int H) {
    if (W <= 0 || H <= 0)
        return -1;
    const int64_t px = int64_t{W} * H;
    switch (imgType) {
        case 0:
            return px;
        case 1:
            return px * 3;
        case 4:
            return px * 2;
        default:
            return -1;
    }
}

namespace {

// Replaces the head word and counter (first four bytes) and the counter copy and tail word (last
// four bytes) by the bytes `distance` further in and before.
void PaintMarkers(uint8_t* f, size_t n, size_t distance) {
    if (n < distance + 4 || n < 8)
        return;
    std::memcpy(f, f + distance, 4);
    std::memcpy(f + n - 4, f + n - 4 - distance, 4);
}

// Replaces the first `count` bytes (the header) by the `count` bytes `distance` further in.
void PaintHead(uint8_t* f, size_t n, size_t count, size_t distance) {
    if (distance < count || n < distance + count)
        return;
    std::memcpy(f, f + distance, count);
}

// The 16-bit samples of the work frame in packing K turned into little-endian values (one loop
// per packing: the packing's case is chosen once, not per sample).
template <Packing16 K>
void UnpackAs(uint8_t* f, size_t n) {
    const int shift = K == Packing16::BigEndian10 ? 6 : 0;  // 10 bits right-aligned
    for (size_t i = 0; i + 1 < n; i += 2) {
        const uint16_t v = static_cast<uint16_t>(Sample16(f + i, K) >> shift);
        f[i] = static_cast<uint8_t>(v);
        f[i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// The 16-bit samples of the work frame turned into little-endian values.
void Unpack16(uint8_t* f, size_t n, Packing16 packing) {
    switch (packing) {
        case Packing16::AsSent:
            return;
        case Packing16::BigEndian:
            return UnpackAs<Packing16::BigEndian>(f, n);
        case Packing16::BigEndian10:
            return UnpackAs<Packing16::BigEndian10>(f, n);
        case Packing16::Split12:
            return UnpackAs<Packing16::Split12>(f, n);
    }
}

// Each 8-bit pixel three times (blue = green = red).
void GreyToBGR(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t v = src[i];
        dst[3 * i] = v;
        dst[3 * i + 1] = v;
        dst[3 * i + 2] = v;
    }
}

}  // namespace

}  // namespace kyr::image

bool CCameraBase::GetImageShared(ImageBody body, unsigned char* buf, int bytes, int waitMs) {
    using namespace kyr::image;
    if (buf == nullptr || bytes <= 0 || !pOutFrame || !pCirBuf)
        return false;

    // One consistent set of settings for the whole road, read again once a frame is there: the
    // format may change while the reader waits, and the ring holds frames of the format they
    // were sent in (a frame of another layout is dropped, never cut or binned by this one).
    struct Road {
        int W, H, bin, imgType;
        bool b16;
        ImagePlan plan;
        int64_t outBytes;
        size_t n;  // bytes of the frame the camera sends
        uint64_t key;
    };
    auto settings = [&](Road* r) {
        // Read as one set: a format change stores them one by one under the timing lock, and a
        // road made of half of each (the new image type with the old depth) would take a frame
        // of the old layout and make an image of the new type from it.
        std::unique_lock<plat::RecursiveLock> timing(csTiming);
        r->W = iWidth.load();
        r->H = iHeight.load();
        r->bin = iBin.load();
        const bool hw = bHardwareBin.load();
        r->b16 = b16Bit.load();
        r->imgType = iImgType.load();
        timing.unlock();
        r->plan = PlanFor(body, r->W, r->H, r->bin, hw);
        r->outBytes = OutputBytes(r->imgType, r->W, r->H);
        const int64_t frameBytes =
            int64_t{r->plan.sensorW} * r->plan.sensorH * static_cast<int64_t>(r->b16 ? 2 : 1);
        r->key = FrameLayoutKey(r->W, r->H, r->bin, hw, r->b16);
        // The image must fit the caller's buffer and the frame the work frame and a slot;
        // otherwise nothing is taken from the ring and nothing is written. Copied outputs come
        // straight from the work frame.
        if (r->outBytes <= 0 || r->outBytes > bytes || frameBytes <= 0 ||
            frameBytes > static_cast<int64_t>(iFrameBufBytes) ||
            frameBytes > int64_t{pCirBuf->SlotBytes()} ||
            (r->imgType != 1 && r->outBytes > static_cast<int64_t>(iFrameBufBytes))) {
            return false;
        }
        r->n = static_cast<size_t>(frameBytes);
        return true;
    };
    Road road{};
    if (!settings(&road))
        return false;

    uint8_t* work = pOutFrame.get();
    // One image operation of this camera at a time: they share the work frame. Each waits for a
    // frame on its own time-out (woken like any reader) before it takes the lock, and holds the
    // lock only to take the frame and make its image.
    const uint64_t wait = waitMs < 0 ? plat::kInfinite : static_cast<uint64_t>(waitMs);
    const uint64_t start = plat::GetTickCount64();
    // Every wait of this fetch ends at a wake-up of the readers from now on (a stop, a close, a
    // run that ended): one taken for a wrong header and waited over would wait forever.
    const uint64_t since = pCirBuf->ReaderMark();
    std::unique_lock<plat::RecursiveLock> image(csImage, std::defer_lock);
    for (;;) {
        const uint64_t spent = plat::GetTickCount64() - start;
        const uint64_t left = wait == plat::kInfinite ? wait : wait - std::min(wait, spent);
        if (!pCirBuf->WaitFilled(left, since))
            return false;
        image.lock();
        if (!settings(&road))
            return false;
        if (pCirBuf->TakeBuff(work, road.n, road.key) == CirBuf::Take::Taken) {
            // A frame whose header (or whose successor's) is wrong is dropped: the next one.
            if (road.plan.head != FrameHead::Checked ||
                HeaderTaken(*pCirBuf, work, bSnap.load(), lExposure.load(),
                            wait == plat::kInfinite ? wait : 2 * wait + 500, since)) {
                break;
            }
        }
        image.unlock();  // another image operation took that frame, or it was of another layout
    }
    const int W = road.W, H = road.H;
    const bool b16 = road.b16;
    const int imgType = road.imgType;
    const ImagePlan& plan = road.plan;
    const int64_t outBytes = road.outBytes;
    const size_t bpp = b16 ? 2 : 1;
    const size_t n = road.n;

    const size_t rowBytes = static_cast<size_t>(plan.sensorW) * bpp;
    if (plan.firstRowFrom > 0 && n >= (static_cast<size_t>(plan.firstRowFrom) + 1) * rowBytes)
        std::memcpy(work, work + static_cast<size_t>(plan.firstRowFrom) * rowBytes, rowBytes);
    const size_t distance = plan.headFromBytes > 0
                                ? static_cast<size_t>(plan.headFromBytes)
                                : static_cast<size_t>(plan.markerRows) * rowBytes;
    if (plan.head == FrameHead::Markers) {
        PaintMarkers(work, n, distance);
    } else {
        PaintHead(work, n, static_cast<size_t>(plan.headBytes), distance);
    }
    if (b16)
        Unpack16(work, n, plan.packing);

    const int gamma = iGamma.load();
    if (!b16) {
        SubtractDark();
        if (gamma != 50) {
            plat::LockGuard g(csGamma);
            ImgProc::ApplyLUT8(work, iFrameBufBytes, GammaLUT8, plan.sensorW, plan.sensorH);
        }
    } else if (gamma != 50 && plan.gamma16) {
        plat::LockGuard g(csGamma);
        if (pGammaLUT16) {
            ImgProc::ApplyLUT16(work, iFrameBufBytes, pGammaLUT16.get(), plan.sensorW,
                                plan.sensorH);
        }
    }

    ApplyHPC(b16);

    if (plan.softBin > 1) {
        if (plan.monoOutput || bMonoBin.load()) {
            ImgProc::SoftBin(work, iFrameBufBytes, W, H, plan.softBin, b16);
        } else {
            ImgProc::SoftBinBayer(work, iFrameBufBytes, W, H, plan.softBin, b16);
        }
    }

    const bool flipV = bFlipColumn.load(), flipH = bFlipRow.load();
    if (flipV || flipH)
        ImgProc::Flip(work, iFrameBufBytes, W, H, b16, flipV, flipH);

    const size_t out = static_cast<size_t>(outBytes);
    if (plan.monoOutput) {
        if (imgType == 1)
            GreyToBGR(work, buf, static_cast<size_t>(W) * H);
        else
            std::memcpy(buf, work, out);
        return true;
    }
    switch (imgType) {
        case 0:
            if (bRawOutput.load()) {
                std::memcpy(buf, work, out);
                return true;
            }
            return imgProc->Debayer(work, iFrameBufBytes, buf, out, W, H, ImgProc::kY8, flipV,
                                    flipH);
        case 1:
            return imgProc->Debayer(work, iFrameBufBytes, buf, out, W, H, ImgProc::kBGR24, flipV,
                                    flipH);
        default:  // 4: 16-bit
            std::memcpy(buf, work, out);
            return true;
    }
}
