// Timing, window and sensor registers of the Lomp, Dreb, Jurt and Pelk cameras, checked where the
// registers are the only visible result: in the emulator's request log. The golden numbers are
// worked out in single precision from each line's own arithmetic (bandwidth to line length, line
// to frame time, exposure to frame length and start line).
#include <gtest/gtest.h>

#include <string>

#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastGroup;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::Writes;

// Where a line keeps its line length, frame length (VMAX) and exposure start line, and how many
// lines the exposure lasts less than VMAX - start.
struct TimingRegs {
    bool pkgInSensor;
    uint16_t pkg;
    bool vmaxInSensor;
    uint16_t vmax;
    uint16_t start;
    int expLinesLess;
};
constexpr TimingRegs kFpgaTimed3020{false, 19, false, 16, 0x3020, 2};  // Lomp (as Fluv), Jurt
constexpr TimingRegs kDrebRegs{false, 19, false, 16, 0x308D, 1};
constexpr TimingRegs kPelkRegs{true, 0x301B, true, 0x3018, 0x3020, 1};

struct GoldenCase {
    const char* name;
    const char* cls;
    TimingRegs regs;
    bool usb2Host;
    int w, h;
    KYR_IMG_TYPE type;
    bool highSpeed;
    int perc;
    int exposure;
    // expected
    int clk, pkg;
    int frameUs;  // < 0: the line keeps no frame time (its thread works it out)
    int xferUs;
    int64_t vmax, start;
    // The emulated camera's frame period follows VMAX x line (no DDR throttle, no USB limit).
    bool periodBySensor;
};

