// Ruvo output modes, window, clock, line length, frame time, exposure, gain, offset and white
// balance in both firmware generations, checked where the registers are the only visible result:
// in the emulator's request log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo_fixture.h"

namespace {

using ruvotest::kNewFw;
using ruvotest::kOldFw;
using ruvotest::LastFpga;
using ruvotest::LastSensor;
using ruvotest::RegWrite;
using ruvotest::RuvoTest;
using ruvotest::Writes;
using ruvotest::WritesTo;

// Writes of one FPGA register or sensor register, their values in order.
std::vector<int> Values(const std::vector<RegWrite>& w, bool fpga, uint16_t reg) {
    std::vector<int> out;
    for (const RegWrite& x : WritesTo(w, fpga, reg))
        out.push_back(x.value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Line length, frame time, frame length and shutter line

// The newer firmware puts the line length into FPGA 19/20 and VMAX into FPGA 16-18; the older one
// both into the sensor (0x021A/0x021B, 0x0217/0x0218). SSH1 is 0x029A/0x029B in both.
struct GoldenCase {
    const char* name;
    const char* cls;
    uint8_t firmware;
    bool usb2Host;
    int w, h;
    KYR_IMG_TYPE type;
    int perc;
    int exposure;
    // expected
    int clk, pkg, frameUs, xferUs;
    int64_t vmax, ssh1;
    bool extension;       // 0x022A and the exposure extension registers
    bool periodBySensor;  // the emulated camera's frame period follows VMAX x line time
};

constexpr GoldenCase kGolden[] = {
    // 178 lines' worth of clock at 100 % is raised to the shortest line, 230: 6.1953 us a line,
    // 7762 us a frame of rows + 37 lines, 7782 us with rows + 38 lines and the sensor's 13.73 us.
    {"Full8Usb3Exp5ms", "CCameraSRuvoUlb", kNewFw, false, 1936, 1216, KYR_IMG_RAW8, 100, 5000,
     37125, 230, 7782, 0, 1254, 450, false, true},
    // Longer than the frame: VMAX = (exposure - 13.73) / line + 10, SSH1 = 10; 20 ms is not
    // beyond the frame by 100 ms: no extension.
    {"Full8Usb3Exp20ms", "CCameraSRuvoVyr", kNewFw, false, 1936, 1216, KYR_IMG_RAW8, 100, 20000,
     37125, 230, 7782, 0, 3236, 10, false, true},
    // (The emulated USB 3.0 link is slower than the 390 MB/s the line assumes: at 16 bits and
    // 100 % the transfer sets the emulated camera's frame period.)
    {"Full16Usb3Exp5ms", "CCameraSRuvoUlb_C", kNewFw, false, 1936, 1216, KYR_IMG_RAW16, 100, 5000,
     37125, 357, 12072, 0, 1254, 736, false, false},
    {"Full8Usb3Exp200ms", "CCameraSRuvoVyr_C", kNewFw, false, 1936, 1216, KYR_IMG_RAW8, 100, 200000,
     37125, 230, 7782, 0, 32290, 10, true, true},
    // The older firmware at 74250 on a USB 2.0 host.
    {"OldFull8Usb2Exp10ms", "CCameraSRuvoUlb", kOldFw, true, 1936, 1216, KYR_IMG_RAW8, 80, 10000,
     74250, 4026, 68008, 0, 1254, 1070, false, true},
    // Long exposure on the older firmware: 13920 and the longest line; VMAX takes 16 bits, and
    // the exposure is held at the longest such a frame spans (a few lines short of 0xFFFF).
    {"OldLongest", "CCameraSRuvoUlb_C", kOldFw, false, 1936, 1216, KYR_IMG_RAW8, 100, 2000000000,
     13920, 65535, 5903813, 0, 0xFFFB, 10, true, true},
    // The frame buffer: the shortest line whatever the bandwidth, the FPGA's transfer time apart.
    {"ProFull8Usb3", "CCameraSRuvoVyr_Pro", kNewFw, false, 1936, 1216, KYR_IMG_RAW8, 100, 10000,
     20000, 125, 7831, 6036, 1607, 10, false, false},
    // The Mini's line is never shorter than 780.
    {"MiniSmallUsb2", "CCameraSRuvoUlb_Mini", kNewFw, true, 320, 240, KYR_IMG_RAW8, 80, 20000,
     20000, 780, 10855, 0, 522, 10, false, true},
};

class RuvoGolden : public RuvoTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(RuvoGolden, LineLengthFrameTimeVmaxSsh1) {
    const GoldenCase& c = GetParam();
    const int id = OpenInit(c.cls, c.usb2Host, c.firmware);
    ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, c.type), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, c.perc, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposure, KYR_FALSE), KYR_SUCCESS);

