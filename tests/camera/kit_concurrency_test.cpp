// The capture engine against the camera's own writes into its buffers, under ThreadSanitizer too:
// a long-exposure video whose camera sends frames at any moment (the exposure gate pulsed from
// another thread, as a second exposure source would) never has a frame written into a buffer
// while the ring copies it or the automatic white balance measures it: every image delivered is
// one frame of the window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "line_kit.h"

namespace {

class KitConcurrency : public linekit::LineTest {};

TEST_F(KitConcurrency, LongExposureBufferIsNotWrittenWhileHandedOn) {
    const int id = OpenInit("CCameraSFluvVyr");
    const int w = 1936, h = 1096;  // three reads per frame; copies that take a while
    ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_R, 52, KYR_TRUE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::atomic<bool> done{false};
    std::thread pulser([&] {
        while (!done.load()) {
            KYRSendSoftTrigger(id, KYR_TRUE);
            KYRSendSoftTrigger(id, KYR_FALSE);
            plat::Sleep(3);
        }
    });
    int images = 0;
    for (int i = 0; i < 6; ++i) {
        const std::vector<uint8_t> img = NextImage(id, w, h, 1);
        if (img.empty())
            continue;
        ++images;
        const int64_t f =
            linekit::MatchFrame(img.data(), w, h, 0, 0, false, false, cam.NextFrameNumber(), true);
        ASSERT_GE(f, 0) << "image " << i;
        EXPECT_EQ(linekit::PatternMismatches(img.data(), w, h, 0, 0, false, false,
                                             static_cast<uint32_t>(f), true),
                  0)
            << "image " << i << " is torn";
    }
    done = true;
    pulser.join();
    EXPECT_GT(images, 0);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

}  // namespace
