// The worked numbers of the Hirn, Dulk, Nisp and Gorb lines through the exports, in the request
// log: line length and frame time, exposure lines and long-exposure mode, gains, windows, the
// Nisp black-level read-back, the Gorb gain codes, line length and slowest readout.
#include <gtest/gtest.h>

#include "camera/models/f/GorbLine.h"
#include "camera/models/f/NispLine.h"
#include "usb2_kit.h"

namespace {

using usb2test::Count;
using usb2test::Last;
using usb2test::SensorWrites;
using usb2test::Usb2Test;
using usb2test::ValuesOf;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

class Usb2Golden : public Usb2Test {
protected:
    // Sets a control and returns the sensor writes it caused.
    Writes Control(int id, KYR_CONTROL_TYPE type, int value) {
        cam.ClearRequests();
        EXPECT_EQ(KYRSetControlValue(id, type, value, KYR_FALSE), KYR_SUCCESS);
        return SensorWrites(Log());
    }
};

// Hirn: P = 752 + 61 = 813 clocks, T = (525 x 813 + 4) / 30 = 14227 us; 33 ms is 1217 lines;
// 10,000,001 us is a long exposure (nothing written); the gain switch parks the other register;
// a 600 x 400 window is centred at (76, 40) with the least blanking; a start of (101, 33) becomes
// (100, 32) and the column register counts from the right edge.
TEST_F(Usb2Golden, Hirn) {
    const int id = OpenInit("CCameraSHirnVyr");
    EXPECT_EQ(Frame(id)->FrameTimeUs(), 14227);
    EXPECT_EQ(Control(id, KYR_CTRL_EXPOSURE, 33000), (Writes{{0x0B, 1217}}));
    EXPECT_EQ(Control(id, KYR_CTRL_EXPOSURE, 10000001), Writes{});
    EXPECT_TRUE(Obj(id)->bLongExpMode.load());

    struct Step {
        int gain;
        Writes writes;
    };
    // From the initial gain 50 (index 29).
    const Step steps[] = {
        {100, {{0x35, 111}, {0x80, 1279}}},  // index 59: analogue gain parked at its top
        {0, {{0x80, 1268}, {0x35, 16}}},     // stored as 1, index 0: digital gain parked
        {81, {{0x35, 111}, {0x80, 1268}}},   // index 48
        {50, {{0x35, 58}}},                  // index 29: from 48, nothing to park
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.gain);
        EXPECT_EQ(Control(id, KYR_CTRL_GAIN, s.gain), s.writes);
    }
    EXPECT_EQ(Obj(id)->iGain.load(), 50);

    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, 600, 400, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 76);
    EXPECT_EQ(y, 40);
    std::vector<usb2test::Req> log = Log();
    EXPECT_EQ(Last(log, 0x05), 61);
    EXPECT_EQ(Last(log, 0x01), 752 - 76 - 600 + 1);
    EXPECT_EQ(Last(log, 0x02), 44);

    cam.ClearRequests();
    ASSERT_EQ(KYRSetStartPos(id, 101, 33), KYR_SUCCESS);
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 32);
    EXPECT_EQ(SensorWrites(Log()), (Writes{{0x02, 36}, {0x01, 53}}));
}

// Dulk: P = 640 + 94 = 734, T = (525 x 734 + 4) / 24 = 16056 us; 1,002,154 us still fits 0x7FFF
// lines, 1,002,155 us is a long exposure.
TEST_F(Usb2Golden, Dulk) {
    const int id = OpenInit("CCameraSDulkVyr");
    EXPECT_EQ(Obj(id)->iCMOSClk.load(), 24);
    EXPECT_EQ(Frame(id)->FrameTimeUs(), 16056);
    EXPECT_EQ(Control(id, KYR_CTRL_EXPOSURE, 1002154), (Writes{{0x0B, 32767}}));
    EXPECT_FALSE(Obj(id)->bLongExpMode.load());
    EXPECT_EQ(Control(id, KYR_CTRL_EXPOSURE, 1002155), Writes{});
    EXPECT_TRUE(Obj(id)->bLongExpMode.load());
}

