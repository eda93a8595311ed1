// Timing, window, gain, sensor tables and thermometer of the Wesp, Vunk and Zaft cameras, checked
// in the emulator's request log where the registers are the only visible result. The golden
// numbers are worked out in single precision from each line's own arithmetic (bandwidth to line
// length, line to frame time, exposure to frame length and start line).
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "camera/models/a/VunkTables.h"
#include "camera/models/a/WespTables.h"
#include "camera/models/a/ZaftTables.h"
#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;
using linekit::WritesTo;

// The exposure's start line register and how many lines the exposure lasts less than VMAX - start.
struct StartReg {
    uint16_t reg;
    int expLinesLess;
};
constexpr StartReg kSsh1{0x3020, 2};  // Wesp, Vunk
constexpr StartReg kShs{0x308D, 1};   // Zaft

struct GoldenCase {
    const char* name;
    const char* cls;
    StartReg start;
    bool usb2Host;
    KYR_IMG_TYPE type;
    int perc;
    int exposure;
    // expected
    int clk, pkg, frameUs;
    int64_t vmax, ssh;
    // Zaft's set-up for exposures far beyond a frame: P and Q (-1: not written, 0x3024 = 0).
    int64_t p = -1, q = -1;
};

// Full frames: Wesp 1304 x 976, Vunk 1944 x 1224, Zaft 2064 x 1544.
const GoldenCase kGolden[] = {
    // Wesp, clock 18562: the bandwidth's 124 raised to 292 (15.7311 us a line, 15620 us a frame);
    // 32 us starts at 991 (below VMAX - 2); the frame's own length would start at 1, held at 2;
    // 1 s is longer than the frame: VMAX 63569 from line 0.
    {"Usb3", "CCameraSWespVyr", kSsh1, false, KYR_IMG_RAW8, 100, 10000, 18562, 292, 15620, 994,
     358},
    {"Usb3Exp32", "CCameraSWespVyr", kSsh1, false, KYR_IMG_RAW8, 100, 32, 18562, 292, 15620, 994,
     991},
    {"Usb3Exp15600", "CCameraSWespVyr_C", kSsh1, false, KYR_IMG_RAW8, 100, 15600, 18562, 292, 15620,
     994, 2},
    {"Usb3ExpFrame", "CCameraSWespVyr", kSsh1, false, KYR_IMG_RAW8, 100, 15620, 18562, 292, 15620,
     994, 2},
    {"Usb3Exp1s", "CCameraSWespVyr", kSsh1, false, KYR_IMG_RAW8, 100, 1000000, 18562, 292, 15620,
     63569, 0},
    // On a USB 2.0 host at 80 %: 686, and 1373 with 16-bit output.
    {"Usb2", "CCameraSWespVyr", kSsh1, true, KYR_IMG_RAW8, 80, 10000, 18562, 686, 36698, 994, 723},
    {"Usb2Raw16", "CCameraSWespVyr", kSsh1, true, KYR_IMG_RAW16, 80, 10000, 18562, 1373, 73450, 994,
     858},
    // Vunk, clock 9280: 69 raised to 138 (14.8707 us, 18499 us a frame); the frame's own length
    // starts at line 1 (no lower bound); 517 on USB 2.0 at 80 %.
    {"Usb3", "CCameraSVunkVyr", kSsh1, false, KYR_IMG_RAW8, 100, 10000, 9280, 138, 18499, 1245,
     572},
    {"Usb3ExpFrame", "CCameraSVunkVyr_C", kSsh1, false, KYR_IMG_RAW8, 100, 18499, 9280, 138, 18499,
     1245, 1},
    {"Usb2", "CCameraSVunkVyr", kSsh1, true, KYR_IMG_RAW8, 80, 10000, 9280, 517, 69304, 1245, 1065},
    // Zaft, clock 37125: 196 raised to 225 (6.0606 us, 9601 us a frame); 10 ms is longer than the
    // frame: VMAX 1657 from SHS 10; 32 us starts at 1579.
    {"Usb3", "CCameraSZaftVyr", kShs, false, KYR_IMG_RAW8, 100, 10000, 37125, 225, 9601, 1657, 10},
    {"Usb3Exp32", "CCameraSZaftVyr", kShs, false, KYR_IMG_RAW8, 100, 32, 37125, 225, 9601, 1582,
     1579},
    // At 80 % 246 (within 0.01 of the cut; 10496 us a frame): 13 ms is not 100 ms beyond it, 1 s is
    // (P held at 0xFFF, Q = rows + 79), 2000 s takes VMAX's 20 bits.
    {"Usb3Perc80Exp5ms", "CCameraSZaftVyr", kShs, false, KYR_IMG_RAW8, 80, 5000, 37125, 246, 10496,
     1582, 830},
    {"Usb3Perc80Exp13ms", "CCameraSZaftVyr", kShs, false, KYR_IMG_RAW8, 80, 13000, 37125, 246,
     10496, 1969, 10},
    {"Usb3Perc80Exp1s", "CCameraSZaftVyr", kShs, false, KYR_IMG_RAW8, 80, 1000000, 37125, 246,
     10496, 150922, 10, 0xFFF, 1623},
    {"Usb3Perc80ExpMax", "CCameraSZaftVyr", kShs, false, KYR_IMG_RAW8, 80, 2000000000, 37125, 246,
     10496, 0xFFFFF, 10, 0xFFF, 1623},
    {"Usb2", "CCameraSZaftVyr", kShs, true, KYR_IMG_RAW8, 80, 10000, 37125, 2160, 92057, 1582,
     1411},
    {"Usb2Raw16", "CCameraSZaftVyr", kShs, true, KYR_IMG_RAW16, 80, 10000, 37125, 4320, 184101,
     1582, 1497},
};

