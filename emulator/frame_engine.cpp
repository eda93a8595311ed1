// The camera's frame engine: decides when frames come (free running, long-exposure gate,
// triggers), builds them, and writes them into the reads queued on the bulk-in endpoint.
//
// Without a frame memory (no DDR, or DDR switched off) the camera behaves like a FIFO: a frame is
// written into the reads queued when it comes, and whatever finds no read is lost. With the DDR
// frame buffer in use a frame waits in the buffer until reads come, and the last frame stays held
// so that it can be sent again (register 24 bit 0).
#include <algorithm>
#include <chrono>

#include "emulator/camera_device.h"
#include "platform/os/clock.h"

namespace emu::detail {
namespace {

constexpr uint64_t kMinPeriodUs = 100;
constexpr uint32_t kMaxSide = 16383;
constexpr uint64_t kMaxFrameBytes = 256ull << 20;
constexpr uint32_t kWriteChunk = 1u << 20;
// Timed waits are re-checked at least this often (the time scale may change meanwhile).
constexpr auto kMaxRealWait = std::chrono::milliseconds(20);
constexpr auto kIdleWait = std::chrono::milliseconds(250);
// Host data rate at 100 % in bytes per microsecond (USB 3.0 and USB 2.0 ports), and the FPGA
// frame memory's full output rate.
constexpr double kUsb3BytesPerUs = 360.715;
constexpr double kUsb2BytesPerUs = 43.272;
constexpr double kDdrBytesPerUs = 400.0;

std::chrono::nanoseconds RealWait(uint64_t scaledUs) {
    double scale = plat::TimeScale();
    if (!(scale > 0)) {
        scale = 1;
    }
    const double ns = static_cast<double>(scaledUs) * 1000.0 / scale;
    const auto wait = std::chrono::nanoseconds(static_cast<int64_t>(std::min(ns, 1e9)));
    return std::min<std::chrono::nanoseconds>(wait, kMaxRealWait);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the registers say

RegView CameraDevice::ViewLocked() const {
    return RegView{fpga_.data(), sensor_.data(), &prof_,
                   clockMHz_,    out16_,         prof_.info.usb3Camera && !usb2Host_};
}

Geometry CameraDevice::GeometryLocked() const {
    Geometry g;
    RowGeometry(RowLocked(), ViewLocked(), &g);
    const uint64_t bytes = static_cast<uint64_t>(std::max(g.width, 0)) *
                           static_cast<uint64_t>(std::max(g.height, 0)) *
                           static_cast<uint64_t>(g.bpp);
    if (g.width <= 0 || g.height <= 0 || g.width > static_cast<int>(kMaxSide) ||
        g.height > static_cast<int>(kMaxSide) || bytes > kMaxFrameBytes || bytes < 8) {
        g.width = 0;
        g.height = 0;
    }
    return g;
}

Timing CameraDevice::TimingLocked(const Geometry& g) const {
    Timing t;
    if (g.width == 0) {
        return t;
    }
    RowTiming(RowLocked(), ViewLocked(), g, &t);
    const double bytes = static_cast<double>(g.width) * g.height * g.bpp;
    double xfer = bytes / (prof_.info.usb3Camera && !usb2Host_ ? kUsb3BytesPerUs : kUsb2BytesPerUs);
    if (DdrInUseLocked()) {
        // Output throttle (registers 36/37): v = 25600 / p - 256 for p percent of the full rate.
        const uint32_t v = fpga_[36] | fpga_[37] << 8;
        const double percent = v == 0 ? 100.0 : 25600.0 / (v + 256.0);
        xfer = std::max(xfer, bytes / (kDdrBytesPerUs * percent / 100.0));
    }
    t.periodUs = std::max<uint64_t>({t.periodUs, static_cast<uint64_t>(xfer), kMinPeriodUs});
    return t;
}

double CameraDevice::BrightnessLocked(const Geometry& g) const {
    return BrightnessOfLocked(TimingLocked(g).exposureUs);
}

double CameraDevice::BrightnessOfLocked(uint64_t exposureUs) const {
    if (!(light_ > 0)) {
        return 1.0;  // no light model: the chart at its printed levels
    }
    const double exposureS = static_cast<double>(exposureUs) / 1e6;
    return QuantisedBrightness(light_ * exposureS * RowGainFactor(RowLocked(), ViewLocked()));
}

bool CameraDevice::OutputEnabledLocked() const {
    if (!streaming_ || cpuHeld_ || code_ != Code::App) {
        return false;
    }
    return RowSends(RowLocked(), ViewLocked());
}

// Frames come on events rather than by themselves: the FPGA's long-exposure or trigger mode
// (register 0 bit 7, or the row's event bits), or the long-exposure line of the cameras without
// an FPGA.
bool CameraDevice::EventModeLocked() const {
    return prof_.info.fpga ? EventBitLocked() : longExpLine_;
}

bool CameraDevice::FreeRunningLocked() const {
    return OutputEnabledLocked() && !EventModeLocked() && GeometryLocked().width > 0;
}

// ---------------------------------------------------------------------------------------------
// Events

void CameraDevice::ScheduleFrameLocked(uint64_t dueUs, uint64_t exposureUs) {
    const auto at = std::upper_bound(due_.begin(), due_.end(), dueUs,
                                     [](uint64_t us, const Due& d) { return us < d.atUs; });
    due_.insert(at, Due{dueUs, exposureUs});
    cv_.notify_all();
}

void CameraDevice::TriggerEdgeLocked(bool rising, bool fromSoftware) {
    if (!prof_.info.fpga) {
        return;
    }
    const uint64_t now = plat::GetTickCountUs();
    const bool triggerMode = (fpga_[40] & 0x04) != 0 && EventBitLocked();
    if (triggerMode) {
        const bool external = (fpga_[40] & 0x01) != 0;
        if (external == fromSoftware) {
            return;  // the other source is selected
        }
        const Timing t = TimingLocked(GeometryLocked());
        if (fpga_[40] & 0x10) {
            // Level trigger: the exposure lasts while the trigger is active.
            if (rising) {
                if (!familyBExposing_) {
                    familyBExposing_ = true;
                    levelSinceUs_ = now;
                }
            } else if (familyBExposing_) {
                familyBExposing_ = false;
                ScheduleFrameLocked(now + t.readoutUs, now - levelSinceUs_);
            }
        } else if (rising && due_.empty()) {
            // Edge trigger: one exposure of the programmed time; edges during it are ignored.
            ScheduleFrameLocked(now + t.exposureUs + t.readoutUs, t.exposureUs);
        }
        return;
    }
    if (fromSoftware && EventBitLocked()) {
        // Long exposure: register 11 bit 0 gates the exposure; the frame follows its end.
        if (rising) {
            if (!longExpExposing_) {
                longExpExposing_ = true;
                gateSinceUs_ = now;
            }
        } else if (longExpExposing_) {
            longExpExposing_ = false;
            ScheduleFrameLocked(now + TimingLocked(GeometryLocked()).readoutUs,
                                now - gateSinceUs_);
        }
    }
}

void CameraDevice::SetTriggerInput(bool high) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (trigIn_ == high) {
            return;
        }
        trigIn_ = high;
        if (fpga_[40] & 0x01) {
            const bool inverted = (fpga_[40] & 0x20) != 0;
            TriggerEdgeLocked(high != inverted, false);
        }
    }
    cv_.notify_all();
}

bool CameraDevice::TriggerInput() const {
    std::lock_guard<std::mutex> lock(m_);
    return trigIn_;
}

// ---------------------------------------------------------------------------------------------
// Frames

void CameraDevice::ProduceFrameLocked(uint64_t exposureUs) {
    const Geometry g = GeometryLocked();
    if (g.width == 0) {
        return;
    }
    const uint32_t no = frameNo_++;
    ++produced_;
    taken_.push_back({no, g.width, g.height, g.bpp, g.x0, g.y0, g.bin, false, exposureUs});
    if (taken_.size() > 256)
        taken_.pop_front();
    if (faultDrop_ > 0) {
        --faultDrop_;
        return;
    }
    FrameSpec f;
    f.frameNo = no;
    f.g = g;
    f.colour = prof_.info.colour;
    f.brightness = BrightnessQ12(BrightnessOfLocked(exposureUs));
    f.markers = prof_.info.markers;
    f.packing = prof_.info.packing;
    f.bayer = prof_.info.bayer;
    f.response = prof_.info.response;
    f.total = static_cast<uint32_t>(g.width) * static_cast<uint32_t>(g.height) *
              static_cast<uint32_t>(g.bpp);
    f.sendBytes = f.total;
    const bool ddr = DdrInUseLocked();
    if (ddr) {
        held_ = f;  // the memory keeps the frame as it was taken
    }
    if (ddr && outgoing_.size() >= 2) {
        return;  // frame memory full: the new frame is not kept
    }
    outgoing_.push_back(f);
    PumpLocked();
}

void CameraDevice::PumpLocked() {
    while (!outgoing_.empty() && !stop_) {
        FrameSpec& f = outgoing_.front();
        if (!f.faultsTaken && !pending_.empty()) {
            // A short, corrupted or unplugging frame is one the host reads: a frame lost for want
            // of a queued read (a host behind on a loaded machine) leaves the fault to the next one.
            f.faultsTaken = true;
            if (faultUnplugMidFrame_) {
                faultUnplugMidFrame_ = false;
                f.unplugHalfway = true;
            }
            if (faultShort_ > 0) {
                --faultShort_;
                f.sendBytes = (f.total / 2) & ~1u;
            }
            for (int i = 0; i < 3; ++i) {
                if (faultCorrupt_[i] > 0) {
                    --faultCorrupt_[i];
                    f.corrupt |= static_cast<uint8_t>(1u << i);
                }
            }
        }
        const uint32_t limit = f.unplugHalfway ? (f.total / 2) & ~1u : f.sendBytes;
        if (f.offset >= limit) {
            if (f.unplugHalfway) {
                UnplugSelfLocked();
                return;
            }
            // End of frame: a read that has part of it ends here.
            if (!pending_.empty() && pending_.front().filled > 0) {
                Pending& p = pending_.front();
                p.req->Complete(true, p.filled, plat::usb::kErrorNone);
                pending_.pop_front();
            }
            if (f.sendBytes == f.total) {
                ++delivered_;
                for (auto t = taken_.rbegin(); t != taken_.rend(); ++t) {
                    if (t->frameNo == f.frameNo) {
                        t->delivered = true;
                        break;
                    }
                }
            }
            outgoing_.pop_front();
            continue;
        }
        if (pending_.empty()) {
            if (!DdrInUseLocked()) {
                outgoing_.pop_front();  // no read queued: the rest of the frame is lost
                continue;
            }
            return;  // the frame memory keeps it until reads come
        }
        Pending& p = pending_.front();
        const uint32_t room = p.req->Length() - p.filled;
        const uint32_t n = std::min({room, limit - f.offset, kWriteChunk});
        scratch_.resize(n);
        FillFrame(f, f.offset, n, scratch_.data());
        if (!p.req->Write(p.filled, scratch_.data(), n)) {
            pending_.pop_front();  // ended meanwhile (aborted): its bytes go to the next read
            continue;
        }
        p.filled += n;
        f.offset += n;
        if (p.filled == p.req->Length()) {
            p.req->Complete(true, p.filled, plat::usb::kErrorNone);
            pending_.pop_front();
        }
    }
}

void CameraDevice::FailPendingLocked(uint32_t error) {
    for (Pending& p : pending_) {
        p.req->Complete(false, p.filled, error);
    }
    pending_.clear();
}

void CameraDevice::FailLinkLocked(uint64_t link, uint32_t error) {
    auto keep = std::stable_partition(pending_.begin(), pending_.end(),
                                      [&](const Pending& p) { return p.link != link; });
    for (auto it = keep; it != pending_.end(); ++it) {
        it->req->Complete(false, it->filled, error);
    }
    pending_.erase(keep, pending_.end());
}

void CameraDevice::UnplugSelfLocked() {
    UnplugSelf();  // gone before anyone hears of a failed read
    FailPendingLocked(plat::usb::kErrorDeviceGone);
    outgoing_.clear();
    due_.clear();
    streaming_ = false;
    stop_ = true;
}

// ---------------------------------------------------------------------------------------------
// Bulk endpoint

void CameraDevice::SubmitBulkIn(uint64_t link, std::shared_ptr<plat::usb::BulkRequest> req) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!Plugged()) {
            req->Complete(false, 0, plat::usb::kErrorDeviceGone);
            return;
        }
        if (stalled_) {
            req->Complete(false, 0, plat::usb::kErrorFailed);
            return;
        }
        pending_.push_back(Pending{link, std::move(req), 0});
    }
    cv_.notify_all();
}

