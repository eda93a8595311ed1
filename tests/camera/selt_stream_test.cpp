// Selt cameras through the exports on the emulated camera: the read-out at the sensor's bins and
// the software's, the long exposure's gate and register 11 bit 4 on the scaled clock, an exposure
// changed during it, the DDR editions' re-sends, lost frames (a read given up on, corrupted
// frames, a full ring, empty passes, the automatic bandwidth step with the flag kept from run to
// run), and the trigger thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selt_fixture.h"

namespace {

using selttest::GateOf;
using selttest::RegWrite;
using selttest::SeltTest;
using selttest::Writes;

// ---------------------------------------------------------------------------------------------
// Read-out

// The camera sends the window binned by the sensor at hardware bin 2, at twice the size at
// hardware bin 4 (the road bins the rest), unbinned at any other bin; row 0 of each frame is
// replaced by the next row of its colour. The image is the window's, pixel for pixel.
TEST_F(SeltTest, ReadOutAtSensorAndSoftwareBins) {
    struct Case {
        const char* cls;
        int bin;
        bool hwBin;
        KYR_IMG_TYPE type;
        int sent;  // the factor of the output size the camera sends
    } const cases[] = {
        {"CCameraSSeltUlb", 2, true, KYR_IMG_RAW8, 1},
        {"CCameraSSeltUlb", 4, true, KYR_IMG_RAW16, 2},
        {"CCameraSSeltUlb", 3, true, KYR_IMG_RAW8, 3},
        {"CCameraSSeltVyr_C", 2, true, KYR_IMG_RAW16, 1},
        {"CCameraSSeltVyr_C", 4, true, KYR_IMG_RAW8, 2},
        {"CCameraSSeltVyr_C", 3, false, KYR_IMG_RAW16, 3},
        {"CCameraSSeltVyr_C", 1, false, KYR_IMG_RAW8, 1},
    };
    const int w = 160, h = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " bin " + std::to_string(c.bin) + (c.hwBin ? " hw" : "") +
                     (c.type == KYR_IMG_RAW16 ? " 16" : " 8"));
        const int id = OpenInit(c.cls);
        const bool colour = cam.Model().colour;
        const bool sixteen = c.type == KYR_IMG_RAW16;
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, c.hwBin, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, w, h, c.bin, c.type), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), c.sent * w);
        EXPECT_EQ(cam.FrameHeight(), c.sent * h);
        const int x0 = Obj(id)->iStartX.load(), y0 = Obj(id)->iStartY.load();
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, w, h, sixteen ? 2 : 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x0, y0, w, h, c.bin, sixteen,
                                     colour, cam.Brightness(), c.bin / c.sent,
                                     linekit::ImageLook{.firstRowFrom = colour ? 2 : 1}),
                  0);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Long exposures

// The exposure is gated for its wait (LongExposureWaitShapes: 1199 ms waits 1000), register 11
// bit 4 raised at the fifth 200-ms step where the frame goes to the frame buffer or to a USB 3.0
// host, and dropped again.
TEST_F(SeltTest, LongExposureGateAndBit4) {
    kyrtest::ScopedTimeScale scale(2.0);
    struct Case {
        const char* cls;
        bool usb2;
        int exposureUs;
        bool bit4;
    } const cases[] = {
        {"CCameraSSeltUlb", false, 1000500, false},
        {"CCameraSSeltUlb", false, 1199999, true},
        {"CCameraSSeltUlb", true, 1199999, false},
        {"CCameraSSeltVyr_Pro", true, 1199999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.usb2 ? " usb2 " : " ") + std::to_string(c.exposureUs));
        const int id = OpenInit(c.cls, c.usb2);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        const selttest::Gate g = GateOf(cam.Requests());
        ASSERT_GE(g.openMs, 0);
        ASSERT_GE(g.closeMs, 0);
        EXPECT_GE(g.closeMs - g.openMs, 1000);
        EXPECT_LT(g.closeMs - g.openMs, 3000);  // no hold beyond what a loaded machine adds
        int64_t bit4At = -1;
        bool bit4Cleared = false;
        for (const RegWrite& w : Writes(cam.Requests())) {
            if (w.fpga && w.reg == 11 && (w.value & 0x10) != 0 && bit4At < 0)
                bit4At = static_cast<int64_t>(w.tickUs / 1000) - g.openMs;
            if (w.fpga && w.reg == 11 && bit4At >= 0 && (w.value & 0x10) == 0)
                bit4Cleared = true;
        }
        EXPECT_EQ(bit4At >= 0, c.bit4);
        if (c.bit4) {
            EXPECT_GE(bit4At, 800);
            EXPECT_TRUE(bit4Cleared);
        }
        CloseUnplug(id);
    }
}

