// Selt and Klev capture threads beside callers' threads (run under ThreadSanitizer too): a DDR
// edition's long exposure keeps its length while the bandwidth is set meanwhile (the exposure the
// thread watches never takes the frame time); a mode switch during a single exposure ends it
// failed rather than turning it into video; the trigger thread notices a stop within a second.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "selt_fixture.h"

namespace {

using selttest::GateOf;

class SeltConcurrency : public selttest::SeltTest {};

TEST_F(SeltConcurrency, ProLongExposureKeepsItsLengthWhileTheBandwidthIsSet) {
    kyrtest::ScopedTimeScale fast(10.0);
    const int id = OpenInit("CCameraSSeltUlb_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    std::atomic<bool> wrongValue{false};
    std::thread setter([&] {
        for (int i = 0; i < 20; ++i) {
            KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60 + i, KYR_FALSE);
            int32_t v = 0;
            KYR_BOOL a = KYR_FALSE;
            if (KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &v, &a) != KYR_SUCCESS || v != 3000000)
                wrongValue = true;
            plat::Sleep(100);
        }
    });
    const KYR_EXPOSURE_STATUS s = WaitExposure(id, 20000);
    setter.join();
    EXPECT_EQ(s, KYR_EXP_SUCCESS);
    EXPECT_FALSE(wrongValue.load());
    const selttest::Gate g = GateOf(cam.Requests());
    ASSERT_GE(g.openMs, 0);
    ASSERT_GE(g.closeMs, 0);
    EXPECT_GE(g.closeMs - g.openMs, 3000);
}

// A hardware-bin switch (Selt) or a high-speed switch (Klev) during a single exposure: the
// exposure ends failed and no capture runs afterwards; the switch itself is made.
TEST_F(SeltConcurrency, ModeSwitchDuringASingleExposureFailsIt) {
    kyrtest::ScopedTimeScale fast(10.0);
    for (const char* cls : {"CCameraSSeltVyr", "CCameraSKlevUlb_Pro"}) {
        SCOPED_TRACE(cls);
        const bool selt = std::string(cls).starts_with("CCameraSSelt");
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        plat::Sleep(500);
        CCameraBase* o = Obj(id);
        if (selt) {
            EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
            EXPECT_TRUE(o->IsHardwareBinActive());
        } else {
            EXPECT_TRUE(o->SetHighSpeedMode(true));
            EXPECT_TRUE(o->bHighSpeed.load());
        }
        EXPECT_EQ(WaitExposure(id, 5000), KYR_EXP_FAILED);
        EXPECT_FALSE(o->IsCaptureRunning());
        CloseUnplug(id);
    }
}

TEST_F(SeltConcurrency, TriggerThreadStopsWithinASecond) {
    kyrtest::ScopedTimeScale scale(1.0);  // the bound is on the thread, not on a loaded machine
    const int id = OpenInit("CCameraSSeltUlb_C");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
    plat::Sleep(1200);  // the thread waits in its 1000-ms slices
    const uint64_t t0 = plat::GetTickCount64();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_LT(plat::GetTickCount64() - t0, 1000u);
    EXPECT_FALSE(Obj(id)->IsCaptureRunning());
    EXPECT_FALSE(cam.Streaming());
    EXPECT_NE(cam.FpgaReg(0) & 0x10, 0);  // the FPGA output stopped
}

}  // namespace
