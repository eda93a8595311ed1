// Golden figures of the Jolv, Kemt and Murn line: gain codes and their registers, the window and
// readout mode at hardware bin 3, the origin's alignment, and line length, frame time, transfer
// time and exposure registers from the request log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/models/c/JkmLine.h"
#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;

// ---------------------------------------------------------------------------------------------
// Gain

TEST(JkmGain, CodesAndDigitalGain) {
    struct Case {
        int gain, limit, red, blue;
        int digital, green, redCode, blueCode;
    };
    const Case cases[] = {
        {0, 240, 60, 99, 4, 0, 682, 2026},        // the default white balance
        {200, 240, 50, 50, 4, 3685, 3685, 3685},  // neutral
        {300, 240, 50, 50, 7, 3836, 3836, 3836},  // above the analogue limit
        {600, 240, 50, 50, 252, 3836, 3836, 3836},
        {300, 180, 50, 50, 15, 3579, 3579, 3579},  // Jolv at hardware bin 3
        {0, 240, 1, 50, 4, 0, 0, 0},               // a negative red code is written as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << " at " << c.red << "/" << c.blue);
        const kyr::jkm::GainCodes g = kyr::jkm::GainFor(c.gain, c.limit, c.red, c.blue);
        EXPECT_EQ(g.digital, c.digital);
        EXPECT_EQ(g.green, c.green);
        EXPECT_EQ(g.red, c.redCode);
        EXPECT_EQ(g.blue, c.blueCode);
    }
    const kyr::jkm::GainCodes d = kyr::jkm::GainFor(0, 240, 60, 99);
    EXPECT_NEAR(d.redDb, 1.58f, 0.005f);
    EXPECT_NEAR(d.blueDb, 5.93f, 0.005f);
}

class JkmTiming : public LineTest {};

// The codes go to each sensor's registers (the Jolv red code left-aligned) and the digital gain
// to FPGA register 12; the white balance goes through the gain.
TEST_F(JkmTiming, GainRegisters) {
    struct Case {
        const char* cls;
        uint16_t blue, red, green1, green2;
        int gain;
        int64_t redValue;  // the red pair as written
        int digital;
    };
    const Case cases[] = {
        {"CCameraSJolvVyr_Pro", 0x0230, 0x022C, 0x0232, 0x022E, 0, 0x2AA0, 4},
        {"CCameraSMurnVyr_Pro", 0x0226, 0x0222, 0x0228, 0x0224, 300, 3836 + 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_R, c.gain == 0 ? 60 : 50, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_B, c.gain == 0 ? 99 : 50, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, c.gain, KYR_FALSE), KYR_SUCCESS);
        const std::vector<RegWrite> w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, c.red, 2), c.redValue);
        EXPECT_EQ(LastSensor(w, c.blue, 2), c.gain == 0 ? 2026 : 3836);
        EXPECT_EQ(LastSensor(w, c.green1, 2), c.gain == 0 ? 0 : 3836);
        EXPECT_EQ(LastSensor(w, c.green2, 2), c.gain == 0 ? 0 : 3836);
        EXPECT_EQ(LastFpga(w, 12), c.digital);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Window and hardware bin 3

// A Jolv region of 1648 x 1094 at bin 3: with the hardware bin the sensor sends it binned (the
// bin-3 table, its shortest line 310, 1098 rows to read) while the frame timing still counts 3 x
// 1094 rows; without it the camera sends the unbinned 4944 x 3282 in the normal mode.
TEST_F(JkmTiming, HardwareBin3Window) {
    const int id = OpenInit("CCameraSJolvVyr_Pro");
    CCameraBase* c = Obj(id);
    for (const bool hw : {true, false}) {
        SCOPED_TRACE(hw ? "hardware bin" : "software bin");
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, hw ? 1 : 0, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 1648, 1094, 3, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), hw ? 1648 : 4944);
        EXPECT_EQ(cam.FrameHeight(), hw ? 1094 : 3282);
        EXPECT_EQ(c->iMinPkg.load(), hw ? 310 : 585);
        EXPECT_EQ(cam.SensorReg(0x020F), hw ? 0x60 : 0x20);
        EXPECT_EQ(cam.SensorReg(0x020A) | cam.SensorReg(0x020B) << 8, hw ? 1098 : 3286);
        EXPECT_EQ(c->IsHardwareBinActive(), hw);
        // Both count 3282 rows and 17 more in the frame time.
        EXPECT_EQ(c->iFrameTimeUs.load(), static_cast<int>(static_cast<float>(c->usPkg.load()) *
                                                           1000.0f / 20000.0f * (3282.0f + 17.0f)));
    }
    CloseUnplug(id);
}

// The gain follows the window: a format at hardware bin 3 writes the gain again with the Jolv
// sensor's analogue limit there (18 dB), and leaving hardware bin 3 writes it with the usual
// 24 dB. The Jolv sensor has no high-speed readout: slot 10 keeps the flag and writes nothing.
TEST_F(JkmTiming, GainFollowsHardwareBin3) {
    const int id = OpenInit("CCameraSJolvVyr_Pro");
    CCameraBase* c = Obj(id);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_R, 50, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_B, 50, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 300, KYR_FALSE), KYR_SUCCESS);
    for (const bool hw : {true, false}) {
        SCOPED_TRACE(hw ? "hardware bin" : "software bin");
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, hw ? 1 : 0, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 1648, 1094, 3, KYR_IMG_RAW8), KYR_SUCCESS);
        const std::vector<RegWrite> w = Writes(cam.Requests());
        EXPECT_EQ(LastFpga(w, 12), hw ? 15 : 7);
        EXPECT_EQ(LastSensor(w, 0x0232, 2), hw ? 3579 : 3836);
    }
    cam.ClearRequests();
    EXPECT_TRUE(c->SetHighSpeedMode(true));
    EXPECT_TRUE(c->bHighSpeed.load());
    EXPECT_TRUE(Writes(cam.Requests()).empty());
    CloseUnplug(id);
}

