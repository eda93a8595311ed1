// Automatic exposure and the cooler on a real model class, end to end through the exports and the
// emulated camera: the capture thread offers frames, the automatic exposure thread moves the
// exposure; the cooler thread moves the cooler drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "KYRCamera.h"
#include "emulator/emulator.h"
#include "platform/os/clock.h"
#include "real_camera.h"
#include "support/fixtures.h"

namespace {

int32_t Value(int id, KYR_CONTROL_TYPE type) {
    int32_t v = 0;
    KYR_BOOL a = KYR_FALSE;
    EXPECT_EQ(KYRGetControlValue(id, type, &v, &a), KYR_SUCCESS);
    return v;
}

TEST(AutoExposureEndToEndConcurrency, VideoMovesTheExposureTowardsTheTarget) {
    kyrtest::ScopedTimeScale fast(10);
    RealCamera cam("FluvUlb");
    ASSERT_TRUE(cam.Ok());
    const int id = cam.Id();
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    // A target far from what the emulated scene gives, so that every step moves.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS, 50, KYR_FALSE),
              KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_TRUE), KYR_SUCCESS);
    const int32_t start = Value(id, KYR_CTRL_EXPOSURE);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<unsigned char> buf(640 * 480);
    const uint32_t until = plat::GetTickCount() + 20000;
    while (plat::GetTickCount() < until && Value(id, KYR_CTRL_EXPOSURE) == start) {
        KYRGetVideoData(id, buf.data(), static_cast<int32_t>(buf.size()), 500);
    }
    const int32_t now = Value(id, KYR_CTRL_EXPOSURE);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_NE(now, start);
    EXPECT_LT(now, start);  // the scene is brighter than 50
    int32_t v = 0;
    KYR_BOOL isAuto = KYR_FALSE;
    KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &v, &isAuto);
    EXPECT_EQ(isAuto, KYR_TRUE);
}

// The brightness the automatic exposure measures: the mean 8-bit level (plus 1) on a grid of 64
// columns by 48 rows, of the points in the middle three fifths of the frame in both directions.
int GridMean(const std::vector<unsigned char>& img, int w, int h) {
    uint64_t sum = 0, n = 0;
    for (int i = 0; i < 64; ++i) {
        const int x = i * w / 64;
        for (int j = 0; j < 48 && x >= w / 5 && x <= 4 * w / 5; ++j) {
            const int y = j * h / 48;
            if (y >= h / 5 && y <= 4 * h / 5) {
                sum += img[static_cast<size_t>(y) * w + x];
                ++n;
            }
        }
    }
    return static_cast<int>(sum / n) + 1;
}

// A lit scene: automatic exposure and gain move the camera until the frames reach the target
// brightness, up from a dark scene, down from a bright one, and stay there.
TEST(AutoExposureEndToEndConcurrency, ExposureAndGainBringTheSceneToTheTarget) {
    kyrtest::ScopedTimeScale fast(10);
    struct Case {
        const char* name;
        double light;  // at the start's 10 ms and unity gain: brightness light / 100
        bool raise;
    };
    const Case cases[] = {{"dark", 20, true}, {"bright", 2000, false}};
    constexpr int kW = 640, kH = 480, kTarget = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::CameraOptions o;
        o.light = c.light;
        RealCamera cam("FluvUlb", o);
        ASSERT_TRUE(cam.Ok());
        const int id = cam.Id();
        ASSERT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS, kTarget, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 0, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_TRUE), KYR_SUCCESS);
        const double startBrightness = cam.Emu().Brightness();
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        std::vector<unsigned char> img(kW * kH);
        // The step's grid is jittered by a pixel: a band a little wider than the step's own
        // +-15 %. Done when several frames in a row are in it.
        int inBand = 0, mean = -1;
        const uint64_t until = plat::GetTickCount64() + 120000;
        while (inBand < 5 && plat::GetTickCount64() < until) {
            if (KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 1000) !=
                KYR_SUCCESS)
                continue;
            mean = GridMean(img, kW, kH);
            inBand = std::abs(mean - kTarget) <= kTarget * 18 / 100 ? inBand + 1 : 0;
        }
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_EQ(inBand, 5) << "last mean " << mean;
        const int32_t exposure = Value(id, KYR_CTRL_EXPOSURE), gain = Value(id, KYR_CTRL_GAIN);
        if (c.raise) {
            EXPECT_TRUE(exposure > 10000 || gain > 0) << exposure << " us, gain " << gain;
            EXPECT_GT(cam.Emu().Brightness(), startBrightness);
        } else {
            EXPECT_LT(exposure, 10000);
            EXPECT_LT(cam.Emu().Brightness(), startBrightness);
        }
    }
}

TEST(CoolerEndToEndConcurrency, CoolerOnDrivesTheCoolerAndOffStopsIt) {
    kyrtest::ScopedTimeScale fast(100);
    RealCamera cam("FluvUlb_C");
    ASSERT_TRUE(cam.Ok());
    const int id = cam.Id();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, -20, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 1, KYR_TRUE), KYR_SUCCESS);
    const uint32_t until = plat::GetTickCount() + 60000;
    while (plat::GetTickCount() < until && cam.Emu().CoolerDrive() == 255)
        plat::Sleep(100);
    EXPECT_LT(cam.Emu().CoolerDrive(), 255);
    EXPECT_GT(Value(id, KYR_CTRL_COOL_POWER_PERC), 0);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().CoolerDrive(), 255);
    EXPECT_EQ(Value(id, KYR_CTRL_COOL_POWER_PERC), 0);
}

}  // namespace
