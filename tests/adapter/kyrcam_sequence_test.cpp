// Camera device MM_KYRCam: sequence acquisition with its thread, the host's bounded buffer and
// the operations refused while a sequence runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kyrcam_fixture.h"

namespace {

using kyrtest::Prop;

class KyrCamSequenceConcurrency : public kyrtest::KyrCamFixture {
protected:
    void SetUpCamera() {
        // A small region keeps each frame cheap.
        ASSERT_EQ(cam_->SetROI(0, 0, 320, 240), mmhost::kOk);
        ASSERT_EQ(cam_->SetExposure(2), mmhost::kOk);
    }
};

TEST_F(KyrCamSequenceConcurrency, DeliversImagesWithMetadataUntilStopped) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    SetUpCamera();
    ASSERT_EQ(cam_->PrepareSequenceAcqusition(), mmhost::kOk);
    // The count, interval and overflow flag neither end nor pace the sequence.
    ASSERT_EQ(cam_->StartSequenceAcquisition(2, 1000.0, true), mmhost::kOk);
    EXPECT_TRUE(cam_->IsCapturing());
    ASSERT_TRUE(core_.WaitForTotal(5, 60000));
    EXPECT_EQ(cam_->StopSequenceAcquisition(), mmhost::kOk);
    EXPECT_FALSE(cam_->IsCapturing());
    EXPECT_EQ(core_.Finished(), 1u);
    EXPECT_TRUE(core_.Logged("Sequence thread exiting"));
    const auto images = core_.Images();
    ASSERT_GE(images.size(), 5u);
    for (const auto& img : images) {
        EXPECT_EQ(img.width, 320u);
        EXPECT_EQ(img.height, 240u);
        EXPECT_EQ(img.bytesPerPixel, cam_->GetImageBytesPerPixel());
        EXPECT_EQ(img.metadata.GetTag("Camera"), "Cam1");
        EXPECT_EQ(img.metadata.GetTag("Binning"), "1");
        EXPECT_TRUE(img.process);
    }
    // Nothing arrives after the stop.
    const size_t total = core_.Total();
    EXPECT_FALSE(core_.WaitForTotal(total + 1, 200));

    // Stop without a sequence still stops the camera's video.
    EXPECT_EQ(cam_->StopSequenceAcquisition(), mmhost::kOk);
    EXPECT_FALSE(cam_->IsCapturing());
    // A second sequence at another bin reports that bin.
    std::vector<std::string> bins;
    cam_->GetAllowedValues("Binning", bins);
    if (std::find(bins.begin(), bins.end(), "2") != bins.end()) {
        ASSERT_EQ(cam_->SetBinning(2), mmhost::kOk);
        ASSERT_EQ(cam_->StartSequenceAcquisition(0, 0, false), mmhost::kOk);
        ASSERT_TRUE(core_.WaitForTotal(total + 2, 60000));
        cam_->StopSequenceAcquisition();
        EXPECT_EQ(core_.Images().back().metadata.GetTag("Binning"), "2");
        EXPECT_EQ(core_.Finished(), 2u);
    }
}

TEST_F(KyrCamSequenceConcurrency, OverflowClearsTheHostBufferAndInsertsAgain) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    SetUpCamera();
    core_.SetCapacity(3);
    ASSERT_EQ(cam_->StartSequenceAcquisition(100, 0, false), mmhost::kOk);
    ASSERT_TRUE(core_.WaitForTotal(8, 60000));
    cam_->StopSequenceAcquisition();
    EXPECT_GE(core_.Clears(), 1u);
    EXPECT_GT(core_.Inserts(), core_.Total());  // some inserts were refused, then repeated
    const auto images = core_.Images();
    ASSERT_FALSE(images.empty());
    ASSERT_LE(images.size(), 3u);
    EXPECT_FALSE(images.front().process);  // the first image after a clear is the repeated one
}

