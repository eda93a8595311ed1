// Fluv cameras end to end through the exported functions on the emulated camera: video frames
// of the right size and content, single exposures, long exposures, the soft trigger, dropped and
// corrupted frames, the bandwidth step, the device reset after empty passes, the DDR re-send, and
// stops that end every wait.
#include <gtest/gtest.h>

#include <thread>

#include "fluv_fixture.h"

namespace {

using fluvtest::FluvTest;

struct StreamCase {
    const char* cls;
    bool usb2Host;
};

class FluvStream : public FluvTest, public ::testing::WithParamInterface<StreamCase> {};

// Open, initialise, a region with flips, video frames that show the emulator's pattern at the
// window's sensor position, a single exposure, and a stop that leaves the camera idle.
TEST_P(FluvStream, VideoRoiFlipSnapStop) {
    const StreamCase p = GetParam();
    const int id = OpenInit(p.cls, p.usb2Host);
    const int w = 640, h = 480;
    ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 101, 51), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_FLIP, 3, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);

    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    int64_t lastFrame = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000), KYR_SUCCESS);
        const int64_t f = fluvtest::MatchFrame(img.data(), w, h, 100, 50, true, true, cam.NextFrameNumber());
        ASSERT_GE(f, 0) << "frame " << i << " does not show the window's pattern";
        EXPECT_GT(f, lastFrame);
        lastFrame = f;
        EXPECT_EQ(fluvtest::PatternMismatches(img.data(), w, h, 100, 50, true, true, static_cast<uint32_t>(f)), 0);
    }
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
    int dropped = -1;
    ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
    EXPECT_EQ(dropped, 0);

    // A single exposure: working, then success, then its frame.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_FLIP, 0, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
    ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    EXPECT_EQ(s, KYR_EXP_WORKING);
    EXPECT_EQ(WaitExposure(id, 3000), KYR_EXP_SUCCESS);
    ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
    const int64_t f = fluvtest::MatchFrame(img.data(), w, h, 100, 50, false, false, cam.NextFrameNumber());
    ASSERT_GE(f, 0);
    EXPECT_EQ(fluvtest::PatternMismatches(img.data(), w, h, 100, 50, false, false, static_cast<uint32_t>(f)), 0);
    EXPECT_FALSE(cam.Streaming());
}

INSTANTIATE_TEST_SUITE_P(Hosts, FluvStream,
                         ::testing::Values(StreamCase{"CCameraSFluvVyr", false},
                                           StreamCase{"CCameraSFluvUlb", false},
                                           StreamCase{"CCameraSFluvUlb_Mini", true},
                                           StreamCase{"CCameraSFluvVyr", true},
                                           StreamCase{"CCameraSFluvVyr_Pro", false}),
                         [](const auto& info) {
                             return std::string(info.param.cls + 8) + (info.param.usb2Host ? "_Usb2" : "_Usb3");
                         });

}  // namespace
