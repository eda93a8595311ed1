// Klev cameras through the exports on the emulated camera: the long exposure's registers on the
// scaled clock, and what the capture thread does with frames that arrive short (only logged) or
// corrupted (dropped), and with a long single exposure whose frame arrives short.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "selt_fixture.h"

namespace {

using selttest::RegWrite;
using selttest::SeltTest;
using selttest::Writes;

// A long exposure: register 11 bit 0 opens it, 100 ms, sensor 0x3598 = 0x3F, 50 ms, register 25
// bit 0 up; the exposure less 400 ms (one pause up to 1 s, else (ms - 400) / 200 steps, register
// 11 bit 4 at the fifth on a USB 3.0 host); register 25 bit 0 down, 150 ms, 0x3598 = 0x20, 100 ms,
// bit 4 (dropped also when it was not raised, on a USB 3.0 host) and the gate down. 1 s is 1000 ms
// from opening to closing, 1.5 s 1400 ms (at least here; the wait's own length is checked in
// LongExposureWaitShapes).
TEST_F(SeltTest, KlevLongExposureTimeline) {
    kyrtest::ScopedTimeScale scale(2.0);
    struct Case {
        int exposureUs;
        std::vector<std::pair<int, int>> order;  // (register, value): FPGA 11 and 25, sensor 0x3598
        int64_t lastDownAtLeastMs, closeMs;
    } const cases[] = {
        {1000000,
         {{11, 0x01},
          {0x3598, 0x3F},
          {25, 0x01},
          {25, 0x00},
          {0x3598, 0x20},
          {11, 0x01},
          {11, 0x00}},
         750,
         1000},
        {1500000,
         {{11, 0x01},
          {0x3598, 0x3F},
          {25, 0x01},
          {11, 0x11},
          {25, 0x00},
          {0x3598, 0x20},
          {11, 0x01},
          {11, 0x00}},
         1150,
         1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureUs);
        const int id = OpenInit("CCameraSKlevUlb");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        std::vector<std::pair<int, int>> order;
        std::vector<int64_t> ms;
        for (const RegWrite& w : Writes(cam.Requests())) {
            if ((w.fpga && (w.reg == 11 || w.reg == 25)) || (!w.fpga && w.reg == 0x3598)) {
                order.push_back({w.reg, w.value});
                ms.push_back(static_cast<int64_t>(w.tickUs / 1000));
            }
        }
        ASSERT_EQ(order, c.order);
        EXPECT_GE(ms[1] - ms[0], 100);
        EXPECT_GE(ms[2] - ms[0], 150);
        const size_t down = static_cast<size_t>(
            std::find(order.begin(), order.end(), std::pair<int, int>{25, 0x00}) - order.begin());
        EXPECT_GE(ms[down] - ms[0], c.lastDownAtLeastMs);
        EXPECT_GE(ms.back() - ms[0], c.closeMs);
        EXPECT_LT(ms.back() - ms[0], c.closeMs + 2000);  // no hold beyond a loaded machine's delays
        CloseUnplug(id);
    }
}

// Frames that arrive short are only logged with a growing count: no bandwidth step, no drop
// handling, and the next frames come; the host's dropped-frame count says they were lost. A
// corrupted frame is dropped.
TEST_F(SeltTest, KlevShortFramesOnlyLoggedCorruptedDropped) {
    // Real time, frames 100 ms apart: the reader never lets the ring fill (which would count
    // frames as dropped) on a loaded machine.
    kyrtest::ScopedTimeScale scale(1.0);
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit("CCameraSKlevUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 100000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    {
        linekit::BackgroundReader reader(id, 320, 240, 1);
        ASSERT_TRUE(reader.WaitMore(1, 5000));
        log.Clear();
        cam.ShortFrames(3);
        ASSERT_TRUE(WaitFor([&] { return log.Contains(" drop:3 "); }, 10000));
        ASSERT_TRUE(reader.WaitMore(2, 5000));
        EXPECT_FALSE(log.Contains("drop frames:"));
        EXPECT_FALSE(log.Contains("nothing get count"));
        int dropped = -1;
        ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
        EXPECT_EQ(dropped, 3);
        EXPECT_EQ(TimingOf(id).fpsPerc, 80);

        ASSERT_TRUE(CorruptUntil(
            emu::Corruption::Counter, [&] { return log.Contains("drop frames:"); }, 5000));
        ASSERT_TRUE(reader.WaitMore(2, 5000));
    }
}

// A long single exposure whose frame arrives short resets the device and fails at the deadline.
TEST_F(SeltTest, KlevShortLongSnapResetsAndFails) {
    kyrtest::ScopedTimeScale fast(10.0);
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit("CCameraSKlevUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    cam.ShortFrames(1);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 20000), KYR_EXP_FAILED);
    const std::string text = log.Text();
    const size_t reset = text.find("after ResetDevice");
    ASSERT_NE(reset, std::string::npos);
    EXPECT_LT(text.find("[CCameraFX3::ResetDevice]: ResetDevice"), reset);
    EXPECT_GT(text.find("snap Exp: EXP_FAILED"), reset);
}

}  // namespace