    const auto w = Writes(cam.Requests());
    const bool fresh = c.firmware >= kNewFw;
    EXPECT_EQ(fresh ? LastFpga(w, 19, 2) : LastSensor(w, 0x021A, 2), c.pkg);
    EXPECT_EQ(fresh ? LastFpga(w, 16, 3) : LastSensor(w, 0x0217, 2), c.vmax);
    EXPECT_EQ(LastSensor(w, 0x029A, 2), c.ssh1);
    const linekit::Timing t = TimingOf(id);
    EXPECT_EQ(t.clk, c.clk);
    EXPECT_EQ(t.pkg, c.pkg);
    EXPECT_EQ(t.frameUs, c.frameUs);
    EXPECT_EQ(t.xferUs, c.xferUs);
    EXPECT_EQ(Obj(id)->iExpLines.load(), c.vmax - c.ssh1);
    EXPECT_EQ(LastSensor(w, 0x022A), c.extension ? 1 : 0);
    if (c.extension) {
        // PreU (the frame's lines) and PreE (VMAX - 18), three bytes each, twice.
        const int64_t preU = c.h + 38, preE = c.vmax - 18;
        EXPECT_EQ(LastSensor(w, 0x0244, 3), preU);
        EXPECT_EQ(LastSensor(w, 0x0247, 3), preE);
        EXPECT_EQ(LastSensor(w, 0x024A, 3), preU);
        EXPECT_EQ(LastSensor(w, 0x024D, 3), preE);
        EXPECT_EQ(LastSensor(w, 0x025C), 0xFF);
    }
    // Every group is written inside the sensor's register hold.
    const std::vector<int> hold = Values(w, false, 0x020C);
    ASSERT_FALSE(hold.empty());
    EXPECT_EQ(hold.back(), 0);
    if (std::string(c.cls).ends_with("_Pro")) {
        // 100 % of the host's 390 MB/s is 97.5 % of the FPGA's output: 25600 / 97.5 - 256.
        EXPECT_EQ(LastFpga(w, 36, 2), 6);
    }
    if (c.periodBySensor) {
        // The camera runs the frame the registers describe.
        const double line = c.pkg * 1000.0 / c.clk;
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), c.vmax * line, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RuvoGolden, ::testing::ValuesIn(kGolden), [](const auto& info) {
    return std::string(info.param.cls + 8) + "_" + info.param.name;
});

// ---------------------------------------------------------------------------------------------
// Firmware generations and output modes

