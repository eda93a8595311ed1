// Tarv window, cut frame, readout modes, line length, frame time, exposure, gain and offset,
// checked where the registers are the only visible result: in the emulator's request log and
// register files.
#include <gtest/gtest.h>

#include <string>

#include "camera/models/c/TarvLine.h"
#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::Writes;

class TarvTiming : public LineTest {
protected:
    static kyr::tarv::CutFrame& Cut(int id) { return *dynamic_cast<kyr::tarv::CutFrame*>(Obj(id)); }
    // Opens a class on a host with the hardware-bin flag as given.
    int OpenWithHwBin(const char* cls, bool usb2, bool hwBin) {
        const int id = OpenInit(cls, usb2);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, hwBin ? 1 : 0, KYR_FALSE),
                  KYR_SUCCESS);
        return id;
    }
};

// ---------------------------------------------------------------------------------------------
// Golden numbers

// The line length follows the time the link needs for a frame (its rows plus 55 blank lines, 36
// or 72 under hardware binning), never below the readout mode's shortest; with the DDR buffer
// the sensor runs at the shortest and the FPGA's output is throttled. An exposure up to the frame
// time is SHR within the shortest frame; beyond, VMAX stretches; from the long-exposure threshold
// on, register 40 bit 1 marks the long frame and the cooled editions keep the shortest frame.
struct GoldenSetup {
    const char* cls;
    bool usb2, hwBin;
    int w, h, bin;
    KYR_IMG_TYPE type;
    int perc, exposure;
};
// The frame the FPGA cuts: size, lines of the shortest frame, FPGA start (column, row) and the
// sensor's centred first row (0x0071/0x0072).
struct GoldenCut {
    int w, h, lines, hStart, vStart, row0071;
};
struct GoldenTiming {
    int pkg, frameUs;
    int64_t vmax, shr;
    bool longExp;
    int64_t fpgaExp;  // FPGA registers 44-47 (the cooled editions); -1: not written
};
struct GoldenCase {
    const char* name;
    GoldenSetup in;
    GoldenCut cut;
    GoldenTiming out;
};

constexpr auto kRaw8 = KYR_IMG_RAW8;
const GoldenCase kGolden[] = {
    {"Full8Usb3",
     {"CCameraSTarvUlb", false, false, 5496, 3672, 1, kRaw8, 100, 10000},
     {5496, 3672, 3727, 120, 28, 0},
     {282, 52536, 3727, 3019, false, -1}},
    {"Full16Usb3",
     {"CCameraSTarvUlb", false, false, 5496, 3672, 1, KYR_IMG_RAW16, 100, 10000},
     {5496, 3672, 3727, 120, 28, 0},
     {564, 105073, 3727, 3373, false, -1}},
    {"Full8Usb2",
     {"CCameraSTarvVyr", true, false, 5496, 3672, 1, kRaw8, 80, 10000},
     {5496, 3672, 3727, 120, 28, 0},
     {3128, 582746, 3727, 3664, false, -1}},
    // 95 computed, raised to the normal mode's 250; centred at (1788, 1296).
    {"Roi1920Usb3",
     {"CCameraSTarvUlb", false, false, 1920, 1080, 1, kRaw8, 100, 10000},
     {1920, 1080, 1135, 1908, 28, 1296},
     {250, 14175, 1135, 336, false, -1}},
    {"Exp2sUsb3",
     {"CCameraSTarvUlb", false, false, 5496, 3672, 1, kRaw8, 100, 2000000},
     {5496, 3672, 3727, 120, 28, 0},
     {282, 52536, 141851, 8, true, -1}},
    // Below the uncooled editions' USB 2.0 threshold: no long-exposure mode.
    {"Exp2sUsb2",
     {"CCameraSTarvUlb", true, false, 5496, 3672, 1, kRaw8, 80, 2000000},
     {5496, 3672, 3727, 120, 28, 0},
     {3128, 582746, 12795, 8, false, -1}},
    {"ProFull8Usb3",
     {"CCameraSTarvUlb_Pro", false, false, 5496, 3672, 1, kRaw8, 100, 10000},
     {5496, 3672, 3727, 120, 28, 0},
     {250, 46575, 3727, 2928, false, 10125}},
    {"ProExp100ms",
     {"CCameraSTarvVyr_Pro", false, false, 5496, 3672, 1, kRaw8, 100, 100000},
     {5496, 3672, 3727, 120, 28, 0},
     {250, 46575, 8008, 8, false, 100125}},
    {"ProExp2s",
     {"CCameraSTarvGT", false, false, 5496, 3672, 1, kRaw8, 100, 2000000},
     {5496, 3672, 3727, 120, 28, 0},
     {250, 46575, 3727, 8, true, 2000125}},
    {"GTExp2sUsb2",
     {"CCameraSTarvGT", true, false, 5496, 3672, 1, kRaw8, 80, 2000000},
     {5496, 3672, 3727, 120, 28, 0},
     {250, 46575, 3727, 8, true, 2000125}},
    // Hardware bin 2: the sensor's 2 x 2 readout, columns counted in binned pixels.
    {"HwBin2",
     {"CCameraSTarvUlb", false, true, 2744, 1800, 2, kRaw8, 100, 10000},
     {2744, 1800, 3636, 62, 8, 36},
     {140, 25445, 3636, 2209, false, -1}},
    {"HwBin3",
     {"CCameraSTarvUlb", false, true, 1832, 1224, 3, kRaw8, 100, 10000},
     {1832, 1224, 3744, 40, 8, 0},
     {90, 16843, 3744, 1524, false, -1}},
    // Hardware bin 4: read 2 x 2 (twice the window), binned by 2 after the transfer.
    {"HwBin4",
     {"CCameraSTarvGT", false, true, 1368, 900, 4, kRaw8, 100, 10000},
     {2736, 1800, 3636, 66, 8, 36},
     {115, 20901, 3636, 1899, false, 10057}},
};

