// The five Grov and Qued classes end to end through the exports on their emulated cameras: open,
// init, region, bin and depth, video of the window's pattern, a single and a long exposure, the
// trigger modes refused; a window at the sensor's edge shows where its kept origin says; high
// speed during video and during a single exposure; a stored hardware-bin flag; the full frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::EndToEndCase;
using linekit::LineTest;

class GrovEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(GrovEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, GrovEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSGrovVyr", .bin = 2},
        // (A window whose origin, kept in steps of 4 rows, is a whole number of binned rows.)
        EndToEndCase{
            .cls = "CCameraSGrovUlb", .width = 256, .height = 196, .bin = 3, .type = KYR_IMG_RAW16},
        // 1.2 s on a USB 2.0 host is no long exposure for an uncooled camera.
        EndToEndCase{.cls = "CCameraSGrovUlb", .usb2Host = true, .bin = 4},
        EndToEndCase{.cls = "CCameraSGrovVyr_Pro", .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSGrovUlb_Pro", .width = 168, .height = 120, .bin = 2},
        EndToEndCase{.cls = "CCameraSQuedUlb_Pro", .bin = 3, .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

class GrovCamera : public LineTest {};

// The sensor places a window in steps of 12 columns and 4 rows: a window pushed to the sensor's
// edge starts where its kept origin says (a whole step in from the edge where the edge is off
// the step), on each sensor.
TEST_F(GrovCamera, WindowAtTheEdgeShowsItsKeptOrigin) {
    struct Case {
        const char* cls;
        int w, h, x, y;  // binned region, bin 1
        int sx, sy;      // the kept origin
    };
    const Case cases[] = {
        // 4144 - 1016 = 3128 is no multiple of 12: the image starts at 3120.
        {"CCameraSGrovUlb", 1016, 200, 4000, 0, 3120, 0},
        // 2822 - 202 = 2620 rows: on the step of 4.
        {"CCameraSGrovVyr", 320, 202, 100, 2800, 96, 2620},
        // 5644 - 102 = 5542: the window starts at row 5540.
        {"CCameraSQuedUlb_Pro", 320, 102, 100, 5600, 96, 5540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetStartPos(id, c.x, c.y), KYR_SUCCESS);
        int x = -1, y = -1;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        EXPECT_EQ(x, c.sx);
        EXPECT_EQ(y, c.sy);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, c.w, c.h, 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), c.sx, c.sy, c.w, c.h, 1, false,
                                     cam.Model().colour),
                  0);
        CloseUnplug(id);
    }
}

// High speed during video: the capture stops, the high-speed readout is written and video goes
// on at the kept origin. During a single exposure the exposure ends failed and no video starts.
TEST_F(GrovCamera, HighSpeedDuringVideoAndDuringAnExposure) {
    const int id = OpenInit("CCameraSGrovVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 600, 400), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x3005), 0x06);  // the high-speed readout
    EXPECT_EQ(TimingOf(id).minPkg, 729);
    const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 600, 400, 320, 240, 1, false, true),
              0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x3005), 0x0B);
    EXPECT_EQ(WaitExposure(id, 5000), KYR_EXP_FAILED);
    EXPECT_FALSE(Obj(id)->IsCaptureRunning());
    EXPECT_FALSE(cam.Streaming());
}

// A stored hardware-bin flag is dropped (the sensor never bins): bin 2 streams the software-
// binned window. The trigger modes stay refused though the FPGA's version block offers them.
TEST_F(GrovCamera, StoredHardwareBinAndTriggerModes) {
    {
        plat::settings::Writer w("KYRGrovUlb-Pro");
        const uint8_t on = 1;
        w.Bytes("HardwareBin", &on, 1);
        ASSERT_TRUE(w.Commit());
    }
    const int id = Open("CCameraSGrovUlb_Pro");
    cam.PokeFpgaReg(28, 0xC2);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    EXPECT_EQ(info.IsTriggerCamera, KYR_FALSE);
    for (int m = KYR_MODE_TRIG_SOFT_EDGE; m <= KYR_MODE_TRIG_LEVEL_INV; ++m) {
        EXPECT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(m)), KYR_ERROR_INVALID_MODE);
    }

    ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.FrameWidth(), 320);
    EXPECT_EQ(cam.FrameHeight(), 240);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = FreshImage(id, 160, 120, 1);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(
        linekit::FindFrame(img, cam.NextFrameNumber(), x * 2, y * 2, 160, 120, 2, false, false), 0);
}

// The full frames: a Grov colour frame of 11,694,368 bytes in 12 reads, and the largest frame of
// the line, a Qued 16-bit frame of 93,554,944 bytes in 90 reads.
TEST_F(GrovCamera, FullFrames) {
    struct Case {
        const char* cls;
        int w, h;
        KYR_IMG_TYPE type;
    };
    const Case cases[] = {{"CCameraSGrovVyr", 4144, 2822, KYR_IMG_RAW8},
                          {"CCameraSQuedUlb_Pro", 8288, 5644, KYR_IMG_RAW16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        const int bpp = c.type == KYR_IMG_RAW16 ? 2 : 1;
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, c.type), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameBytes(), c.w * c.h * bpp);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 20000), KYR_EXP_SUCCESS);
        std::vector<uint8_t> img(static_cast<size_t>(c.w) * c.h * bpp);
        ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);
        // The 8-bit sample is the 16-bit one's high byte.
        std::vector<uint8_t> high(static_cast<size_t>(c.w) * c.h);
        for (size_t i = 0; i < high.size(); ++i)
            high[i] = img[i * bpp + bpp - 1];
        EXPECT_GE(linekit::MatchFrame(high.data(), c.w, c.h, 0, 0, false, false,
                                      cam.NextFrameNumber(), cam.Model().colour),
                  0);
        CloseUnplug(id);
    }
}

}  // namespace