// The version the camera answers chooses the generation (a version below 0x10 counts whole
// versions, an answer without 'V' is 0x10); depth and high speed choose the ADC set (first write
// 0x021C), the shortest line and the output bits: register 10 bits 0 and 4 on the newer firmware,
// registers 1 (the output mode, no latch) and 10 (the 16-bit flag) on the older; the Mini keeps
// register 10 bits 0 and 4 on both, and no ADC set.
TEST_F(RuvoTest, GenerationsAndOutputModes) {
    struct Case {
        const char* name;
        const char* cls;
        uint8_t firmware;
        bool noV;
        bool sixteen, highSpeed;
        // expected
        bool old;
        int clk, minPkg;
        int adc021C;  // -1: no ADC set written
        int reg10;    // newer firmware and Mini: bits 0 and 4; older: the whole register
        int reg1;     // older firmware: the output mode; -1 not checked
    } const cases[] = {
        {"V11", "CCameraSRuvoUlb", 0x11, false, false, false, true, 74250, 462, 0x11, 0x00, 0x01},
        {"V11HighSpeed", "CCameraSRuvoUlb", 0x11, false, false, true, true, 74250, 360, 0x10, 0x00,
         0x00},
        {"V11Raw16HighSpeed", "CCameraSRuvoVyr", 0x11, false, true, true, true, 74250, 462, 0x11,
         0x01, 0x11},
        {"V12", "CCameraSRuvoVyr", 0x12, false, false, false, false, 37125, 230, 0x11, 0x01, -1},
        {"V12HighSpeed", "CCameraSRuvoUlb", 0x12, false, false, true, false, 37125, 182, 0x10, 0x00,
         -1},
        {"V12Raw16HighSpeed", "CCameraSRuvoUlb", 0x12, false, true, true, false, 37125, 230, 0x11,
         0x11, -1},
        {"V03HighSpeed", "CCameraSRuvoUlb", 0x03, false, false, true, false, 37125, 182, 0x10, 0x00,
         -1},
        {"NoVHighSpeed", "CCameraSRuvoUlb", 0x32, true, false, true, true, 74250, 360, 0x10, 0x00,
         0x00},
        {"ProV11HighSpeed", "CCameraSRuvoUlb_Pro", 0x11, false, false, true, true, 74250, 100, 0x10,
         0x00, 0x00},
        {"ProV12Raw16", "CCameraSRuvoVyr_Pro", 0x12, false, true, false, false, 20000, 125, 0x11,
         0x11, -1},
        {"MiniV11Raw16", "CCameraSRuvoUlb_Mini", 0x11, false, true, false, true, 74250, 780, -1,
         0x11, 0x01},
        {"MiniV12HighSpeed", "CCameraSRuvoUlb_Mini", 0x12, false, false, true, false, 20000, 780,
         -1, 0x01, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::CameraOptions o;
        o.firmwareVersion = c.firmware;
        cam = bus->PlugCamera(c.cls, o);
        if (c.noV)
            cam.SetFirmwareAnswer(emu::FirmwareAnswer::NoV);
        KYRGetNumOfConnectedCameras();
        const int id = IdOf(cam.Location());
        ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        ASSERT_TRUE(Obj(id)->SetHighSpeedMode(c.highSpeed));
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, 1936, 1216, 1, c.sixteen ? KYR_IMG_RAW16 : KYR_IMG_RAW8),
                  KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        const linekit::Timing t = TimingOf(id);
        EXPECT_EQ(t.clk, c.clk);
        EXPECT_EQ(t.minPkg, c.minPkg);
        const std::vector<int> adc = Values(w, false, 0x021C);
        if (c.adc021C < 0) {
            EXPECT_TRUE(adc.empty());
        } else {
            ASSERT_FALSE(adc.empty());
            EXPECT_EQ(adc.front(), c.adc021C);
        }
        const bool bitsOnly = !c.old || std::string(c.cls).ends_with("_Mini");
        EXPECT_EQ(cam.FpgaReg(10) & (bitsOnly ? 0x11 : 0xFF), c.reg10);
        if (c.old) {
            // Nothing goes through the latch: register 1 keeps the output mode.
            EXPECT_EQ(cam.FpgaReg(1), c.reg1);
            EXPECT_EQ(Values(w, true, 1).size(), c.adc021C < 0 ? 0u : 1u);
        }
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Window

// Formats are centred; bins 1 and 2, even binned heights and binned widths in multiples of 8
// inside the sensor are taken. The origin is rounded down to 4 columns and 2 rows and pulled back
// to fit, written to the sensor inside its hold; the FPGA skips the 11 leading rows: through the
// latch on the newer firmware, register by register on the older.
TEST_F(RuvoTest, WindowOriginAndFormat) {
    for (const uint8_t fw : {kNewFw, kOldFw}) {
        SCOPED_TRACE(static_cast<int>(fw));
        const int id = OpenInit("CCameraSRuvoUlb", false, fw);
        struct {
            int w, h, bin;
            bool ok;
        } const formats[] = {{1936, 1216, 1, true},  {968, 608, 2, true},  {968, 608, 3, false},
                             {1936, 1218, 1, false}, {640, 481, 1, false}, {644, 480, 1, false},
                             {0, 480, 1, false},     {966, 608, 2, false}};
        for (const auto& f : formats) {
            SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h) + " bin " +
                         std::to_string(f.bin));
            cam.ClearRequests();
            ASSERT_EQ(KYRSetROIFormat(id, f.w, f.h, f.bin, KYR_IMG_RAW8),
                      f.ok ? KYR_SUCCESS : KYR_ERROR_INVALID_SIZE);
            if (!f.ok) {
                EXPECT_TRUE(Writes(cam.Requests()).empty());
                continue;
            }
            const auto w = Writes(cam.Requests());
            EXPECT_EQ(LastSensor(w, 0x0301, 2), 0);
            EXPECT_EQ(LastSensor(w, 0x0303, 2), 0);
            EXPECT_EQ(LastSensor(w, 0x0307, 2), 1216);
            EXPECT_EQ(LastSensor(w, 0x0305, 2), 1936);
            // The frame length of the window (the exposure writes it again on the older firmware).
            EXPECT_EQ(Values(w, false, 0x0217).front() | Values(w, false, 0x0218).front() << 8,
                      1216 + 38);
        }

        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(cam.FpgaReg(6) | cam.FpgaReg(7) << 8, 11);
        EXPECT_EQ(cam.FpgaReg(2) | cam.FpgaReg(3) << 8, 0);
        EXPECT_EQ(cam.FrameWidth(), 640);
        EXPECT_EQ(cam.FrameHeight(), 480);
        struct {
            int x, y, sx, sy;
        } const starts[] = {
            {-5, 7, 0, 6}, {1000, 1000, 1000, 736}, {1003, 77, 1000, 76}, {1500, 900, 1296, 736}};
        for (const auto& s : starts) {
            SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
            cam.ClearRequests();
            ASSERT_EQ(KYRSetStartPos(id, s.x, s.y), KYR_SUCCESS);
            const auto w = Writes(cam.Requests());
            EXPECT_EQ(LastSensor(w, 0x0301, 2), s.sx);
            EXPECT_EQ(LastSensor(w, 0x0303, 2), s.sy);
            ASSERT_FALSE(w.empty());
            EXPECT_EQ(w.front().reg, 0x020C);
            EXPECT_EQ(w.front().value, 1);
            EXPECT_EQ(w.back().reg, 0x020C);
            EXPECT_EQ(w.back().value, 0);
            int x = 0, y = 0;
            ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
            EXPECT_EQ(x, s.sx);
            EXPECT_EQ(y, s.sy);
        }
        if (fw == kOldFw) {
            cam.ClearRequests();
            ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
            std::vector<int> order;
            for (const RegWrite& x : Writes(cam.Requests())) {
                if (x.fpga && x.reg >= 2 && x.reg <= 9)
                    order.push_back(x.reg);
            }
            EXPECT_EQ(order, (std::vector<int>{2, 3, 6, 7, 8, 9, 4, 5}));
        }
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Long-exposure mode

// Each step sets an exposure (or a bandwidth, or high speed) and tells what the camera is in then.
struct LongStep {
    const char* what;
    int exposure;   // > 0: set this exposure
    int bandwidth;  // > 0: set this bandwidth (manual)
    bool highSpeed;
    // expected
    int status;  // of the call
    bool longMode;
    int clk, pkg;
    bool pkgWritten;  // the call wrote the line length
};

struct LongCase {
    const char* name;
    const char* cls;
    uint8_t firmware;
    std::vector<LongStep> steps;
};

// Newer firmware: from 4 s on the FPGA's register 0 bits 6 and 7 and a line of 5376 (36864 from
// 100 s), written at every call; below 4 s the line of the bandwidth returns. The Pro keeps its
// line. Older firmware: from 400 ms on the clock drops to 13920 and the line follows the
// exposure's band; the bandwidth is refused meanwhile; high speed keeps the slow clock.
const LongCase kLongCases[] = {
    {"New",
     "CCameraSRuvoUlb",
     kNewFw,
     {{"below", 3999999, 0, false, KYR_SUCCESS, false, 37125, 230, false},
      {"enter", 4000000, 0, false, KYR_SUCCESS, true, 37125, 5376, true},
      {"again", 5000000, 0, false, KYR_SUCCESS, true, 37125, 5376, true},
      {"longer", 100000000, 0, false, KYR_SUCCESS, true, 37125, 36864, true},
      {"bandwidth", 0, 60, false, KYR_SUCCESS, true, 37125, 36864, true},
      // The line of the bandwidth now in force.
      {"leave", 1000000, 0, false, KYR_SUCCESS, false, 37125, 297, true}}},
    {"NewPro",
     "CCameraSRuvoUlb_Pro",
     kNewFw,
     {{"enter", 4000000, 0, false, KYR_SUCCESS, true, 20000, 125, false},
      {"leave", 10000, 0, false, KYR_SUCCESS, false, 20000, 125, false}}},
    {"Old",
     "CCameraSRuvoVyr",
     kOldFw,
     {{"below", 399999, 0, false, KYR_SUCCESS, false, 74250, 462, false},
      {"enter", 400000, 0, false, KYR_SUCCESS, true, 13920, 2048, true},
      {"bandwidth", 0, 60, false, KYR_ERROR_GENERAL, true, 13920, 2048, false},
      {"highSpeed", 0, 0, true, KYR_SUCCESS, true, 13920, 2048, true},
      {"9s", 9000000, 0, false, KYR_SUCCESS, true, 13920, 4096, true},
      {"144s", 144000000, 0, false, KYR_SUCCESS, true, 13920, 65535, true},
      // The shortest line of the high-speed mode now in force.
      {"leave", 399999, 0, false, KYR_SUCCESS, false, 74250, 360, true},
      {"bandwidth", 0, 60, false, KYR_SUCCESS, false, 74250, 595, true}}},
};

class RuvoLongMode : public RuvoTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(RuvoLongMode, EnterStayLeave) {
    const LongCase& c = GetParam();
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const int id = OpenInit(c.cls, false, c.firmware);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE), KYR_SUCCESS);
    const bool fresh = c.firmware >= kNewFw;
    bool highSpeed = false;
    for (const LongStep& s : c.steps) {
        SCOPED_TRACE(s.what);
        log.Clear();
        cam.ClearRequests();
        const bool wasLong = TimingOf(id).longExp;
        int status = KYR_SUCCESS;
        if (s.exposure > 0)
            status = KYRSetControlValue(id, KYR_CTRL_EXPOSURE, s.exposure, KYR_FALSE);
        if (s.bandwidth > 0)
            status = KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, s.bandwidth, KYR_FALSE);
        if (s.highSpeed)
            status = KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE);
        EXPECT_EQ(status, s.status);
        const linekit::Timing t = TimingOf(id);
        EXPECT_EQ(t.longExp, s.longMode);
        EXPECT_EQ(t.clk, s.clk);
        EXPECT_EQ(t.pkg, s.pkg);
        const auto w = Writes(cam.Requests());
        const bool written =
            fresh ? !WritesTo(w, true, 19).empty() : !WritesTo(w, false, 0x021A).empty();
        EXPECT_EQ(written, s.pkgWritten);
        if (s.pkgWritten) {
            EXPECT_EQ(fresh ? LastFpga(w, 19, 2) : LastSensor(w, 0x021A, 2), s.pkg);
        }
        // The mode is entered and left once, in the FPGA (newer) or the sensor clock (older).
        EXPECT_EQ(log.Contains("-----Enter long exp mode"), s.longMode && !wasLong);
        EXPECT_EQ(log.Contains("-----Exit long exp mode"), !s.longMode && wasLong);
        EXPECT_EQ(cam.FpgaReg(0) & 0xC0, fresh && s.longMode ? 0xC0 : 0x00);
        EXPECT_EQ(cam.SensorReg(0x0292), s.clk == 13920 ? 0x05 : 0x20);
        highSpeed = highSpeed || s.highSpeed;
        if (!fresh) {
            // Nothing went through the latch: register 1 holds the output mode.
            EXPECT_EQ(cam.FpgaReg(1), highSpeed ? 0x00 : 0x01);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, RuvoLongMode, ::testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaving long-exposure mode brings back the line length of the settings then in force: a depth
// chosen during the exposure is not lost to the line length the mode was entered with.
TEST_F(RuvoTest, LeavingLongExposureKeepsTheNewSettings) {
    struct {
        uint8_t firmware;
        bool usb2Host;
        int longExposure;
        int pkg8, pkg16;
        int clk;
    } const cases[] = {{kNewFw, false, 4000000, 230, 446, 37125},
                       {kOldFw, true, 400000, 4026, 8053, 74250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.firmware));
        const int id = OpenInit("CCameraSRuvoUlb", c.usb2Host, c.firmware);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(TimingOf(id).pkg, c.pkg8);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.longExposure, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_TRUE(TimingOf(id).longExp);
        ASSERT_EQ(KYRSetROIFormat(id, 1936, 1216, 1, KYR_IMG_RAW16), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        const linekit::Timing t = TimingOf(id);
        EXPECT_FALSE(t.longExp);
        EXPECT_EQ(t.clk, c.clk);
        EXPECT_EQ(t.pkg, c.pkg16);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(c.firmware >= kNewFw ? LastFpga(w, 19, 2) : LastSensor(w, 0x021A, 2), c.pkg16);
        // The frame the camera runs is that line's.
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()),
                    (c.firmware >= kNewFw ? LastFpga(w, 16, 3) : LastSensor(w, 0x0217, 2)) *
                        (c.pkg16 * 1000.0 / c.clk),
                    2.0);
        CloseUnplug(id);
    }
}

