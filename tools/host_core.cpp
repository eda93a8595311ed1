/*
 * Carries images from the inserting thread to the host through a bounded queue, with one mutex
 * guarding the queue, the sink and the counts. BeginAcquisition sets the limit and zeroes the
 * counts; InsertImage then hands an image to the sink or queues it for Pop. Blocked inserts, Pop
 * and WaitForFinished share one condition variable, so wake-ups go to all waiters and each checks
 * its own condition.
 */
#include "tools/host_core.h"

#include <cstdio>

#include "host/Device.h"
#include "platform/os/clock.h"

namespace kyrhost {

void HostCore::BeginAcquisition(uint64_t limit, Sink sink, uint32_t overflowWaitMs) {
    std::lock_guard lk(m_);
    limit_ = limit;
    overflowWaitMs_ = overflowWaitMs;
    sink_ = std::move(sink);
    images_.clear();
    // waiting_ is kept outside stats_: an insert still blocked here decrements it on waking, and
    // from zero it would wrap round.
    stats_ = {};
}

void HostCore::StopWaitingForRoom() {
    {
        std::lock_guard lk(m_);
        overflowWaitMs_ = 0;
    }
    cv_.notify_all();
}

// Taking the lock waits out a sink call in progress, so the old sink is not running once this
// returns.
void HostCore::EndAcquisition() {
    std::lock_guard lk(m_);
    sink_ = {};
}

int HostCore::InsertImage(const mmhost::Device*, const unsigned char* pixels, unsigned width,
                          unsigned height, unsigned bytesPerPixel, const char* metadata, bool) {
    if (!pixels)
        return mmhost::kErr;
    std::unique_lock lk(m_);
    if (limit_ != 0 && stats_.accepted >= limit_)
        return mmhost::kOk;  // past the end: let go
    if (images_.size() >= capacity_ && overflowWaitMs_ != 0) {
        const auto deadline = plat::Deadline(overflowWaitMs_);
        ++waiting_;
        // The result is ignored: after a time-out or StopWaitingForRoom the capacity check below
        // decides.
        cv_.wait_until(lk, deadline,
                       [&] { return images_.size() < capacity_ || overflowWaitMs_ == 0; });
        --waiting_;
    }
    const bool toSink = sink_ && images_.empty();  // in order: nothing may wait before it
    if (!toSink && images_.size() >= capacity_) {
        ++stats_.overflows;
        return mmhost::kBufferOverflow;
    }
    Image img;
    img.pixels.assign(pixels, pixels + size_t{width} * height * bytesPerPixel);
    img.width = width;
    img.height = height;
    img.bytesPerPixel = bytesPerPixel;
    img.metadata = metadata ? metadata : "";
    // A refused insert uses up no serial: with capacity 3, the fourth insert overflows and the
    // next accepted image is still 4.
    img.serial = ++stats_.accepted;
    // A sink that has no room leaves the image in the buffer, which is empty then.
    if (!(toSink && sink_(img)))
        images_.push_back(std::move(img));
    cv_.notify_all();
    return mmhost::kOk;
}

int HostCore::ClearImageBuffer(const mmhost::Device*) {
    std::lock_guard lk(m_);
    // accepted is not lowered, so dropped images still count towards the limit.
    for (const Image& img : images_)
        stats_.lost.push_back(img.serial);
    images_.clear();
    ++stats_.clears;
    return mmhost::kOk;
}

int HostCore::AcqFinished(const mmhost::Device*, int) {
    std::lock_guard lk(m_);
    ++stats_.finished;
    cv_.notify_all();
    return mmhost::kOk;
}

int HostCore::LogMessage(const mmhost::Device* caller, const char* message, bool debugOnly) {
    if (debugOnly && !verbose_)
        return mmhost::kOk;
    const std::string label = caller ? caller->GetLabel() : std::string();
    std::fprintf(stderr, "[%s] %s\n", label.c_str(), message ? message : "");
    return mmhost::kOk;
}

mmhost::TimeStamp HostCore::GetCurrentTime() {
    return mmhost::TimeStamp::FromUs(static_cast<int64_t>(plat::GetTickCountUs()));
}

bool HostCore::Pop(Image& out, uint32_t timeoutMs) {
    std::unique_lock lk(m_);
    // The condition is tested before the deadline, so a time-out of 0 still takes an image already
    // queued.
    if (!cv_.wait_until(lk, plat::Deadline(timeoutMs), [&] { return !images_.empty(); }))
        return false;
    out = std::move(images_.front());
    images_.pop_front();
    cv_.notify_all();  // room for an image that waits for it
    return true;
}

bool HostCore::WaitForFinished(uint32_t timeoutMs) {
    std::unique_lock lk(m_);
    return cv_.wait_until(lk, plat::Deadline(timeoutMs), [&] { return stats_.finished > 0; });
}

HostCore::Stats HostCore::GetStats() const {
    std::lock_guard lk(m_);
    Stats s = stats_;
    s.buffered = images_.size();
    s.waiting = waiting_;
    return s;
}

std::string DescribeSerials(const std::vector<uint64_t>& serials) {
    std::string out;
    for (size_t i = 0; i < serials.size();) {
        size_t j = i;
        // For 2, 3, 5 the first run ends at j = 1, giving "2-3"; i moves to 2 and 5 stands alone.
        while (j + 1 < serials.size() && serials[j + 1] == serials[j] + 1)
            ++j;
        out += out.empty() ? "" : ", ";
        out += std::to_string(serials[i]);
        if (j > i)
            out += "-" + std::to_string(serials[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace kyrhost