class WespZaftGolden : public LineTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(WespZaftGolden, LineLengthFrameLengthStartLine) {
    const GoldenCase& c = GetParam();
    const int id = OpenInit(c.cls, c.usb2Host);
    ASSERT_EQ(KYRSetROIFormat(id, cam.Model().maxWidth, cam.Model().maxHeight, 1, c.type),
              KYR_SUCCESS);
    const auto w = ApplyTiming(id, c.perc, false, c.exposure);

    EXPECT_EQ(LastFpga(w, 19, 2), c.pkg);
    EXPECT_EQ(LastFpga(w, 16, 3), c.vmax);
    EXPECT_EQ(LastSensor(w, c.start.reg, 3), c.ssh);
    const linekit::Timing t = TimingOf(id);
    EXPECT_EQ(t.clk, c.clk);
    EXPECT_EQ(t.pkg, c.pkg);
    EXPECT_EQ(t.frameUs, c.frameUs);
    EXPECT_EQ(t.longExp, c.exposure >= 1000000);
    const int64_t expLines = c.vmax - c.ssh - c.start.expLinesLess;
    EXPECT_EQ(Obj(id)->iExpLines.load(), expLines);
    if (c.start.reg == kShs.reg) {
        EXPECT_EQ(LastSensor(w, 0x3024), c.p >= 0 ? 1 : 0);
        if (c.p >= 0) {
            EXPECT_EQ(LastSensor(w, 0x40B8, 2), c.p);
            EXPECT_EQ(LastSensor(w, 0x40BC, 2), c.p);
            EXPECT_EQ(LastSensor(w, 0x40B5, 2), c.q);
            EXPECT_EQ(LastSensor(w, 0x40BA, 2), c.q);
        } else {
            EXPECT_TRUE(WritesTo(w, false, 0x40B8).empty());
        }
    }
    // The camera runs the frame and the exposure the registers describe.
    if (c.exposure < 1000000) {
        const double line = c.pkg * 1000.0 / c.clk;
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), c.vmax * line, 2.0);
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), expLines * line, line);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WespZaftGolden, ::testing::ValuesIn(kGolden), [](const auto& info) {
    return std::string(info.param.cls + 8) + "_" + info.param.name;
});

