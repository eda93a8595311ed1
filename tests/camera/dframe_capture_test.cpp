// The capture threads of the Pruv, Nolt, Rilm and Vask lines on the emulated cameras (scaled
// clock): a full 16-bit frame in 17 chunks, the long-exposure register timelines, a stop in the
// middle of a long exposure, the EC synchronisation of the Rilm long exposure with its FPGA
// restarts and its failures, and a DDR re-send that does not synchronise again.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camera/core/Logger.h"
#include "camera/models/d/PruvLine.h"
#include "line_kit.h"

namespace {

using linekit::Mark;
using linekit::RegWrite;
using linekit::Timeline;
using linekit::Writes;

class DFrameCapture : public linekit::LoggedLineTest {
protected:
    // (register, value) of a timeline, FPGA register 11 bits 0 and 4 and register 25 bit 0 only
    // (the other bits belong to the fan and the trigger); sensor registers whole.
    static std::vector<std::pair<uint16_t, uint8_t>> Order(const std::vector<Mark>& t) {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const Mark& m : t) {
            const uint8_t mask = !m.fpga ? 0xFF : m.reg == 11 ? 0x11 : 0x01;
            out.push_back({m.reg, static_cast<uint8_t>(m.value & mask)});
        }
        return out;
    }
    // The FPGA status reads (register 35) of a request log.
    static int StatusReads(const std::vector<emu::LoggedRequest>& log) {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [](const auto& r) {
            return r.request == 0xBC && r.value == 35;
        }));
    }
};

using Pairs = std::vector<std::pair<uint16_t, uint8_t>>;