const GoldenCase kGolden[] = {
    // Lomp: the Fluv arithmetic with its own shortest lines.
    {"Full8Usb3", "CCameraSLompVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, false, 100,
     10000, 18562, 261, 15649, 0, 1114, 402, true},
    {"HighSpeedUsb3", "CCameraSLompVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, true, 100,
     10000, 37124, 245, 7345, 0, 1516, 1, true},
    {"ProFull8Usb3", "CCameraSLompVyr_Pro", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, false,
     100, 10000, 20000, 218, 12131, 5882, 1114, 196, false},
    // Dreb: the bandwidth allows 89, the normal readout's shortest line is 156 (7.8 us): VMAX 1130,
    // 8814 us; 5000 us start at 1130 - 639; beyond the frame VMAX = 1280 + 16, SSH1 16.
    {"Full8Usb3", "CCameraSDrebVyr", kDrebRegs, false, 1456, 1088, KYR_IMG_RAW8, false, 80, 5000,
     20000, 156, 8814, 0, 1130, 491, true},
    {"Full8Usb3Exp10ms", "CCameraSDrebVyr", kDrebRegs, false, 1456, 1088, KYR_IMG_RAW8, false, 80,
     10000, 20000, 156, 8814, 0, 1296, 16, true},
    {"Full8Usb2", "CCameraSDrebVyr", kDrebRegs, true, 1456, 1088, KYR_IMG_RAW8, false, 80, 5000,
     20000, 809, 45708, 0, 1130, 1007, true},
    // (32 - 13.73) / 40.45 truncates to 0: SSH1 = VMAX - 1.
    {"Full8Usb2Exp32", "CCameraSDrebVyr", kDrebRegs, true, 1456, 1088, KYR_IMG_RAW8, false, 80, 32,
     20000, 809, 45708, 0, 1130, 1129, true},
    // High-speed readout: shortest line 80; at 80 % the bandwidth's 89 is longer.
    {"HighSpeedUsb3Perc100", "CCameraSDrebVyr", kDrebRegs, false, 1456, 1088, KYR_IMG_RAW8, true,
     100, 5000, 20000, 80, 4520, 0, 1262, 16, true},
    {"HighSpeedUsb3Perc80", "CCameraSDrebVyr", kDrebRegs, false, 1456, 1088, KYR_IMG_RAW8, true, 80,
     5000, 20000, 89, 5028, 0, 1130, 10, true},
    // DDR: the shortest line (104) whatever the bandwidth; the transfer time of 728 x 544 at 39
    // MB/s.
    {"ProFull8Usb3", "CCameraSDrebVyr_Pro", kDrebRegs, false, 728, 544, KYR_IMG_RAW8, false, 100,
     5000, 20000, 104, 3047, 1015, 974, 16, false},
    // Jurt: 274 at 20 MHz (13.7 us), 15261 us a frame.
    {"Full8Usb3", "CCameraSJurtVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, false, 100,
     10000, 20000, 274, 15261, 0, 1114, 384, true},
    {"Full8Usb3Exp20ms", "CCameraSJurtVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, false,
     100, 20000, 20000, 274, 15261, 0, 1460, 0, true},
    {"Full8Usb3ExpFrame", "CCameraSJurtVyr_C", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8,
     false, 100, 15261, 20000, 274, 15261, 0, 1114, 2, true},
    {"Full8Usb3Exp32", "CCameraSJurtVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, false,
     100, 32, 20000, 274, 15261, 0, 1114, 1111, true},
    // The bandwidth's 205 raised to 274; on USB 2.0 1100 (8-bit, 80 %) and 1760 (16-bit, 100 %).
    {"Full16Usb3", "CCameraSJurtVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW16, false, 100,
     10000, 20000, 274, 15261, 0, 1114, 384, true},
    {"Full8Usb2", "CCameraSJurtVyr_C", kFpgaTimed3020, true, 1936, 1096, KYR_IMG_RAW8, false, 80,
     10000, 20000, 1100, 61270, 0, 1114, 932, true},
    // (At the whole bandwidth the frame's transfer, not the sensor, sets the emulated period.)
    {"Full16Usb2", "CCameraSJurtVyr", kFpgaTimed3020, true, 1936, 1096, KYR_IMG_RAW16, false, 100,
     10000, 20000, 1760, 98032, 0, 1114, 1000, false},
    // 10-bit readout: shortest line 148.
    {"HighSpeedUsb3", "CCameraSJurtVyr", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, true, 100,
     10000, 20000, 148, 8243, 0, 1352, 0, true},
    // DDR: shortest line, the FPGA throttled to 92.8125 % of 400 MB/s.
    {"ProFull8Usb3", "CCameraSJurtVyr_Pro", kFpgaTimed3020, false, 1936, 1096, KYR_IMG_RAW8, false,
     100, 10000, 20000, 274, 15261, 5715, 1114, 384, false},
    // Pelk: the bandwidth's 1104 raised to the normal clock's 2200 (14.81 us a line, 18433 us a
    // frame); in high speed 1104 at 148.5 MHz; 16-bit 2208.
    {"Full8Usb3", "CCameraSPelkVyr", kPelkRegs, false, 1944, 1224, KYR_IMG_RAW8, false, 100, 10000,
     74250, 2200, -1, 0, 1245, 571, true},
    {"Full8Usb3Exp100ms", "CCameraSPelkVyr", kPelkRegs, false, 1944, 1224, KYR_IMG_RAW8, false, 100,
     100000, 74250, 2200, -1, 0, 6750, 0, true},
    {"Full8Usb3Exp32", "CCameraSPelkVyr", kPelkRegs, false, 1944, 1224, KYR_IMG_RAW8, false, 100,
     32, 74250, 2200, -1, 0, 1245, 1244, true},
    {"HighSpeedUsb3", "CCameraSPelkVyr", kPelkRegs, false, 1944, 1224, KYR_IMG_RAW8, true, 100,
     10000, 148500, 1104, -1, 0, 1345, 0, true},
    {"Full16Usb3", "CCameraSPelkVyr", kPelkRegs, false, 1944, 1224, KYR_IMG_RAW16, false, 100,
     10000, 74250, 2208, -1, 0, 1245, 573, true},
    {"Full8Usb2", "CCameraSPelkVyr", kPelkRegs, true, 1944, 1224, KYR_IMG_RAW8, false, 80, 10000,
     74250, 8283, -1, 0, 1245, 1066, true},
    // From 500 ms the slowest clock, 37125: the line length 1104 raised to 4400, VMAX 16875.
    {"Full8Usb3Exp500ms", "CCameraSPelkVyr", kPelkRegs, false, 1944, 1224, KYR_IMG_RAW8, false, 100,
     500000, 37125, 4400, -1, 0, 16875, 0, true},
};