class TarvGolden : public TarvTiming, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(TarvGolden, CutFrameLineLengthVmaxShr) {
    const GoldenSetup& in = GetParam().in;
    const GoldenCut& cut = GetParam().cut;
    const GoldenTiming& out = GetParam().out;
    const int id = OpenWithHwBin(in.cls, in.usb2, in.hwBin);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, in.w, in.h, in.bin, in.type), KYR_SUCCESS);
    const auto window = Writes(cam.Requests());
    const auto w = ApplyTiming(id, in.perc, false, in.exposure);

    const kyr::tarv::CutFrame& members = Cut(id);
    EXPECT_EQ(members.iFrameWidth.load(), cut.w);
    EXPECT_EQ(members.iFrameHeight.load(), cut.h);
    EXPECT_EQ(members.iFrameLines.load(), cut.lines);
    EXPECT_EQ(LastFpga(window, 2, 2), cut.hStart);
    EXPECT_EQ(LastFpga(window, 6, 2), cut.vStart);
    EXPECT_EQ(LastFpga(window, 4, 2), cut.w);
    EXPECT_EQ(LastFpga(window, 8, 2), cut.h);
    EXPECT_EQ(LastSensor(window, 0x0071, 2), cut.row0071);
    EXPECT_EQ(cam.FrameWidth(), cut.w);
    EXPECT_EQ(cam.FrameHeight(), cut.h);

    EXPECT_EQ(LastFpga(w, 19, 2), out.pkg);
    EXPECT_EQ(TimingOf(id).frameUs, out.frameUs);
    EXPECT_EQ(LastFpga(w, 16, 3), out.vmax);
    EXPECT_EQ(LastSensor(w, 0x000B, 2), out.shr);
    EXPECT_EQ(LastSensor(w, 0x000D, 4), 0);  // SVR and SPL
    EXPECT_EQ(Obj(id)->iExpLines.load(), out.vmax - out.shr - 2);
    EXPECT_EQ(TimingOf(id).longExp, out.longExp);
    EXPECT_EQ((cam.FpgaReg(0) & 0xC0) != 0, out.longExp);
    EXPECT_EQ((cam.FpgaReg(40) & 0x02) != 0, out.longExp);
    EXPECT_EQ(LastFpga(w, 44, 4), out.fpgaExp);
    // The emulated camera runs the frame the registers describe (outside long-exposure mode).
    if (!out.longExp) {
        const double line = out.pkg * 1000.0 / kyr::tarv::kClock;
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()),
                    out.fpgaExp >= 0 ? out.fpgaExp : (out.vmax - out.shr - 2) * line, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TarvGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// With the DDR buffer the line is the mode's shortest whatever the bandwidth, and the FPGA's
