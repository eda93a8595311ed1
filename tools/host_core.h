// The stand-in host's core: a bounded image buffer (as the real host's circular buffer: a full
// buffer refuses the image with kBufferOverflow until it is cleared), log output and the clock.
//
// A sequence acquisition keeps a given number of images: the images the camera inserts after
// that (it runs until the host stops it) are let go. The acquisition takes each image as it
// comes: handed at once to a sink while the sink has room, else left in the buffer to be taken
// out later (Pop). Images that were still in the buffer when a device cleared it are lost, and
// their serial numbers are kept so they can be named.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
        uint64_t serial = 0;   // 1 for the first image accepted in the acquisition
    };
    struct Stats {
        uint64_t accepted = 0;   // images put into the buffer
        uint64_t overflows = 0;  // inserts refused because the buffer was full
        uint64_t clears = 0;
        uint64_t finished = 0;       // acquisitions finished
        std::vector<uint64_t> lost;  // serials of the images a clear dropped, in order
        size_t buffered = 0;         // images in the buffer now
        size_t waiting = 0;          // images waiting for room in the buffer now
    };

    // Takes an image (moving from it) and gives true, or leaves it and gives false when it has
    // no room. Called with the core's lock held: it must not call back into the core.
    using Sink = std::function<bool(Image&)>;

    HostCore(size_t capacity, bool verbose)
        : capacity_(capacity ? capacity : 1), verbose_(verbose) {}

    // Starts a new acquisition that keeps at most `limit` images (0: no limit), handing them to
    // sink (if any) while nothing waits in the buffer; empties the buffer and the counts. With
    // overflowWaitMs, an image that finds the buffer full waits up to that long (scaled) for room
    // before the buffer overflows: the camera's own frames wait meanwhile, and the host loses no
    // image it took.
    void BeginAcquisition(uint64_t limit, Sink sink = {}, uint32_t overflowWaitMs = 0);
    // Drops the sink: images that still come wait in the buffer.
    void EndAcquisition();
    // Ends every wait for room at once; later images overflow a full buffer at once.
    void StopWaitingForRoom();

    int InsertImage(const mmhost::Device* caller, const unsigned char* pixels, unsigned width,
                    unsigned height, unsigned bytesPerPixel, const char* metadata,
                    bool process) override;
    int ClearImageBuffer(const mmhost::Device* caller) override;
    int AcqFinished(const mmhost::Device* caller, int statusCode) override;
    int LogMessage(const mmhost::Device* caller, const char* message, bool debugOnly) override;
    mmhost::TimeStamp GetCurrentTime() override;

    // Takes the oldest image out of the buffer; false when none came within timeoutMs (scaled).
    bool Pop(Image& out, uint32_t timeoutMs);
    // Waits up to timeoutMs (scaled) until an acquisition has finished.
    bool WaitForFinished(uint32_t timeoutMs);
    Stats GetStats() const;
    size_t Capacity() const { return capacity_; }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    const size_t capacity_;
    const bool verbose_;
    uint64_t limit_ = 0;
    uint32_t overflowWaitMs_ = 0;
    Sink sink_;
    std::deque<Image> images_;
    size_t waiting_ = 0;
    Stats stats_;
};

// "3", "3-6" or "3-6, 9, 11-12": serial numbers (ascending) in runs.
std::string DescribeSerials(const std::vector<uint64_t>& serials);

}  // namespace kyrhost