TEST_F(KyrCamSequenceConcurrency, FormatChangesAreRefusedWhileRunning) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    SetUpCamera();
    ASSERT_EQ(cam_->StartSequenceAcquisition(0, 0, false), mmhost::kOk);
    ASSERT_TRUE(core_.WaitForTotal(1, 60000));
    EXPECT_EQ(cam_->StartSequenceAcquisition(0, 0, false), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(cam_->PrepareSequenceAcqusition(), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(cam_->SnapImage(), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(cam_->SetROI(0, 0, 160, 120), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(cam_->ClearROI(), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(cam_->SetProperty("Binning", "1"), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(cam_->SetProperty("PixelType", "RAW8"), mmhost::kCameraBusyAcquiring);
    EXPECT_EQ(Prop(*cam_, "Binning"), "1");  // host reads are fine meanwhile
    // The stream is unchanged: the images keep their size.
    const size_t total = core_.Total();
    ASSERT_TRUE(core_.WaitForTotal(total + 2, 60000));
    cam_->StopSequenceAcquisition();
    for (const auto& img : core_.Images()) EXPECT_EQ(img.width, 320u);
    EXPECT_EQ(cam_->SetROI(0, 0, 160, 120), mmhost::kOk);
    EXPECT_EQ(cam_->GetImageWidth(), 160u);
}

TEST_F(KyrCamSequenceConcurrency, SubMillisecondExposureStreamsAndStops) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    SetUpCamera();
    ASSERT_EQ(cam_->SetExposure(0.2), mmhost::kOk);
    ASSERT_EQ(cam_->StartSequenceAcquisition(0, 0, false), mmhost::kOk);
    ASSERT_TRUE(core_.WaitForTotal(3, 60000));
    EXPECT_EQ(cam_->StopSequenceAcquisition(), mmhost::kOk);
    EXPECT_EQ(core_.Finished(), 1u);
}

TEST_F(KyrCamSequenceConcurrency, ShutdownAndDestructionEndARunningSequence) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    SetUpCamera();
    ASSERT_EQ(cam_->StartSequenceAcquisition(0, 0, false), mmhost::kOk);
    ASSERT_TRUE(core_.WaitForTotal(1, 60000));
    EXPECT_EQ(cam_->Shutdown(), mmhost::kOk);
    EXPECT_FALSE(cam_->IsCapturing());
    EXPECT_EQ(core_.Finished(), 1u);
    ASSERT_EQ(cam_->Initialize(), mmhost::kOk);
    ASSERT_EQ(cam_->StartSequenceAcquisition(0, 0, false), mmhost::kOk);
    ASSERT_TRUE(core_.WaitForTotal(core_.Total() + 1, 60000));
    cam_.reset();  // the destructor stops the thread before the device goes
    EXPECT_EQ(core_.Finished(), 2u);
}

// Host threads change the format, region and binning, snap and read the image while another
// starts and stops sequences: each operation either runs whole or is refused with 30, so every
// sequence that starts streams at the format it started with.
TEST_F(KyrCamSequenceConcurrency, HostCallsBesideSequencesStartingAndStopping) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    SetUpCamera();
    constexpr int kRounds = 12;
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    auto untilDone = [&](auto step) {
        return std::thread([&done, step]() mutable {
            for (int i = 0; !done.load(); ++i)
                step(i);
        });
    };
    std::vector<std::thread> host;
    host.push_back(
        untilDone([this](int i) { cam_->SetProperty("PixelType", i % 2 ? "RAW16" : "RAW8"); }));
    host.push_back(untilDone([this](int i) { cam_->SetProperty("Binning", i % 2 ? "2" : "1"); }));
    host.push_back(untilDone([this](int i) {
        if (i % 8 == 0)
            cam_->ClearROI();
        cam_->SetROI(0, 0, i % 2 ? 160 : 320, 120);
        unsigned x = 0, y = 0, w = 0, h = 0;
        cam_->GetROI(x, y, w, h);
    }));
    host.push_back(untilDone([this](int) {
        cam_->SnapImage();
        cam_->GetImageBuffer();
        cam_->GetImageBufferSize();
    }));
    for (int r = 0; r < kRounds; ++r) {
        if (cam_->StartSequenceAcquisition(0, 0, false) == mmhost::kOk) {
            ++started;
            EXPECT_TRUE(core_.WaitForTotal(core_.Total() + 1, 20000)) << "round " << r;
        }
        EXPECT_EQ(cam_->StopSequenceAcquisition(), mmhost::kOk);
    }
    done.store(true);
    for (auto& t : host)
        t.join();
    EXPECT_FALSE(cam_->IsCapturing());
    EXPECT_EQ(core_.Finished(), static_cast<size_t>(started.load()));
}

}  // namespace