// output is throttled to the host's rate: 100 % of 383,445 on USB 3.0 is 95.86125 % of its
// 400 MB/s (register value 25600 / 95.86125 - 256); the frame takes 52,631 us to send.
TEST_F(TarvTiming, DdrOutputThrottleAndTransferTime) {
    EXPECT_EQ(kyr::timing::FpgaOutputPercent(100, kyr::tarv::kUsb3Figure), 95.86125f);
    const int id = OpenInit("CCameraSTarvVyr_Pro");
    for (const int perc : {100, 40}) {
        SCOPED_TRACE(perc);
        const auto w = ApplyTiming(id, perc, false, 10000);
        EXPECT_EQ(LastFpga(w, 19, 2), 250);
        const float share = kyr::timing::FpgaOutputPercent(perc, kyr::tarv::kUsb3Figure);
        EXPECT_EQ(LastFpga(w, 36, 2), static_cast<int>(25600.0f / share - 256.0f));
    }
    ApplyTiming(id, 100, false, 10000);
    EXPECT_EQ(TimingOf(id).xferUs, 52631);
    // The uncooled editions have no throttle to program.
    const int plain = OpenInit("CCameraSTarvVyr");
    const auto w = ApplyTiming(plain, 100, false, 10000);
    EXPECT_EQ(LastFpga(w, 36, 2), -1);
    EXPECT_EQ(TimingOf(plain).xferUs, 0);
}

// ---------------------------------------------------------------------------------------------
// Gain and offset

// Gain in tenths of a decibel: analogue up to 27 dB (code 2048 - 2048 x 10^(-a/200) in
// 0x0009/0x000A), beyond that digital 6-dB steps in 0x0011 with the analogue part brought back
// under 27 dB.
TEST_F(TarvTiming, GainSplitAndOffset) {
    const int id = OpenInit("CCameraSTarvUlb");
    struct {
        int gain, code, steps;
    } const gains[] = {{0, 0, 0},      {200, 0x733, 0}, {270, 1956, 0}, {271, 1867, 1},
                       {330, 1956, 1}, {331, 1867, 2},  {450, 1956, 3}, {100, 1400, 0}};
    for (const auto& g : gains) {
        SCOPED_TRACE(g.gain);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, g.gain, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x0009) | cam.SensorReg(0x000A) << 8, g.code);
        EXPECT_EQ(cam.SensorReg(0x0011), g.steps);
        EXPECT_EQ(kyr::tarv::SplitGain(g.gain).code, g.code);
    }
    // Out of range: clamped.
    EXPECT_EQ(kyr::tarv::SplitGain(-5).code, 0);
    EXPECT_EQ(kyr::tarv::SplitGain(900).steps, 3);
    EXPECT_EQ(kyr::tarv::SplitGain(900).code, 1956);

    for (const int offset : {8, 80, 0}) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_OFFSET, offset, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x0045), offset);
        EXPECT_EQ(Obj(id)->iOffset.load(), offset);
    }
}

// ---------------------------------------------------------------------------------------------
// Readout modes

// The readout mode follows hardware bin, bin, high speed and depth: its table in 0x0003-0x0007,
// its shortest line, FPGA register 0 bits 1-2; register 10 bits 0 and 4 the output. One camera
// goes from case to case, as a user's settings would.
TEST_F(TarvTiming, ReadoutModes) {
    struct Case {
        bool hwBin;
        int bin;
        bool highSpeed;
        KYR_IMG_TYPE type;
        uint8_t r0003, r0005;
        int minPkg;
        uint8_t reg0Bits, reg10Bits;
    };
    const Case cases[] = {
        {false, 1, false, KYR_IMG_RAW8, 0x00, 0x03, 250, 0x00, 0x01},
        {false, 1, true, KYR_IMG_RAW8, 0x00, 0x01, 220, 0x00, 0x00},
        {false, 1, true, KYR_IMG_RAW16, 0x00, 0x03, 250, 0x00, 0x11},
        {false, 2, false, KYR_IMG_RAW8, 0x00, 0x03, 250, 0x00, 0x01},  // software bin
        {true, 2, true, KYR_IMG_RAW8, 0x22, 0x11, 115, 0x04, 0x01},
        {true, 4, false, KYR_IMG_RAW16, 0x22, 0x11, 115, 0x04, 0x11},
        {true, 3, false, KYR_IMG_RAW16, 0x33, 0x18, 80, 0x06, 0x11},
    };
    const int id = OpenInit("CCameraSTarvVyr");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hw " << c.hwBin << " bin " << c.bin << " hs "
                                        << c.highSpeed << " type " << c.type);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, c.hwBin, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 480 / c.bin * 2, 240 / c.bin * 2, c.bin, c.type),
                  KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x0003), c.r0003);
        EXPECT_EQ(cam.SensorReg(0x0005), c.r0005);
        EXPECT_EQ(TimingOf(id).minPkg, c.minPkg);
        EXPECT_EQ(cam.FpgaReg(0) & 0x06, c.reg0Bits);
        EXPECT_EQ(cam.FpgaReg(10) & 0x11, c.reg10Bits);
    }
}

