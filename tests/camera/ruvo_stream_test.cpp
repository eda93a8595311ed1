// Ruvo cameras end to end through the exported functions on the emulated camera, in both firmware
// generations: video, single and long exposures of every class, the long-exposure gate's timing,
// an exposure changed during a long exposure, the re-sent frames of the DDR editions, and what the
// capture thread does with lost frames (a read given up on, corrupted frames, a full ring, empty
// passes, the automatic bandwidth step).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo_fixture.h"

namespace {

using linekit::EndToEndCase;
using ruvotest::kNewFw;
using ruvotest::kOldFw;
using ruvotest::RegWrite;
using ruvotest::RuvoTest;
using ruvotest::Writes;

// ---------------------------------------------------------------------------------------------
// End to end

class RuvoEndToEnd : public RuvoTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(RuvoEndToEnd, OpenStreamSnapLongExposureNoTrigger) {
    RunEndToEnd(GetParam());
}

// Long exposures from 4 s on the newer firmware, from 400 ms on the older.
constexpr int kLong = 4000000;
constexpr int kOldLong = 600000;

INSTANTIATE_TEST_SUITE_P(
    Classes, RuvoEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSRuvoUlb", .longExposureUs = kLong},
        EndToEndCase{
            .cls = "CCameraSRuvoUlb_Mini", .usb2Host = true, .bin = 2, .longExposureUs = kLong},
        EndToEndCase{.cls = "CCameraSRuvoUlb_C", .type = KYR_IMG_RAW16, .longExposureUs = kLong},
        EndToEndCase{
            .cls = "CCameraSRuvoUlb_Pro", .bin = 2, .type = KYR_IMG_RAW16, .longExposureUs = kLong},
        EndToEndCase{.cls = "CCameraSRuvoVyr", .bin = 2, .longExposureUs = kLong},
        EndToEndCase{.cls = "CCameraSRuvoVyr_C", .type = KYR_IMG_RAW16, .longExposureUs = kLong},
        EndToEndCase{.cls = "CCameraSRuvoVyr_Pro", .usb2Host = true, .longExposureUs = kLong},
        // The older firmware.
        EndToEndCase{.cls = "CCameraSRuvoVyr",
                     .bin = 2,
                     .type = KYR_IMG_RAW16,
                     .longExposureUs = kOldLong,
                     .firmware = kOldFw},
        EndToEndCase{.cls = "CCameraSRuvoUlb", .longExposureUs = kOldLong, .firmware = kOldFw},
        EndToEndCase{.cls = "CCameraSRuvoUlb_Mini",
                     .usb2Host = true,
                     .type = KYR_IMG_RAW16,
                     .longExposureUs = kOldLong,
                     .firmware = kOldFw}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8") +
               (c.firmware == kOldFw ? "_OldFw" : "");
    });

// ---------------------------------------------------------------------------------------------
// Long exposures

// The FPGA register 11 bit 0 writes of a request log: when the gate first opened, and when it
// first closed after that (or, with openFirst false, at all), scaled ms; -1 if not.
struct Gate {
    int64_t openMs = -1, closeMs = -1;
};
Gate GateOf(const std::vector<emu::LoggedRequest>& log, bool openFirst = true) {
    Gate g;
    for (const RegWrite& w : Writes(log)) {
        if (!w.fpga || w.reg != 11)
            continue;
        const int64_t ms = static_cast<int64_t>(w.tickUs / 1000);
        if ((w.value & 1) != 0 && g.openMs < 0)
            g.openMs = ms;
        if ((w.value & 1) == 0 && (g.openMs >= 0 || !openFirst) && g.closeMs < 0)
            g.closeMs = ms;
    }
    return g;
}