// The origin: columns in steps of 6 at bin 3 (with or without the hardware bin), else 4; rows
// in steps of 2.
TEST_F(JkmTiming, OriginAlignment) {
    const int id = OpenInit("CCameraSKemtVyr_Pro");
    CCameraBase* c = Obj(id);
    struct Case {
        int bin;
        bool hw;
        int x, y;
    };
    for (const Case& k : {Case{3, true, 6, 2}, Case{3, false, 6, 2}, Case{2, false, 4, 2}}) {
        SCOPED_TRACE(k.bin);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, k.hw ? 1 : 0, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 160, 120, k.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_TRUE(c->SetStartPos(7, 3));
        EXPECT_EQ(c->iStartX.load(), k.x);
        EXPECT_EQ(c->iStartY.load(), k.y);
        // The FPGA's start skips 4 leading columns, or 2 binned ones when the sensor bins.
        EXPECT_EQ(cam.FpgaReg(2) | cam.FpgaReg(3) << 8, k.hw ? k.x / 3 + 2 : k.x + 4);
        EXPECT_EQ(cam.SensorReg(0x0208) | cam.SensorReg(0x0209) << 8, k.y + 24);
    }
    // At bin 2 the flag is only stored: the sensor sends the window unbinned.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(c->bHardwareBin.load());
    EXPECT_FALSE(c->IsHardwareBinActive());
    EXPECT_EQ(cam.FrameWidth(), 320);
    CloseUnplug(id);
}

// ---------------------------------------------------------------------------------------------
// Line length, frame and transfer time, exposure

// Full frame on USB 3.0 at 80 %: the sensor at its shortest line (585 clocks at 20 MHz, 29.25 us)
// for 3284 + 17 rows; the DDR buffer sends the frame in 62,323 us. 10 ms then sets VMAX 3302
// (3284 + 18) and SHS 3302 - 341. Without the buffer on USB 2.0 the line is stretched to what
// 80 % of the link carries: 2876 clocks at 20.25 MHz.
TEST_F(JkmTiming, FullFrameLineLengthAndExposure) {
    struct Case {
        const char* cls;
        bool usb2;
        int pkg, frameUs, xferUs;
        int64_t vmax, shs;
    };
    const Case cases[] = {
        {"CCameraSJolvVyr_Pro", false, 585, 96554, 62323, 3302, 2961},
        {"CCameraSJolvVyr", true, 2876, 468823, 0, 3302, 3302 - 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls, c.usb2);
        ASSERT_EQ(KYRSetROIFormat(id, 4944, 3284, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        const std::vector<RegWrite> w = ApplyTiming(id, 80, false, 10000);
        const linekit::Timing t = TimingOf(id);
        EXPECT_EQ(t.pkg, c.pkg);
        EXPECT_EQ(LastFpga(w, 19, 2), c.pkg);
        EXPECT_EQ(t.frameUs, c.frameUs);
        EXPECT_EQ(t.xferUs, c.xferUs);
        EXPECT_EQ(LastFpga(w, 16, 3), c.vmax);
        EXPECT_EQ(LastSensor(w, 0x0206, 2), c.shs);
        CloseUnplug(id);
    }
}

// Long-exposure mode from 1 s: FPGA register 0 bits 7 and 6 (the Jolv FPGA takes bit 7 first,
// the Kemt and Murn FPGAs bit 6); a _Pro camera then keeps the sensor at one frame (VMAX of the
// frame time, SHS 5), CCameraSJolvVyr exposes the whole exposure in the sensor. Below 1 s the
// mode ends; an exposure below 32 us is raised to 32.
TEST_F(JkmTiming, LongExposureMode) {
    struct Case {
        const char* cls;
        uint8_t firstBit;
        bool oneFrame;
    };
    for (const Case& c :
         {Case{"CCameraSJolvVyr_Pro", 0x80, true}, Case{"CCameraSJolvVyr", 0x80, false},
          Case{"CCameraSKemtVyr_Pro", 0x40, true}}) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        CCameraBase* o = Obj(id);
        std::vector<RegWrite> w = ApplyTiming(id, 80, false, 1000000);
        EXPECT_TRUE(o->bLongExpMode.load());
        const std::vector<RegWrite> reg0 = linekit::WritesTo(w, true, 0);
        ASSERT_GE(reg0.size(), 2u);
        EXPECT_EQ(reg0[reg0.size() - 2].value & 0xC0, c.firstBit);
        EXPECT_EQ(reg0.back().value & 0xC0, 0xC0);
        const float line =
            static_cast<float>(o->usPkg.load()) * 1000.0f / static_cast<float>(o->iCMOSClk.load());
        const int64_t lines = static_cast<int64_t>(
            static_cast<float>(c.oneFrame ? o->iFrameTimeUs.load() : 1000000) / line);
        // (An exposure of one frame time is no longer than the frame: SHS within it.)
        if (!c.oneFrame) {
            EXPECT_EQ(LastFpga(w, 16, 3), lines);
            EXPECT_EQ(LastSensor(w, 0x0206, 2), 5);
        } else {
            EXPECT_EQ(LastFpga(w, 16, 3), 240 + (c.firstBit == 0x80 ? 18 : 14));
        }
        w = ApplyTiming(id, 80, false, 20);
        EXPECT_FALSE(o->bLongExpMode.load());
        EXPECT_EQ(cam.FpgaReg(0) & 0x80, 0);
        EXPECT_EQ(o->lExposure.load(), 32u);
        CloseUnplug(id);
    }
}

}  // namespace
