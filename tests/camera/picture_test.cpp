// The emulated picture as every model class shows it, end to end through the exports: brighter
// with more gain and with a longer exposure, and a first picture at the model's default settings
// (with the light a KYR_EMULATE list gives it) that shows the chart at a visible level.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "emulator/emulator.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "real_camera.h"

namespace {

constexpr int kRoiW = 320, kRoiH = 240;

KYR_CONTROL_CAPS Caps(int id, KYR_CONTROL_TYPE type) {
    int n = 0;
    KYRGetNumOfControls(id, &n);
    for (int i = 0; i < n; ++i) {
        KYR_CONTROL_CAPS c{};
        if (KYRGetControlCaps(id, i, &c) == KYR_SUCCESS && c.ControlType == type)
            return c;
    }
    return {};
}

// The region the snaps take: the sensor's top left corner, where the chart shows its white and
// yellow bars at the top of its brightness ramp.
bool TopLeftRegion(int id) {
    return KYRSetROIFormat(id, kRoiW, kRoiH, 1, KYR_IMG_RAW8) == KYR_SUCCESS &&
           KYRSetStartPos(id, 0, 0) == KYR_SUCCESS;
}

double SnapOnce(int id) {
    if (KYRStartExposure(id, KYR_FALSE) != KYR_SUCCESS)
        return -1;
    KYR_EXPOSURE_STATUS st = KYR_EXP_WORKING;
    const uint64_t end = plat::GetTickCount64() + 20000;
    while (st == KYR_EXP_WORKING && plat::GetTickCount64() < end) {
        if (KYRGetExpStatus(id, &st) != KYR_SUCCESS)
            return -1;
        plat::Sleep(1);
    }
    std::vector<uint8_t> img(size_t{kRoiW} * kRoiH);
    if (st != KYR_EXP_SUCCESS ||
        KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())) != KYR_SUCCESS)
        return -1;
    return std::accumulate(img.begin(), img.end(), 0.0) / static_cast<double>(img.size());
}

// A single exposure of the region; the mean of its 8-bit pixels, -1 when none came. A snap that a
// loaded machine lets fail is taken again: what is measured is the picture.
double SnapMean(int id) {
    double mean = -1;
    for (int attempt = 0; attempt < 3 && mean < 0; ++attempt)
        mean = SnapOnce(id);
    return mean;
}

class Picture : public ::testing::TestWithParam<const char*> {
protected:
    std::string Model() const { return std::string(GetParam()).substr(8); }  // no "CCameraS"
};

// More analogue gain, or a longer exposure, gives a brighter picture. The light is set so that the
// start (2 ms, the lowest gain) shows the chart at 15 % of its printed levels.
TEST_P(Picture, BrighterWithGainAndExposure) {
    RealCamera cam(RealCamera::ListEntry{Model()});
    ASSERT_TRUE(cam.Ok());
    const int id = cam.Id();
    ASSERT_TRUE(TopLeftRegion(id));
    const KYR_CONTROL_CAPS gain = Caps(id, KYR_CTRL_GAIN);
    ASSERT_LT(gain.MinValue, gain.MaxValue);
    auto set = [&](int32_t exposureUs, int32_t g) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, g, KYR_FALSE), KYR_SUCCESS);
    };
    const int32_t lowGain = gain.MinValue;
    const int32_t moreGain = gain.MinValue + (gain.MaxValue - gain.MinValue) / 4;

    set(2000, lowGain);
    emu::Camera& e = cam.Emu();
    ASSERT_GT(e.Brightness(), 0);
    e.SetLight(e.Model().defaultLight * 0.15 / e.Brightness());
    const double start = SnapMean(id);
    const double startBrightness = e.Brightness();
    EXPECT_GT(start, 5);

    set(2000, moreGain);
    EXPECT_GT(e.Brightness(), startBrightness * 1.2);
    EXPECT_GT(SnapMean(id), start * 1.2) << "gain " << moreGain;

    set(8000, lowGain);
    EXPECT_GT(e.Brightness(), startBrightness * 2);
    EXPECT_GT(SnapMean(id), start * 2) << "exposure 8 ms";
}

// The first picture at the default settings shows the chart: neither near black nor blown out.
TEST_P(Picture, VisibleAtTheDefaultSettings) {
    RealCamera cam(RealCamera::ListEntry{Model()});
    ASSERT_TRUE(cam.Ok());
    ASSERT_TRUE(TopLeftRegion(cam.Id()));
    const double brightness = cam.Emu().Brightness();
    EXPECT_GT(brightness, 0.5);
    EXPECT_LT(brightness, 2.0);
    const double mean = SnapMean(cam.Id());
    EXPECT_GT(mean, 50);
    EXPECT_LT(mean, 250);
}

std::vector<const char*> AllClasses() {
    std::vector<const char*> out;
    for (const auto& p : plat::identity::kCameras)
        out.push_back(p.className);
    return out;
}

INSTANTIATE_TEST_SUITE_P(AllModels, Picture, ::testing::ValuesIn(AllClasses()),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param).substr(8);
                         });

}  // namespace