// Newer firmware: the gate is held for the exposure in 200 ms steps, the last a of them after the
// stepped wait (a = 1 below 30 s, 2 below 100 s), and the frame follows; the older firmware uses
// no gate: the sensor runs at the long line and the thread waits for its frame. (Video: on a
// loaded machine a frame may come later than a single exposure's wait after the gate at this
// clock, which runs 25 times fast; video takes the next one.)
TEST_F(RuvoTest, LongExposureGateHeldForTheExposure) {
    kyrtest::ScopedTimeScale fast(25.0);
    struct {
        uint8_t firmware;
        int exposureUs;
    } const cases[] = {{kNewFw, 10000000}, {kNewFw, 40000000}, {kOldFw, 1200000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exposureUs) + " fw " + std::to_string(c.firmware));
        const int id = OpenInit("CCameraSRuvoUlb", false, c.firmware);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const int waitMs = 2 * (c.exposureUs / 1000) + 10000;
        if (c.firmware == kOldFw) {
            EXPECT_FALSE(NextImage(id, 320, 240, 1, waitMs).empty());
            EXPECT_LT(GateOf(cam.Requests()).openMs, 0);
        } else {
            ASSERT_TRUE(WaitFor([&] { return GateOf(cam.Requests()).closeMs >= 0; }, waitMs));
            const Gate g = GateOf(cam.Requests());
            // Never shorter than the exposure; longer only by what a loaded machine adds to the
            // 200 ms steps.
            EXPECT_GE(g.closeMs - g.openMs, c.exposureUs / 1000);
            EXPECT_LT(g.closeMs - g.openMs, c.exposureUs / 1000 + c.exposureUs / 2000);
            EXPECT_FALSE(NextImage(id, 320, 240, 1, waitMs).empty());
        }
        CloseUnplug(id);
    }
}

// An exposure changed while a long exposure is timed: the newer firmware closes the gate a steps
// of 200 ms after the step that sees the change; the older restarts the sensor at once.
TEST_F(RuvoTest, ExposureChangedDuringALongExposure) {
    kyrtest::ScopedTimeScale fast(25.0);
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    struct {
        uint8_t firmware;
        int exposureUs, changedUs;
        int64_t a;
    } const cases[] = {{kNewFw, 10000000, 11000000, 1},
                       {kNewFw, 40000000, 41000000, 2},
                       {kOldFw, 5000000, 6000000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exposureUs) + " fw " + std::to_string(c.firmware));
        const int id = OpenInit("CCameraSRuvoVyr", false, c.firmware);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        log.Clear();  // (the capture of the case before began long exposures too)
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return log.Contains("Begin long exp"); }, 5000));
        plat::Sleep(1000);  // into the exposure
        log.Clear();
        cam.ClearRequests();
        const uint64_t changed = plat::GetTickCountUs() / 1000;
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.changedUs, KYR_FALSE), KYR_SUCCESS);
        if (c.firmware == kNewFw) {
            ASSERT_TRUE(WaitFor([&] { return GateOf(cam.Requests(), false).closeMs >= 0; }, 5000));
            const int64_t after =
                GateOf(cam.Requests(), false).closeMs - static_cast<int64_t>(changed);
            EXPECT_GE(after, c.a * 200);
            EXPECT_LT(after, c.a * 200 + 200 + 2000);
        } else {
            ASSERT_TRUE(WaitFor([&] { return log.Contains("stop and restarted"); }, 2000));
            std::vector<std::pair<int, int>> sensor;
            for (const RegWrite& w : Writes(cam.Requests())) {
                if (!w.fpga && (w.reg == 0x0200 || w.reg == 0x0212 || w.reg == 0x022E))
                    sensor.push_back({w.reg, w.value});
            }
            EXPECT_EQ(sensor,
                      (std::vector<std::pair<int, int>>{
                          {0x0212, 1}, {0x0200, 1}, {0x0200, 0}, {0x0212, 0}, {0x022E, 0x0A}}));
        }
        CloseUnplug(id);
    }
}

