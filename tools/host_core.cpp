#include "tools/host_core.h"

#include <cstdio>

#include "host/Device.h"
#include "platform/os/clock.h"

namespace kyrhost {

int HostCore::InsertImage(const mmhost::Device*, const unsigned char* pixels, unsigned width, unsigned height,
                          unsigned bytesPerPixel, const char* metadata, bool) {
    if (!pixels) return mmhost::kErr;
    std::lock_guard lk(m_);
    if (images_.size() >= capacity_) {
        ++stats_.overflows;
        return mmhost::kBufferOverflow;
    }
    Image img;
    img.pixels.assign(pixels, pixels + size_t{width} * height * bytesPerPixel);
    img.width = width;
    img.height = height;
    img.bytesPerPixel = bytesPerPixel;
    img.metadata = metadata ? metadata : "";
    img.serial = ++stats_.accepted;
    images_.push_back(std::move(img));
    cv_.notify_all();
    return mmhost::kOk;
}

int HostCore::ClearImageBuffer(const mmhost::Device*) {
    std::lock_guard lk(m_);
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
    if (debugOnly && !verbose_) return mmhost::kOk;
    const std::string label = caller ? caller->GetLabel() : std::string();
    std::fprintf(stderr, "[%s] %s\n", label.c_str(), message ? message : "");
    return mmhost::kOk;
}

mmhost::TimeStamp HostCore::GetCurrentTime() {
    return mmhost::TimeStamp::FromUs(static_cast<int64_t>(plat::GetTickCountUs()));
}

bool HostCore::WaitForAccepted(uint64_t n, uint32_t timeoutMs) {
    std::unique_lock lk(m_);
    return cv_.wait_until(lk, plat::Deadline(timeoutMs), [&] { return stats_.accepted >= n; });
}

bool HostCore::WaitForFinished(uint32_t timeoutMs) {
    std::unique_lock lk(m_);
    return cv_.wait_until(lk, plat::Deadline(timeoutMs), [&] { return stats_.finished > 0; });
}

HostCore::Stats HostCore::GetStats() const {
    std::lock_guard lk(m_);
    Stats s = stats_;
    s.buffered = images_.size();
    return s;
}

std::vector<HostCore::Image> HostCore::Buffered() const {
    std::lock_guard lk(m_);
    return {images_.begin(), images_.end()};
}

}  // namespace kyrhost
