#include "tools/sequence.h"

#include <algorithm>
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

// The writer threads and the images waiting for them. The threads end (and are joined) before
// the object goes.
class WriterQueue {
public:
    WriterQueue(std::function<bool(const HostCore::Image&, std::string&)> write, unsigned writers)
        : write_(std::move(write)) {
        for (unsigned i = 0; i < std::max(writers, 1u); ++i)
            threads_.emplace_back([this] { Run(); });
    }
    ~WriterQueue() {
        {
            std::lock_guard lk(m_);
            closing_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_)
            t.join();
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
        return cv_.wait_until(lk, plat::Deadline(ms), [&] { return queue_.empty() && busy_ == 0; });
    }
    // Drops the images not yet being written; gives how many.
    uint64_t Abandon() {
        std::lock_guard lk(m_);
        const uint64_t n = queue_.size();
        for (const HostCore::Image& img : queue_)
            pendingBytes_ -= img.pixels.size();
        queue_.clear();
        return n;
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
    // By serial.
    std::vector<WriteFailure> Failed() const {
        std::lock_guard lk(m_);
        std::vector<WriteFailure> out = failed_;
        std::sort(out.begin(), out.end(),
                  [](const WriteFailure& a, const WriteFailure& b) { return a.serial < b.serial; });
        return out;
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
            ++busy_;
            lk.unlock();
            std::string err;
            const bool ok = !write_ || write_(img, err);
            lk.lock();
            --busy_;
            pendingBytes_ -= img.pixels.size();
            if (ok) {
                ++written_;
            } else {
                failed_.push_back({img.serial, err});
            }
            cv_.notify_all();
        }
    }

    const std::function<bool(const HostCore::Image&, std::string&)> write_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<HostCore::Image> queue_;
    size_t pendingBytes_ = 0;
    unsigned busy_ = 0;
    bool closing_ = false;
    uint64_t pushed_ = 0;
    uint64_t written_ = 0;
    HostCore::Image first_;
    std::vector<WriteFailure> failed_;
    std::vector<std::thread> threads_;  // last: they start once every member above exists
};

}  // namespace

SequenceReport RunSequence(mmhost::CameraDevice& cam, HostCore& core, const SequenceRequest& req) {
    SequenceReport report;
    Progress progress(req.showProgress);
    WriterQueue writer(req.write, req.writers);
    auto interrupted = [&] { return req.interrupted && req.interrupted(); };
    auto dropped = [&] { return req.droppedFrames ? req.droppedFrames() : -1; };
    // Each image goes to the writers as it arrives, on the camera's thread, while the images
    // waiting for them fit their memory; the others wait in the host's buffer.
    core.BeginAcquisition(
        req.count,
        [&writer, limit = req.pendingLimitBytes](HostCore::Image& img) {
            return writer.TryPush(img, limit);
        },
        req.overflowWaitMs);
    report.startStatus = cam.StartSequenceAcquisition(static_cast<long>(req.count), 0.0, false);
    if (report.startStatus != mmhost::kOk) {
        core.EndAcquisition();  // the sink goes before the writers do
        return report;
    }

    const uint64_t deadline = plat::GetTickCount64() + req.timeoutMs;
    bool stopped = false;
    auto show = [&] {
        std::string text = "sequence: " + std::to_string(writer.Pushed()) + "/" +
                           std::to_string(req.count) + " images, " +
                           std::to_string(writer.Written()) + " written";
        if (!stopped && req.showProgress) {
            if (const int d = dropped(); d > 0)
                text += ", " + std::to_string(d) + " frames skipped by the camera";
        }
        progress.Show(text);
    };
    for (;;) {
        // Images that waited in the buffer go to the writers once they have room again.
        HostCore::Image img;
        if (writer.WaitForRoom(req.pendingLimitBytes, kPollMs) && core.Pop(img, kPollMs))
            writer.Push(img);
        const HostCore::Stats s = core.GetStats();
        const bool stop = interrupted();
        if (!stopped && (stop || s.accepted >= req.count || plat::GetTickCount64() >= deadline)) {
            // The camera runs until it is stopped; images it sends meanwhile are let go. An
            // image that waits for room would hold the camera's thread: no image waits now.
            report.interrupted = stop;
            report.timedOut = !stop && s.accepted < req.count;
            report.droppedFrames = dropped();
            core.StopWaitingForRoom();
            cam.StopSequenceAcquisition();
            report.seconds = progress.ElapsedS();
            stopped = true;
        }
        if (stopped && interrupted()) {
            report.unwritten += writer.Abandon();
            while (core.Pop(img, 0))
                ++report.unwritten;
        }
        // Once stopped, nothing more arrives: done when nothing waits in the buffer.
        if (stopped && s.buffered == 0)
            break;
        show();
    }
    report.finished = core.WaitForFinished(kFinishWaitMs);
    while (!writer.WaitDone(kPollMs)) {
        if (interrupted())
            report.unwritten += writer.Abandon();
        show();
    }
    progress.Done();

    core.EndAcquisition();
    const HostCore::Stats s = core.GetStats();
    const HostCore::Image first = writer.First();
    report.received = s.accepted;
    // Images that came while the camera was being stopped are in: the sequence timed out only
    // when images asked for are missing at the end.
    report.timedOut = report.timedOut && report.received < req.count;
    report.overflows = s.overflows;
    report.lost = s.lost;
    report.written = writer.Written();
    report.failed = writer.Failed();
    report.firstMetadata = first.metadata;
    report.width = first.width;
    report.height = first.height;
    report.bytesPerPixel = first.bytesPerPixel;
    return report;
}

}  // namespace kyrhost
