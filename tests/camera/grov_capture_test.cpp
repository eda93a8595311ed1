// The Grov and Qued capture thread on the emulated cameras, on the scaled clock: the timing of a
// long exposure (register timeline), its end on a new exposure or a stop, the re-send of a lost
// long-exposure frame from the frame buffer, frames lost for longer than a pass waits, passes
// that bring nothing, and the bandwidth step while callers change the controls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camera/core/Logger.h"
#include "line_kit.h"

namespace {

using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;

class GrovConcurrency : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        g_bDebugPrint.store(true);
    }
    void TearDown() override {
        LineTest::TearDown();
        g_bDebugPrint.store(false);
    }

    // Opens a camera with a 320 x 240 window at bin 1 and the exposure.
    int OpenWindow(const char* cls, int exposureUs, bool usb2Host = false) {
        const int id = OpenInit(cls, usb2Host);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(KYRGetStartPos(id, &x0, &y0), KYR_SUCCESS);
        return id;
    }
    // The frame number an image of the window shows, -1 if none.
    int64_t FrameOf(const std::vector<uint8_t>& img) {
        return img.empty() ? -1
                           : linekit::MatchFrame(img.data(), 320, 240, x0, y0, false, false,
                                                 cam.NextFrameNumber(), cam.Model().colour);
    }

    kyrtest::LogCapture log;
    int x0 = 0, y0 = 0;
};

using linekit::Mark;

// The writes of FPGA registers 11 and 25 and of sensor registers 0x3001 and 0x3111.
std::vector<Mark> ExposureTimeline(const std::vector<RegWrite>& w) {
    return linekit::Timeline(w, {{true, 11}, {true, 25}, {false, 0x3001}, {false, 0x3111}});
}

// The timeline's writes in order; register 25 by its bit 0 only (its fan and heater bits belong
// to the cooler).
std::vector<std::tuple<bool, uint16_t, uint8_t>> Order(const std::vector<Mark>& t) {
    std::vector<std::tuple<bool, uint16_t, uint8_t>> out;
    for (const Mark& m : t)
        out.emplace_back(m.fpga, m.reg, m.fpga && m.reg == 25 ? m.value & 0x01 : m.value);
    return out;
}

// A 10 s exposure: the gate (register 11 bit 0) up, 150 ms of pauses around the sensor's long-
// exposure registers, register 25 bit 0 up, 48 steps of 200 ms with register 11 bit 4 up at the
// fifth where the frame buffer is used or the host is a USB 3.0 one, 250 ms of closing pauses,
// both bits of register 11 down; then the frame. A camera without either keeps bit 4 down.
TEST_F(GrovConcurrency, LongExposureTimeline) {
    kyrtest::ScopedTimeScale fast(20.0);
    struct Case {
        const char* cls;
        bool usb2;
        int exposureUs;
        bool bit4;
    };
    const Case cases[] = {{"CCameraSGrovUlb_Pro", false, 10000000, true},
                          {"CCameraSGrovUlb", true, 2000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenWindow(c.cls, c.exposureUs, c.usb2);
        ASSERT_TRUE(Obj(id)->bLongExpMode.load());
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, c.exposureUs / 1000 + 10000), KYR_EXP_SUCCESS);
        std::vector<uint8_t> img(320 * 240);
        ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);
        EXPECT_GE(FrameOf(img), 0);

        const std::vector<Mark> t = ExposureTimeline(Writes(cam.Requests()));
        using W = std::tuple<bool, uint16_t, uint8_t>;
        std::vector<W> order{
            {true, 11, 0x01}, {false, 0x3001, 0x10}, {false, 0x3111, 1}, {true, 25, 0x01}};
        if (c.bit4)
            order.push_back({true, 11, 0x11});
        order.insert(order.end(), {{true, 25, 0x00}, {false, 0x3111, 0}});
        if (c.bit4)
            order.push_back({true, 11, 0x01});
        order.push_back({true, 11, 0x00});
        ASSERT_EQ(Order(t), order);
        const int64_t steps = c.exposureUs / 1000 / 200 - 2;
        EXPECT_GE(t[3].ms, 150);  // register 25 after the three pauses
        if (c.bit4) {
            EXPECT_GE(t[4].ms - t[3].ms, 4 * 200);  // at the fifth step
        }
        const Mark& close = t[c.bit4 ? 5 : 4];
        EXPECT_GE(close.ms - t[3].ms, steps * 200);
        EXPECT_GE(t.back().ms - close.ms, 250);
        CloseUnplug(id);
    }
}

