// The Lomp, Dreb, Jurt and Pelk cameras end to end through the exported functions on the emulated
// camera: video, single and long exposures, the trigger (or its refusal); the long-exposure
// registers on the scaled clock; the DDR re-send; the stored hardware-bin flag; the high-speed
// switch during video and during a single exposure; lost frames and empty passes; and the Pelk
// line's clock, bandwidth and exposure against each other.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::EndToEndCase;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;

class GroupAEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(GroupAEndToEnd, OpenStreamSnapLongExposureTrigger) {
    RunEndToEnd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, GroupAEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSLompVyr", .usb2Host = true, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSLompVyr_Pro", .bin = 2},
        EndToEndCase{.cls = "CCameraSDrebVyr", .bin = 2},
        EndToEndCase{.cls = "CCameraSDrebVyr_Pro", .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSJurtVyr", .usb2Host = true, .bin = 2},
        EndToEndCase{.cls = "CCameraSJurtVyr_C", .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSJurtVyr_Pro", .bin = 2},
        EndToEndCase{.cls = "CCameraSPelkVyr", .bin = 2, .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

class GroupAStream : public LineTest {};

// One step of a long exposure's timeline: an FPGA register (11, 25) or the sensor's 0x305D, with
// the bits the exposure uses (register 11 bits 0 and 4, register 25 bit 0).
struct Step {
    bool fpga;
    uint16_t reg;
    uint8_t value;
    bool operator==(const Step&) const = default;
};

Step StepOf(const linekit::Mark& m) {
    const uint8_t mask = !m.fpga ? 0xFF : m.reg == 11 ? 0x11 : 0x01;
    return {m.fpga, m.reg, static_cast<uint8_t>(m.value & mask)};
}

// The long exposure of the capture thread, from the request log on the scaled clock: the
// registers around the exposure in their order, each no earlier than the pauses before it allow.
TEST_F(GroupAStream, LongExposureRegistersAndSteps) {
    using M = Step;
    constexpr M up{true, 11, 0x01}, down{true, 11, 0x00}, bit4{true, 11, 0x11},
        bit4Off{true, 11, 0x01}, gateOn{true, 25, 0x01}, gateOff{true, 25, 0x00},
        mark{false, 0x305D, 0x33}, unmark{false, 0x305D, 0x00};
    struct Case {
        const char* what;
        const char* cls;
        bool usb2Host;
        int exposureUs;
        std::vector<std::pair<Step, int64_t>> marks;  // with the earliest time, ms
    };
    const Case cases[] = {
        // Dreb: 1 s sleeps 600 ms between the register-25 gate; 1.1 s runs three 200-ms steps;
        // 2 s runs eight and sets register 11 bit 4 at the fifth on a USB 3.0 host or with the
        // DDR buffer; the exposure closes 350 ms after the gate.
        {"Dreb 1 s",
         "CCameraSDrebVyr",
         false,
         1000000,
         {{up, 0}, {gateOn, 50}, {gateOff, 650}, {bit4Off, 1000}, {down, 1000}}},
        {"Dreb 1.1 s",
         "CCameraSDrebVyr",
         false,
         1100000,
         {{up, 0}, {gateOn, 50}, {gateOff, 650}, {bit4Off, 1000}, {down, 1000}}},
        {"Dreb 2 s",
         "CCameraSDrebVyr",
         false,
         2000000,
         {{up, 0}, {gateOn, 50}, {bit4, 850}, {gateOff, 1650}, {bit4Off, 2000}, {down, 2000}}},
        {"Dreb 2 s USB 2.0",
         "CCameraSDrebVyr",
         true,
         2000000,
         {{up, 0}, {gateOn, 50}, {gateOff, 1650}, {down, 2000}}},
        {"Dreb Pro 2 s USB 2.0",
         "CCameraSDrebVyr_Pro",
         true,
         2000000,
         {{up, 0}, {gateOn, 50}, {bit4, 850}, {gateOff, 1650}, {bit4Off, 2000}, {down, 2000}}},
        // Jurt: 1000 ms sleeps 800 + 200 ms; 1500 ms six steps and the last 200 ms; the _Pro
        // marks the exposure in 0x305D before the fourth step and clears it after the last.
        {"Jurt 1000 ms", "CCameraSJurtVyr", false, 1000000, {{up, 0}, {down, 1000}}},
        {"Jurt 1500 ms", "CCameraSJurtVyr_C", false, 1500000, {{up, 0}, {down, 1400}}},
        {"Jurt Pro 1000 ms",
         "CCameraSJurtVyr_Pro",
         false,
         1000000,
         {{up, 0}, {unmark, 800}, {down, 1000}}},
        {"Jurt Pro 1500 ms",
         "CCameraSJurtVyr_Pro",
         false,
         1500000,
         {{up, 0}, {mark, 600}, {unmark, 1200}, {down, 1400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = OpenInit(c.cls, c.usb2Host);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        const std::vector<linekit::Mark> t =
            linekit::Timeline(Writes(cam.Requests()), {{true, 11}, {true, 25}, {false, 0x305D}});
        std::vector<Step> order, want;
        for (const auto& m : t)
            order.push_back(StepOf(m));
        for (const auto& m : c.marks)
            want.push_back(m.first);
        ASSERT_EQ(order, want);
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_GE(t[i].ms, c.marks[i].second) << i;
        CloseUnplug(id);
    }
}

// The DDR editions send a long-exposure frame that arrived short again from the frame buffer;
// the single exposure succeeds with the whole frame after one exposure, and the re-send is no
// dropped frame.
TEST_F(GroupAStream, DdrResendsShortLongExposureFrame) {
    for (const char* cls : {"CCameraSLompVyr_Pro", "CCameraSDrebVyr_Pro", "CCameraSJurtVyr_Pro"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        cam.ShortFrames(1);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        std::vector<uint8_t> img(320 * 240);
        ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x, y, 320, 240, 1, false, true),
                  0);
        int resends = 0, exposures = 0;
        uint8_t gate = 0;
        for (const RegWrite& w : Writes(cam.Requests())) {
            resends += w.fpga && w.reg == 24 && (w.value & 1);
            if (w.fpga && w.reg == 11) {
                exposures += (w.value & 1) && !(gate & 1);
                gate = w.value;
            }
        }
        EXPECT_EQ(resends, 1);
        EXPECT_EQ(exposures, 1);
        CloseUnplug(id);
    }
}

// A stored "HardwareBin" on a line whose sensor never bins is dropped: bin 2 streams the whole
// window, binned in software. The Pelk sensor bins 2 x 2 itself: there the flag stays and the
// camera sends the binned window.
TEST_F(GroupAStream, StoredHardwareBinAtBin2) {
    struct {
        const char* cls;
        const char* shortName;
        bool sensorBins;
    } const cases[] = {{"CCameraSDrebVyr", "KYRDrebVyr", false},
                       {"CCameraSJurtVyr", "KYRJurtVyr", false},
                       {"CCameraSPelkVyr", "KYRPelkVyr", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        {
            plat::settings::Writer w(c.shortName);
            const uint8_t on = 1;
            w.Bytes("HardwareBin", &on, 1);
            ASSERT_TRUE(w.Commit());
        }
        const int id = OpenInit(c.cls);
        EXPECT_EQ(Obj(id)->bHardwareBin.load(), c.sensorBins);
        const int w = 160, h = 120;
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), c.sensorBins ? w : 2 * w);
        EXPECT_EQ(cam.FrameHeight(), c.sensorBins ? h : 2 * h);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, w, h, 1);
        ASSERT_FALSE(img.empty());
        if (c.sensorBins) {
            // The sensor's 2 x 2 bin keeps the Bayer phase: pixel i of a row shows sensor pixel
            // (i & ~1) x 2 + (i & 1) of the window.
            auto site = [](int i) { return static_cast<uint32_t>((i & ~1) * 2 + (i & 1)); };
            bool found = false;
            for (uint32_t f = cam.NextFrameNumber(); f + 20 > cam.NextFrameNumber() && !found;
                 --f) {
                bool all = true;
                for (int k = 0; k < 32 && all; ++k) {
                    const int col = 4 + (k * 37) % (w - 8), row = 2 + (k * 53) % (h - 4);
                    all = img[static_cast<size_t>(row) * w + col] ==
                          emu::PatternPixel(f, 2 * x + site(col), 2 * y + site(row), 8, true, 1.0,
                                            cam.Model().bayer);
                }
                found = all;
                if (f == 0)
                    break;
            }
            EXPECT_TRUE(found) << "no frame of the sensor-binned window";
        } else {
            EXPECT_GE(
                linekit::FindFrame(img, cam.NextFrameNumber(), 2 * x, 2 * y, w, h, 2, false, true),
                0);
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// The high-speed switch of the Dreb and Jurt cameras stops and resumes the capture around the
// readout-mode change: during video the new mode streams at the old origin; a single exposure
// under way ends failed and no video takes its place.
struct HighSpeedCase {
    const char* cls;
    int minPkg;        // the high-speed readout's shortest line
    uint16_t modeReg;  // a register the high-speed readout sets, and its value
    uint8_t modeValue;
};
const HighSpeedCase kHighSpeed[] = {{"CCameraSDrebVyr", 80, 0x300C, 0x00},
                                    {"CCameraSJurtVyr", 148, 0x3044, 0xF0}};

TEST_F(GroupAStream, HighSpeedDuringVideo) {
    for (const HighSpeedCase& c : kHighSpeed) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetStartPos(id, 100, 60), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        int x0 = 0, y0 = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x0, &y0), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(c.modeReg), c.modeValue);
        EXPECT_EQ(TimingOf(id).minPkg, c.minPkg);
        EXPECT_TRUE(Obj(id)->IsCaptureRunning());
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        EXPECT_EQ(x, x0);
        EXPECT_EQ(y, y0);
        const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
        ASSERT_FALSE(img.empty()) << "no frame after the switch";
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x, y, 320, 240, 1, false, true),
                  0);
        // Stopped before the change, streaming again after it.
        int stops = 0, startsAfter = 0;
        for (const auto& r : cam.Requests()) {
            stops += r.request == REQ_STOP_STREAM;
            startsAfter += r.request == REQ_START_STREAM && stops > 0;
        }
        EXPECT_GT(startsAfter, 0);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

TEST_F(GroupAStream, HighSpeedDuringASingleExposure) {
    for (const HighSpeedCase& c : kHighSpeed) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(c.modeReg), c.modeValue);
        EXPECT_FALSE(Obj(id)->IsCaptureRunning());
        EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
        EXPECT_FALSE(cam.Streaming());
        CloseUnplug(id);
    }
}

// Frames with bad markers are dropped and counted; three within the first seconds lower the
// automatic bandwidth by 4 points, and with it the line grows (a wide window on a USB 2.0 link).
// On the Pelk camera the exposure is programmed again for the new line: its registers stay those
// the exposure gives.
TEST_F(GroupAStream, LostFramesLowerTheBandwidth) {
    // The step acts only within 5 s of the thread's start: the clock at its own pace keeps that
    // window wide on a loaded machine.
    kyrtest::ScopedTimeScale realTime{1.0};
    const int w = 960, h = 240;
    for (const char* cls : {"CCameraSJurtVyr", "CCameraSPelkVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls, /*usb2Host*/ true);
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE), KYR_SUCCESS);
        const int pkgBefore = TimingOf(id).pkg;
        auto bandwidth = [&] {
            int32_t v = 0;
            KYR_BOOL a = KYR_FALSE;
            EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &v, &a), KYR_SUCCESS);
            return v;
        };
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        {
            linekit::BackgroundReader reader(id, w, h, 1);
            ASSERT_TRUE(reader.WaitMore(1, 5000));
            EXPECT_TRUE(CorruptUntil(
                emu::Corruption::Tail, [&] { return bandwidth() == 96; }, 5000));
            EXPECT_TRUE(reader.WaitMore(2, 5000)) << "no frames after the step";
        }
        EXPECT_GT(TimingOf(id).pkg, pkgBefore);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        if (std::string(cls) == "CCameraSPelkVyr") {
            const uint16_t regs[] = {0x3018, 0x3019, 0x301A, 0x3020, 0x3021, 0x3022};
            std::vector<uint16_t> before;
            for (uint16_t r : regs)
                before.push_back(cam.SensorReg(r));
            ASSERT_TRUE(Obj(id)->SetExp(20000, false));
            for (size_t i = 0; i < std::size(regs); ++i)
                EXPECT_EQ(cam.SensorReg(regs[i]), before[i]) << std::hex << regs[i];
        }
        CloseUnplug(id);
    }
}

