// The capture engine against the camera and the host, under ThreadSanitizer too:
// - a long-exposure video whose camera sends frames at any moment (the exposure gate pulsed from
//   another thread, as a second exposure source would) never has a frame written into a buffer
//   while the ring copies it or the automatic white balance measures it: every image delivered is
//   one frame of the window;
// - a device unplugged while a thread waits long ends the wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "kit_cams.h"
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

// A line that times every long exposure as one pause, however long.
class OnePauseLine : public kyr::CaptureLine {
public:
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        c.SetFPGABit(11, 0x01);
        c.SteppedWait(e, {.shortMaxMs = INT64_MAX});
        c.ClearFPGABit(11, 0x01);
        return 1000;
    }
};

// The camera unplugged while a thread waits long (a 60 s exposure timed in steps or in one pause,
// or a trigger that never comes): a reader waiting for a frame returns, a single exposure fails,
// and all of it long before the exposure would have ended; the trigger thread and a single
// exposure end their run (video stays for its empty-pass steps); closing is clean.
TEST_F(KitConcurrency, UnplugEndsLongWaits) {
    enum class Mode { Video, Snap, Trigger };
    const OnePauseLine onePause;
    const kyr::CaptureLine& stepped = kyr::ReferenceCaptureLine();
    struct Case {
        const char* name;
        const kyr::CaptureLine* line;
        Mode mode;
    };
    const Case cases[] = {
        {"stepped video", &stepped, Mode::Video},    {"stepped snap", &stepped, Mode::Snap},
        {"one-pause video", &onePause, Mode::Video}, {"one-pause snap", &onePause, Mode::Snap},
        {"trigger", &stepped, Mode::Trigger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kittest::ScopedEngineLine install(*c.line);
        const int id = OpenInit(kittest::kClass);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        if (c.mode == Mode::Trigger) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_EDGE), KYR_SUCCESS);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return cam.Streaming(); }, 5000));
        } else {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 60000000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(
                c.mode == Mode::Snap ? KYRStartExposure(id, KYR_FALSE) : KYRStartVideoCapture(id),
                KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000)) << "no exposure";
        }
        std::atomic<int> status{-1};
        std::thread reader;
        if (c.mode != Mode::Snap) {
            reader = std::thread([&] {
                std::vector<uint8_t> img(320 * 240);
                status = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 30000);
            });
        }
        CCameraBase* obj = Obj(id);
        const uint64_t t0 = plat::GetTickCount64();
        cam.Unplug();
        if (c.mode == Mode::Snap) {
            EXPECT_EQ(GoneExposure(id, 10000), KYR_EXP_FAILED);
        } else {
            EXPECT_TRUE(WaitFor([&] { return status.load() >= 0; }, 10000)) << "the reader waited";
            reader.join();
            // No frame: the wait ended (11), or the call came after the camera went (4).
            EXPECT_TRUE(status.load() == KYR_ERROR_TIMEOUT ||
                        status.load() == KYR_ERROR_CAMERA_CLOSED)
                << status.load();
        }
        // Generous for a loaded machine, far below the 60 s exposure.
        EXPECT_LT(plat::GetTickCount64() - t0, 10000u);
        if (c.mode != Mode::Video) {
            EXPECT_TRUE(WaitFor([&] { return !obj->IsCaptureRunning(); }, 5000))
                << "the thread still runs";
        }
        EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    }
}

}  // namespace
