// The Yorl camera end to end through the exports, and its capture thread on the emulated camera:
// the long-exposure timeline on the scaled clock, an exposure cut short, a short long-exposure
// frame, the high-speed switch during capture; and, run under ThreadSanitizer too, new origins
// and long-exposure switches while the capture thread starts and stops the FPGA's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/Logger.h"
#include "line_kit.h"

namespace {

using linekit::EndToEndCase;
using linekit::LineTest;
using linekit::Mark;
using linekit::RegWrite;
using linekit::Writes;

constexpr const char* kYorl = "CCameraSYorlVyr";

// ---------------------------------------------------------------------------------------------
// End to end

class YorlEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(YorlEndToEnd, OpenStreamSnapLongExposureNoTrigger) {
    RunEndToEnd(GetParam());
}

// Software bins 2 to 4, both depths, both hosts; a frame of exactly one 1 MiB read (at a slower
// frame rate, so that its pattern is still among those the check searches on a loaded machine).
INSTANTIATE_TEST_SUITE_P(
    Bins, YorlEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = kYorl}, EndToEndCase{.cls = kYorl, .bin = 2, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = kYorl, .usb2Host = true, .width = 160, .height = 120, .bin = 3},
        EndToEndCase{.cls = kYorl, .width = 256, .height = 256, .bin = 4, .exposureUs = 60000}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.usb2Host ? "Usb2_" : "") + std::to_string(c.width) + "x" +
               std::to_string(c.height) + "_Bin" + std::to_string(c.bin) +
               (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

// ---------------------------------------------------------------------------------------------
// The capture thread

class YorlThreads : public LineTest {
protected:
    // A 320 x 240 window at the given exposure.
    int Setup(int exposureUs) {
        const int id = OpenInit(kYorl);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(KYRGetStartPos(id, &x0, &y0), KYR_SUCCESS);
        return id;
    }
    // The writes of FPGA register 11 and sensor register 0x0002 from the first opening of the
    // exposure on.
    static std::vector<Mark> ExposureTimeline(const std::vector<RegWrite>& w) {
        std::vector<Mark> t = linekit::Timeline(w, {{true, 11}, {false, 0x0002}});
        const auto open =
            std::find_if(t.begin(), t.end(), [](const Mark& m) { return m.fpga && m.value == 1; });
        t.erase(t.begin(), open);
        const int64_t t0 = t.empty() ? 0 : t.front().ms;
        for (Mark& m : t)
            m.ms -= t0;
        return t;
    }

    void TearDown() override {
        LineTest::TearDown();
        g_bDebugPrint.store(false);
    }

    kyrtest::LogCapture log;
    int x0 = 0, y0 = 0;
};

// Register 11 = 1 opens the exposure and = 0 closes it the exposure's time later: in one pause up
// to 1 s, in 200-ms steps beyond; an exposure that runs its course leaves 0x0002 alone. The
// single exposure succeeds with its one pass.
TEST_F(YorlThreads, LongExposureTimeline) {
    kyrtest::ScopedTimeScale slower(2.0);  // room on a loaded machine for the upper bounds
    const int id = Setup(20000);
    for (const int ms : {1000, 1400}) {
        SCOPED_TRACE(ms);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, ms * 1000, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 20000), KYR_EXP_SUCCESS);
        const std::vector<Mark> t = ExposureTimeline(Writes(cam.Requests()));
        ASSERT_EQ(t.size(), 2u);
        EXPECT_TRUE(t[1].fpga && t[1].reg == 11 && t[1].value == 0);
        EXPECT_GE(t[1].ms, ms);
        EXPECT_LT(t[1].ms, ms + 600);
    }
}

// A long exposure cut short, by a stop or by a new exposure during video, tells the sensor
// (0x0002 = 1) before the exposure closes; the stop returns well within the exposure, with the
// FPGA's output stopped and the sensor in standby. After a new exposure video goes on.
TEST_F(YorlThreads, LongExposureCutShort) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "new exposure");
        const int id = Setup(30000000);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
        cam.ClearRequests();
        const uint64_t t0 = plat::GetTickCount64();
        if (stop) {
            EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            EXPECT_LT(plat::GetTickCount64() - t0, 10000u);
            EXPECT_EQ(cam.FpgaReg(0) & 0x10, 0x10);
            EXPECT_EQ(cam.SensorReg(0x0000), 1);
        } else {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) == 0; }, 10000));
            EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
        }
        const std::vector<Mark> t =
            linekit::Timeline(Writes(cam.Requests()), {{true, 11}, {false, 0x0002}});
        ASSERT_GE(t.size(), 2u);
        EXPECT_TRUE(!t[0].fpga && t[0].reg == 0x0002 && t[0].value == 1);
        EXPECT_TRUE(t[1].fpga && t[1].reg == 11 && t[1].value == 0);
        CloseUnplug(id);
    }
}