void CameraDevice::AbortBulkIn(uint64_t link) {
    std::lock_guard<std::mutex> lock(m_);
    FailLinkLocked(link, plat::usb::kErrorAborted);
}

bool CameraDevice::ResetBulkIn() {
    std::lock_guard<std::mutex> lock(m_);
    faultStall_ = false;
    stalled_ = false;
    return true;
}

bool CameraDevice::ResetDevice() {
    std::lock_guard<std::mutex> lock(m_);
    faultStall_ = false;
    stalled_ = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The engine thread

void CameraDevice::EngineMain() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        const uint64_t now = plat::GetTickCountUs();
        while (!due_.empty() && due_.front().atUs <= now && !stop_) {
            const Due d = due_.front();
            due_.pop_front();
            if (OutputEnabledLocked()) {
                ProduceFrameLocked(d.exposureUs);
            } else if (GeometryLocked().width > 0) {
                ++frameNo_;  // exposed and read out, but nothing streams it
                ++produced_;
            }
        }
        uint64_t wake = UINT64_MAX;
        if (!stop_ && FreeRunningLocked()) {
            const uint64_t period = TimingLocked(GeometryLocked()).periodUs;
            if (!wasRunning_) {
                wasRunning_ = true;
                nextFreeUs_ = now + period;
            } else if (now >= nextFreeUs_) {
                ProduceFrameLocked(TimingLocked(GeometryLocked()).exposureUs);
                nextFreeUs_ += period;
                if (nextFreeUs_ <= now) {
                    nextFreeUs_ = now + period;  // fell behind: no burst of late frames
                }
            }
            wake = nextFreeUs_;
        } else {
            wasRunning_ = false;
        }
        PumpLocked();
        if (stop_) {
            break;
        }
        if (!due_.empty()) {
            wake = std::min(wake, due_.front().atUs);
        }
        if (wake == UINT64_MAX) {
            cv_.wait_for(lock, kIdleWait);  // nothing timed: every change notifies
            continue;
        }
        const uint64_t after = plat::GetTickCountUs();
        if (wake > after) {
            cv_.wait_for(lock, RealWait(wake - after));
        }
    }
}