// High speed waits while hardware-binned (or in 16-bit output) and comes with the next mode
// change; hardware bin at bin 1 is only stored.
TEST_F(TarvTiming, ModeFlagsWaitForTheirReadout) {
    const int id = OpenWithHwBin("CCameraSTarvUlb", false, true);  // at bin 1: stored only
    EXPECT_EQ(cam.SensorReg(0x0003), 0x00);
    ASSERT_EQ(KYRSetROIFormat(id, 800, 600, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x0003), 0x22);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).minPkg, 115);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x0005), 0x01);  // high speed now
    EXPECT_EQ(TimingOf(id).minPkg, 220);
}

// ---------------------------------------------------------------------------------------------
// Window

// Sizes: under hardware binning the binned width must be a multiple of 8 as well; the switch
// itself refuses a window it cannot bin, changing nothing.
TEST_F(TarvTiming, WindowRefusals) {
    const int id = OpenWithHwBin("CCameraSTarvUlb", false, false);
    EXPECT_EQ(KYRSetROIFormat(id, 2748, 1800, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_NE(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());
    EXPECT_EQ(cam.SensorReg(0x0003), 0x00);
    ASSERT_EQ(KYRSetROIFormat(id, 2744, 1800, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(KYRSetROIFormat(id, 2748, 1800, 2, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);
    EXPECT_EQ(Obj(id)->iWidth.load(), 2744);
    struct {
        int w, h, bin;
    } const bad[] = {{5504, 3672, 1}, {636, 480, 1}, {640, 481, 1}, {640, 480, 5}, {0, 480, 1}};
    for (const auto& b : bad) {
        EXPECT_EQ(KYRSetROIFormat(id, b.w, b.h, b.bin, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE)
            << b.w << "x" << b.h << " bin " << b.bin;
    }
}

// The start is rounded down to 4 columns and 2 rows, clamped into the sensor so the window
// fits; the FPGA's horizontal start and the sensor's first row follow.
TEST_F(TarvTiming, WindowStart) {
    const int id = OpenInit("CCameraSTarvVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    struct {
        int x, y, sx, sy;
    } const starts[] = {{-5, 3, 0, 2}, {1001, 77, 1000, 76}, {5000, 3500, 4856, 3192}};
    for (const auto& s : starts) {
        SCOPED_TRACE(s.x);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetStartPos(id, s.x, s.y), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(Obj(id)->iStartX.load(), s.sx);
        EXPECT_EQ(Obj(id)->iStartY.load(), s.sy);
        EXPECT_EQ(LastFpga(w, 2, 2), s.sx + 120);
        EXPECT_EQ(LastSensor(w, 0x006F, 2), s.sy);
        // The exposure is programmed again for the moved window; the line length is not.
        EXPECT_NE(LastFpga(w, 16, 3), -1);
        EXPECT_EQ(LastFpga(w, 19, 2), -1);
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisation by host

// The automatic bandwidth the host allows, the USB figure, and the uncooled editions' long-
// exposure threshold (2.5 s on USB 2.0, where the link is slow).
TEST_F(TarvTiming, InitCameraByHost) {
    struct {
        const char* cls;
        bool usb2;
        int perc, figure;
        bool longAt2s;
    } const cases[] = {
        {"CCameraSTarvUlb", true, 80, 43272, false},
        {"CCameraSTarvUlb", false, 100, 383445, true},
        {"CCameraSTarvGT", true, 80, 43272, true},
        {"CCameraSTarvVyr_Pro", false, 100, 383445, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.usb2 ? " usb2" : " usb3"));
        const int id = OpenInit(c.cls, c.usb2);
        EXPECT_EQ(TimingOf(id).fpsPerc, c.perc);
        EXPECT_EQ(TimingOf(id).usbRate, c.figure);
        EXPECT_EQ(cam.SensorReg(0x0000), 1);  // standby until a capture starts it
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(TimingOf(id).longExp, c.longAt2s);
        CloseUnplug(id);
    }
}

}  // namespace
