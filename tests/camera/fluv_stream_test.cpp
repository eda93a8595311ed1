// Fluv cameras end to end through the exported functions on the emulated camera: video frames
// of the right size and content, single exposures, long exposures, the soft trigger, dropped and
// corrupted frames, the bandwidth step, the device reset after empty passes, the DDR re-send, and
// stops that end every wait.
#include <gtest/gtest.h>

#include <cstring>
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
        ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000),
                  KYR_SUCCESS);
        const int64_t f = fluvtest::MatchFrame(img.data(), w, h, 100, 50, true, true,
                                               cam.NextFrameNumber(), cam.Model().colour);
        ASSERT_GE(f, 0) << "frame " << i << " does not show the window's pattern";
        EXPECT_GT(f, lastFrame);
        lastFrame = f;
        EXPECT_EQ(fluvtest::PatternMismatches(img.data(), w, h, 100, 50, true, true,
                                              static_cast<uint32_t>(f), cam.Model().colour),
                  0);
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
    const int64_t f = fluvtest::MatchFrame(img.data(), w, h, 100, 50, false, false,
                                           cam.NextFrameNumber(), cam.Model().colour);
    ASSERT_GE(f, 0);
    EXPECT_EQ(fluvtest::PatternMismatches(img.data(), w, h, 100, 50, false, false,
                                          static_cast<uint32_t>(f), cam.Model().colour),
              0);
    EXPECT_FALSE(cam.Streaming());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FluvStream,
    ::testing::Values(StreamCase{"CCameraSFluvVyr", false}, StreamCase{"CCameraSFluvUlb", false},
                      StreamCase{"CCameraSFluvUlb_Mini", true}, StreamCase{"CCameraSFluvVyr", true},
                      StreamCase{"CCameraSFluvVyr_Pro", false}),
    [](const auto& info) {
        return std::string(info.param.cls + 8) + (info.param.usb2Host ? "_Usb2" : "_Usb3");
    });

// Software bin 2: the camera sends the unbinned window, the image road bins it (the mosaic kept on
// colour sensors); RGB24 has three bytes per pixel, equal on a monochrome sensor.
TEST_F(FluvTest, BinnedFramesColourAndMono) {
    for (const bool colour : {true, false}) {
        const char* cls = colour ? "CCameraSFluvVyr" : "CCameraSFluvUlb";
        const int id = OpenInit(cls);
        const int w = 160, h = 120;
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        const int sx = x * 2, sy = y * 2;
        EXPECT_EQ(cam.FrameWidth(), 2 * w);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, w, h, 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), sx, sy, w, h, 2, false, colour), 0)
            << cls << ": no frame's binned pattern";

        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        if (colour) {
            ASSERT_EQ(KYRSetROIFormat(id, w, h, 2, KYR_IMG_RGB24), KYR_SUCCESS);
            std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            EXPECT_EQ(KYRGetVideoData(id, rgb.data(), static_cast<int32_t>(img.size()),
                                      linekit::MustComeMs()),
                      KYR_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(KYRGetVideoData(id, rgb.data(), static_cast<int32_t>(rgb.size()),
                                      linekit::MustComeMs()),
                      KYR_SUCCESS);
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        } else {
            EXPECT_EQ(KYRSetROIFormat(id, w, h, 2, KYR_IMG_RGB24), KYR_SUCCESS);
        }
        KYRCloseCamera(id);
        cam.Unplug();
    }
}

// A long exposure: the FPGA's exposure gate (register 11 bit 0) opens for the exposure and closes
// before the frame is read; the single exposure succeeds with that frame.
TEST_F(FluvTest, LongExposureSnap) {
    const int id = OpenInit("CCameraSFluvUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    cam.ClearRequests();
    const uint64_t start = plat::GetTickCount64();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    EXPECT_GE(plat::GetTickCount64() - start, 1200u);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
    const int64_t f = fluvtest::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                           cam.NextFrameNumber(), cam.Model().colour);
    ASSERT_GE(f, 0);
    EXPECT_EQ(fluvtest::PatternMismatches(img.data(), 320, 240, x, y, false, false,
                                          static_cast<uint32_t>(f), cam.Model().colour),
              0);
    // Register 11: up, then down, once.
    std::vector<uint8_t> gate;
    for (const auto& wr : fluvtest::Writes(cam.Requests())) {
        if (wr.fpga && wr.reg == 11)
            gate.push_back(wr.value & 1);
    }
    EXPECT_EQ(gate, (std::vector<uint8_t>{1, 0}));
    EXPECT_FALSE(cam.Streaming());
}

