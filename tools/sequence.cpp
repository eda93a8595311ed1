#include "tools/sequence.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/os/clock.h"
#include "tools/progress.h"

namespace kyrhost {
namespace {

constexpr uint32_t kPollMs = 50;          // how long one wait for an image or the writer lasts
constexpr uint32_t kFinishWaitMs = 5000;  // for the camera's end-of-acquisition report

// The writer thread and the images waiting for it. The thread ends (and is joined) before the
// object goes.
class WriterQueue {
public:
    explicit WriterQueue(std::function<bool(const HostCore::Image&, std::string&)> write)
        : write_(std::move(write)), thread_([this] { Run(); }) {}
    ~WriterQueue() {
        {
            std::lock_guard lk(m_);
            closing_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // Takes img (moving from it) unless the images waiting already hold limit bytes or more.
    bool TryPush(HostCore::Image& img, size_t limit) {
        {
            std::lock_guard lk(m_);
            if (pendingBytes_ >= limit)
                return false;
            if (pushed_++ == 0)
                first_ = {{}, img.width, img.height, img.bytesPerPixel, img.metadata, img.serial};
            pendingBytes_ += img.pixels.size();
            queue_.push_back(std::move(img));
        }
        cv_.notify_all();
        return true;
    }
    void Push(HostCore::Image& img) { TryPush(img, SIZE_MAX); }
    // Waits up to ms until the images waiting hold less than limit bytes.
    bool WaitForRoom(size_t limit, uint32_t ms) {
        std::unique_lock lk(m_);
        return cv_.wait_until(lk, plat::Deadline(ms), [&] { return pendingBytes_ < limit; });
    }
    // Waits up to ms until every image pushed has been written.
    bool WaitDone(uint32_t ms) {
        std::unique_lock lk(m_);
        return cv_.wait_until(lk, plat::Deadline(ms), [&] { return queue_.empty() && !busy_; });
    }
    uint64_t Written() const {
        std::lock_guard lk(m_);
        return written_;
    }
    uint64_t Pushed() const {
        std::lock_guard lk(m_);
        return pushed_;
    }
    // The first image taken, without its pixels.
    HostCore::Image First() const {
        std::lock_guard lk(m_);
        return first_;
    }
    std::vector<std::string> Errors() const {
        std::lock_guard lk(m_);
        return errors_;
    }

private:
    void Run() {
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // closing, and nothing left to write
            HostCore::Image img = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lk.unlock();
            std::string err;
            const bool ok = !write_ || write_(img, err);
            lk.lock();
            busy_ = false;
            pendingBytes_ -= img.pixels.size();
            if (ok) {
                ++written_;
            } else {
                errors_.push_back(err);
            }
            cv_.notify_all();
        }
    }

    const std::function<bool(const HostCore::Image&, std::string&)> write_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<HostCore::Image> queue_;
    size_t pendingBytes_ = 0;
    bool busy_ = false;
    bool closing_ = false;
    uint64_t pushed_ = 0;
    uint64_t written_ = 0;
    HostCore::Image first_;
    std::vector<std::string> errors_;
    std::thread thread_;  // last: starts once every member above exists
};

}  // namespace

SequenceReport RunSequence(mmhost::CameraDevice& cam, HostCore& core, const SequenceRequest& req) {
    SequenceReport report;
    Progress progress(req.showProgress);
    WriterQueue writer(req.write);
    // Each image goes to the writer as it arrives, on the camera's thread, while the images
    // waiting for the writer fit their memory; the others wait in the host's buffer.
    core.BeginAcquisition(req.count,
                          [&writer, limit = req.pendingLimitBytes](HostCore::Image& img) {
                              return writer.TryPush(img, limit);
                          });
    report.startStatus = cam.StartSequenceAcquisition(static_cast<long>(req.count), 0.0, false);
    if (report.startStatus != mmhost::kOk) {
        core.EndAcquisition();  // the sink goes before the writer does
        return report;
    }

    const uint64_t deadline = plat::GetTickCount64() + req.timeoutMs;
    bool stopped = false;
    auto show = [&] {
        progress.Show("sequence: " + std::to_string(writer.Pushed()) + "/" +
                      std::to_string(req.count) + " images, " + std::to_string(writer.Written()) +
                      " written");
    };
    for (;;) {
        // Images that waited in the buffer go to the writer once it has room again.
        HostCore::Image img;
        if (writer.WaitForRoom(req.pendingLimitBytes, kPollMs) && core.Pop(img, kPollMs))
            writer.Push(img);
        const HostCore::Stats s = core.GetStats();
        if (!stopped && (s.accepted >= req.count || plat::GetTickCount64() >= deadline)) {
            // The camera runs until it is stopped; images it sends meanwhile are let go.
            report.timedOut = s.accepted < req.count;
            cam.StopSequenceAcquisition();
            report.seconds = progress.ElapsedS();
            stopped = true;
        }
        // Once stopped, nothing more arrives: done when nothing waits in the buffer.
        if (stopped && s.buffered == 0)
            break;
        show();
    }
    report.finished = core.WaitForFinished(kFinishWaitMs);
    while (!writer.WaitDone(kPollMs))
        show();
    progress.Done();

    core.EndAcquisition();
    const HostCore::Stats s = core.GetStats();
    const HostCore::Image first = writer.First();
    report.received = s.accepted;
    report.overflows = s.overflows;
    report.lost = s.lost;
    report.written = writer.Written();
    report.errors = writer.Errors();
    report.firstMetadata = first.metadata;
    report.width = first.width;
    report.height = first.height;
    report.bytesPerPixel = first.bytesPerPixel;
    return report;
}

}  // namespace kyrhost