// The older firmware queues a whole frame's reads again 20 s into an exposure of 30 s or more: a
// bulk endpoint that failed its reads early in the exposure still takes the frame.
TEST_F(RuvoTest, OldFirmwareRequeuesReadsDuringALongExposure) {
    kyrtest::ScopedTimeScale fast(25.0);
    const int id = OpenInit("CCameraSRuvoUlb", false, kOldFw);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 60000000, KYR_FALSE), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    plat::Sleep(5000);
    cam.Stall(true);  // the reads fail until the endpoint is reset
    ASSERT_EQ(WaitExposure(id, 120000), KYR_EXP_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
    EXPECT_GE(linekit::MatchFrame(img.data(), 320, 240, x, y, false, false, cam.NextFrameNumber(),
                                  false, cam.Brightness()),
              0);
}

// A long-exposure frame of a DDR edition that arrives short is sent again from the frame buffer,
// at most three times; the re-sends are no dropped frames. A fourth short one fails the exposure.
TEST_F(RuvoTest, ProResendsAShortLongExposureFrameUpToThreeTimes) {
    // Slow enough that a re-sent frame comes within its 1000 ms wait on a loaded machine.
    kyrtest::ScopedTimeScale fast(10.0);
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    for (const int shortFrames : {3, 4}) {
        SCOPED_TRACE(shortFrames);
        const int id = OpenInit("CCameraSRuvoUlb_Pro");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, kLong, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        cam.ShortFrames(shortFrames);
        cam.ClearRequests();
        log.Clear();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        const KYR_EXPOSURE_STATUS s = WaitExposure(id, 20000);
        int resends = 0;
        for (const RegWrite& w : Writes(cam.Requests()))
            resends += w.fpga && w.reg == 24 && (w.value & 1);
        EXPECT_EQ(resends, 3);
        if (shortFrames == 3) {
            ASSERT_EQ(s, KYR_EXP_SUCCESS);
            std::vector<uint8_t> img(320 * 240);
            ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                      KYR_SUCCESS);
            EXPECT_GE(linekit::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                          cam.NextFrameNumber(), false, cam.Brightness()),
                      0);
            EXPECT_FALSE(log.Contains("reload failed"));
        } else {
            EXPECT_EQ(s, KYR_EXP_FAILED);
            EXPECT_TRUE(log.Contains("USB cable has an exception, reload failed!"));
        }
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Lost frames

// A frame cut short leaves the read behind it pending: the pass gives it up after its wait
// (frame time / chunks + 100 ms) and ends it, so the next frames land whole in fresh reads; a
// corrupted frame is dropped likewise.
TEST_F(RuvoTest, LostFrameThenWholeFrames) {
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int w = 1936, h = 1216;  // three reads a frame
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "short" : "corrupted");
        const int id = OpenInit("CCameraSRuvoUlb");
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        // Frames further apart than the wait of a read (7782 us / 3 + 100 ms).
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 150000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, w, h, 1).empty());
        log.Clear();
        {
            linekit::BackgroundReader reader(id, w, h, 1);
            const auto dropped = [&] { return log.Contains("drop frames:"); };
            if (cut) {
                cam.ShortFrames(1);
                ASSERT_TRUE(WaitFor(dropped, 5000));
            } else {
                // (A frame the full ring of a slow reader refuses is lost before its head is
                // looked at: one more comes then.)
                ASSERT_TRUE(CorruptUntil(emu::Corruption::Head, dropped, 5000));
            }
            ASSERT_TRUE(reader.WaitMore(2, 5000));
        }
        if (cut) {
            EXPECT_TRUE(log.Contains("wait for xfer error:997 2"));
        }
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t> img = FreshImage(id, w, h, 1);
            ASSERT_FALSE(img.empty());
            const int64_t f = linekit::MatchFrame(img.data(), w, h, 0, 0, false, false,
                                                  cam.NextFrameNumber(), false, cam.Brightness());
            ASSERT_GE(f, 0) << "image " << i;
            EXPECT_EQ(linekit::PatternMismatches(img.data(), w, h, 0, 0, false, false,
                                                 static_cast<uint32_t>(f), false, cam.Brightness()),
                      0)
                << "image " << i << " is torn";
        }
        CloseUnplug(id);
    }
}