// A single exposure whose first pass brings nothing and whose next pass begins more than 1 s after
// its start fails without another read.
TEST_F(FluvTest, SnapFailsAfterOneSecond) {
    const int id = OpenInit("CCameraSFluvVyr");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    cam.DropFrames(1000000);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 10000), KYR_EXP_FAILED);
    std::vector<uint8_t> img(1936 * 1096);
    EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
              KYR_ERROR_TIMEOUT);
    cam.ClearFaults();
}

// In the soft-trigger mode the trigger thread delivers one frame per trigger.
TEST_F(FluvTest, SoftTriggerGivesOneFrame) {
    const int id = OpenInit("CCameraSFluvVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    EXPECT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 300),
              KYR_ERROR_TIMEOUT);
    for (int shot = 0; shot < 2; ++shot) {
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000),
                  KYR_SUCCESS);
        const int64_t f = fluvtest::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                               cam.NextFrameNumber(), cam.Model().colour);
        ASSERT_GE(f, 0);
        EXPECT_EQ(fluvtest::PatternMismatches(img.data(), 320, 240, x, y, false, false,
                                              static_cast<uint32_t>(f), cam.Model().colour),
                  0);
        EXPECT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 300),
                  KYR_ERROR_TIMEOUT);
    }
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
}

// Frames with bad markers are dropped and counted; three within the first seconds lower the
// bandwidth by 4 points when it is automatic, and leave it alone otherwise.
TEST_F(FluvTest, CorruptedFramesDroppedAndBandwidthStep) {
    struct {
        bool autoBw;
        int corrupt;
        int bandwidth;
    } const cases[] = {{true, 1, 100}, {true, 3, 96}, {false, 3, 100}};
    for (const auto& c : cases) {
        const int id = OpenInit("CCameraSFluvVyr");
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        // A slow frame rate leaves a loaded (or sanitised) process time for every frame, so
        // only the corrupted frames are lost.
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, c.autoBw ? KYR_TRUE : KYR_FALSE),
                  KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        std::vector<uint8_t> img(640 * 480);
        ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000),
                  KYR_SUCCESS);
        cam.CorruptFrames(emu::Corruption::Tail, c.corrupt);
        int dropped = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                return KYRGetDroppedFrames(id, &dropped) == KYR_SUCCESS && dropped >= c.corrupt;
            },
            5000));
        // Good frames follow.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000),
                      KYR_SUCCESS);
        }
        const int64_t f = fluvtest::MatchFrame(img.data(), 640, 480, x, y, false, false,
                                               cam.NextFrameNumber(), cam.Model().colour);
        EXPECT_GE(f, 0);
        int32_t bw = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &bw, &a), KYR_SUCCESS);
        EXPECT_EQ(bw, c.bandwidth) << c.autoBw << " " << c.corrupt;
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
        EXPECT_EQ(dropped, 0);
        KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
        ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
        EXPECT_EQ(s, KYR_EXP_FAILED);  // a stopped video leaves "failed"
        KYRCloseCamera(id);
        cam.Unplug();
    }
}

// Passes that bring nothing at all reset the device and restart the stream; frames come again.
TEST_F(FluvTest, EmptyPassesResetTheDevice) {
    const int id = OpenInit("CCameraSFluvUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(640 * 480);
    ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000), KYR_SUCCESS);
    cam.ClearRequests();
    cam.Stall(true);  // every read fails at once until the endpoint or the device is reset
    EXPECT_TRUE(WaitFor(
        [&] {
            int stops = 0, starts = 0;
            for (const auto& r : cam.Requests()) {
                stops += r.request == 0xAA;
                starts += r.request == 0xA9 && stops > 0;
            }
            return starts > 0;
        },
        5000))
        << "no stream restart";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000),
                  KYR_SUCCESS);
    }
    EXPECT_TRUE(cam.Streaming());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// The DDR edition re-sends a long-exposure frame that arrived short, from its frame buffer, and
// the single exposure succeeds with the whole frame; the re-send is no dropped frame.
TEST_F(FluvTest, DdrResendsShortLongExposureFrame) {
    const int id = OpenInit("CCameraSFluvVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    cam.ShortFrames(1);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
    const int64_t f = fluvtest::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                           cam.NextFrameNumber(), cam.Model().colour);
    ASSERT_GE(f, 0);
    EXPECT_EQ(fluvtest::PatternMismatches(img.data(), 320, 240, x, y, false, false,
                                          static_cast<uint32_t>(f), cam.Model().colour),
              0);
    int resends = 0, gates = 0;
    for (const auto& wr : fluvtest::Writes(cam.Requests())) {
        resends += wr.fpga && wr.reg == 24 && (wr.value & 1);
        gates += wr.fpga && wr.reg == 11 && (wr.value & 1);
    }
    EXPECT_EQ(resends, 1);
    EXPECT_EQ(gates, 1);  // one exposure, sent twice
}

}  // namespace
