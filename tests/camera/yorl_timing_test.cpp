// Yorl window, cut frame, readout modes, line length, frame time, exposure and gain, checked where
// the registers are the only visible result: in the emulator's request log and register files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/models/c/YorlLine.h"
#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;

constexpr const char* kYorl = "CCameraSYorlVyr";

class YorlTiming : public LineTest {
protected:
    static kyr::tarv::CutFrame& Cut(int id) { return *dynamic_cast<kyr::tarv::CutFrame*>(Obj(id)); }
};

// ---------------------------------------------------------------------------------------------
// Golden numbers

// The line length follows the time the link needs for a frame of its rows plus 43 lines, never
// below the readout mode's shortest; the frame lasts 3082 lines whatever the window. An exposure
// up to the frame time is SHR within the 3083-line frame; beyond, VMAX stretches with SHR 8.
struct GoldenCase {
    const char* name;
    bool usb2, highSpeed;
    int w, h;
    KYR_IMG_TYPE type;
    int perc, exposure;
    int pkg, frameUs;
    int64_t vmax, shr;
    bool longExp;
};
const GoldenCase kGolden[] = {
    {"Full8Usb3", false, false, 4072, 3040, KYR_IMG_RAW8, 100, 10000, 211, 32515, 3083, 2137,
     false},
    {"Full16Usb3", false, false, 4072, 3040, KYR_IMG_RAW16, 100, 10000, 422, 65030, 3083, 2610,
     false},
    {"Full8Usb2", true, false, 4072, 3040, KYR_IMG_RAW8, 80, 10000, 2319, 357357, 3083, 2997,
     false},
    // 50 computed, raised to the normal mode's 180: 1H = 9 us.
    {"Roi1000Exp100ms", false, false, 1000, 1000, KYR_IMG_RAW8, 100, 100000, 180, 27738, 11119, 8,
     false},
    // The high-speed readout's shortest line and its smaller exposure offset.
    {"Roi1000HighSpeed", false, true, 1000, 1000, KYR_IMG_RAW8, 100, 10000, 150, 23115, 3083, 1751,
     false},
    // The shortest exposure: SHR held 4 lines before the frame's end.
    {"Roi1000Exp32us", false, false, 1000, 1000, KYR_IMG_RAW8, 100, 32, 180, 27738, 3083, 3079,
     false},
    {"Full8Exp2s", false, false, 4072, 3040, KYR_IMG_RAW8, 100, 2000000, 211, 32515, 189581, 8,
     true},
};

class YorlGolden : public YorlTiming, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(YorlGolden, LineLengthFrameTimeVmaxShr) {
    const GoldenCase& c = GetParam();
    const int id = OpenInit(kYorl, c.usb2);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
              KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, c.type), KYR_SUCCESS);
    const std::vector<RegWrite> w = ApplyTiming(id, c.perc, false, c.exposure);
    const linekit::Timing t = TimingOf(id);
    EXPECT_EQ(t.pkg, c.pkg);
    EXPECT_EQ(LastFpga(w, 19, 2), c.pkg);
    EXPECT_EQ(t.frameUs, c.frameUs);
    EXPECT_EQ(LastFpga(w, 16, 3), c.vmax);
    EXPECT_EQ(LastSensor(w, 0x000B, 2), c.shr);
    EXPECT_EQ(Obj(id)->iExpLines.load(), c.vmax - c.shr - 2);
    for (uint16_t r = 0x000D; r <= 0x0010; ++r)
        EXPECT_EQ(LastSensor(w, r), 0) << r;
    EXPECT_EQ(t.longExp, c.longExp);
    EXPECT_EQ((cam.FpgaReg(0) & 0xC0) == 0xC0, c.longExp);
    EXPECT_EQ(t.usbRate, c.usb2 ? 43272 : 380000);
}

INSTANTIATE_TEST_SUITE_P(Table, YorlGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// The bandwidth is held to 40..100 %; switching automatic bandwidth on takes the host's (100 % on
// USB 3.0, 80 % on USB 2.0).
TEST_F(YorlTiming, BandwidthLimitsAndAutomatic) {
    const int id = OpenInit(kYorl);
    ASSERT_EQ(KYRSetROIFormat(id, 4072, 3040, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const auto& [perc, autoBw, taken] :
         {std::tuple{30, false, 40}, std::tuple{120, false, 100}, std::tuple{50, true, 100}}) {
        SCOPED_TRACE(perc);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, perc, autoBw ? KYR_TRUE : KYR_FALSE),
                  KYR_SUCCESS);
        EXPECT_EQ(TimingOf(id).fpsPerc, taken);
    }
    CloseUnplug(id);
    const int id2 = OpenInit(kYorl, /*usb2*/ true);
    ASSERT_EQ(KYRSetControlValue(id2, KYR_CTRL_BANDWIDTH, 60, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id2, KYR_CTRL_BANDWIDTH, 60, KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id2).fpsPerc, 80);
}

