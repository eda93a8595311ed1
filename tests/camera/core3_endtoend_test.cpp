// Automatic exposure and the cooler on a real model class, end to end through the exports and the
// emulated camera: the capture thread offers frames, the automatic exposure thread moves the
// exposure; the cooler thread moves the cooler drive.
#include <gtest/gtest.h>

#include <vector>

#include "KYRCamera.h"
#include "emulator/emulator.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"

namespace {

class RealCamera {
public:
    explicit RealCamera(const char* model) : bus_(std::make_shared<emu::Bus>()) {
        emu::Install(bus_);
        emu_ = bus_->PlugCamera(model);
        const int n = KYRGetNumOfConnectedCameras();
        for (int i = 0; i < n && id_ < 0; ++i) {
            KYR_CAMERA_INFO info{};
            if (KYRGetCameraProperty(&info, i) == KYR_SUCCESS)
                id_ = info.CameraID;
        }
        ok_ = id_ >= 0 && KYROpenCamera(id_) == KYR_SUCCESS && KYRInitCamera(id_) == KYR_SUCCESS;
    }
    ~RealCamera() {
        if (id_ >= 0)
            KYRCloseCamera(id_);
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();
    }
    bool Ok() const { return ok_; }
    int Id() const { return id_; }
    emu::Camera& Emu() { return emu_; }

private:
    kyrtest::TempSettingsDir settings_;
    std::shared_ptr<emu::Bus> bus_;
    emu::Camera emu_;
    int id_ = -1;
    bool ok_ = false;
};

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