// The exposure changed during a long exposure ends the wait at the next 200-ms step; the frame
// is still read and offered.
TEST_F(SeltTest, ExposureChangedDuringALongExposure) {
    kyrtest::ScopedTimeScale fast(10.0);
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit("CCameraSSeltVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Begin long exp"); }, 5000));
    plat::Sleep(1000);  // into the exposure
    log.Clear();
    cam.ClearRequests();
    const int64_t changed = static_cast<int64_t>(plat::GetTickCountUs() / 1000);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 4000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const RegWrite& w : Writes(cam.Requests())) {
                if (w.fpga && w.reg == 11 && (w.value & 1) == 0)
                    return true;
            }
            return false;
        },
        5000));
    int64_t closed = -1;
    for (const RegWrite& w : Writes(cam.Requests())) {
        if (w.fpga && w.reg == 11 && (w.value & 1) == 0 && closed < 0)
            closed = static_cast<int64_t>(w.tickUs / 1000);
    }
    EXPECT_LT(closed - changed, 200 + 1000);  // a step, and what a loaded machine adds
    EXPECT_TRUE(WaitFor([&] { return log.Contains("Long exp:Get one Frame"); }, 10000));
    EXPECT_FALSE(NextImage(id, 320, 240, 1, 20000).empty());
}

// A long-exposure frame of a DDR edition that arrives short is sent again from the frame buffer,
// at most three times; a fourth short one fails the exposure.
TEST_F(SeltTest, ProResendsAShortLongExposureFrameUpToThreeTimes) {
    kyrtest::ScopedTimeScale fast(10.0);
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    for (const int shortFrames : {3, 4}) {
        SCOPED_TRACE(shortFrames);
        const int id = OpenInit("CCameraSSeltUlb_Pro");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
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
            EXPECT_EQ(s, KYR_EXP_SUCCESS);
            std::vector<uint8_t> img(320 * 240);
            EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                      KYR_SUCCESS);
        } else {
            EXPECT_EQ(s, KYR_EXP_FAILED);
            EXPECT_TRUE(log.Contains("USB cable has an exception, reload failed!"));
        }
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Lost frames

// A frame cut short leaves the read behind it pending: the pass gives it up after its wait and
// ends it (or the next frame's start lands in it and the pass is dropped), so the next frames
// land whole; a corrupted frame is dropped likewise.
TEST_F(SeltTest, LostFrameThenWholeFrames) {
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int w = 1536, h = 1024;  // two reads a frame
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "short" : "corrupted");
        const int id = OpenInit("CCameraSSeltUlb");
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        // Frames further apart than the wait of a read (frame time / 2 + 100 ms).
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 150000, KYR_FALSE), KYR_SUCCESS);
        const int x0 = Obj(id)->iStartX.load(), y0 = Obj(id)->iStartY.load();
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
        const std::vector<uint8_t> img = FreshImage(id, w, h, 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x0, y0, w, h, 1, false, false,
                                     cam.Brightness(), 1, linekit::ImageLook{.firstRowFrom = 1}),
                  0);
        CloseUnplug(id);
    }
}