void CameraDevice::StopEngine() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (engine_.joinable() && engine_.get_id() != std::this_thread::get_id()) {
        engine_.join();
    }
}

// ---------------------------------------------------------------------------------------------
// Test side

bool CameraDevice::Running() const {
    std::lock_guard<std::mutex> lock(m_);
    return OutputEnabledLocked() && GeometryLocked().width > 0;
}

uint32_t CameraDevice::FramesProduced() const {
    std::lock_guard<std::mutex> lock(m_);
    return produced_;
}

uint32_t CameraDevice::FramesDelivered() const {
    std::lock_guard<std::mutex> lock(m_);
    return delivered_;
}

uint32_t CameraDevice::NextFrameNumber() const {
    std::lock_guard<std::mutex> lock(m_);
    return frameNo_;
}

std::vector<TakenFrame> CameraDevice::RecentFrames() const {
    std::lock_guard<std::mutex> lock(m_);
    return {taken_.begin(), taken_.end()};
}

Geometry CameraDevice::CurrentGeometry() const {
    std::lock_guard<std::mutex> lock(m_);
    return GeometryLocked();
}

uint64_t CameraDevice::FramePeriodUs() const {
    std::lock_guard<std::mutex> lock(m_);
    return TimingLocked(GeometryLocked()).periodUs;
}

uint64_t CameraDevice::ExposureUs() const {
    std::lock_guard<std::mutex> lock(m_);
    return TimingLocked(GeometryLocked()).exposureUs;
}

double CameraDevice::Brightness() const {
    std::lock_guard<std::mutex> lock(m_);
    return BrightnessLocked(GeometryLocked());
}

}  // namespace emu::detail