// Nobody reads: the ring refuses the frames. Each counts as dropped, but none is a bad frame: no
// bandwidth step, no endpoint reset, and frames come on.
TEST_F(RuvoTest, FullRingOnlyCountsDroppedFrames) {
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit("CCameraSRuvoVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    int dropped = 0;
    ASSERT_TRUE(WaitFor(
        [&] { return KYRGetDroppedFrames(id, &dropped) == KYR_SUCCESS && dropped >= 6; }, 5000));
    EXPECT_FALSE(log.Contains("drop frames:"));
    EXPECT_EQ(TimingOf(id).fpsPerc, 80);
    EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
    EXPECT_EQ(dropped, 0);
}

// Passes that bring nothing: the fourth resets the device and restarts the stream (not the
// fifth); frames come again.
TEST_F(RuvoTest, FourthEmptyPassResetsTheDevice) {
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit("CCameraSRuvoUlb_C");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    log.Clear();
    cam.Stall(true);  // every read fails at once until the endpoint or the device is reset
    ASSERT_TRUE(WaitFor([&] { return log.Contains("no frame more than 5, reset!"); }, 5000));
    const std::string text = log.Text();
    const size_t reset = text.find("no frame more than 5, reset!");
    EXPECT_NE(text.find("nothing get count:4"), std::string::npos);
    EXPECT_LT(text.find("nothing get count:4"), reset);
    EXPECT_EQ(text.find("nothing get count:5"), std::string::npos);
    EXPECT_FALSE(FreshImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Automatic bandwidth: three bad frames lower it by 4 points when the window (20 s) is open and
// the last decision lies less than 5 s back. The window opens at the start of the capture, or,
// when automatic bandwidth was off in the run before (the flag is kept from run to run), at the
// first bad frame after it was switched on.
TEST_F(RuvoTest, BandwidthStepWindows) {
    kyrtest::ScopedTimeScale fast(10.0);
    struct {
        const char* name;
        bool offBefore;  // a run with automatic bandwidth off before
        int afterMs;     // bad frames this long after the start
        int bad;
        int bandwidth;  // expected
    } const cases[] = {{"Early", false, 500, 3, 76},
                       {"After6s", false, 6000, 3, 80},
                       {"After20s", false, 21000, 6, 80},
                       {"OffBefore", true, 21000, 6, 76}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = OpenInit("CCameraSRuvoVyr");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        // Frames far enough apart (50 ms of real time) that the reads are queued again after a
        // bad frame before the next one comes, on a loaded machine too: every bad frame is seen
        // (a frame that finds no read is lost unseen).
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 500000, KYR_FALSE), KYR_SUCCESS);
        if (c.offBefore) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            ASSERT_FALSE(NextImage(id, 320, 240, 1, 60000).empty());
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_TRUE), KYR_SUCCESS);
        }
        ASSERT_EQ(TimingOf(id).fpsPerc, 80);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const uint64_t start = plat::GetTickCount64();
        {
            linekit::BackgroundReader reader(id, 320, 240, 1);
            ASSERT_TRUE(WaitFor(
                [&] { return plat::GetTickCount64() - start > static_cast<uint64_t>(c.afterMs); },
                60000));
            const uint32_t before = cam.FramesProduced();
            cam.CorruptFrames(emu::Corruption::Tail, c.bad);
            ASSERT_TRUE(WaitFor([&] { return cam.FramesProduced() > before + c.bad; }, 60000));
            ASSERT_TRUE(reader.WaitMore(2, 60000));  // good frames after the last bad one
        }
        EXPECT_EQ(TimingOf(id).fpsPerc, c.bandwidth);
        CloseUnplug(id);
    }
}

}  // namespace