// The long-exposure mode follows the exposure at 1 s: FPGA register 0 bits 6 and 7 together.
TEST_F(YorlTiming, LongExposureModeAtOneSecond) {
    const int id = OpenInit(kYorl);
    for (const auto& [us, on] : {std::pair{1000000, true}, std::pair{999999, false},
                                 std::pair{2000000, true}, std::pair{20000, false}}) {
        SCOPED_TRACE(us);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, us, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Obj(id)->bLongExpMode.load(), on);
        EXPECT_EQ(cam.FpgaReg(0) & 0xC0, on ? 0xC0 : 0x00);
        EXPECT_EQ(cam.FpgaReg(0) & 0x10, 0x10);  // the output stays stopped outside a capture
    }
}

// ---------------------------------------------------------------------------------------------
// Gain

// Up to 27 dB all analogue, beyond in 6-dB steps; the ADC setting follows the analogue code in
// the high-speed 8-bit readout (the codes between its bands join the band below) and is 60
// otherwise.
TEST_F(YorlTiming, GainSplitAndAdcSetting) {
    struct Case {
        bool highSpeed;
        KYR_IMG_TYPE type;
        int gain;
        int code, steps, adc;
    };
    const Case cases[] = {
        {false, KYR_IMG_RAW8, 270, 1956, 0, 60}, {false, KYR_IMG_RAW8, 271, 1867, 1, 60},
        {false, KYR_IMG_RAW8, 450, 1956, 3, 60}, {false, KYR_IMG_RAW8, 500, 1956, 3, 60},
        {true, KYR_IMG_RAW8, 0, 0, 0, 30},       {true, KYR_IMG_RAW8, 151, 1687, 0, 39},
        {true, KYR_IMG_RAW8, 271, 1867, 1, 43},  {true, KYR_IMG_RAW8, 270, 1956, 0, 47},
        {true, KYR_IMG_RAW16, 0, 0, 0, 60},      {true, KYR_IMG_RAW16, 270, 1956, 0, 60},
    };
    const int id = OpenInit(kYorl);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.gain << (c.highSpeed ? " high speed" : "") << " " << c.type);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, c.type), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, c.gain, KYR_FALSE), KYR_SUCCESS);
        const std::vector<RegWrite> w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x0009, 2), c.code);
        EXPECT_EQ(LastSensor(w, 0x0011), c.steps);
        EXPECT_EQ(LastSensor(w, 0x0352, 2), c.adc);
        EXPECT_EQ(LastSensor(w, 0x0356, 2), c.adc - 1);
    }
}

// Every band edge of the high-speed ADC setting, and the codes between the bands.
TEST(YorlAdcSetting, BandEdges) {
    const std::pair<int, int> edges[] = {{0, 30},    {326, 30},  {327, 30},  {328, 32},
                                         {1024, 32}, {1025, 32}, {1026, 37}, {1324, 37},
                                         {1325, 37}, {1326, 39}, {1686, 39}, {1687, 39},
                                         {1688, 43}, {1867, 43}, {1868, 47}, {2047, 47}};
    for (const auto& [code, adc] : edges) {
        EXPECT_EQ(kyr::yorl::AdcSetting(code, true), adc) << code;
        EXPECT_EQ(kyr::yorl::AdcSetting(code, false), 60) << code;
    }
}

// ---------------------------------------------------------------------------------------------
// Readout modes, window

