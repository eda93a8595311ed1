// The stand-in host's core: a bounded image buffer (as the real host's circular buffer: a full
// buffer refuses the image with kBufferOverflow until it is cleared), log output and the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/Core.h"

namespace kyrhost {

class HostCore : public mmhost::Core {
public:
    struct Image {
        std::vector<unsigned char> pixels;
        unsigned width = 0, height = 0, bytesPerPixel = 0;
        std::string metadata;  // serialised
        uint64_t serial = 0;   // 1 for the first image accepted
    };
    struct Stats {
        uint64_t accepted = 0;    // images put into the buffer
        uint64_t overflows = 0;   // inserts refused because the buffer was full
        uint64_t clears = 0;
        uint64_t finished = 0;    // acquisitions finished
        size_t buffered = 0;      // images in the buffer now
    };

    HostCore(size_t capacity, bool verbose) : capacity_(capacity ? capacity : 1), verbose_(verbose) {}

    int InsertImage(const mmhost::Device* caller, const unsigned char* pixels, unsigned width, unsigned height,
                    unsigned bytesPerPixel, const char* metadata, bool process) override;
    int ClearImageBuffer(const mmhost::Device* caller) override;
    int AcqFinished(const mmhost::Device* caller, int statusCode) override;
    int LogMessage(const mmhost::Device* caller, const char* message, bool debugOnly) override;
    mmhost::TimeStamp GetCurrentTime() override;

    // Waits up to timeoutMs (scaled) until at least n images have been accepted.
    bool WaitForAccepted(uint64_t n, uint32_t timeoutMs);
    // Waits up to timeoutMs (scaled) until an acquisition has finished.
    bool WaitForFinished(uint32_t timeoutMs);
    Stats GetStats() const;
    // The images in the buffer, oldest first.
    std::vector<Image> Buffered() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    const size_t capacity_;
    const bool verbose_;
    std::deque<Image> images_;
    Stats stats_;
};

}  // namespace kyrhost
