// Trigger modes and exposures over the classes that have them: the trigger bit kept when a long
// exposure is left, a soft trigger served at once after a start, a region change or the start of
// a single exposure (which then ends with success), the exposure kept when the bandwidth or the
// readout re-times the line under a trigger capture, and exposures the sensor cannot time limited
// visibly to what the camera really takes.
#include <cstdlib>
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
    "CCameraSFluvVyr",     "CCameraSFluvUlb_Pro", "CCameraSLompVyr",
    "CCameraSSeltVyr",     "CCameraSSeltUlb_Pro", "CCameraSTarvVyr",
    "CCameraSTarvVyr_Pro", "CCameraSZorvUlb_Pro", "CCameraSYaskUlb"};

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

// ---------------------------------------------------------------------------------------------
// Exposure limits

struct LimitCase {
    const char* cls;
    uint8_t firmware = 0;  // 0: the one the camera comes with
    KYR_CAMERA_MODE mode = KYR_MODE_NORMAL;
    int requestUs = 0;
    bool limited = false;  // the camera cannot take the request: it takes (and shows) less
    // The camera's registers time the exposure (the sensor's frame, or the FPGA's exposure
    // counter); else the FPGA's gate does, whose time the capture thread keeps.
    bool registersTime = true;
};

std::string CaseName(const LimitCase& c) {
    std::string n = ClassName(c.cls);
    if (c.firmware != 0)
        n += "_Fw" + std::to_string(c.firmware);
    if (c.mode != KYR_MODE_NORMAL)
        n += "_Trigger";
    return n + "_" + std::to_string(c.requestUs / 1000) + "ms";
}

class ExposureLimits : public LineTest, public ::testing::WithParamInterface<LimitCase> {};

// What the exposure control shows, and its maximum, is what the camera takes; a trigger of family
// A takes it too (its frame comes no sooner).
TEST_P(ExposureLimits, TheCameraTakesWhatItShows) {
    const LimitCase& c = GetParam();
    const int id = OpenInit(c.cls, false, c.firmware);
    ASSERT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, c.mode), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.requestUs, KYR_FALSE), KYR_SUCCESS);
    int32_t shown = 0;
    KYR_BOOL a = KYR_FALSE;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &shown, &a), KYR_SUCCESS);
    int maxShown = 0;
    for (const KYR_CONTROL_CAPS& caps : linekit::Controls(id)) {
        if (caps.ControlType == KYR_CTRL_EXPOSURE)
            maxShown = caps.MaxValue;
    }
    if (c.limited) {
        EXPECT_LT(shown, c.requestUs);
        EXPECT_EQ(maxShown, shown);
    } else {
        EXPECT_EQ(shown, c.requestUs);
        EXPECT_GE(maxShown, c.requestUs);
    }
    if (c.registersTime) {
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), shown, Tolerance(shown));
    }

    if (c.mode != KYR_MODE_NORMAL && shown <= 5000000) {
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const uint64_t start = plat::GetTickCount64();
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, kW, kH, 1, shown / 1000 + 10000).empty());
        EXPECT_GE(plat::GetTickCount64() - start, static_cast<uint64_t>(shown / 1000));
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    }
}

constexpr int kS = 1000000;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Classes, ExposureLimits,
    ::testing::Values(
        // The sensor's frame spans the exposure: the classes of the model-class frame without
        // frame buffer, and Bluv.
        LimitCase{.cls = "CCameraSPruvVyr", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSHeskVyr", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSRilmVyr", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSMirkVyr", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSCraltVyr", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSStovUlb", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSBluvVyr_Pro", .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSPruvVyr", .requestUs = 100 * kS},
        // With the frame buffer the FPGA times it.
        LimitCase{.cls = "CCameraSPruvVyr_Pro", .requestUs = 2000 * kS, .registersTime = false},
        // Ruvo: the older firmware stretches the sensor's lines, to 0xFFFF of them at most.
        LimitCase{.cls = "CCameraSRuvoVyr_C", .firmware = 0x11, .requestUs = 600 * kS,
                  .limited = true},
        LimitCase{.cls = "CCameraSRuvoUlb_Mini", .firmware = 0x11, .requestUs = 600 * kS,
                  .limited = true},
        LimitCase{.cls = "CCameraSRuvoUlb_Pro", .firmware = 0x11, .requestUs = 600 * kS,
                  .limited = true},
        LimitCase{.cls = "CCameraSRuvoVyr_C", .requestUs = 600 * kS},
        // Triggers of family A: exposed by the sensor's frame (or the FPGA's exposure lines)
        // where no FPGA exposure counter times them.
        LimitCase{.cls = "CCameraSZorvUlb_Pro", .mode = KYR_MODE_TRIG_SOFT_EDGE,
                  .requestUs = 3 * kS},
        LimitCase{.cls = "CCameraSZorvUlb_Pro", .mode = KYR_MODE_TRIG_SOFT_EDGE,
                  .requestUs = 2000 * kS, .limited = true},
        LimitCase{.cls = "CCameraSZorvUlb_Pro", .requestUs = 2000 * kS, .registersTime = false},
        LimitCase{.cls = "CCameraSYaskUlb", .mode = KYR_MODE_TRIG_SOFT_EDGE, .requestUs = 3 * kS},
        LimitCase{.cls = "CCameraSYaskUlb", .mode = KYR_MODE_TRIG_SOFT_EDGE,
                  .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSFluvVyr", .mode = KYR_MODE_TRIG_SOFT_EDGE, .requestUs = 2 * kS},
        LimitCase{.cls = "CCameraSFluvVyr", .mode = KYR_MODE_TRIG_SOFT_EDGE,
                  .requestUs = 600 * kS, .limited = true},
        LimitCase{.cls = "CCameraSFluvVyr_Pro", .mode = KYR_MODE_TRIG_SOFT_EDGE,
                  .requestUs = 600 * kS},
        LimitCase{.cls = "CCameraSSeltVyr", .mode = KYR_MODE_TRIG_SOFT_EDGE, .requestUs = 2 * kS},
        LimitCase{.cls = "CCameraSTarvVyr", .mode = KYR_MODE_TRIG_SOFT_EDGE, .requestUs = 2 * kS}),
    [](const auto& info) { return CaseName(info.param); });
// clang-format on

// A request the camera limited is taken again when it is repeated: the limit may have moved (a
// lower bandwidth lengthens the line, and the frame holds a longer exposure).
class ExposureRequests : public LineTest {};

TEST_F(ExposureRequests, ALimitedOneIsAskedForAgain) {
    const int id = OpenInit("CCameraSPruvVyr", /*usb2Host*/ true);
    ASSERT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 600 * kS, KYR_FALSE), KYR_SUCCESS);
    const uint64_t first = Obj(id)->lExposure.load();
    ASSERT_LT(first, 600u * kS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 40, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->lExposure.load(), first);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 600 * kS, KYR_FALSE), KYR_SUCCESS);
    const uint64_t again = Obj(id)->lExposure.load();
    EXPECT_GT(again, first);
    EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), static_cast<double>(again),
                static_cast<double>(Tolerance(static_cast<int64_t>(again))));
}

}  // namespace