class WespZaftTiming : public LineTest {};

// The clock and the readout follow the mode (hardware bin 2 first, then high-speed 8-bit), with
// the Wesp gain stage kept in 0x3009; 0x3044 is the line's after every format. Long-exposure mode
// writes FPGA register 0 whole, and on the Wesp FPGA register 25 bit 0 with it.
TEST_F(WespZaftTiming, ClockReadoutAndLongExposureMode) {
    struct Step {
        const char* what;
        bool hwBin, highSpeed;
        int bin;
        KYR_IMG_TYPE type;
        int clk, minPkg;
        uint8_t r3009, r3044, r3005, reg10;
    };
    struct Case {
        const char* cls;
        int gain;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"CCameraSWespVyr",
         100,  // above 60: the stage bit stays through every clock choice
         {{"normal", false, false, 1, KYR_IMG_RAW8, 18562, 292, 0x11, 0xE1, 1, 0x01},
          {"high speed", false, true, 1, KYR_IMG_RAW8, 37124, 249, 0x10, 0xE0, 0, 0x00},
          {"high speed, 16-bit", false, true, 1, KYR_IMG_RAW16, 18562, 292, 0x11, 0xE1, 1, 0x11},
          {"hardware bin 2", true, true, 2, KYR_IMG_RAW8, 9281, 145, 0x10, 0xE1, 0, 0x01}}},
        {"CCameraSVunkVyr",
         100,
         {{"normal", false, false, 1, KYR_IMG_RAW8, 9280, 138, 0x01, 0x61, 1, 0x01},
          {"high speed", false, true, 1, KYR_IMG_RAW8, 18560, 138, 0x00, 0x60, 0, 0x00},
          {"hardware bin 2", true, false, 2, KYR_IMG_RAW16, 4640, 70, 0x00, 0x61, 0, 0x11}}},
    };
    for (const Case& c : cases) {
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, c.gain, KYR_FALSE), KYR_SUCCESS);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(c.cls) + " " + s.what);
            ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, s.hwBin, KYR_FALSE),
                      KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, s.highSpeed, KYR_FALSE),
                      KYR_SUCCESS);
            ASSERT_EQ(KYRSetROIFormat(id, 320, 240, s.bin, s.type), KYR_SUCCESS);
            const linekit::Timing t = TimingOf(id);
            EXPECT_EQ(t.clk, s.clk);
            EXPECT_EQ(t.minPkg, s.minPkg);
            EXPECT_GE(t.pkg, s.minPkg);
            EXPECT_EQ(cam.SensorReg(0x3009), s.r3009);
            EXPECT_EQ(cam.SensorReg(0x3044), s.r3044);
            EXPECT_EQ(cam.SensorReg(0x3005), s.r3005);
            EXPECT_EQ(cam.FpgaReg(10), s.reg10);
            EXPECT_EQ(cam.SensorReg(0x3006), s.hwBin ? 0x22 : 0x00);
        }
        // Into long-exposure mode and out of it; the clock is chosen again on the way out.
        const bool wesp = std::string(c.cls).find("Wesp") != std::string::npos;
        const int clk = TimingOf(id).clk;
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 999999, KYR_FALSE), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        const auto reg0 = WritesTo(w, true, 0);
        ASSERT_EQ(reg0.size(), 2u) << c.cls;
        EXPECT_EQ(reg0[0].value, 0xE1);
        EXPECT_EQ(reg0[1].value, 0x21);
        const auto reg25 = WritesTo(w, true, 25);
        ASSERT_EQ(reg25.size(), wesp ? 2u : 0u) << c.cls;
        if (wesp) {
            EXPECT_EQ(reg25[0].value & 1, 1);
            EXPECT_EQ(reg25[1].value & 1, 0);
        }
        EXPECT_FALSE(WritesTo(w, false, 0x3009).empty()) << c.cls;
        EXPECT_EQ(TimingOf(id).clk, clk);
        CloseUnplug(id);
    }
}

