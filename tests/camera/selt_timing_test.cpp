// Selt and Klev registers where they are the only visible result (the emulator's request log):
// line length, frame time, frame length and shutter line from the worked numbers; the Selt output
// modes; window and origin of both lines (with the Klev size kept on 8-pixel steps); gain, offset
// and bandwidth; the mode switches that change no register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/models/b/KlevLine.h"
#include "camera/models/b/SeltLine.h"
#include "selt_fixture.h"

namespace {

using selttest::LastFpga;
using selttest::LastSensor;
using selttest::SeltTest;
using selttest::Values;
using selttest::Writes;

// ---------------------------------------------------------------------------------------------
// Line length, frame time, frame length and shutter line

// Selt: line length FPGA 19/20, VMAX FPGA 16-18, SSH1 sensor 0x3034-0x3036; the DDR editions'
// exposure FPGA 44-47. Klev: SSH1 sensor 0x3240-0x3242.
struct GoldenCase {
    const char* name;
    const char* cls;
    int w, h;
    int exposure;
    // expected
    int clk, pkg, unraisedPkg, frameUs, xferUs;
    int64_t vmax, ssh1;
    bool reg40Bit1;
    int64_t fpgaExposure;  // -1: none written
};

constexpr GoldenCase kGolden[] = {
    // 59.79 frames a second need 214 clocks a line; raised to the normal mode's 419: 15.52 us a
    // line, 32,713 us a frame (2108 lines and 0.36 us). 10 ms: SSH1 = 2109 - 644.
    {"SeltFull10ms", "CCameraSSeltUlb", 3096, 2080, 10000, 27000, 419, 214, 32713, 0, 2109, 1465,
     false, -1},
    // Longer than a frame: VMAX = (exposure - 0.36) / line + 1, held at 20 bits; SSH1 0.
    {"SeltFullLongest", "CCameraSSeltVyr", 3096, 2080, 2000000000, 27000, 419, 214, 32713, 0,
     0xFFFFF, 0, true, -1},
    // The DDR edition: its shortest line at 20 MHz; a 5 s exposure goes to the FPGA (10 lines
    // of 15.6 us more) and the sensor keeps one frame.
    {"SeltProFull5s", "CCameraSSeltUlb_Pro", 3096, 2080, 5000000, 20000, 312, -1, 32885, 16726,
     2109, 2, true, 5000156},
    // Klev: 219.69 frames a second need 76 clocks a line, raised to 173: 8.65 us a line, 10,310 us
    // a frame of rows + 88 lines; within the frame VMAX = rows + 588.
    {"KlevFull1ms", "CCameraSKlevUlb", 1608, 1104, 1000, 20000, 173, 76, 10310, 0, 1692, 1577,
     false, -1},
    {"KlevFull20ms", "CCameraSKlevUlb", 1608, 1104, 20000, 20000, 173, 76, 10310, 0, 2323, 12,
     false, -1},
    // At the frame time the sensor frame is rows + 588 lines; just above it (n + 12) shorter.
    {"KlevAtFrame", "CCameraSKlevUlb", 1608, 1104, 10310, 20000, 173, 76, 10310, 0, 1692, 501,
     false, -1},
    {"KlevAboveFrame", "CCameraSKlevUlb", 1608, 1104, 10311, 20000, 173, 76, 10310, 0, 1203, 12,
     false, -1},
    // The DDR edition's long exposure: the sensor runs the frames of T + 10 ms.
    {"KlevProLong", "CCameraSKlevUlb_Pro", 1608, 1104, 3000000, 20000, 173, -1, 10310, 4551, 2359,
     12, false, -1},
};

class SeltKlevGolden : public SeltTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(SeltKlevGolden, LineLengthFrameTimeVmaxSsh1) {
    const GoldenCase& c = GetParam();
    kyrtest::LogCapture log;
    g_bDebugPrint.store(true);
    const bool selt = std::string(c.cls).starts_with("CCameraSSelt");
    const int id = OpenInit(c.cls);
    ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    log.Clear();
    const auto w = ApplyTiming(id, 100, false, c.exposure);