// High speed takes effect with 8-bit output only: the high-speed table (0x0005 = 0x01) with its
// shortest line 150 and register 10 = 0; otherwise the normal table (0x0005 = 0x07), 180 and
// register 10 = 1 (8 bits) or 0x11 (16 bits). With 16-bit output, switching high speed on only
// stores the flag; the next switch to 8 bits takes it up. FPGA register 0 bits 1 and 2 stay clear.
TEST_F(YorlTiming, ReadoutModeMatrix) {
    struct Case {
        bool highSpeed;
        KYR_IMG_TYPE type;
        uint8_t reg0005, reg10;
        int minPkg;
    };
    const Case cases[] = {
        {false, KYR_IMG_RAW8, 0x07, 0x01, 180},  {true, KYR_IMG_RAW8, 0x01, 0x00, 150},
        {false, KYR_IMG_RAW16, 0x07, 0x11, 180}, {true, KYR_IMG_RAW16, 0x07, 0x11, 180},
        {true, KYR_IMG_RGB24, 0x01, 0x00, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.highSpeed << " " << c.type);
        const int id = OpenInit(kYorl);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 2, c.type), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        if (c.type == KYR_IMG_RAW16) {
            // The flag only.
            EXPECT_TRUE(Writes(cam.Requests()).empty());
        }
        EXPECT_EQ(cam.SensorReg(0x0005), c.reg0005);
        EXPECT_EQ(cam.FpgaReg(10), c.reg10);
        EXPECT_EQ(TimingOf(id).minPkg, c.minPkg);
        EXPECT_EQ(cam.FpgaReg(0) & 0x06, 0);
        if (c.type == KYR_IMG_RAW16 && c.highSpeed) {
            ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 2, KYR_IMG_RAW8), KYR_SUCCESS);
            EXPECT_EQ(cam.SensorReg(0x0005), 0x01);
            EXPECT_EQ(TimingOf(id).minPkg, 150);
        }
        CloseUnplug(id);
    }
}

// The window is always centred by a new format; the start is lowered to a multiple of 4 (x) and
// an even row, and pulled back to the sensor's edge; the FPGA starts count from 96 and 22. The
// frame the FPGA sends is the binned window's sensor pixels.
TEST_F(YorlTiming, WindowAndStart) {
    const int id = OpenInit(kYorl);
    ASSERT_EQ(KYRSetROIFormat(id, 4072, 3040, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(Cut(id).iFPGAStartX.load(), 96);
    EXPECT_EQ(Cut(id).iFPGAStartY.load(), 22);
    EXPECT_EQ(Cut(id).iFrameLines.load(), 3083);
    // Refused: width x bin not a multiple of 8, an odd binned height, too large; nothing changes.
    EXPECT_NE(KYRSetROIFormat(id, 1002, 600, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_NE(KYRSetROIFormat(id, 500, 301, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_NE(KYRSetROIFormat(id, 1360, 1020, 3, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(Cut(id).iFrameWidth.load(), 4072);

    ASSERT_EQ(KYRSetROIFormat(id, 400, 300, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(Cut(id).iFrameWidth.load(), 800);
    EXPECT_EQ(Cut(id).iFrameHeight.load(), 600);
    EXPECT_EQ(cam.FrameWidth(), 800);
    EXPECT_EQ(cam.FrameHeight(), 600);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x * 2, (4072 - 800) / 2);
    EXPECT_EQ(y * 2, (3040 - 600) / 2);

    for (const auto& [in, out] :
         {std::pair{std::pair{1001, 11}, std::pair{1000, 10}},
          std::pair{std::pair{-5, -3}, std::pair{0, 0}},
          std::pair{std::pair{4000, 3000}, std::pair{4072 - 800, 3040 - 600}}}) {
        cam.ClearRequests();
        ASSERT_TRUE(Obj(id)->SetStartPos(in.first, in.second));
        EXPECT_EQ(Obj(id)->iStartX.load(), out.first);
        EXPECT_EQ(Obj(id)->iStartY.load(), out.second);
        const std::vector<RegWrite> w = Writes(cam.Requests());
        EXPECT_EQ(LastFpga(w, 2, 2), out.first + 96);
        EXPECT_EQ(LastFpga(w, 6, 2), out.second + 22);
        // Only the FPGA moves: no sensor register.
        for (const RegWrite& r : w)
            EXPECT_TRUE(r.fpga) << r.reg;
    }
}

// The hardware bin is not offered, and a stored flag is dropped at construction: the frames stay
// bin x window and are binned in software. No trigger modes, whatever the FPGA offers.
TEST_F(YorlTiming, NoHardwareBinNoTrigger) {
    const uint8_t on = 1;
    ASSERT_TRUE(plat::settings::WriteBytes("KYRYorlVyr", "HardwareBin", &on, 1));
    emu::Camera e = bus->PlugCamera(kYorl);
    e.PokeFpgaReg(28, 0xC2);  // an FPGA with both trigger families
    cam = e;
    KYRGetNumOfConnectedCameras();
    const int id = IdOf(e.Location());
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE),
              KYR_ERROR_INVALID_CONTROL_TYPE);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());
    EXPECT_TRUE(Writes(cam.Requests()).empty());
    EXPECT_EQ(cam.FrameWidth(), 640);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    EXPECT_EQ(info.IsTriggerCamera, KYR_FALSE);
    EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_ERROR_INVALID_MODE);
    CloseUnplug(id);
}

}  // namespace