class GroupAGolden : public LineTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GroupAGolden, LineLengthFrameLengthStartLine) {
    const GoldenCase& c = GetParam();
    const int id = OpenInit(c.cls, c.usb2Host);
    if (c.highSpeed) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    }
    ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, c.type), KYR_SUCCESS);
    const auto w = ApplyTiming(id, c.perc, false, c.exposure);

    EXPECT_EQ(LastGroup(w, !c.regs.pkgInSensor, c.regs.pkg, 2), c.pkg);
    EXPECT_EQ(LastGroup(w, !c.regs.vmaxInSensor, c.regs.vmax, 3), c.vmax);
    EXPECT_EQ(LastSensor(w, c.regs.start, 3), c.start);
    const linekit::Timing t = TimingOf(id);
    EXPECT_EQ(t.clk, c.clk);
    EXPECT_EQ(t.pkg, c.pkg);
    if (c.frameUs >= 0) {
        EXPECT_EQ(t.frameUs, c.frameUs);
    }
    EXPECT_EQ(t.xferUs, c.xferUs);
    EXPECT_EQ(Obj(id)->iExpLines.load(), c.vmax - c.start - c.regs.expLinesLess);
    if (c.periodBySensor) {
        // The camera runs the frame the registers describe (a Pelk line counts whole periods of
        // its divided clock).
        const int d = c.regs.pkgInSensor ? 148500 / c.clk : 1;
        const double line =
            c.regs.pkgInSensor ? (c.pkg / d * d) * 1000.0 / 148500 : c.pkg * 1000.0 / c.clk;
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), c.vmax * line, 2.0);
    }
    if (std::string(c.cls).ends_with("_Pro")) {
        // The FPGA's output throttle: 25600 / p - 256 for p percent of 400 MB/s.
        const int figure = std::string(c.cls).find("Lomp") != std::string::npos   ? 360715
                           : std::string(c.cls).find("Dreb") != std::string::npos ? 390000
                                                                                  : 371250;
        const float p = static_cast<float>(c.perc) * static_cast<float>(figure) / 400000.0f;
        EXPECT_EQ(LastFpga(w, 36, 2), static_cast<int64_t>(25600.0f / p - 256.0f));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GroupAGolden, ::testing::ValuesIn(kGolden), [](const auto& info) {
    return std::string(info.param.cls + 8) + "_" + info.param.name;
});

class GroupATiming : public LineTest {};

// Switching automatic bandwidth on takes the class's percentage for the host; with it on already,
// the percentage asked for; out of range, the limit.
TEST_F(GroupATiming, AutomaticBandwidthByClassAndHost) {
    struct {
        const char* cls;
        bool usb2Host;
        int switchedOn;
    } const cases[] = {
        {"CCameraSLompVyr", false, 100}, {"CCameraSDrebVyr", false, 80},
        {"CCameraSDrebVyr", true, 80},   {"CCameraSJurtVyr", false, 100},
        {"CCameraSJurtVyr", true, 80},   {"CCameraSPelkVyr", false, 80},
        {"CCameraSPelkVyr", true, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.usb2Host ? " usb2" : " usb3"));
        const int id = OpenInit(c.cls, c.usb2Host);
        auto bandwidth = [&] {
            int32_t v = 0;
            KYR_BOOL a = KYR_FALSE;
            EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &v, &a), KYR_SUCCESS);
            return v;
        };
        EXPECT_EQ(bandwidth(), c.switchedOn);  // initialisation with automatic bandwidth on
        CCameraBase* o = Obj(id);
        EXPECT_TRUE(o->SetFPSPerc(30, false));
        EXPECT_EQ(bandwidth(), 40);
        EXPECT_TRUE(o->SetFPSPerc(55, true));
        EXPECT_EQ(bandwidth(), c.switchedOn);
        EXPECT_TRUE(o->SetFPSPerc(55, true));
        EXPECT_EQ(bandwidth(), 55);
        CloseUnplug(id);
    }
}