    EXPECT_EQ(LastFpga(w, 19, 2), c.pkg);
    EXPECT_EQ(LastFpga(w, 16, 3), c.vmax);
    EXPECT_EQ(LastSensor(w, selt ? 0x3034 : 0x3240, 3), c.ssh1);
    const linekit::Timing t = TimingOf(id);
    EXPECT_EQ(t.clk, c.clk);
    EXPECT_EQ(t.pkg, c.pkg);
    EXPECT_EQ(t.frameUs, c.frameUs);
    EXPECT_EQ(t.xferUs, c.xferUs);
    EXPECT_EQ(Obj(id)->iExpLines.load(), c.vmax - c.ssh1 - 1);
    EXPECT_EQ(Obj(id)->lExposure.load(), static_cast<uint64_t>(c.exposure));
    if (c.unraisedPkg >= 0) {
        EXPECT_TRUE(log.Contains("pkg:" + std::to_string(c.unraisedPkg) + " "));
    }
    EXPECT_EQ((cam.FpgaReg(40) & 0x02) != 0, c.reg40Bit1);
    EXPECT_EQ(LastFpga(w, 44, 4), c.fpgaExposure);
    // The frame length and shutter went in one group of the sensor's hold.
    const std::vector<int> hold = Values(w, false, selt ? 0x3007 : 0x3034);
    ASSERT_FALSE(hold.empty());
    EXPECT_EQ(hold.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SeltKlevGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Long-exposure waits

// The wait of a long exposure of ms milliseconds: Selt one pause up to 1000 ms, beyond it
// ms / 200 steps (1199 ms waits 1000); Klev the exposure less 400 ms, in one pause up to 1000 ms,
// beyond it (ms - 400) / 200 steps (1500 ms waits 1000, its gate held 1400 ms in all).
TEST(SeltKlevWaits, LongExposureWaitShapes) {
    struct Case {
        const char* name;
        kyr::WaitShape shape;
        int64_t ms;
        // expected
        bool onePause;
        int64_t waitedMs;
    } const cases[] = {
        {"Selt1000", kyr::selt::kLongExposureWait, 1000, true, 1000},
        {"Selt1001", kyr::selt::kLongExposureWait, 1001, false, 1000},
        {"Selt1199", kyr::selt::kLongExposureWait, 1199, false, 1000},
        {"Selt1200", kyr::selt::kLongExposureWait, 1200, false, 1200},
        {"Klev1000", kyr::klev::kLongExposureWait, 1000, true, 600},
        {"Klev1500", kyr::klev::kLongExposureWait, 1500, false, 1000},
        {"Klev1599", kyr::klev::kLongExposureWait, 1599, false, 1000},
        {"Klev2000000", kyr::klev::kLongExposureWait, 2000000, false, 1999600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shape.OnePause(c.ms), c.onePause);
        EXPECT_EQ(c.onePause ? c.shape.PauseMs(c.ms) : c.shape.Steps(c.ms) * c.shape.stepMs,
                  c.waitedMs);
    }
}

// ---------------------------------------------------------------------------------------------
// Selt output modes

// Depth, high speed and the sensor's binning choose 0x300D, 0x3059, FPGA register 10 bits 0 and 4,
// the shortest line and the clock; the DDR editions have their own shortest lines and one clock.
TEST_F(SeltTest, OutputModes) {
    struct Case {
        const char* cls;
        bool sixteen, highSpeed, hwBin;
        // expected
        int r300D, r3059, reg10, minPkg, clk, r3101;
    } const cases[] = {
        {"CCameraSSeltUlb", false, false, false, 2, 2, 0x01, 419, 27000, 0x30},
        {"CCameraSSeltUlb", false, true, false, 0, 0, 0x00, 210, 27000, 0x30},
        {"CCameraSSeltUlb", true, true, false, 2, 2, 0x11, 419, 27000, 0x30},
        {"CCameraSSeltUlb", false, true, true, 9, 2, 0x01, 73, 6750, 0x32},
        {"CCameraSSeltUlb", true, false, true, 9, 2, 0x11, 73, 6750, 0x32},
        {"CCameraSSeltVyr_Pro", false, true, false, 0, 0, 0x00, 156, 20000, 0x30},
        {"CCameraSSeltVyr_Pro", false, false, true, 9, 2, 0x01, 216, 20000, 0x32},
        {"CCameraSSeltVyr_Pro", true, false, false, 2, 2, 0x11, 312, 20000, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.sixteen ? " 16" : " 8") + (c.highSpeed ? " hs" : "") +
                     (c.hwBin ? " hwbin" : ""));
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 1544, 1040, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, c.hwBin, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, 1544, 1040, 2, c.sixteen ? KYR_IMG_RAW16 : KYR_IMG_RAW8),
                  KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x300D), c.r300D);
        EXPECT_EQ(LastSensor(w, 0x3059), c.r3059);
        EXPECT_EQ(LastSensor(w, 0x3101), c.r3101);
        EXPECT_EQ(cam.FpgaReg(10) & 0x11, c.reg10);
        const linekit::Timing t = TimingOf(id);
        EXPECT_EQ(t.minPkg, c.minPkg);
        EXPECT_EQ(t.clk, c.clk);
        EXPECT_EQ(Obj(id)->IsHardwareBinActive(), c.hwBin);
        CloseUnplug(id);
    }
}