// A long-exposure frame that arrives short is lost (counted and logged); the single exposure then
// fails without a device reset, as there is no frame buffer to send it again.
TEST_F(YorlThreads, ShortLongExposureFrameFailsTheSnap) {
    kyrtest::ScopedTimeScale fast(20.0);
    g_bDebugPrint.store(true);
    const int id = Setup(1500000);
    log.Clear();
    cam.ShortFrames(1);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 20000), KYR_EXP_FAILED);
    EXPECT_TRUE(log.Contains("drop frames:1\n"));
    EXPECT_FALSE(log.Contains("ResetDevice"));
    EXPECT_FALSE(log.Contains("Reload long exp data.\n"));
}

// High speed switched during video: video resumes in the high-speed readout with the window at
// its origin; during a single exposure the exposure fails and no video follows.
TEST_F(YorlThreads, HighSpeedDuringVideoAndDuringASingleExposure) {
    for (const bool snap : {false, true}) {
        SCOPED_TRACE(snap ? "snap" : "video");
        const int id = Setup(snap ? 3000000 : 20000);
        ASSERT_TRUE(Obj(id)->SetStartPos(200, 100));
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        if (snap) {
            ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
        } else {
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
        }
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x0005), 0x01);
        EXPECT_EQ(cam.FpgaReg(10), 0x00);
        int x1 = 0, y1 = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x1, &y1), KYR_SUCCESS);
        EXPECT_EQ(x1, x);
        EXPECT_EQ(y1, y);
        if (snap) {
            EXPECT_FALSE(Obj(id)->IsCaptureRunning());
            EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
            EXPECT_FALSE(cam.Streaming());
        } else {
            EXPECT_TRUE(Obj(id)->IsCaptureRunning());
            const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
            ASSERT_FALSE(img.empty());
            EXPECT_GE(linekit::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                          cam.NextFrameNumber(), true),
                      0);
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        }
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Against the callers' threads

class YorlConcurrency : public YorlThreads {};

// New origins during video (each restarts the FPGA's output) and exposures across the
// long-exposure threshold, while the capture thread starts and stops the output: frames keep
// coming, and FPGA register 0 always ends as the last settings ask (output running, the
// long-exposure bits as the last exposure) — no change undoes another's bits. A new origin shows
// in the frames.
TEST_F(YorlConcurrency, StartPosAndLongExposureSwitchDuringVideo) {
    kyrtest::ScopedTimeScale fast(10.0);
    const int id = Setup(20000);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 320, 240, 1);
    ASSERT_TRUE(reader.WaitMore(1, 20000));
    std::atomic<bool> done{false};
    std::thread mover([&] {
        for (int i = 0; i < 30 && !done.load(); ++i) {
            KYRSetStartPos(id, 100 + 8 * (i % 5), 50 + 4 * (i % 3));
            plat::Sleep(5);
        }
    });
    std::thread exposer([&] {
        for (int i = 0; i < 12 && !done.load(); ++i) {
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE, i % 2 == 0 ? 1000000 : 999999, KYR_FALSE);
            plat::Sleep(13);
        }
    });
    mover.join();
    exposer.join();
    for (const int e : {1000000, 20000}) {
        SCOPED_TRACE(e);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, e, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(reader.WaitMore(2, 30000));
        EXPECT_EQ(cam.FpgaReg(0) & 0xD0, e >= 1000000 ? 0xC0 : 0x00);
    }
    ASSERT_EQ(KYRSetStartPos(id, 40, 20), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    ASSERT_TRUE(reader.WaitMore(2, 30000));
    done = true;
    const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(
        linekit::MatchFrame(img.data(), 320, 240, x, y, false, false, cam.NextFrameNumber(), true),
        0);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(0) & 0x10, 0x10);
}

}  // namespace