// Automatic bandwidth turned on starts at 80 on either host, whatever is passed; with it on, the
// value passed is taken.
TEST_F(RuvoTest, AutomaticBandwidthTurnsOnAt80) {
    for (const bool usb2 : {false, true}) {
        SCOPED_TRACE(usb2 ? "USB 2.0" : "USB 3.0");
        const int id = OpenInit("CCameraSRuvoUlb", usb2);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(TimingOf(id).fpsPerc, 60);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE), KYR_SUCCESS);
        EXPECT_EQ(TimingOf(id).fpsPerc, 80);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE), KYR_SUCCESS);
        EXPECT_EQ(TimingOf(id).fpsPerc, 100);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Exposure limits, gain, offset, white balance

TEST_F(RuvoTest, ExposureLimitsOfTheClasses) {
    struct {
        const char* cls;
        uint64_t us, stored;
    } const cases[] = {{"CCameraSRuvoUlb", 10, 32},
                       {"CCameraSRuvoUlb", 3000000000ull, 300000000},
                       {"CCameraSRuvoUlb_C", 3000000000ull, 2000000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.us));
        const int id = OpenInit(c.cls);
        EXPECT_TRUE(Obj(id)->SetExp(c.us, false));
        EXPECT_EQ(Obj(id)->lExposure.load(), c.stored);
        CloseUnplug(id);
    }
}