// High speed asked for with 16-bit output, or the sensor's binning at a bin it does not bin:
// only the flag is kept, nothing is written; the next 8-bit format (or bin 2) takes it.
TEST_F(SeltTest, FlagsWaitForTheNextFormat) {
    const int id = OpenInit("CCameraSSeltUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 1000, 1000, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(Writes(cam.Requests()).empty());
    ASSERT_EQ(KYRSetROIFormat(id, 1000, 1000, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(10) & 0x11, 0x00);
    EXPECT_EQ(TimingOf(id).minPkg, 210);

    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 3, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(Writes(cam.Requests()).empty());
    EXPECT_FALSE(Obj(id)->IsHardwareBinActive());
    EXPECT_EQ(cam.FrameWidth(), 960);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_TRUE(Obj(id)->IsHardwareBinActive());
    EXPECT_EQ(cam.FrameWidth(), 320);

    // At bin 2 the binned width must be a multiple of 8 for the sensor's binning: refused, the
    // flag stays as it was.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 0, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 100, 100, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_ERROR_GENERAL);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());
}

// ---------------------------------------------------------------------------------------------
// Window

// Selt: formats are centred, the origin at 4 columns and 2 rows; the sensor's window is given
// unbinned, the FPGA's as the sensor sends it, skipping its 15 (binned: 11) leading rows.
TEST_F(SeltTest, SeltWindow) {
    struct Case {
        int w, h, bin;
        bool hwBin;
        bool ok;
        // expected
        int sx, sy, sensorW, sensorH, fpgaW, fpgaH, vStart, r300E, clk;
    } const cases[] = {
        {3096, 2080, 1, false, true, 0, 0, 3096, 2080, 3096, 2080, 15, 0x00, 27000},
        {1544, 1040, 2, true, true, 4, 0, 3088, 2080, 1544, 1040, 11, 0x23, 6750},
        {768, 520, 4, true, true, 12, 0, 3072, 2080, 1536, 1040, 11, 0x23, 6750},
        {1548, 1040, 2, true, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1548, 1040, 2, false, true, 0, 0, 3096, 2080, 3096, 2080, 15, 0x00, 27000},
        {320, 240, 3, true, true, 1068, 680, 960, 720, 960, 720, 15, 0x00, 27000},
        {1000, 1000, 1, false, true, 1048, 540, 1000, 1000, 1000, 1000, 15, 0x00, 27000},
        {1001, 1000, 1, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1000, 999, 1, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1000, 1000, 5, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {3104, 2080, 1, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const int id = OpenInit("CCameraSSeltVyr");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bin " +
                     std::to_string(c.bin) + (c.hwBin ? " hw" : ""));
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, c.hwBin, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8),
                  c.ok ? KYR_SUCCESS : KYR_ERROR_INVALID_SIZE);
        const auto w = Writes(cam.Requests());
        if (!c.ok) {
            EXPECT_TRUE(w.empty());
            continue;
        }
        EXPECT_EQ(LastSensor(w, 0x319C, 2), c.sx);
        EXPECT_EQ(LastSensor(w, 0x31A0, 2), c.sy);
        EXPECT_EQ(LastSensor(w, 0x319E, 2), c.sensorW);
        EXPECT_EQ(LastSensor(w, 0x31A2, 2), c.sensorH);
        EXPECT_EQ(LastFpga(w, 4, 2), c.fpgaW);
        EXPECT_EQ(LastFpga(w, 8, 2), c.fpgaH);
        EXPECT_EQ(LastFpga(w, 6, 2), c.vStart);
        EXPECT_EQ(LastSensor(w, 0x300E), c.r300E);
        EXPECT_EQ(LastSensor(w, 0x3010), c.r300E != 0 ? 1 : 0);
        EXPECT_EQ(TimingOf(id).clk, c.clk);
        EXPECT_EQ(cam.FrameWidth(), c.fpgaW);
        EXPECT_EQ(cam.FrameHeight(), c.fpgaH);
    }

    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 0, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 1000, 1000, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    struct {
        int x, y, sx, sy;
    } const starts[] = {{103, 51, 100, 50}, {3000, 0, 2096, 0}, {-8, 2000, 0, 1080}};
    for (const auto& s : starts) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        cam.ClearRequests();
        ASSERT_EQ(KYRSetStartPos(id, s.x, s.y), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x319C, 2), s.sx);
        EXPECT_EQ(LastSensor(w, 0x31A0, 2), s.sy);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.front().reg, 0x3007);
        EXPECT_EQ(w.front().value, 1);
        EXPECT_EQ(w.back().reg, 0x3007);
        EXPECT_EQ(w.back().value, 0);
    }
}