// Nobody reads: the ring refuses the frames, each counted as dropped, none a bad frame. Then
// passes that bring nothing: the fourth resets the device and restarts the stream, and frames
// come again.
TEST_F(SeltTest, FullRingThenEmptyPasses) {
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit("CCameraSSeltVyr_C");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    int dropped = 0;
    ASSERT_TRUE(WaitFor(
        [&] { return KYRGetDroppedFrames(id, &dropped) == KYR_SUCCESS && dropped >= 6; }, 5000));
    EXPECT_FALSE(log.Contains("drop frames:"));
    EXPECT_EQ(TimingOf(id).fpsPerc, 60);

    ASSERT_FALSE(FreshImage(id, 320, 240, 1).empty());
    log.Clear();
    cam.Stall(true);  // every read fails at once until the endpoint or the device is reset
    ASSERT_TRUE(WaitFor([&] { return log.Contains("no frame more than 5, reset!"); }, 5000));
    const std::string text = log.Text();
    EXPECT_LT(text.find("nothing get count:4"), text.find("no frame more than 5, reset!"));
    EXPECT_EQ(text.find("nothing get count:5"), std::string::npos);
    EXPECT_FALSE(FreshImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
    EXPECT_EQ(dropped, 0);
}

// Automatic bandwidth: three bad frames lower it by 4 points while the 20-s window is open and the
// last such event lies less than 5 s back (the first event of a late window only marks the time).
// The window opens at the start, or, when automatic bandwidth was off in the run before (the
// camera keeps that from run to run), at the first bad frame after it was switched on. (A bad
// frame may be lost uncounted while the reads are queued again, and a frame cut by that counts as
// one more: the tables give the events room and tell lowered from not lowered.)
TEST_F(SeltTest, BandwidthStepWindows) {
    // Each case's clock: fast for the 20-s windows, slow enough that the bad frames an event needs
    // fall within its 5 s on a loaded machine.
    struct {
        const char* name;
        double scale;
        bool offBefore;
        int afterMs;
        int bad;
        bool lowered;  // below the host's automatic 60
    } const cases[] = {{"Early", 2.0, false, 500, 5, true},
                       {"After20s", 10.0, false, 21000, 8, false},
                       {"OffBefore", 5.0, true, 21000, 8, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kyrtest::ScopedTimeScale fast(c.scale);
        const int id = OpenInit("CCameraSSeltUlb");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
        if (c.offBefore) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            ASSERT_FALSE(NextImage(id, 320, 240, 1, 60000).empty());
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_TRUE), KYR_SUCCESS);
        }
        ASSERT_EQ(TimingOf(id).fpsPerc, 60);
        const int bandwidth = BandwidthAfterBadFrames(id, 320, 240, c.afterMs, c.bad);
        EXPECT_EQ(bandwidth < 60, c.lowered) << bandwidth;
        EXPECT_EQ(bandwidth % 4, 0);  // in steps of 4
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Trigger thread

// One frame per soft trigger, read whole as one transfer (the full 16-bit frame); the exposure is
// refused while the trigger capture runs and taken once it stopped.
TEST_F(SeltTest, TriggerOneFramePerSoftTrigger) {
    const int id = OpenInit("CCameraSSeltUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 3096, 2080, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    EXPECT_EQ(cam.FrameBytes(), 12879360);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const uint32_t delivered = cam.FramesDelivered();
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 3096, 2080, 2).empty());
        EXPECT_EQ(cam.FramesDelivered(), delivered + 1);
    }
    EXPECT_TRUE(NextImage(id, 3096, 2080, 2, 300).empty());  // no trigger, no frame

    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_ERROR_GENERAL);
    int32_t exposure = 0;
    KYR_BOOL isAuto = KYR_FALSE;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &exposure, &isAuto), KYR_SUCCESS);
    EXPECT_EQ(exposure, 10000);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
}

// A triggered frame that arrives short is asked again from the DDR buffer once; when that one is
// short too the frame is dropped.
TEST_F(SeltTest, TriggerResendThenDrop) {
    const int id = OpenInit("CCameraSSeltVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
    for (const int shortFrames : {1, 2}) {
        SCOPED_TRACE(shortFrames);
        cam.ShortFrames(shortFrames);
        cam.ClearRequests();
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
        int dropped = 0;
        if (shortFrames == 1) {
            EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
            ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
            EXPECT_EQ(dropped, 0);
        } else {
            EXPECT_TRUE(WaitFor(
                [&] { return KYRGetDroppedFrames(id, &dropped) == KYR_SUCCESS && dropped == 1; },
                5000));
        }
        int resends = 0;
        for (const RegWrite& w : Writes(cam.Requests()))
            resends += w.fpga && w.reg == 24 && (w.value & 1);
        EXPECT_EQ(resends, 1);
    }
}

}  // namespace
