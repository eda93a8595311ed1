// The stand-in host's sequence: a camera device on an emulated bus streams into the host's
// bounded buffer while the host takes the images out and hands them to a writer thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

#include "adapter/kyrcam_fixture.h"
#include "tools/host_core.h"
#include "tools/sequence.h"

namespace {

TEST(HostCore, KeepsTheAskedNumberAndNamesWhatAClearDrops) {
    kyrhost::HostCore core(3, false);
    core.BeginAcquisition(6);
    const unsigned char pixel = 7;
    auto insert = [&] { return core.InsertImage(nullptr, &pixel, 1, 1, 1, "", true); };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(insert(), mmhost::kOk);
    EXPECT_EQ(insert(), mmhost::kBufferOverflow);  // full
    kyrhost::HostCore::Image img;
    ASSERT_TRUE(core.Pop(img, 0));
    EXPECT_EQ(img.serial, 1u);
    EXPECT_EQ(core.ClearImageBuffer(nullptr), mmhost::kOk);  // drops 2 and 3
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(insert(), mmhost::kOk);  // 4, 5, 6, then one past the end
    const kyrhost::HostCore::Stats s = core.GetStats();
    EXPECT_EQ(s.accepted, 6u);
    EXPECT_EQ(s.overflows, 1u);
    EXPECT_EQ(s.lost, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(s.buffered, 3u);  // the image past the end was let go
    for (uint64_t serial = 4; serial <= 6; ++serial) {
        ASSERT_TRUE(core.Pop(img, 0));
        EXPECT_EQ(img.serial, serial);
    }
    EXPECT_FALSE(core.Pop(img, 0));

    EXPECT_EQ(kyrhost::DescribeSerials({2, 3, 5, 7, 8, 9}), "2-3, 5, 7-9");
    EXPECT_EQ(kyrhost::DescribeSerials({4}), "4");
}

// With a wait for room, an image that finds the buffer full waits until the host takes one out,
// or until the host stops the waiting; only then does the buffer overflow.
TEST(HostCoreConcurrency, AFullBufferWaitsForRoomWhenAskedTo) {
    kyrhost::HostCore core(1, false);
    core.BeginAcquisition(0, {}, 60000);
    const unsigned char pixel = 7;
    auto insert = [&] { return core.InsertImage(nullptr, &pixel, 1, 1, 1, "", true); };
    ASSERT_EQ(insert(), mmhost::kOk);
    std::atomic<int> second{-1};
    std::thread camera([&] { second = insert(); });
    while (core.GetStats().waiting != 1)
        std::this_thread::yield();
    kyrhost::HostCore::Image img;
    ASSERT_TRUE(core.Pop(img, 0));
    camera.join();
    EXPECT_EQ(second.load(), mmhost::kOk);
    EXPECT_EQ(core.GetStats().buffered, 1u);

    std::atomic<int> third{-1};
    std::thread waiting([&] { third = insert(); });
    while (core.GetStats().waiting != 1)
        std::this_thread::yield();
    core.StopWaitingForRoom();
    waiting.join();
    EXPECT_EQ(third.load(), mmhost::kBufferOverflow);
    EXPECT_EQ(core.GetStats().overflows, 1u);
    EXPECT_EQ(insert(), mmhost::kBufferOverflow);  // no more waiting
}

// A camera device whose sequence brings images only while it is being stopped (the last ones
// of a sequence that reaches its time-out, arriving as the camera stops).
class ImagesAtStop : public CMyKYRCam {
public:
    ImagesAtStop(kyrhost::HostCore& core, int images) : core_(core), images_(images) {}
    int StartSequenceAcquisition(long, double, bool) override { return mmhost::kOk; }
    int StopSequenceAcquisition() override {
        const unsigned char pixel = 7;
        for (int i = 0; i < images_; ++i)
            core_.InsertImage(this, &pixel, 1, 1, 1, "", true);
        core_.AcqFinished(this, mmhost::kOk);
        return mmhost::kOk;
    }

private:
    kyrhost::HostCore& core_;
    const int images_;
};

// The time-out passes before any image came: the sequence has timed out only if images asked
// for are still missing once the camera has stopped.
TEST(HostSequence, TimedOutOnlyWhenImagesAreMissingAtTheEnd) {
    for (const int atStop : {0, 1, 2}) {
        SCOPED_TRACE(atStop);
        kyrhost::HostCore core(4, false);
        ImagesAtStop cam(core, atStop);
        kyrhost::SequenceRequest req;
        req.count = 2;
        req.timeoutMs = 0;
        const kyrhost::SequenceReport r = kyrhost::RunSequence(cam, core, req);
        EXPECT_EQ(r.received, static_cast<uint64_t>(atStop));
        EXPECT_EQ(r.timedOut, atStop < 2);
        EXPECT_TRUE(r.finished);
    }
}

// Images that cannot be written (a full disk) are named by serial with the writer's reason,
// whichever of several writers met them; the others are written and counted.
TEST(HostSequence, ImagesNotWrittenAreNamedWithTheReason) {
    kyrhost::HostCore core(8, false);
    ImagesAtStop cam(core, 6);
    kyrhost::SequenceRequest req;
    req.count = 6;
    req.writers = 3;
    req.write = [](const kyrhost::HostCore::Image& img, std::string& err) {
        if (img.serial % 3 != 0)
            return true;
        err = "No space left on device";
        return false;
    };
    const kyrhost::SequenceReport r = kyrhost::RunSequence(cam, core, req);
    EXPECT_EQ(r.received, 6u);
    EXPECT_EQ(r.written, 4u);
    ASSERT_EQ(r.failed.size(), 2u);
    EXPECT_EQ(r.failed[0].serial, 3u);
    EXPECT_EQ(r.failed[1].serial, 6u);
    EXPECT_EQ(r.failed[1].reason, "No space left on device");
}

class HostSequenceConcurrency : public kyrtest::KyrCamFixture {
protected:
    void TearDown() override {
        if (cam_)
            cam_->SetCallback(&core_);  // host_ goes before the device does
        KyrCamFixture::TearDown();
    }
    bool Start(size_t buffer, double exposureMs) {
        if (!Open("FluvVyr"))
            return false;
        host_ = std::make_unique<kyrhost::HostCore>(buffer, false);
        cam_->SetCallback(host_.get());
        EXPECT_EQ(cam_->SetROI(0, 0, 320, 240), mmhost::kOk);
        EXPECT_EQ(cam_->SetExposure(exposureMs), mmhost::kOk);
        return true;
    }
    std::unique_ptr<kyrhost::HostCore> host_;
};

TEST_F(HostSequenceConcurrency, KeepsExactlyTheImagesAskedFor) {
    if (!Start(2, 1))
        GTEST_SKIP() << skipReason_;  // a small buffer and frames as fast as they come
    std::vector<uint64_t> written;    // by the writer thread, read once RunSequence has joined it
    kyrhost::SequenceRequest req;
    req.count = 30;
    req.timeoutMs = 60000;
    req.write = [&](const kyrhost::HostCore::Image& img, std::string&) {
        written.push_back(img.serial);
        return img.width == 320 &&
               img.pixels.size() == size_t{img.width} * img.height * img.bytesPerPixel;
    };
    const kyrhost::SequenceReport r = kyrhost::RunSequence(*cam_, *host_, req);
    EXPECT_EQ(r.received, 30u);
    EXPECT_EQ(r.written, 30u);
    EXPECT_TRUE(r.lost.empty());
    EXPECT_TRUE(r.failed.empty());
    EXPECT_TRUE(r.finished);
    EXPECT_FALSE(r.timedOut);
    std::vector<uint64_t> all(30);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(written, all);
    EXPECT_FALSE(cam_->IsCapturing());
}

// Several writers, slower than the camera, and an image that finds the buffer full waiting for
// room: every image is written once, none is lost (the camera skips frames meanwhile).
TEST_F(HostSequenceConcurrency, SeveralWritersAndAWaitForRoomLoseNothing) {
    if (!Start(1, 1))
        GTEST_SKIP() << skipReason_;
    std::mutex m;
    std::vector<uint64_t> written;
    kyrhost::SequenceRequest req;
    req.count = 16;
    req.timeoutMs = 60000;
    req.writers = 3;
    req.pendingLimitBytes = 1;
    req.overflowWaitMs = 60000;
    req.write = [&](const kyrhost::HostCore::Image& img, std::string&) {
        plat::Sleep(20);
        std::lock_guard lk(m);
        written.push_back(img.serial);
        return true;
    };
    const kyrhost::SequenceReport r = kyrhost::RunSequence(*cam_, *host_, req);
    EXPECT_EQ(r.received, 16u);
    EXPECT_EQ(r.written, 16u);
    EXPECT_EQ(r.overflows, 0u);
    EXPECT_TRUE(r.lost.empty());
    std::sort(written.begin(), written.end());
    std::vector<uint64_t> all(16);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(written, all);
}

// A writer slower than the camera, with no room to wait in: the buffer overflows, and the images
// a clear drops are counted and named, never written; the rest are written in order.
TEST_F(HostSequenceConcurrency, ASlowWriterLosesImagesAndNamesThem) {
    if (!Start(2, 1))
        GTEST_SKIP() << skipReason_;
    std::vector<uint64_t> written;
    kyrhost::SequenceRequest req;
    req.count = 20;
    req.timeoutMs = 60000;
    req.pendingLimitBytes = 1;  // one image at a time waits for the writer
    req.write = [&](const kyrhost::HostCore::Image& img, std::string&) {
        plat::Sleep(50);
        written.push_back(img.serial);
        return true;
    };
    const kyrhost::SequenceReport r = kyrhost::RunSequence(*cam_, *host_, req);
    EXPECT_EQ(r.received, 20u);
    EXPECT_GE(r.overflows, 1u);
    ASSERT_FALSE(r.lost.empty());
    EXPECT_EQ(r.written + r.lost.size(), 20u);
    std::vector<uint64_t> all = written;
    all.insert(all.end(), r.lost.begin(), r.lost.end());
    std::sort(all.begin(), all.end());
    std::vector<uint64_t> expected(20);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
}

}  // namespace