// Klev: the size is truncated to multiples of 8, and the image is of that size (the size noted
// for the caller's buffer too); a size truncated to nothing is refused. The origin is kept on
// 8-pixel steps and centred on them.
TEST_F(SeltTest, KlevWindowOnEightPixelSteps) {
    struct Case {
        int w, h, bin;
        int status;
        // expected
        int storedW, storedH, sx, sy, sensorW, sensorH;
    } const cases[] = {
        {1608, 1102, 1, KYR_SUCCESS, 1608, 1096, 0, 0, 1608, 1096},
        {800, 552, 2, KYR_SUCCESS, 800, 552, 0, 0, 1600, 1104},
        {804, 552, 2, KYR_SUCCESS, 800, 552, 0, 0, 1600, 1104},
        {504, 300, 1, KYR_SUCCESS, 504, 296, 552, 400, 504, 296},
        {4, 552, 2, KYR_ERROR_INVALID_SIZE, 0, 0, 0, 0, 0, 0},
        {1608, 1104, 3, KYR_ERROR_INVALID_SIZE, 0, 0, 0, 0, 0, 0},
        {1608, 1103, 1, KYR_ERROR_INVALID_SIZE, 0, 0, 0, 0, 0, 0},
        {1612, 1104, 1, KYR_ERROR_INVALID_SIZE, 0, 0, 0, 0, 0, 0},
    };
    const int id = OpenInit("CCameraSKlevUlb");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bin " +
                     std::to_string(c.bin));
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), c.status);
        const auto w = Writes(cam.Requests());
        int rw = 0, rh = 0, rbin = 0;
        KYR_IMG_TYPE type = KYR_IMG_END;
        ASSERT_EQ(KYRGetROIFormat(id, &rw, &rh, &rbin, &type), KYR_SUCCESS);
        if (c.status != KYR_SUCCESS) {
            EXPECT_TRUE(w.empty());
            EXPECT_EQ(rw, 320);
            continue;
        }
        EXPECT_EQ(rw, c.storedW);
        EXPECT_EQ(rh, c.storedH);
        EXPECT_EQ(LastSensor(w, 0x3120, 2), c.sx);
        EXPECT_EQ(LastSensor(w, 0x3122, 2), c.sy);
        EXPECT_EQ(LastSensor(w, 0x3124, 2), c.sensorW);
        EXPECT_EQ(LastSensor(w, 0x3126, 2), c.sensorH);
        EXPECT_EQ(LastFpga(w, 4, 2), c.sensorW);
        EXPECT_EQ(LastFpga(w, 8, 2), c.sensorH);
        EXPECT_EQ(LastFpga(w, 6, 2), 33);
        // A buffer of the stored size takes the image; it holds no more.
        std::vector<uint8_t> img(static_cast<size_t>(c.storedW) * c.storedH);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        EXPECT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    }

    ASSERT_EQ(KYRSetROIFormat(id, 1600, 1096, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    struct {
        int x, y, sx, sy;
    } const starts[] = {{5, 9, 0, 8}, {1000, 0, 8, 0}, {3, 100, 0, 8}};
    for (const auto& s : starts) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        cam.ClearRequests();
        ASSERT_EQ(KYRSetStartPos(id, s.x, s.y), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x3120, 2), s.sx);
        EXPECT_EQ(LastSensor(w, 0x3122, 2), s.sy);
        EXPECT_EQ(Values(w, false, 0x3034), (std::vector<int>{1, 0}));
    }
}

// ---------------------------------------------------------------------------------------------
// Gain, offset, bandwidth