// Passes that bring nothing reset the device and restart the stream; the capture goes on and
// frames come again (a failed wait is left alone on these lines).
TEST_F(GroupAStream, EmptyPassesThenFramesAgain) {
    for (const char* cls : {"CCameraSJurtVyr", "CCameraSPelkVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 640, 480, 1).empty());
        cam.ClearRequests();
        cam.Stall(true);  // every read fails at once until the device is reset
        EXPECT_TRUE(WaitFor(
            [&] {
                int stops = 0, starts = 0;
                for (const auto& r : cam.Requests()) {
                    stops += r.request == REQ_STOP_STREAM;
                    starts += r.request == REQ_START_STREAM && stops > 0;
                }
                return starts > 0;
            },
            5000))
            << "no stream restart";
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(NextImage(id, 640, 480, 1).empty());
        EXPECT_TRUE(Obj(id)->IsCaptureRunning());
        EXPECT_TRUE(cam.Streaming());
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// Pelk: a 4-s exposure (made by the frame length alone) ends at once when stopped, in video and
// as a single exposure.
TEST_F(GroupAStream, PelkLongestExposureStopsAtOnce) {
    // The clock at its own pace: a stop that waited for the frame would take 4 s.
    kyrtest::ScopedTimeScale realTime{1.0};
    const int id = OpenInit("CCameraSPelkVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 4000000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), 4000000.0, 100.0);
    for (const bool snap : {false, true}) {
        SCOPED_TRACE(snap ? "single exposure" : "video");
        ASSERT_EQ(snap ? KYRStartExposure(id, KYR_FALSE) : KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return cam.Running(); }, 5000));
        const uint64_t start = plat::GetTickCount64();
        ASSERT_EQ(snap ? KYRStopExposure(id) : KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_LT(plat::GetTickCount64() - start, 2500u);
        EXPECT_FALSE(Obj(id)->IsCaptureRunning());
        EXPECT_FALSE(cam.Streaming());
        if (snap) {
            EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
        }
    }
}

// Pelk: a stored clock above the base clock (divider 0 in the arithmetic) is harmless to an
// exposure set before initialisation; initialisation then takes the mode's clock.
TEST_F(GroupAStream, PelkStoredClockAboveTheBaseClock) {
    {
        plat::settings::Writer w("KYRPelkVyr");
        w.Dword("Fclk", 200000);
        ASSERT_TRUE(w.Commit());
    }
    const int id = Open("CCameraSPelkVyr");
    EXPECT_EQ(TimingOf(id).clk, 200000);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->lExposure.load(), 20000u);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 90, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->lExposure.load(), 30000u);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).clk, 74250);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(id, 1944, 1224, 1).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Pelk: a change of bandwidth programs the exposure again in lines of the new length (at 50 % the
// line grows from 2200 to 2208 periods: 10 ms starts at line 573, not 571).
TEST_F(GroupAStream, PelkExposureFollowsABandwidthChange) {
    const int id = OpenInit("CCameraSPelkVyr");
    auto w = ApplyTiming(id, 100, false, 10000);
    EXPECT_EQ(LastSensor(w, 0x301B, 2), 2200);
    EXPECT_EQ(LastSensor(w, 0x3020, 3), 571);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 50, KYR_FALSE), KYR_SUCCESS);
    w = Writes(cam.Requests());
    EXPECT_EQ(LastSensor(w, 0x301B, 2), 2208);
    EXPECT_EQ(LastSensor(w, 0x3018, 3), 1245);
    EXPECT_EQ(LastSensor(w, 0x3020, 3), 573);
    EXPECT_EQ(Obj(id)->iExpLines.load(), 671);
    EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), 10000.0, 30.0);  // within two lines
}

}  // namespace