// Automatic bandwidth, on at initialisation, takes the line's percentage for the host: the Wesp's
// 100 % on a USB 3.0 host, 80 % elsewhere.
TEST_F(WespZaftTiming, AutomaticBandwidthByLineAndHost) {
    struct {
        const char* cls;
        bool usb2Host;
        int perc;
    } const cases[] = {{"CCameraSWespVyr", false, 100},
                       {"CCameraSWespVyr_C", true, 80},
                       {"CCameraSVunkVyr", false, 80},
                       {"CCameraSVunkVyr_C", true, 80},
                       {"CCameraSZaftVyr", false, 80}};
    for (const auto& c : cases) {
        const int id = OpenInit(c.cls, c.usb2Host);
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &v, &a), KYR_SUCCESS);
        EXPECT_EQ(v, c.perc) << c.cls << (c.usb2Host ? " usb2" : " usb3");
        EXPECT_EQ(a, KYR_TRUE);
        CloseUnplug(id);
    }
}

// Window formats and origins: sizes that do not align (or, under hardware bin 2, whose binned
// window the sensor cannot bin) are refused; a format re-centres the origin, and the origin is
// kept on the line's alignment and inside the sensor.
TEST_F(WespZaftTiming, WindowFormatsAndOrigins) {
    struct Format {
        const char* cls;
        bool hwBin;
        int w, h, bin;
        bool ok;
    } const formats[] = {
        {"CCameraSWespVyr", false, 1300, 976, 1, false},
        {"CCameraSWespVyr", false, 1296, 976, 1, true},
        {"CCameraSWespVyr", true, 648, 487, 2, false},
        {"CCameraSWespVyr", true, 648, 486, 2, true},
        {"CCameraSWespVyr", false, 648, 487, 2, true},  // 974 sensor rows
        {"CCameraSVunkVyr", true, 644, 480, 2, false},  // 1288 columns, but 644 not of 8
        {"CCameraSZaftVyr", false, 2064, 1544, 3, false},
        {"CCameraSZaftVyr", false, 688, 514, 3, true},
        {"CCameraSZaftVyr", false, 516, 386, 4, true},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(std::string(f.cls) + " " + std::to_string(f.w) + "x" + std::to_string(f.h) +
                     " bin " + std::to_string(f.bin));
        const int id = OpenInit(f.cls);
        if (f.hwBin) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        }
        EXPECT_EQ(KYRSetROIFormat(id, f.w, f.h, f.bin, KYR_IMG_RAW8),
                  f.ok ? KYR_SUCCESS : KYR_ERROR_INVALID_SIZE);
        if (f.ok) {
            const int sensorBins = f.hwBin ? f.bin : 1;
            EXPECT_EQ(cam.FrameWidth(), f.w * f.bin / sensorBins);
            EXPECT_EQ(cam.FrameHeight(), f.h * f.bin / sensorBins);
        }
        CloseUnplug(id);
    }

    struct Origin {
        const char* cls;
        int w, h, bin;
        int x, y;  // asked (sensor pixels); both -1: the centred origin
        int sx, sy;
        uint16_t xReg, yReg;  // origin registers
        uint16_t wReg, hReg;  // window size registers (sensor pixels)
    } const origins[] = {
        // 688 x 514 at bin 3 is 2064 x 1542 sensor pixels: centred at (0, 1), kept at (0, 0).
        {"CCameraSZaftVyr", 688, 514, 3, -1, -1, 0, 0, 0x3310, 0x3312, 0x3314, 0x3316},
        {"CCameraSZaftVyr", 2064, 1544, 1, 2000, 0, 0, 0, 0x3310, 0x3312, 0x3314, 0x3316},
        {"CCameraSZaftVyr", 640, 480, 1, 1003, 1001, 1000, 1000, 0x3310, 0x3312, 0x3314, 0x3316},
        {"CCameraSWespVyr", 640, 480, 1, -1, -1, 332, 248, 0x303C, 0x3038, 0x303E, 0x303A},
        {"CCameraSVunkVyr", 640, 480, 2, 1003, 0, 664, 0, 0x303C, 0x3038, 0x303E, 0x303A},
    };
    for (const Origin& o : origins) {
        SCOPED_TRACE(std::string(o.cls) + " " + std::to_string(o.w) + "x" + std::to_string(o.h));
        const int id = OpenInit(o.cls);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, o.w, o.h, o.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        if (o.x != -1 || o.y != -1) {
            cam.ClearRequests();
            ASSERT_TRUE(Obj(id)->SetStartPos(o.x, o.y));  // sensor pixels
        }
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, o.xReg, 2), o.sx);
        EXPECT_EQ(LastSensor(w, o.yReg, 2), o.sy);
        EXPECT_EQ(cam.SensorReg(o.wReg) | cam.SensorReg(o.wReg + 1) << 8, o.w * o.bin);
        EXPECT_EQ(cam.SensorReg(o.hReg) | cam.SensorReg(o.hReg + 1) << 8, o.h * o.bin);
        CloseUnplug(id);
    }
}