// A new exposure (still a long one) or a stop ends the steps at the next one; the closing writes
// follow in their order either way.
TEST_F(GrovConcurrency, LongExposureEndsOnNewExposureOrStop) {
    kyrtest::ScopedTimeScale fast(20.0);
    const int id = OpenWindow("CCameraSGrovUlb_Pro", 30000000);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "new exposure");
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 0x10) != 0; }, 5000));
        log.Clear();
        cam.ClearRequests();
        const uint64_t t0 = plat::GetTickCount64();
        if (stop) {
            ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
        } else {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
        }
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 0x01) == 0; }, 5000));
        EXPECT_LT(plat::GetTickCount64() - t0, 5000u);  // not the 30 s
        EXPECT_TRUE(log.Contains(stop ? "should stop\n" : "exposure time change\n"));
        using W = std::tuple<bool, uint16_t, uint8_t>;
        const std::vector<W> closing{
            {true, 25, 0x00}, {false, 0x3111, 0}, {true, 11, 0x01}, {true, 11, 0x00}};
        const auto order = Order(ExposureTimeline(Writes(cam.Requests())));
        ASSERT_GE(order.size(), closing.size());
        EXPECT_EQ(std::vector<W>(order.begin(), order.begin() + 4), closing);
        const KYR_EXPOSURE_STATUS s = WaitExposure(id, 10000);
        if (stop) {
            EXPECT_EQ(s, KYR_EXP_FAILED);
        } else {
            EXPECT_NE(s, KYR_EXP_WORKING);
        }
    }
}

// A long-exposure frame lost on its way: a _Pro camera has the FPGA send the frame held in its
// buffer again (register 24 bit 0), up to three times, and the exposure succeeds with it although
// more than the single exposure's second has passed; when the third re-send is lost too, or on an
// uncooled camera, the exposure fails and the device is reset.
TEST_F(GrovConcurrency, LostLongExposureFrameSentAgainFromTheBuffer) {
    kyrtest::ScopedTimeScale fast(20.0);
    struct Case {
        const char* cls;
        int lost;  // frames that arrive short, re-sends included
        int resends;
        bool success;
    };
    const Case cases[] = {{"CCameraSGrovUlb_Pro", 1, 1, true},
                          {"CCameraSQuedUlb_Pro", 3, 3, true},
                          {"CCameraSGrovVyr_Pro", 4, 3, false},
                          {"CCameraSGrovVyr", 1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " lost " << c.lost);
        const int id = OpenWindow(c.cls, 1500000);
        log.Clear();
        cam.ClearRequests();
        cam.ShortFrames(c.lost);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        const KYR_EXPOSURE_STATUS s = WaitExposure(id, 20000);
        int resends = 0;
        for (const RegWrite& w : Writes(cam.Requests()))
            resends += w.fpga && w.reg == 24 && (w.value & 1) != 0;
        EXPECT_EQ(resends, c.resends);
        if (c.success) {
            EXPECT_EQ(s, KYR_EXP_SUCCESS);
            EXPECT_TRUE(log.Contains("Reload long exp data.\n"));
            std::vector<uint8_t> img(320 * 240);
            ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                      KYR_SUCCESS);
            EXPECT_GE(FrameOf(img), 0);
        } else {
            EXPECT_EQ(s, KYR_EXP_FAILED);
            EXPECT_TRUE(log.Contains("after ResetDevice\n"));
            EXPECT_EQ(log.Contains("USB cable has an exception, reload failed!\n"), c.resends == 3);
        }
        CloseUnplug(id);
    }
}