// Nisp: T = (1524 x 1056) / 48 = 33528 us; 1 s at 48 MHz is 31,496 lines (a long exposure, run
// at 24 MHz), at 24 MHz 15,748 lines; gains 615 / 88 (8-bit) and 605 / 605 / 83 (16-bit).
TEST_F(Usb2Golden, Nisp) {
    const int id = OpenInit("CCameraSNispUlb");
    EXPECT_EQ(Frame(id)->FrameTimeUs(), 33528);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->iExpLines.load(), 31496);
    EXPECT_TRUE(Obj(id)->bLongExpMode.load());
    EXPECT_EQ(ValuesOf(Log(), 0x09), std::vector<uint16_t>{});
    EXPECT_EQ(Count(Log(), REQ_CLK_24M), 1);
    CloseUnplug(id);

    const int id2 = OpenInit("CCameraSNispUlb");
    ASSERT_EQ(KYRSetControlValue(id2, KYR_CTRL_HIGH_SPEED_MODE, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Control(id2, KYR_CTRL_EXPOSURE, 1000000), (Writes{{0x09, 15748}}));

    struct Gain {
        KYR_IMG_TYPE type;
        int gain;
        uint16_t reg35;
    };
    const Gain gains[] = {{KYR_IMG_RAW8, 100, 615},
                          {KYR_IMG_RAW8, 50, 88},
                          {KYR_IMG_RAW16, 100, 605},
                          {KYR_IMG_RAW16, 99, 605},
                          {KYR_IMG_RAW16, 50, 83}};
    for (const Gain& g : gains) {
        SCOPED_TRACE(testing::Message() << g.type << " " << g.gain);
        ASSERT_EQ(KYRSetROIFormat(id2, 1280, 1024, 1, g.type), KYR_SUCCESS);
        // A gain change starts a new black-level calibration (automatic black level).
        EXPECT_EQ(Control(id2, KYR_CTRL_GAIN, g.gain), (Writes{{0x35, g.reg35}, {0x62, 0x1498}}));
    }

    // A start of (101, 33) on a 640 x 480 window becomes (100, 32): first row + 12, first
    // column + 20.
    ASSERT_EQ(KYRSetROIFormat(id2, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetStartPos(id2, 101, 33), KYR_SUCCESS);
    EXPECT_EQ(SensorWrites(Log()), (Writes{{0x01, 44}, {0x02, 120}}));
}

// The black-level calibration finds EE 4, OO 7, EO -2, OE 1: after 800 ms of frame waits in
// video the capture thread keeps 7, 7, 1, 1 as manual offsets; the settings keep them.
TEST_F(Usb2Golden, NispBlackLevelReadBack) {
    emu::CameraOptions o;
    cam = bus->PlugCamera("CCameraSNispUlb", o);
    cam.SetBlackLevelResult(4, 7, -2, 1);
    KYRGetNumOfConnectedCameras();
    const int id = IdOf(cam.Location());
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 256, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 320, 256, 1);
    ASSERT_TRUE(WaitFor([&] { return Last(Log(), 0x64) == 1; }, 10000));
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    const std::vector<usb2test::Req> log = Log();
    EXPECT_EQ(Last(log, 0x60), 7);
    EXPECT_EQ(Last(log, 0x61), 7);
    EXPECT_EQ(Last(log, 0x63), 1);
    EXPECT_EQ(Last(log, 0x64), 1);
    EXPECT_EQ(cam.SensorReg(0x62), 0x499);
    auto* nisp = As<NispLine>(id);
    ASSERT_NE(nisp, nullptr);
    EXPECT_FALSE(nisp->bBLCalPending.load());
    EXPECT_TRUE(nisp->bAutoBL.load());  // the next gain change calibrates again
    EXPECT_EQ(static_cast<int8_t>(nisp->BLOffsetEO.load()), 1);

    // Manual offsets are written signed: -3 has its high byte set.
    cam.ClearRequests();
    ASSERT_TRUE(nisp->SetBLOffset(false, -3, 5, 0, 0));
    EXPECT_EQ(SensorWrites(Log()),
              (Writes{{0x62, 0x499}, {0x60, 0xFFFD}, {0x61, 5}, {0x63, 0}, {0x64, 0}}));
}

TEST_F(Usb2Golden, GorbGainCodes) {
    struct Code {
        float factor;
        uint16_t code;
    };
    const Code codes[] = {{1.0f, 0x101F},  {2.0f, 0x103F},   {2.5f, 0x2027},
                          {64.0f, 0x40FF}, {200.0f, 0x80FF}, {0.5f, 0x101F}};
    for (const Code& c : codes)
        EXPECT_EQ(kyr::gorb::CalcGainReg(c.factor), c.code) << c.factor;
    EXPECT_EQ(kyr::gorb::GainFactor(50), 9.0f);
}

// Gorb at 728 x 512: gain 50 is a factor of 9 (greens 0x20A3) with red 41 (7.38: 0x207A) and blue
// 94 (16.92: 0x20E1); the line length for 80 % is 1164 clocks (0x300C = 582), T = (541 x 1164 -
// 210) / 48 = 13114 us; 700 ms switches to the slowest readout: 24 MHz, 0x300C = 4095 / 2, 4102
// lines. The bandwidth is limited to 50..100 %, the window to whole blocks of 1024 pixels.
TEST_F(Usb2Golden, Gorb) {
    const int id = OpenInit("CCameraSGorbVyr");
    EXPECT_EQ(Obj(id)->usPkg.load(), 1164);
    EXPECT_EQ(cam.SensorReg(0x300C), 582);
    EXPECT_EQ(Frame(id)->FrameTimeUs(), 13114);
    EXPECT_EQ(Control(id, KYR_CTRL_GAIN, 50),
              (Writes{{0x3056, 0x20A3}, {0x305C, 0x20A3}, {0x305A, 0x207A}, {0x3058, 0x20E1}}));

    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 700000, KYR_FALSE), KYR_SUCCESS);
    const std::vector<usb2test::Req> log = Log();
    EXPECT_EQ(Count(log, REQ_CLK_24M), 1);
    EXPECT_EQ(SensorWrites(log), (Writes{{0x300C, 2047}, {0x3012, 4102}}));
    EXPECT_EQ(Obj(id)->usPkg.load(), 4095);

    EXPECT_EQ(Control(id, KYR_CTRL_OFFSET, 20), (Writes{{0x301E, 320}}));
    EXPECT_FALSE(Obj(id)->SetFPSPerc(80, false));  // refused from 600 ms on
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 33000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(Obj(id)->SetFPSPerc(40, false));
    EXPECT_EQ(Obj(id)->iFPSPerc.load(), 50);
    EXPECT_EQ(KYRSetROIFormat(id, 700, 500, 1, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);
    EXPECT_EQ(KYRSetROIFormat(id, 512, 512, 1, KYR_IMG_RAW8), KYR_SUCCESS);
}

}  // namespace