// Gain: the Vunk sensor takes a third of it in 0x3014 alone, without a hold; the Wesp sensor the
// shared word with its stage bit.
TEST_F(WespZaftTiming, GainRegisters) {
    struct Case {
        const char* cls;
        int gain;
        int stored;
        int r3014;
    } const cases[] = {
        {"CCameraSVunkVyr", 480, 480, 160}, {"CCameraSVunkVyr", 479, 479, 159},
        {"CCameraSVunkVyr", 2, 2, 0},       {"CCameraSVunkVyr", 1, 1, 0},
        {"CCameraSVunkVyr", 600, 480, 160}, {"CCameraSVunkVyr", -5, 0, 0},
        {"CCameraSWespVyr", 61, 61, 1},     {"CCameraSWespVyr", 700, 600, 540 & 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.gain));
        const int id = OpenInit(c.cls);
        cam.ClearRequests();
        EXPECT_TRUE(Obj(id)->SetGain(c.gain, true));
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(Obj(id)->iGain.load(), c.stored);
        EXPECT_TRUE(Obj(id)->bAutoGain.load());
        EXPECT_EQ(LastSensor(w, 0x3014), c.r3014);
        if (std::string(c.cls) == "CCameraSVunkVyr") {
            ASSERT_EQ(w.size(), 1u);  // no hold, no second register
        } else {
            EXPECT_EQ(cam.SensorReg(0x3009) & 0x10, 0x10);
            EXPECT_EQ(w.front().reg, 0x3001);
        }
        CloseUnplug(id);
    }
}