// Frames lost for longer than a pass waits make a pass that brings nothing. The read it gave up
// on (the rest of the pass only polled) ends then, so the next frame the camera sends is the next
// one delivered: the lost frames are missing and no more passes come empty.
TEST_F(GrovConcurrency, EmptyPassThenTheNextFrameAtOnce) {
    kyrtest::ScopedTimeScale slower(2.0);
    for (const char* cls : {"CCameraSGrovUlb", "CCameraSQuedUlb_Pro"}) {
        SCOPED_TRACE(cls);
        // Frames every 100 ms (the exposure stretches the frame): a pass waits 1100 ms.
        const int id = OpenWindow(cls, 100000);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        int64_t last = FrameOf(NextImage(id, 320, 240, 1));
        ASSERT_GE(last, 0);
        log.Clear();
        int before = 0, after = 0;
        ASSERT_EQ(KYRGetDroppedFrames(id, &before), KYR_SUCCESS);
        cam.DropFrames(14);  // 1.4 s without a frame
        int64_t gap = 0;
        for (int i = 0; i < 12 && gap == 0; ++i) {
            const int64_t f = FrameOf(NextImage(id, 320, 240, 1));
            ASSERT_GE(f, 0) << "frame " << i;
            gap = f - last - 1;
            last = f;
        }
        // One pass brought nothing; the pass after it took the next frame. (A frame the ring
        // refused to a slow reader on a loaded machine is counted as dropped.)
        ASSERT_EQ(KYRGetDroppedFrames(id, &after), KYR_SUCCESS);
        EXPECT_GE(gap, 14);
        EXPECT_LE(gap, 14 + (after - before));
        EXPECT_TRUE(log.Contains("nothing get count:1\n"));
        EXPECT_FALSE(log.Contains("nothing get count:2\n"));
        CloseUnplug(id);
    }
}

// The fourth pass in a row that brings nothing resets the device and restarts the stream (the
// sensor's stream start sequence again); frames of the window follow.
TEST_F(GrovConcurrency, FourthEmptyPassResetsAndRestarts) {
    const int id = OpenWindow("CCameraSGrovVyr", 20000);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    log.Clear();
    cam.ClearRequests();
    cam.Stall(true);  // every read fails until the device is reset
    ASSERT_TRUE(WaitFor([&] { return log.Contains("no frame more than 5, reset!\n"); }, 5000));
    EXPECT_TRUE(log.Contains("nothing get count:4\n"));
    EXPECT_FALSE(log.Contains("nothing get count:5\n"));
    ASSERT_TRUE(WaitFor(
        [&] {
            bool stopped = false;
            for (const RegWrite& w : Writes(cam.Requests())) {
                stopped = stopped || (w.fpga && w.reg == 0 && (w.value & 0x10) != 0);
                if (stopped && !w.fpga && w.reg == 0x35E5)
                    return true;
            }
            return false;
        },
        5000))
        << "the stream was not started again";
    EXPECT_GE(FrameOf(FreshImage(id, 320, 240, 1)), 0);
}

// Frames lost soon after automatic bandwidth was switched on lower it by 4 points (the capture
// thread's step, under the timing lock) while a caller changes exposure and gain and another
// reads video: the controls end as set and frames of the window go on.
TEST_F(GrovConcurrency, BandwidthStepBesideCallers) {
    // Real time: the step comes only within 5 s of the previous one, whatever the machine's load.
    kyrtest::ScopedTimeScale real(1.0);
    const int id = OpenWindow("CCameraSGrovUlb", 20000);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_TRUE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    {
        linekit::BackgroundReader reader(id, 320, 240, 1);
        ASSERT_TRUE(reader.WaitMore(1, 5000));
        std::atomic<bool> done{false};
        std::thread caller([&] {
            for (int i = 0; !done.load(); ++i) {
                KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000 + (i % 5) * 1000, KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_GAIN, 100 + i % 200, KYR_FALSE);
            }
        });
        EXPECT_TRUE(CorruptUntil(
            emu::Corruption::Tail,
            [&] {
                int32_t bw = 0;
                KYR_BOOL a = KYR_FALSE;
                KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &bw, &a);
                return bw == 76;
            },
            5000));
        done = true;
        caller.join();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 150, KYR_FALSE), KYR_SUCCESS);
        EXPECT_TRUE(reader.WaitMore(2, 5000));
    }
    EXPECT_EQ(cam.SensorReg(0x3012), 0);
    EXPECT_EQ(Obj(id)->iGain.load(), 150);
    EXPECT_EQ(Obj(id)->lExposure.load(), 20000u);
    EXPECT_GE(FrameOf(FreshImage(id, 320, 240, 1)), 0);
}

}  // namespace
