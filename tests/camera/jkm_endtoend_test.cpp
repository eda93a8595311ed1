// The Jolv, Kemt and Murn classes end to end through the exports on the emulated camera: open,
// init, region, bin and depth, video of the window's pattern, a single and a long exposure, the
// trigger modes refused, close; hardware bin 3; the Murn high-speed and the hardware-bin switches
// during video and during a single exposure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::EndToEndCase;
using linekit::LineTest;

class JkmEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(JkmEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

// Every class once; between them software bins 2 to 4 (bin 3 without the hardware bin), both
// depths, both hosts, and a frame of more than one 1 MiB read.
INSTANTIATE_TEST_SUITE_P(
    Classes, JkmEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSJolvVyr_Pro", .bin = 2, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSJolvVyr", .usb2Host = true, .width = 160, .height = 120},
        EndToEndCase{
            .cls = "CCameraSKemtVyr_Pro", .width = 1040, .height = 1010, .exposureUs = 60000},
        EndToEndCase{.cls = "CCameraSMurnVyr_Pro", .width = 160, .height = 120, .bin = 3},
        EndToEndCase{.cls = "CCameraSKemtVyr_Pro", .width = 80, .height = 60, .bin = 4}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

class JkmHardwareBin : public LineTest {};

// At hardware bin 3 the sensor sends the region binned 3 x 3 and it is delivered as it comes, from
// the origin the window's start gives. The trigger modes stay refused whatever the FPGA's version
// says.
TEST_F(JkmHardwareBin, SensorBinnedFramesOfTheWindow) {
    struct Case {
        const char* cls;
        KYR_IMG_TYPE type;
    };
    for (const Case& k :
         {Case{"CCameraSJolvVyr", KYR_IMG_RAW8}, Case{"CCameraSKemtVyr_Pro", KYR_IMG_RAW16},
          Case{"CCameraSMurnVyr_Pro", KYR_IMG_RAW8}}) {
        const char* cls = k.cls;
        const KYR_IMG_TYPE type = k.type;
        SCOPED_TRACE(std::string(cls) + (type == KYR_IMG_RAW16 ? " raw16" : " raw8"));
        const int id = Open(cls);
        cam.PokeFpgaReg(28, 0xC2);  // a version that would tell trigger families
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        const bool sixteen = type == KYR_IMG_RAW16;
        const int bpp = sixteen ? 2 : 1, w = 160, h = 120;
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 3, type), KYR_SUCCESS);
        ASSERT_EQ(KYRSetStartPos(id, 40, 30), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), w);
        EXPECT_EQ(cam.FrameHeight(), h);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, w, h, bpp);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x * 3, y * 3, w, h, 3, sixteen,
                                     true, cam.Brightness(), 3),
                  0)
            << "no frame of the binned window";
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_ERROR_INVALID_MODE);
        CloseUnplug(id);
    }
}

// The Murn high-speed switch and the hardware-bin switch restart video in the new readout with the
// window at its origin; during a single exposure the exposure fails and no video follows.
TEST_F(JkmHardwareBin, SwitchesDuringVideoAndDuringASingleExposure) {
    struct Switch {
        const char* cls;
        KYR_CONTROL_TYPE control;
        int bin;
        uint16_t modeReg;
        uint8_t modeValue;  // the readout mode after the switch
        uint8_t startValue;
        int frameWidth;
    };
    const Switch switches[] = {
        {"CCameraSMurnVyr_Pro", KYR_CTRL_HIGH_SPEED_MODE, 1, 0x021E, 0x08, 0x14, 320},
        {"CCameraSJolvVyr_Pro", KYR_CTRL_HARDWARE_BIN, 3, 0x020F, 0x60, 0x74, 104},
    };
    for (const Switch& s : switches) {
        for (const bool snap : {false, true}) {
            SCOPED_TRACE(std::string(s.cls) + (snap ? " snap" : " video"));
            const int id = OpenInit(s.cls);
            const int w = s.bin == 3 ? 104 : 320, h = s.bin == 3 ? 80 : 240;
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
            EXPECT_EQ(cam.SensorReg(s.modeReg), s.modeValue);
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
                ASSERT_FALSE(FreshImage(id, w, h, 1).empty());
                EXPECT_EQ(cam.SensorReg(0x0200), s.startValue);
                ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
                EXPECT_EQ(cam.SensorReg(0x0200), 1);
            }
            CloseUnplug(id);
        }
    }
}

}  // namespace
