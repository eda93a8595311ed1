// The five Tarv classes end to end through the exports on the emulated camera: open, init,
// region, bin and depth, video of the window's pattern, a single and a long exposure, the soft
// trigger, close; hardware binning at bins 2 to 4; the mode switches during video and during a
// single exposure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::EndToEndCase;
using linekit::LineTest;

class TarvEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(TarvEndToEnd, OpenStreamSnapLongExposureTrigger) {
    RunEndToEnd(GetParam());
}

// Every class once; between them software bins 2 to 4, both depths, both hosts, and frames of
// exactly one 1 MiB read and of one read more (at a slower frame rate, so that a frame's pattern
// is still among those the check searches once a loaded machine has delivered it).
INSTANTIATE_TEST_SUITE_P(
    Classes, TarvEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSTarvVyr", .bin = 2, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSTarvUlb", .width = 1024, .height = 1024, .exposureUs = 60000},
        EndToEndCase{
            .cls = "CCameraSTarvVyr_Pro", .width = 1040, .height = 1010, .exposureUs = 60000},
        EndToEndCase{.cls = "CCameraSTarvUlb_Pro", .usb2Host = true, .bin = 3},
        EndToEndCase{
            .cls = "CCameraSTarvGT", .width = 160, .height = 120, .bin = 4, .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

// ---------------------------------------------------------------------------------------------
// Hardware binning

class TarvHardwareBin : public LineTest {};

// Bins 2 and 3 come binned by the sensor and are delivered as they come; bin 4 comes binned 2 x 2
// and is binned by 2 once more. The frame's origin follows the window's start.
TEST_F(TarvHardwareBin, SensorBinnedFramesOfTheWindow) {
    struct Case {
        const char* cls;
        int bin;
        KYR_IMG_TYPE type;
        int frameFactor;  // the transferred frame: factor x (width x height)
    };
    const Case cases[] = {
        {"CCameraSTarvVyr", 2, KYR_IMG_RAW8, 1},
        {"CCameraSTarvUlb_Pro", 3, KYR_IMG_RAW16, 1},
        {"CCameraSTarvGT", 4, KYR_IMG_RAW8, 2},
        {"CCameraSTarvVyr_Pro", 4, KYR_IMG_RAW16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " bin " + std::to_string(c.bin));
        const int id = OpenInit(c.cls);
        const bool colour = cam.Model().colour, sixteen = c.type == KYR_IMG_RAW16;
        const int bpp = sixteen ? 2 : 1, w = 160, h = 120;
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, w, h, c.bin, c.type), KYR_SUCCESS);
        ASSERT_EQ(KYRSetStartPos(id, 40, 30), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), w * c.frameFactor);
        EXPECT_EQ(cam.FrameHeight(), h * c.frameFactor);
        // The sensor's window starts where the FPGA's horizontal start says (a multiple of the
        // sensor bin) and at the sensor's first row.
        const int sx = 40 * c.bin, sy = 30 * c.bin;
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, w, h, bpp);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), sx, sy, w, h, c.bin, sixteen,
                                     colour, 1.0, c.bin == 3 ? 3 : 2),
                  0)
            << "no frame of the binned window";
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Mode switches during capture

class TarvModeSwitch : public LineTest {};

// High speed and hardware bin switched during video: video resumes in the new readout with the
// window at its origin; during a single exposure the exposure fails and no video follows.
TEST_F(TarvModeSwitch, DuringVideoAndDuringASingleExposure) {
    struct Switch {
        const char* name;
        KYR_CONTROL_TYPE control;
        int bin;
        uint8_t reg0005;  // the readout mode after the switch
        int frameWidth;
    };
    const Switch switches[] = {
        {"HighSpeed", KYR_CTRL_HIGH_SPEED_MODE, 1, 0x01, 320},
        {"HardwareBin", KYR_CTRL_HARDWARE_BIN, 2, 0x11, 160},
    };
    for (const Switch& s : switches) {
        for (const bool snap : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (snap ? " snap" : " video"));
            const int id = OpenInit("CCameraSTarvUlb");
            const int w = 320 / s.bin, h = 240 / s.bin;
            ASSERT_EQ(KYRSetROIFormat(id, w, h, s.bin, KYR_IMG_RAW8), KYR_SUCCESS);
            ASSERT_EQ(KYRSetStartPos(id, 200 / s.bin, 100 / s.bin), KYR_SUCCESS);
            int x0 = 0, y0 = 0;
            ASSERT_EQ(KYRGetStartPos(id, &x0, &y0), KYR_SUCCESS);
            CCameraBase* c = Obj(id);
            if (snap) {
                ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE),
                          KYR_SUCCESS);
                ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
                ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
            } else {
                ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
                ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
                ASSERT_FALSE(NextImage(id, w, h, 1).empty());
            }
            ASSERT_EQ(KYRSetControlValue(id, s.control, 1, KYR_FALSE), KYR_SUCCESS);
            EXPECT_EQ(cam.SensorReg(0x0005), s.reg0005);
            EXPECT_EQ(cam.FrameWidth(), s.frameWidth);
            int x = 0, y = 0;
            ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
            EXPECT_EQ(x, x0);
            EXPECT_EQ(y, y0);
            if (snap) {
                EXPECT_FALSE(c->IsCaptureRunning());
                EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
                EXPECT_FALSE(cam.Streaming());
            } else {
                EXPECT_TRUE(c->IsCaptureRunning());
                const std::vector<uint8_t> img = FreshImage(id, w, h, 1);
                ASSERT_FALSE(img.empty());
                if (s.bin == 1) {
                    EXPECT_GE(linekit::MatchFrame(img.data(), w, h, x, y, false, false,
                                                  cam.NextFrameNumber(), false),
                              0);
                }
                ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            }
            CloseUnplug(id);
        }
    }
}

}  // namespace
