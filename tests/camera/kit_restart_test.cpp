// The core's restart routine through the setters that use it (high speed, hardware bin, DDR
// buffer, a new region), on the emulated Fluv camera: during video the new mode is in place and
// frames of the window at its kept origin continue; during a single exposure the exposure fails
// and no video takes its place; while idle the mode is applied and nothing starts.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "kit_cams.h"
#include "line_kit.h"

namespace {

using linekit::LineTest;

class KitRestart : public LineTest {};

// One mode change through the routine: the class it needs, the change, and how the camera shows
// that the change is in place.
struct ModeChange {
    const char* name;
    const char* cls;
    int bin;
    std::function<bool(int id, CCameraBase&)> change;
    std::function<bool(emu::Camera&)> inPlace;
};

const ModeChange kChanges[] = {
    {"HighSpeed", kittest::kClass, 1, [](int, CCameraBase& c) { return c.SetHighSpeedMode(true); },
     [](emu::Camera& e) { return e.SensorReg(0x3046) == 0xF0; }},
    {"HardwareBin", kittest::kClass, 2, [](int, CCameraBase& c) { return c.SetHardwareBin(true); },
     [](emu::Camera& e) { return e.SensorReg(0x3006) == 0x22 && e.FrameWidth() == 160; }},
    {"DdrBuffer", "CCameraSFluvVyr_Pro", 1,
     [](int, CCameraBase& c) { return c.SetDDRBuffer(false); },
     [](emu::Camera& e) { return (e.FpgaReg(10) & 0x40) != 0; }},
};

// A new region during video: stop, apply, video again at the new size (a single exposure under
// way fails).
const ModeChange kRegion = {
    "Region", kittest::kClass, 1,
    [](int id, CCameraBase&) {
        return KYRSetROIFormat(id, 256, 200, 1, KYR_IMG_RAW8) == KYR_SUCCESS;
    },
    [](emu::Camera& e) { return e.FrameWidth() == 256 && e.FrameHeight() == 200; }};

void PrintTo(const ModeChange& m, std::ostream* os) {
    *os << m.name;
}

class KitRestartModes : public KitRestart, public ::testing::WithParamInterface<ModeChange> {
protected:
    // Opens the change's class (restarting setters installed for the Fluv class) with a 320 x 240
    // window at the change's bin placed off-centre.
    int Setup(const ModeChange& m) {
        const int id = OpenInit(m.cls);
        EXPECT_EQ(KYRSetROIFormat(id, 160 * 2 / m.bin, 120 * 2 / m.bin, m.bin, KYR_IMG_RAW8),
                  KYR_SUCCESS);
        EXPECT_EQ(KYRSetStartPos(id, 100 / m.bin, 60 / m.bin), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        return id;
    }
    kyr::ScopedModelOverride restarting{kittest::kClass,
                                        [] { return std::make_unique<kittest::RestartCam>(); }};
};

TEST_P(KitRestartModes, DuringVideoTheNewModeStreams) {
    const ModeChange& m = GetParam();
    const int id = Setup(m);
    CCameraBase* c = Obj(id);
    int x0 = 0, y0 = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x0, &y0), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, c->iWidth.load(), c->iHeight.load(), 1).empty());
    cam.ClearRequests();
    ASSERT_TRUE(m.change(id, *c));
    EXPECT_TRUE(m.inPlace(cam));
    EXPECT_TRUE(c->IsCaptureRunning());
    EXPECT_FALSE(c->bSnap.load());
    // Frames of the (new) window continue; the origin is the one it had (a new region is
    // centred as every format is).
    const int w = c->iWidth.load(), h = c->iHeight.load(), bin = c->iBin.load();
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    if (std::string(m.name) != "Region") {
        EXPECT_EQ(x, x0);
        EXPECT_EQ(y, y0);
    }
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> img = NextImage(id, w, h, 1);
        ASSERT_FALSE(img.empty()) << "no frame after the change";
        if (bin == 1) {
            EXPECT_GE(linekit::MatchFrame(img.data(), w, h, x, y, false, false,
                                          cam.NextFrameNumber(), cam.Model().colour),
                      0);
        }
    }
    // Stopped (0xAA) before the change and streaming again (0xA9) after it.
    int stops = 0, startsAfter = 0;
    for (const auto& r : cam.Requests()) {
        stops += r.request == REQ_STOP_STREAM;
        startsAfter += r.request == REQ_START_STREAM && stops > 0;
    }
    EXPECT_GT(startsAfter, 0);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