// Pelk: the clock follows the exposure (the slowest from 500 ms) and the readout mode, and the
// line length and exposure follow the clock.
TEST_F(GroupATiming, PelkClockFollowsExposureAndMode) {
    const int id = OpenInit("CCameraSPelkVyr");
    struct Step {
        const char* what;
        int exposure;
        bool highSpeed;
        int clk, pkg;
        int64_t vmax;
    } const steps[] = {
        {"500 ms: slowest", 500000, false, 37125, 4400, 16875},
        {"400 ms: normal again", 400000, false, 74250, 2200, 27000},
        {"high speed", 400000, true, 148500, 1104, 53804},
        {"500 ms in high speed: slowest", 500000, true, 37125, 4400, 16875},
        {"back", 10000, true, 148500, 1104, 1345},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, s.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        const auto w = ApplyTiming(id, 100, false, s.exposure);
        EXPECT_EQ(TimingOf(id).clk, s.clk);
        EXPECT_EQ(cam.SensorReg(0x3009), s.clk == 148500 ? 0 : s.clk == 74250 ? 1 : 2);
        EXPECT_EQ(LastSensor(w, 0x301B, 2), s.pkg);
        EXPECT_EQ(LastSensor(w, 0x3018, 3), s.vmax);
    }
}

// Gain words, the high-gain stage and the offset, from the line's own bodies (their limits too).
TEST_F(GroupATiming, GainAndOffsetRegisters) {
    struct Case {
        const char* cls;
        int gain;
        uint16_t wordReg;
        int word;
        int stage;  // 0x3009 bit 4: 1 set, 0 clear, -1 no stage
        int stored;
    };
    const Case cases[] = {
        {"CCameraSJurtVyr", 61, 0x3014, 1, 1, 61},
        {"CCameraSJurtVyr", 60, 0x3014, 60, 0, 60},
        {"CCameraSJurtVyr", 700, 0x3014, 540, 1, 600},
        {"CCameraSDrebVyr", 481, 0x3204, 480, -1, 480},
        {"CCameraSDrebVyr", -1, 0x3204, 0, -1, 0},
        {"CCameraSPelkVyr", 500, 0x3014, 480, -1, 480},
        {"CCameraSPelkVyr", 200, 0x3014, 200, -1, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.gain));
        const int id = OpenInit(c.cls);
        CCameraBase* o = Obj(id);
        cam.ClearRequests();
        EXPECT_TRUE(o->SetGain(c.gain, false));
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, c.wordReg, 2), c.word);
        EXPECT_EQ(o->iGain.load(), c.stored);
        if (c.stage >= 0) {
            EXPECT_EQ((cam.SensorReg(0x3009) & 0x10) != 0, c.stage == 1);
            EXPECT_EQ(cam.SensorReg(0x3009) & 0x03, 1);  // the 12-bit readout's bits kept
        }
        // Under the hold register.
        const uint16_t hold = c.wordReg == 0x3204 ? 0x3008 : 0x3001;
        ASSERT_FALSE(w.empty());
        EXPECT_TRUE(!w.front().fpga && w.front().reg == hold && w.front().value == 1);
        EXPECT_TRUE(!w.back().fpga && w.back().reg == hold && w.back().value == 0);
        CloseUnplug(id);
    }
    // Black level: 300 is 0x012C, low byte first on Dreb (0x3254/55), in 0x300A/0B elsewhere.
    for (const auto& [cls, reg] : {std::pair{"CCameraSDrebVyr", 0x3254},
                                   {"CCameraSJurtVyr", 0x300A},
                                   {"CCameraSPelkVyr", 0x300A}}) {
        const int id = OpenInit(cls);
        cam.ClearRequests();
        Obj(id)->SetOffset(300);
        EXPECT_EQ(LastSensor(Writes(cam.Requests()), static_cast<uint16_t>(reg), 2), 0x012C) << cls;
        CloseUnplug(id);
    }
    // Pelk's white balance: red in FPGA register 14, blue in 13, limited to 1..99, no latch.
    const int id = OpenInit("CCameraSPelkVyr");
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_R, 0, KYR_FALSE), KYR_SUCCESS);
    Obj(id)->SetWB(0, 150, false);
    const auto w = Writes(cam.Requests());
    EXPECT_EQ(LastFpga(w, 14), 2);
    EXPECT_EQ(LastFpga(w, 13), 253);
    EXPECT_EQ(linekit::WritesTo(w, true, 1).size(), 0u);
}