TEST_F(RuvoTest, GainOffsetWhiteBalance) {
    for (const uint8_t fw : {kNewFw, kOldFw}) {
        SCOPED_TRACE(static_cast<int>(fw));
        const int id = OpenInit("CCameraSRuvoVyr", false, fw);
        CCameraBase* c = Obj(id);
        cam.ClearRequests();
        EXPECT_TRUE(c->SetGain(450, false));
        EXPECT_EQ(c->iGain.load(), 400);
        EXPECT_TRUE(c->SetOffset(240));
        auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x0404), 0x90);
        EXPECT_EQ(LastSensor(w, 0x0405), 0x01);
        EXPECT_EQ(LastSensor(w, 0x0459), 0x00);
        EXPECT_EQ(LastSensor(w, 0x0458), 240);
        EXPECT_EQ(Values(w, false, 0x020C), (std::vector<int>{1, 0}));  // the gain's hold

        cam.ClearRequests();
        c->SetWB(0, 150, false);
        EXPECT_EQ(c->iWB_Red.load(), 1);
        EXPECT_EQ(c->iWB_Blue.load(), 99);
        w = Writes(cam.Requests());
        EXPECT_EQ(cam.FpgaReg(12), 2);
        EXPECT_EQ(cam.FpgaReg(15), 253);
        // The newer firmware writes all four gains inside the latch; the older only the red and
        // blue ones, register 1 (its output mode) untouched.
        if (fw == kNewFw) {
            EXPECT_EQ(Values(w, true, 1), (std::vector<int>{1, 0}));
            EXPECT_EQ(cam.FpgaReg(13), 128);
        } else {
            EXPECT_TRUE(Values(w, true, 1).empty());
            EXPECT_EQ(Values(w, true, 12), (std::vector<int>{2}));
            EXPECT_EQ(Values(w, true, 15), (std::vector<int>{253}));
        }
        CloseUnplug(id);
    }
}

}  // namespace