TEST_P(KitRestartModes, DuringASingleExposureItFailsAndNoVideoFollows) {
    const ModeChange& m = GetParam();
    const int id = Setup(m);
    CCameraBase* c = Obj(id);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
    ASSERT_TRUE(m.change(id, *c));
    EXPECT_TRUE(m.inPlace(cam));
    EXPECT_FALSE(c->IsCaptureRunning());
    EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
    EXPECT_FALSE(cam.Streaming());
}

TEST_P(KitRestartModes, WhileIdleOnlyTheModeChanges) {
    const ModeChange& m = GetParam();
    const int id = Setup(m);
    CCameraBase* c = Obj(id);
    ASSERT_TRUE(m.change(id, *c));
    EXPECT_TRUE(m.inPlace(cam));
    EXPECT_FALSE(c->IsCaptureRunning());
    EXPECT_FALSE(cam.Streaming());
}

// A restarting camera whose re-apply can be made to fail: slot 3 refuses the window.
class FailingRestartCam : public kittest::RestartCam {
public:
    bool SetResolution(int width, int height, int bin, int imgType) override {
        return !refuseWindow && RestartCam::SetResolution(width, height, bin, imgType);
    }
    static inline bool refuseWindow = false;
};

// Every setter that restarts through the routine reports a re-apply that failed during video: a
// refused window (the restarting test camera), a video not resumed (a camera whose set-up is
// taken as failed meanwhile, so that no capture may start). One row per body that restarts.
TEST_F(KitRestart, AFailedReapplyIsReported) {
    kyr::ScopedModelOverride failing{kittest::kClass,
                                     [] { return std::make_unique<FailingRestartCam>(); }};
    using Setter = bool (*)(int id, CCameraBase&);
    struct Case {
        const char* name;
        const char* cls;
        int w, h, bin;
        KYR_IMG_TYPE type;
        Setter set;
    } const cases[] = {
        {"shared hardware bin", kittest::kClass, 160, 120, 2, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHardwareBin(true); }},
        {"shared high speed", kittest::kClass, 160, 120, 2, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHighSpeedMode(true); }},
        {"region", kittest::kClass, 160, 120, 2, KYR_IMG_RAW8,
         [](int id, CCameraBase&) {
             return KYRSetROIFormat(id, 256, 200, 1, KYR_IMG_RAW8) == KYR_SUCCESS;
         }},
        {"frame buffer", "CCameraSFluvVyr_Pro", 320, 240, 1, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetDDRBuffer(false); }},
        {"Tarv high speed", "CCameraSTarvUlb", 320, 240, 1, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHighSpeedMode(true); }},
        {"Tarv hardware bin", "CCameraSTarvUlb", 160, 120, 2, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHardwareBin(true); }},
        {"Grov high speed", "CCameraSGrovUlb", 320, 240, 1, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHighSpeedMode(true); }},
        {"Stov high speed", "CCameraSStovUlb", 320, 240, 1, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHighSpeedMode(true); }},
        {"model-class frame high speed", "CCameraSVaskVyr_Pro", 320, 240, 1, KYR_IMG_RAW8,
         [](int, CCameraBase& c) { return c.SetHighSpeedMode(true); }},
        {"USB 2.0 output depth", "CCameraSNispUlb", 320, 240, 1, KYR_IMG_RAW8,
         [](int id, CCameraBase&) {
             return KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW16) == KYR_SUCCESS;
         }},
    };
    for (const bool refuseWindow : {true, false}) {
        for (const Case& k : cases) {
            if (refuseWindow && std::string(k.cls) != kittest::kClass)
                continue;
            SCOPED_TRACE(std::string(k.name) + (refuseWindow ? ": window refused"
                                                             : ": video not resumed"));
            const int id = OpenInit(k.cls);
            ASSERT_EQ(KYRSetROIFormat(id, k.w, k.h, k.bin, k.type), KYR_SUCCESS);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            CCameraBase* c = Obj(id);
            FailingRestartCam::refuseWindow = refuseWindow;
            c->bInitFailed.store(!refuseWindow);
            EXPECT_FALSE(k.set(id, *c));
            FailingRestartCam::refuseWindow = false;
            CloseUnplug(id);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, KitRestartModes,
                         ::testing::Values(kChanges[0], kChanges[1], kChanges[2], kRegion),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