// The initialisation writes each line's table and fixed writes in order (the 20 ms pause after the
// second write); a Zaft format writes the readout-mode table of its readout inside the hold.
TEST_F(WespZaftTiming, SensorTablesWrittenInOrder) {
    auto sensorWrites = [](const std::vector<RegWrite>& w) {
        std::vector<RegWrite> out;
        std::copy_if(w.begin(), w.end(), std::back_inserter(out),
                     [](const RegWrite& x) { return !x.fpga; });
        return out;
    };
    // Where `table` (pauses left out) stands in `w` as one run; -1 when it does not.
    auto find = [](const std::vector<RegWrite>& w, std::span<const SensorRegEntry> table) {
        std::vector<SensorRegEntry> want;
        std::copy_if(table.begin(), table.end(), std::back_inserter(want),
                     [](const SensorRegEntry& e) { return e.reg != 0xFFFF; });
        for (size_t at = 0; at + want.size() <= w.size(); ++at) {
            if (std::equal(want.begin(), want.end(), w.begin() + static_cast<ptrdiff_t>(at),
                           [](const SensorRegEntry& e, const RegWrite& x) {
                               return e.reg == x.reg && (e.value & 0xFF) == x.value;
                           }))
                return static_cast<int64_t>(at);
        }
        return int64_t{-1};
    };
    struct Case {
        const char* cls;
        std::span<const SensorRegEntry> table, post;
    } const cases[] = {
        {"CCameraSWespVyr", kyr::wesp::kWespSensorInit, kyr::wesp::kWespPostInit},
        {"CCameraSVunkVyr_C", kyr::vunk::kVunkSensorInit, kyr::vunk::kVunkPostInit},
        {"CCameraSZaftVyr", kyr::zaft::kZaftSensorInit, kyr::zaft::kZaftPostInit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = Open(c.cls);
        cam.ClearRequests();
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        const auto w = sensorWrites(Writes(cam.Requests()));
        const int64_t at = find(w, c.table);
        ASSERT_GE(at, 0) << "the table is not written as one run";
        EXPECT_EQ(find(w, c.post), at + static_cast<int64_t>(c.table.size()) - 1);
        const uint64_t pause =
            w[static_cast<size_t>(at) + 1].tickUs - w[static_cast<size_t>(at)].tickUs;
        EXPECT_GE(pause, 20000u);
        if (std::string(c.cls) == "CCameraSVunkVyr_C") {
            // The format after initialisation sets the line's own readout value.
            EXPECT_EQ(cam.SensorReg(0x3044), 0x61);
        }
        if (std::string(c.cls) == "CCameraSZaftVyr") {
            for (const bool highSpeed : {false, true}) {
                cam.ClearRequests();
                ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, highSpeed, KYR_FALSE),
                          KYR_SUCCESS);
                const auto m = sensorWrites(Writes(cam.Requests()));
                const auto& table =
                    highSpeed ? kyr::zaft::kZaftHighSpeedMode : kyr::zaft::kZaftNormalMode;
                const int64_t t = find(m, table);
                ASSERT_GE(t, 1) << highSpeed;
                EXPECT_EQ(m[static_cast<size_t>(t) - 1].reg, 0x3008);  // inside the hold
                EXPECT_EQ(TimingOf(id).minPkg, highSpeed ? 155 : 225);
                EXPECT_EQ(cam.SensorReg(0x300C), highSpeed ? 2 : 1);
                EXPECT_EQ(cam.SensorReg(0x3016), highSpeed ? 2 : 1);
            }
        }
        CloseUnplug(id);
    }
}

// The Zaft sensor's thermometer: read out between 0x301D = 1 and 0 inside the hold; raw 0 is no
// reading.
TEST_F(WespZaftTiming, ZaftThermometer) {
    const int id = OpenInit("CCameraSZaftVyr");
    struct {
        uint16_t raw;
        float degrees;
    } const cases[] = {
        {0, 0.0f}, {300, 155.112f}, {0x3FF, 246.312f - 1023 * 0.304f}, {1, 246.008f}};
    for (const auto& c : cases) {
        cam.SetSensorThermometer(c.raw);
        cam.ClearRequests();
        EXPECT_FLOAT_EQ(Obj(id)->GetSensorTempInside(), c.degrees) << c.raw;
    }
    const auto w = Writes(cam.Requests());
    ASSERT_EQ(w.size(), 4u);
    const RegWrite want[] = {
        {false, 0x3008, 1}, {false, 0x301D, 1}, {false, 0x301D, 0}, {false, 0x3008, 0}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(w[i].reg == want[i].reg && w[i].value == want[i].value) << i;
    // The reading needs the sensor told to give it.
    EXPECT_EQ(cam.SensorReg(0x301D), 0);
}

}  // namespace