TEST_F(SeltTest, GainAndOffset) {
    struct Case {
        const char* cls;
        int gain;
        // expected: stored gain, range register, gain register (16 bits)
        int stored, range, value;
    } const gains[] = {
        {"CCameraSSeltUlb", -5, 0, 0, 0},      {"CCameraSSeltUlb", 30, 30, 0, 30},
        {"CCameraSSeltUlb", 31, 31, 30, 1},    {"CCameraSSeltUlb", 600, 510, 30, 480},
        {"CCameraSKlevUlb", 140, 140, 0, 140}, {"CCameraSKlevUlb", 141, 141, 1, 1},
        {"CCameraSKlevUlb", 700, 620, 1, 480},
    };
    for (const Case& c : gains) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.gain));
        const bool selt = std::string(c.cls).starts_with("CCameraSSelt");
        const int id = OpenInit(c.cls);
        cam.ClearRequests();
        EXPECT_TRUE(Obj(id)->SetGain(c.gain, false));
        EXPECT_EQ(Obj(id)->iGain.load(), c.stored);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, selt ? 0x301B : 0x3510), c.range);
        EXPECT_EQ(LastSensor(w, selt ? 0x301F : 0x3514, 2), c.value);
        EXPECT_EQ(Values(w, false, selt ? 0x3007 : 0x3034), (std::vector<int>{1, 0}));
        CloseUnplug(id);
    }

    // Black level: Selt the value itself (0x3016 high byte first), Klev ten times it.
    struct {
        const char* cls;
        int offset;
        uint16_t low, high;
        int lowValue, highValue;
    } const offsets[] = {{"CCameraSSeltVyr", 600, 0x3015, 0x3016, 0x58, 0x02},
                         {"CCameraSKlevUlb_Pro", 25, 0x35C0, 0x35C1, 0xFA, 0x00}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(o.cls);
        const int id = OpenInit(o.cls);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_OFFSET, o.offset, KYR_FALSE), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(Values(w, false, o.low), (std::vector<int>{o.lowValue}));
        EXPECT_EQ(Values(w, false, o.high), (std::vector<int>{o.highValue}));
        CloseUnplug(id);
    }
}

// The percentage is held within 40..100; switching automatic bandwidth on takes the host's
// percentage (Selt 60 on USB 3.0, 80 on USB 2.0; Klev 80 on both), which InitCamera takes too.
// With the DDR buffer the line length stays the shortest and only the FPGA's throttle follows.
TEST_F(SeltTest, Bandwidth) {
    struct Case {
        const char* cls;
        bool usb2;
        int initial;  // after InitCamera (automatic bandwidth on)
        int autoOn;   // switched on again after manual 90
    } const cases[] = {{"CCameraSSeltUlb", false, 60, 60},
                       {"CCameraSSeltUlb", true, 80, 80},
                       {"CCameraSKlevUlb", false, 80, 80},
                       {"CCameraSKlevUlb", true, 80, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.usb2 ? " usb2" : ""));
        const int id = OpenInit(c.cls, c.usb2);
        CCameraBase* o = Obj(id);
        EXPECT_EQ(o->iFPSPerc.load(), c.initial);
        EXPECT_TRUE(o->SetFPSPerc(10, false));
        EXPECT_EQ(o->iFPSPerc.load(), 40);
        EXPECT_TRUE(o->SetFPSPerc(150, false));
        EXPECT_EQ(o->iFPSPerc.load(), 100);
        EXPECT_TRUE(o->SetFPSPerc(90, false));
        EXPECT_TRUE(o->SetFPSPerc(70, true));
        EXPECT_EQ(o->iFPSPerc.load(), c.autoOn);
        EXPECT_TRUE(o->SetFPSPerc(66, true));
        EXPECT_EQ(o->iFPSPerc.load(), 66);
        CloseUnplug(id);
    }

    const int id = OpenInit("CCameraSSeltVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 3096, 2080, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const auto& [perc, throttle] : {std::pair{100, 9}, std::pair{50, 275}}) {
        SCOPED_TRACE(perc);
        const auto w = ApplyTiming(id, perc, false, 10000);
        EXPECT_EQ(LastFpga(w, 19, 2), 312);
        // perc percent of the host's 385 MB/s in the FPGA's 400 MB/s: 25600 / share - 256.
        EXPECT_EQ(LastFpga(w, 36, 2), throttle);
    }
}

}  // namespace
