// Trigger modes over the classes that have them: the trigger bit kept when a long exposure is
// left, a soft trigger served at once after a start, a region change or the start of a single
// exposure (which then ends with success), the exposure kept when the bandwidth or the readout
// re-times the line under a trigger capture.
#include <algorithm>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LineTest;

constexpr int kW = 640, kH = 480;

// The exposure the emulated camera takes now, by its registers, and how close to the one asked
// it must be: a part in a thousand, at least a millisecond (the lines the arithmetic rounds to).
int64_t Tolerance(int64_t us) {
    return std::max<int64_t>(1000, us / 1000);
}

std::string ClassName(const char* cls) {
    return std::string(cls).substr(8);  // "CCameraS" off
}

// One class of every line with trigger modes, with and without the frame buffer (or cooler) whose
// FPGA times a trigger's exposure.
const char* const kTriggerClasses[] = {
    "CCameraSFluvVyr", "CCameraSFluvUlb_Pro", "CCameraSLompVyr", "CCameraSSeltVyr",
    "CCameraSSeltUlb_Pro", "CCameraSTarvVyr", "CCameraSTarvVyr_Pro", "CCameraSZorvUlb_Pro",
    "CCameraSYaskUlb"};

class TriggerLines : public LineTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The camera of the case with a 640 x 480 RAW8 region.
    int OpenSmall(bool usb2Host = false) {
        const int id = OpenInit(GetParam(), usb2Host);
        EXPECT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        return id;
    }
    static void SoftTrigger(int id) {
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
    }
    static int32_t Exposure(int id) {
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &v, &a), KYR_SUCCESS);
        return v;
    }
};

// Leaving a long exposure in a trigger mode keeps FPGA register 0 bit 7, the trigger modes' bit:
// without it the camera runs freely and sends frames nobody triggered.
TEST_P(TriggerLines, LeavingALongExposureKeepsTheTrigger) {
    const int id = OpenSmall();
    for (KYR_CAMERA_MODE mode : {KYR_MODE_TRIG_SOFT_LEVEL, KYR_MODE_TRIG_SOFT_EDGE}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(KYRSetCameraMode(id, mode), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(Obj(id)->bLongExpMode.load());
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_FALSE(Obj(id)->bLongExpMode.load());
        EXPECT_NE(cam.FpgaReg(0) & 0x80, 0);
    }
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(kW * kH);
    EXPECT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 500),
              KYR_ERROR_TIMEOUT)
        << "a frame without a trigger";
    SoftTrigger(id);
    EXPECT_FALSE(NextImage(id, kW, kH, 1).empty()) << "no frame for the trigger";
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// A soft trigger sent the moment a trigger capture has started (video, again after a region
// change, a single exposure) is served; the single exposure then ends with success and its frame.
TEST_P(TriggerLines, ATriggerAtOnceIsServed) {
    const int id = OpenSmall();
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);

    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    SoftTrigger(id);
    EXPECT_FALSE(NextImage(id, kW, kH, 1).empty()) << "trigger right after the start";
    ASSERT_EQ(KYRSetROIFormat(id, kW / 2, kH / 2, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    SoftTrigger(id);
    EXPECT_FALSE(NextImage(id, kW / 2, kH / 2, 1).empty()) << "trigger right after the region";
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    SoftTrigger(id);
    ASSERT_EQ(WaitExposure(id, 5000), KYR_EXP_SUCCESS);
    std::vector<uint8_t> img(kW / 2 * kH / 2);
    EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
    KYR_EXPOSURE_STATUS s = KYR_EXP_WORKING;
    ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    EXPECT_EQ(s, KYR_EXP_IDLE);

    // Stopped before its trigger, a single exposure has failed.
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 5000), KYR_EXP_FAILED);
}

// A bandwidth or readout change under a trigger capture re-times the line: the exposure the
// control shows is the one the camera takes, during the capture and after it.
TEST_P(TriggerLines, RetimingKeepsTheExposure) {
    const int id = OpenSmall(/*usb2Host*/ true);  // the bandwidth sets the line length
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    constexpr int kExp = 5000;  // within the frame, at every bandwidth
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, kExp, KYR_FALSE), KYR_SUCCESS);
    EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), kExp, Tolerance(kExp));

    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 40, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Exposure(id), kExp);
    EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), kExp, Tolerance(kExp)) << "bandwidth";
    if (Obj(id)->CapFlags[CAP_HIGH_SPEED]) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), kExp, Tolerance(kExp)) << "speed";
    }
    // A new exposure (which most lines refuse under a trigger capture) leaves the two agreeing.
    KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2 * kExp, KYR_FALSE);
    EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), Exposure(id), Tolerance(Exposure(id)));
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, kExp, KYR_FALSE), KYR_SUCCESS);
    EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), kExp, Tolerance(kExp)) << "after the stop";
}

INSTANTIATE_TEST_SUITE_P(Lines, TriggerLines, ::testing::ValuesIn(kTriggerClasses),
                         [](const auto& info) { return ClassName(info.param); });

}  // namespace
