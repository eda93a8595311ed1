// A host core for tests of host devices: records inserted images (in a bounded buffer that
// reports overflow like the real host), clears, acquisition ends and log messages.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/Core.h"
#include "host/Metadata.h"
#include "platform/os/clock.h"

namespace kyrtest {

// One mutex guards all the state, so a device's thread can insert while the test thread waits or
// reads. The getters return copies taken under that lock.
class FakeCore : public mmhost::Core {
public:
    struct Image {
        std::vector<unsigned char> pixels;
        unsigned width = 0, height = 0, bytesPerPixel = 0;
        mmhost::Metadata metadata;
        bool process = false;
    };

    explicit FakeCore(size_t capacity = 1000) : capacity_(capacity) {}

    // Room of the host's image buffer, in images.
    void SetCapacity(size_t capacity) {
        // Lowering the capacity drops no stored image; it only refuses new ones until a clear
        // makes room.
        std::lock_guard lk(m_);
        capacity_ = capacity;
    }

    int InsertImage(const mmhost::Device*, const unsigned char* pixels, unsigned width, unsigned height,
                    unsigned bytesPerPixel, const char* metadata, bool process) override {
        std::lock_guard lk(m_);
        // Counted before the capacity check, so refused images show up as Inserts() minus Total().
        // With capacity 2 and three inserts, Inserts() is 3, Total() is 2 and the third call
        // returns the overflow code.
        ++inserts_;
        if (images_.size() >= capacity_) return mmhost::kBufferOverflow;
        Image img;
        // The pixels are copied, so the caller may reuse its buffer. Rows must be packed without
        // padding: 4 x 3 at 2 bytes reads 24 bytes. Widening first keeps the product from wrapping
        // in 32 bits.
        img.pixels.assign(pixels, pixels + size_t{width} * height * bytesPerPixel);
        img.width = width;
        img.height = height;
        img.bytesPerPixel = bytesPerPixel;
        img.metadata.Deserialize(metadata);
        img.process = process;
        images_.push_back(std::move(img));
        ++total_;
        cv_.notify_all();
        return mmhost::kOk;
    }
    int ClearImageBuffer(const mmhost::Device*) override {
        std::lock_guard lk(m_);
        // Only the stored images go; total_ and inserts_ keep counting across clears.
        images_.clear();
        ++clears_;
        return mmhost::kOk;
    }
    int AcqFinished(const mmhost::Device*, int) override {
        std::lock_guard lk(m_);
        ++finished_;
        cv_.notify_all();
        return mmhost::kOk;
    }
    int LogMessage(const mmhost::Device*, const char* message, bool) override {
        std::lock_guard lk(m_);
        // A null message is logged as an empty string, since building a std::string from null is
        // undefined.
        log_.emplace_back(message ? message : "");
        return mmhost::kOk;
    }
    mmhost::TimeStamp GetCurrentTime() override {
        return mmhost::TimeStamp::FromUs(static_cast<int64_t>(plat::GetTickCountUs()));
    }

    // Waits (scaled ms) until at least n images were accepted in total.
    bool WaitForTotal(size_t n, uint32_t timeoutMs) {
        std::unique_lock lk(m_);
        // The condition is tested before sleeping, so images that came earlier count, even if
        // cleared since. At the deadline the result is false unless the total has reached n.
        return cv_.wait_until(lk, plat::Deadline(timeoutMs), [&] { return total_ >= n; });
    }

    std::vector<Image> Images() const { std::lock_guard lk(m_); return images_; }
    size_t Total() const { std::lock_guard lk(m_); return total_; }
    size_t Inserts() const { std::lock_guard lk(m_); return inserts_; }
    size_t Clears() const { std::lock_guard lk(m_); return clears_; }
    size_t Finished() const { std::lock_guard lk(m_); return finished_; }
    bool Logged(const std::string& text) const {
        std::lock_guard lk(m_);
        for (const auto& l : log_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_;
    std::condition_variable cv_;
    size_t capacity_;
    std::vector<Image> images_;
    size_t total_ = 0, inserts_ = 0, clears_ = 0, finished_ = 0;
    std::vector<std::string> log_;
};

}  // namespace kyrtest