// The largest frame of the Pruv line at 16 bits: 3864 x 2180 x 2 = 16,847,040 bytes, 16 reads of
// 1 MiB and one of 69,824, arrives whole.
TEST_F(DFrameCapture, FullSixteenBitFrameInSeventeenChunks) {
    const int id = OpenInit("CCameraSPruvVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 3864, 2180, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    const uint32_t bytes = kyr::pruv::kPruvCapture.FrameBytes(*Obj(id));
    EXPECT_EQ(bytes, 16847040u);
    EXPECT_EQ(bytes / kyr::kChunkBytes, 16u);
    EXPECT_EQ(bytes % kyr::kChunkBytes, 69824u);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = NextImage(id, 3864, 2180, 2);
    ASSERT_FALSE(img.empty());
    // Pixels across the frame show one frame of the pattern.
    const uint32_t next = cam.NextFrameNumber();
    bool found = false;
    for (uint32_t f = next; f + 300 > next && !found; --f) {
        found = true;
        for (int k = 0; k < 32 && found; ++k) {
            const int c = 5 + (k * 997) % 3850, r = 3 + (k * 331) % 2170;
            const size_t at = (static_cast<size_t>(r) * 3864 + c) * 2;
            found = (img[at] | img[at + 1] << 8) ==
                    emu::PatternPixel(f, c, r, 16, true, cam.Brightness());
        }
        if (f == 0)
            break;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// The first wait of a pass: 2 x frame time + 50 ms for an exposure within the frame time, the
// exposure + 1 s below 1 s. Four passes that bring nothing reset the device and restart the stream:
// the restart comes no sooner than four first waits (and 100 ms) after the stream started.
TEST_F(DFrameCapture, FirstWaitsOfEmptyPasses) {
    const int id = OpenInit("CCameraSPruvVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const int exposureUs : {900000, 2000}) {
        SCOPED_TRACE(exposureUs);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        const int64_t frameUs = TimingOf(id).frameUs;
        const int64_t wait =
            exposureUs < frameUs ? 2 * frameUs / 1000 + 50 : exposureUs / 1000 + 1000;
        cam.DropFrames(1000);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        // From the stream's start to its restart.
        int64_t ms = -1;
        ASSERT_TRUE(WaitFor(
            [&] {
                uint64_t started = 0;
                for (const emu::LoggedRequest& r : cam.Requests()) {
                    if (r.request == REQ_START_STREAM && started == 0)
                        started = r.tickUs;
                    if (r.request == REQ_STOP_STREAM && started != 0) {
                        ms = static_cast<int64_t>(r.tickUs - started) / 1000;
                        return true;
                    }
                }
                return false;
            },
            20000));
        EXPECT_GE(ms, 4 * wait + 100);
        // A pass waits its exposure, not the frame time's two frames: far from four long waits.
        if (exposureUs < 100000) {
            EXPECT_LT(ms, 4 * (900 + 1000));
        }
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        cam.ClearFaults();
    }
}

// ---------------------------------------------------------------------------------------------
// The frame's long exposure

struct LongCase {
    const char* name;
    const char* cls;
    int exposureUs;
    Pairs order;
    std::vector<int64_t> atLeastMs;  // each mark no earlier than this (from the start pulse)
};
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name;
}

class DFrameLongExposure : public DFrameCapture, public ::testing::WithParamInterface<LongCase> {};

TEST_P(DFrameLongExposure, RegisterTimeline) {
    const LongCase& c = GetParam();
    const int id = OpenInit(c.cls);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    const std::vector<Mark> t = Timeline(Writes(cam.Requests()));
    EXPECT_EQ(Order(t), c.order);
    ASSERT_EQ(t.size(), c.atLeastMs.size());
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_GE(t[i].ms, c.atLeastMs[i]) << i;
    EXPECT_TRUE(log.Contains("Pruv wait:1000"));
}

const LongCase kLongCases[] = {
    // 1 s: one pause of 800 ms, then the end writes with 200 ms between.
    {"Pruv1s",
     "CCameraSPruvVyr",
     1000000,
     {{11, 1}, {25, 0}, {11, 1}, {11, 0}},
     {0, 800, 1000, 1000}},
    // 1.2 s: five steps; register 25 at the fourth, register 11 bit 4 at the fifth.
    {"Pruv1200ms",
     "CCameraSPruvVyr_Pro",
     1200000,
     {{11, 1}, {25, 1}, {11, 0x11}, {25, 0}, {11, 1}, {11, 0}},
     {0, 600, 800, 1000, 1200, 1200}},
    // Nolt: no register 11 bit 4 during the wait (cleared after it all the same).
    {"Nolt1200ms",
     "CCameraSNoltVyr_Pro",
     1200000,
     {{11, 1}, {25, 1}, {25, 0}, {11, 1}, {11, 0}},
     {0, 600, 1000, 1200, 1200}},
};

INSTANTIATE_TEST_SUITE_P(Lines, DFrameLongExposure, ::testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop ends the long wait at the next step (Nolt too, at any step); the end writes still run.
TEST_F(DFrameCapture, StopDuringALongExposure) {
    for (const char* cls : {"CCameraSPruvVyr", "CCameraSNoltVyr_Pro", "CCameraSRilmVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
        plat::Sleep(300);  // into the steps
        cam.ClearRequests();
        const uint64_t t0 = plat::GetTickCount64();
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_LT(plat::GetTickCount64() - t0, 10000u);  // not the 20 s
        EXPECT_FALSE(Obj(id)->IsCaptureRunning());
        // (a step under way when the stop came may still write first)
        const Pairs order = Order(Timeline(Writes(cam.Requests())));
        const Pairs closing{{25, 0}, {11, 1}, {11, 0}};
        ASSERT_GE(order.size(), closing.size());
        EXPECT_EQ(Pairs(order.end() - 3, order.end()), closing);
        EXPECT_FALSE(cam.Streaming());
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// EC synchronisation (Rilm)

struct SyncCase {
    const char* name;
    int restartsNeeded;  // FPGA starts that miss the sync (the stream's first); < 0: every one
    int restarts;        // made
    bool exposed;
};
void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class DFrameEcSync : public DFrameCapture, public ::testing::WithParamInterface<SyncCase> {};

// A sync at the first read, after one to four FPGA restarts, or never (five restarts): the
// exposure runs, or the run ends failed without one. A sync shown only at the sixth read (after
// the fifth restart) fails too.
TEST_P(DFrameEcSync, SnapAfterRestarts) {
    const SyncCase& c = GetParam();
    const int id = OpenInit("CCameraSRilmVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    cam.EcSyncMissStarts(c.restartsNeeded);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 10000), c.exposed ? KYR_EXP_SUCCESS : KYR_EXP_FAILED);
    const std::vector<emu::LoggedRequest> requests = cam.Requests();
    EXPECT_EQ(StatusReads(requests), c.restarts + 1);
    // The restarts: FPGA register 0 bit 4 set between the first and the last status read.
    std::vector<RegWrite> between;
    bool in = false;
    int reads = 0;
    for (const emu::LoggedRequest& r : requests) {
        if (r.request == 0xBC && r.value == 35) {
            in = ++reads <= c.restarts;
        } else if (in && r.request == 0xBD && r.value == 0 && (r.index & 0x10) != 0) {
            between.push_back({true, 0, static_cast<uint8_t>(r.index), r.tickUs});
        }
    }
    EXPECT_EQ(static_cast<int>(between.size()), c.restarts);
    const std::vector<RegWrite> pulses = linekit::WritesTo(Writes(requests), true, 11);
    EXPECT_EQ(std::any_of(pulses.begin(), pulses.end(), [](const auto& w) { return w.value & 1; }),
              c.exposed);
    EXPECT_EQ(log.Contains("Long exposure EC sync failed."), !c.exposed);
    EXPECT_FALSE(cam.Streaming());
}

INSTANTIATE_TEST_SUITE_P(Rilm, DFrameEcSync,
                         ::testing::Values(SyncCase{"AtOnce", 0, 0, true},
                                           SyncCase{"AfterOneRestart", 1, 1, true},
                                           SyncCase{"AfterFourRestarts", 4, 4, true},
                                           SyncCase{"AtTheSixthRead", 5, 5, false},
                                           SyncCase{"Never", -1, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// In video a sync that never comes ends the run too: no frame, the stream stopped.
TEST_F(DFrameCapture, EcSyncNeverEndsVideo) {
    const int id = OpenInit("CCameraSRilmVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    cam.EcSyncMissStarts(-1);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return !Obj(id)->IsCaptureRunning(); }, 3000));
    EXPECT_TRUE(NextImage(id, 320, 240, 1, 200).empty());
    EXPECT_FALSE(cam.Streaming());
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// An exposure made short while the FPGA is still being restarted for the sync: no long exposure
// is left to synchronise, and the video goes on with short frames.
TEST_F(DFrameCapture, EcSyncGivenUpForAShortExposure) {
    kyrtest::ScopedTimeScale realTime{1.0};  // the restarts take 125 ms: time to come between
    const int id = OpenInit("CCameraSRilmVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    cam.EcSyncMissStarts(-1);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return StatusReads(cam.Requests()) > 0; }, 3000));
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
    EXPECT_TRUE(Obj(id)->IsCaptureRunning());
    EXPECT_LT(StatusReads(cam.Requests()), 6);
    EXPECT_FALSE(log.Contains("Long exposure EC sync failed."));
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// The Rilm steps: 0x019E = 5 (the sensor holds the exposure) at the second interval, register 25
// at the third, register 11 bit 4 at the fourth; at the end register 25, 0x019E = 1, then
// register 11. Up to 1 s none of the steps, but the same end.
TEST_F(DFrameCapture, EcSyncSteps) {
    const int id = OpenInit("CCameraSRilmVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    struct Case {
        int exposureUs;
        Pairs order;
        std::vector<int64_t> atLeastMs;
    } const cases[] = {
        {1100000,
         {{11, 1}, {0x019E, 5}, {25, 1}, {11, 0x11}, {25, 0}, {0x019E, 1}, {11, 1}, {11, 0}},
         {0, 200, 400, 600, 800, 900, 1000, 1000}},
        {1000000, {{11, 1}, {25, 0}, {0x019E, 1}, {11, 1}, {11, 0}}, {0, 800, 900, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureUs);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        std::vector<Mark> t =
            Timeline(Writes(cam.Requests()), {{true, 11}, {true, 25}, {false, 0x019E}});
        // From the start pulse on (the stream start writes 0x019E = 1 before it).
        const auto pulse = std::find_if(t.begin(), t.end(), [](const Mark& m) {
            return m.fpga && m.reg == 11 && (m.value & 1) != 0;
        });
        ASSERT_NE(pulse, t.end());
        const int64_t t0 = pulse->ms;
        t.erase(t.begin(), pulse);
        EXPECT_EQ(Order(t), c.order);
        ASSERT_EQ(t.size(), c.atLeastMs.size());
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_GE(t[i].ms - t0, c.atLeastMs[i]) << i;
    }
}

// The Vask steps: its writes around the start pulse, the sensor held (0x0000 = 6) at the second
// interval, register 25 at the third, register 11 bit 4 at the fourth; at the end register 25,
// then its release (0x0000 = 4, 0x00CA = 1, the pulse registers back) with its own pauses, then
// register 11; the sensor in standby (0x0000 = 5) once the snap is done. A stop in the middle of
// the wait still releases the sensor.
TEST_F(DFrameCapture, VaskEcSyncSteps) {
    const int id = OpenInit("CCameraSVaskVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1100000, KYR_FALSE), KYR_SUCCESS);
    auto marks = [&] {
        return Timeline(
            Writes(cam.Requests()),
            {{true, 11}, {true, 25}, {false, 0x0000}, {false, 0x00CA}, {false, 0x05D6}});
    };
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    std::vector<Mark> t = marks();
    const auto pre = std::find_if(t.begin(), t.end(), [](const Mark& m) {
        return !m.fpga && m.reg == 0x05D6 && m.value == 5;
    });
    ASSERT_NE(pre, t.end());
    const int64_t t0 = pre->ms;
    t.erase(t.begin(), pre);
    const Pairs order = {{0x05D6, 5}, {11, 1}, {0x00CA, 0}, {0x0000, 6}, {25, 1},
                         {11, 0x11},  {25, 0}, {0x0000, 4}, {0x00CA, 1}, {0x05D6, 4},
                         {11, 1},     {11, 0}, {0x00CA, 0}, {0x0000, 5}};
    EXPECT_EQ(Order(t), order);
    const std::vector<int64_t> atLeastMs = {0, 0, 0, 200, 400, 600, 800, 900, 910, 910, 990};
    ASSERT_GE(t.size(), atLeastMs.size());
    for (size_t i = 0; i < atLeastMs.size(); ++i)
        EXPECT_GE(t[i].ms - t0, atLeastMs[i]) << i;
    EXPECT_EQ(cam.SensorReg(0x0000), 5);

    // Stopped in the wait: the release still comes, the sensor ends in standby.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.SensorReg(0x0000) == 6; }, 10000));
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    t = marks();
    const Pairs all = Order(t);
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(
        Pairs(all.end() - 7, all.end()),
        (Pairs{{0x0000, 4}, {0x00CA, 1}, {0x05D6, 4}, {11, 1}, {11, 0}, {0x00CA, 0}, {0x0000, 5}}));
    EXPECT_EQ(cam.SensorReg(0x0000), 5);
}

// A long-exposure frame that arrives short is sent again from the DDR buffer; the re-send does
// not synchronise or expose again.
TEST_F(DFrameCapture, ReSendAfterEcSync) {
    const int id = OpenInit("CCameraSRilmVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    cam.ShortFrames(1);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    const std::vector<RegWrite> w = Writes(cam.Requests());
    const std::vector<RegWrite> resend = linekit::WritesTo(w, true, 24);
    EXPECT_EQ(
        std::count_if(resend.begin(), resend.end(), [](const auto& x) { return x.value & 1; }), 1);
    const std::vector<RegWrite> r11 = linekit::WritesTo(w, true, 11);
    int pulses = 0;
    for (size_t i = 0; i < r11.size(); ++i)
        pulses += (r11[i].value & 1) != 0 && (i == 0 || (r11[i - 1].value & 1) == 0);
    EXPECT_EQ(pulses, 1);
    // One sync read, one buffer-status read.
    EXPECT_EQ(StatusReads(cam.Requests()), 2);
    std::vector<uint8_t> img(320 * 240);
    EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
}

}  // namespace