// Window formats and origins: the origin lowered to the line's alignment and pulled back inside
// the sensor; a format re-centres it; sizes that do not fit or align are refused.
TEST_F(GroupATiming, WindowOriginsAndFormats) {
    struct Case {
        const char* cls;
        int w, h, bin;
        int x, y;    // asked (sensor pixels); both -1: the centred origin
        int sx, sy;  // expected origin
        uint16_t xReg, yReg;
    };
    const Case cases[] = {
        // Dreb: both to multiples of 4; 56 x 51 at bin 2 centred at (672, 493) kept at (672, 492).
        {"CCameraSDrebVyr", 640, 480, 1, 6, 7, 4, 4, 0x3310, 0x3312},
        {"CCameraSDrebVyr", 56, 51, 2, -1, -1, 672, 492, 0x3310, 0x3312},
        {"CCameraSDrebVyr_Pro", 728, 544, 1, -1, -1, 0, 0, 0x3310, 0x3312},
        // Jurt (and Pelk, the same body): x to 4, y to 2, then pulled back unaligned.
        {"CCameraSJurtVyr", 1936, 1096, 1, -5, 3, 0, 0, 0x303C, 0x3038},
        {"CCameraSJurtVyr", 456, 456, 2, 1033, 801, 1024, 184, 0x303C, 0x3038},
        {"CCameraSJurtVyr", 1928, 1096, 1, -1, -1, 4, 0, 0x303C, 0x3038},
        {"CCameraSPelkVyr", 640, 480, 1, 1500, 900, 1304, 744, 0x303C, 0x3038},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const int id = OpenInit(c.cls);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        if (c.x != -1 || c.y != -1) {
            cam.ClearRequests();
            ASSERT_TRUE(Obj(id)->SetStartPos(c.x, c.y));  // sensor pixels
        }
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, c.xReg, 2), c.sx);
        EXPECT_EQ(LastSensor(w, c.yReg, 2), c.sy);
        EXPECT_EQ(cam.FrameWidth(), c.w * c.bin);
        EXPECT_EQ(cam.FrameHeight(), c.h * c.bin);
        CloseUnplug(id);
    }
    struct {
        const char* cls;
        int w, h, bin;
    } const refused[] = {{"CCameraSDrebVyr", 100, 100, 1},   {"CCameraSDrebVyr_Pro", 1456, 544, 1},
                         {"CCameraSJurtVyr", 1932, 1096, 1}, {"CCameraSJurtVyr", 640, 481, 1},
                         {"CCameraSPelkVyr", 320, 240, 3},   {"CCameraSPelkVyr", 320, 240, 4}};
    for (const auto& r : refused) {
        const int id = OpenInit(r.cls);
        EXPECT_EQ(KYRSetROIFormat(id, r.w, r.h, r.bin, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE)
            << r.cls << " " << r.w << "x" << r.h << " bin " << r.bin;
        CloseUnplug(id);
    }
}

}  // namespace
