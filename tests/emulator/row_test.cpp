// A line's hardware as a data row: frame size, timing, exposure and brightness follow the
// registers the row names; the lit scene scales and saturates as the pattern says.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "emulator/line_row.h"
#include "emulator/profiles.h"
#include "platform/os/clock.h"
#include "raw_camera.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

using emutest::RawCamera;
using emutest::Read;
using emutest::Word;
namespace d = emu::detail;

class EmuRows : public kyrtest::EmuTest {
protected:
    kyrtest::ScopedTimeScale scale_{20};
};

// Register writes as the Fluv and Lomp cameras take them: window, clock bits, sensor bin, line
// length, VMAX, SSH1, gain steps, FPGA-timed exposure.
TEST_F(EmuRows, FluvAndLompFramesFollowTheirRegisters) {
    struct Case {
        const char* model;
        int w, h;
        bool b16;
        uint8_t reg3006, reg3009, gainSteps;
        uint32_t pkg, vmax, ssh1, fpgaExp;
        double light;
        uint64_t periodUs, exposureUs;
        double brightness;
    };
    const Case cases[] = {
        // 18.562 MHz: lines of 10.936 us; exposure 1114 - 100 - 2 lines; unity gain.
        {"FluvUlb", 640, 480, false, 0x00, 0x01, 0, 203, 1114, 100, 0, 100, 12183, 11067, 1.1067},
        // Sensor bin 2 x 2 at 9.281 MHz whatever 0x3009 says; 6 dB stage and 20 steps: 12 dB.
        {"FluvUlb", 320, 240, false, 0x22, 0x11, 20, 145, 600, 10, 0, 10, 9373, 9186, 0.36570},
        // Lomp's high-gain stage is 8 dB (14 dB); VMAX 0 is rows + 18; SSH1 past VMAX: 1 line.
        {"LompVyr", 320, 240, true, 0x00, 0x10, 20, 300, 0, 300, 0, 1000, 2084, 8, 0.040095},
        // DDR edition: 20 MHz always; the FPGA times the exposure.
        {"FluvVyr_Pro", 640, 480, false, 0x00, 0x01, 0, 218, 1114, 50, 50000, 20, 12142, 50000,
         1.0},
        // No light: the chart at its printed levels whatever the settings.
        {"FluvUlb", 640, 480, false, 0x00, 0x11, 100, 203, 1114, 100, 0, 0, 12183, 11067, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " pkg " << c.pkg << " light " << c.light);
        emu::CameraOptions o;
        o.light = c.light;
        emu::Camera cam = bus->PlugCamera(c.model, o);
        RawCamera rc(cam);
        rc.StartFluvWindow(c.w, c.h, c.b16);
        rc.Sensor8(0x3006, c.reg3006);
        rc.Sensor8(0x3009, c.reg3009);
        rc.Sensor8(0x3014, c.gainSteps);
        rc.FpgaGroup(19, c.pkg, 2);
        rc.FpgaGroup(16, c.vmax, 3);
        for (int i = 0; i < 3; ++i) {
            rc.Sensor8(static_cast<uint16_t>(0x3020 + i), static_cast<uint8_t>(c.ssh1 >> (8 * i)));
        }
        if (c.fpgaExp != 0) {
            rc.FpgaGroup(44, c.fpgaExp, 4);
        }
        EXPECT_EQ(cam.FrameWidth(), c.w);
        EXPECT_EQ(cam.FrameHeight(), c.h);
        EXPECT_EQ(cam.BytesPerPixel(), c.b16 ? 2 : 1);
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), static_cast<double>(c.periodUs), 1);
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), static_cast<double>(c.exposureUs), 1);
        EXPECT_NEAR(cam.Brightness(), c.brightness, 2.0 / 4096);
        cam.Unplug();
    }
}

// The sensor's group hold: origin registers written under it take effect together at its release,
// so no frame shows the new column with the old row; other registers (the standby bit) and writes
// without the hold take effect at once.
TEST_F(EmuRows, AnOriginWrittenUnderTheHoldChangesWholeAtTheRelease) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera rc(cam);
    rc.StartFluvWindow(64, 48, false, 16, 8);
    // The origin of the next frame taken (within kArriveMs of real time).
    const auto next = [&] {
        const uint32_t after = cam.NextFrameNumber() + 1;
        const uint64_t end = plat::GetTickCount64() + emutest::kArriveMs * 20;
        while (cam.NextFrameNumber() <= after && plat::GetTickCount64() < end)
            plat::Sleep(1);
        const std::vector<emu::TakenFrame> f = cam.RecentFrames();
        return f.empty() ? std::pair<int64_t, int64_t>{-1, -1}
                         : std::pair<int64_t, int64_t>{f.back().x0, f.back().y0};
    };
    using O = std::pair<int64_t, int64_t>;
    EXPECT_EQ(next(), (O{16, 8}));
    rc.Sensor8(0x3001, 1);
    rc.Sensor8(0x3040, 0x40);
    rc.Sensor8(0x3041, 0x01);
    EXPECT_EQ(next(), (O{16, 8})) << "a held column took effect";
    EXPECT_EQ(rc.In(0xB7, 0x3040, 0, 1), std::vector<uint8_t>{0x40}) << "reads give what was written";
    rc.Sensor8(0x303C, 200);
    EXPECT_EQ(next(), (O{16, 8})) << "a held row took effect";
    rc.Sensor8(0x3001, 0);
    EXPECT_EQ(next(), (O{320, 200}));
    rc.Sensor8(0x3040, 0x20);  // no hold: at once
    EXPECT_EQ(next(), (O{288, 200}));
}

// The interpreter on rows of forms the Fluv line does not use: a big-endian origin register,
// origin units of 16 pixels, a mode chosen by the sensor's bin register with its own clock,
// leading rows, exposure scale and FPGA mode gate, a clock code table, an output gate that needs
// a bit set, 16-bit sensor registers, fixed line times, exposures counted in 1/16 lines, and an
// older firmware generation's row.
TEST(EmuRowInterpreter, ReadsWhatTheRowSays) {
    static constexpr d::ClockCode kCodes[] = {{0x05, 13920}};
    static constexpr d::Mode kModes[] = {
        {.when = {d::RegTest{d::SensorField(0x0001), 0x84}},
         .bin = 2,
         .x = {.fpgaMul = 2},
         .y = {.sensor = d::SensorField(0x0006, 2, 0xFFFFFFFF, true),
               .offset = -11,
               .lead = 19,
               .fpgaMul = 2},
         .clockKHz = 10000,
         .gate = {d::FpgaField(0, 1, 0x06), 0x02}},
        {.x = {.sensor = d::SensorField(0x00A6, 2), .sensorMul = 16},
         .y = {.sensor = d::SensorField(0x0006, 2, 0xFFFFFFFF, true), .offset = -15, .lead = 33},
         .shsDiv = 2},
    };
    static constexpr d::LineRow kRow{
        .width = 3008,
        .height = 3008,
        .flags = d::kFpga,
        .gates = {d::kFpgaRunning, d::RegTest{d::SensorField(0x0000, 1, 0x01), 0x01}},
        .modes = kModes,
        .clock = {.kHz = 20000, .code = d::SensorField(0x0292), .codes = kCodes},
        .timing = {.form = d::ExposureForm::VmaxLess,
                   .shs = d::SensorField(0x0016, 2),
                   .margin = 4},
    };

    std::vector<uint8_t> fpga(256, 0);
    std::vector<uint16_t> sensor(0x10000, 0);
    d::Profile prof;
    prof.info.fpga = true;
    const d::RegView v{fpga.data(), sensor.data(), &prof, 48, false, true};
    auto geometry = [&](const d::LineRow& row) {
        d::Geometry g;
        d::RowGeometry(row, v, &g);
        return g;
    };
    auto timing = [&](const d::LineRow& row) {
        d::Timing t;
        d::RowTiming(row, v, geometry(row), &t);
        return t;
    };

    fpga[4] = 100, fpga[8] = 50;       // 100 x 50
    fpga[2] = 10, fpga[6] = 40;        // FPGA starts
    fpga[19] = 200, fpga[20] = 0;      // 200 clocks per line
    fpga[16] = 0xE8, fpga[17] = 0x03;  // VMAX 1000
    sensor[0x00A6] = 3;
    sensor[0x0006] = 0x01, sensor[0x0007] = 0x02;  // 0x0102, high byte first
    sensor[0x0016] = 100;
    sensor[0x0000] = 1;

    d::Geometry g = geometry(kRow);
    EXPECT_EQ(g.bin, 1);
    EXPECT_EQ(g.x0, 16 * 3 + 10);
    EXPECT_EQ(g.y0, 0x0102 - 15 + (40 - 33));
    d::Timing t = timing(kRow);
    EXPECT_EQ(t.periodUs, 10000u);       // 1000 lines of 10 us
    EXPECT_EQ(t.exposureUs, 946u * 10);  // 1000 - 100 / 2 - 4 lines
    EXPECT_TRUE(d::RowSends(kRow, v));
    sensor[0x0000] = 0;
    EXPECT_FALSE(d::RowSends(kRow, v));  // the sensor sends while bit 0 is set
    sensor[0x0000] = 1;
    sensor[0x0292] = 0x05;
    EXPECT_EQ(timing(kRow).periodUs, 14367u);  // 13.92 MHz
    sensor[0x0292] = 0x06;
    EXPECT_EQ(timing(kRow).periodUs, 10000u);  // no such code: the row's clock

    sensor[0x0001] = 0x84;  // the sensor bins 2 x 2
    g = geometry(kRow);
    EXPECT_EQ(g.bin, 2);
    EXPECT_EQ(g.x0, 2 * 10);
    EXPECT_EQ(g.y0, 0x0102 - 11 + 2 * (40 - 19));
    t = timing(kRow);
    EXPECT_EQ(t.periodUs, 20000u);       // 10 MHz in this mode
    EXPECT_EQ(t.exposureUs, 896u * 20);  // the register is not halved here
    EXPECT_FALSE(d::RowSends(kRow, v));  // FPGA register 0 is not in the binned mode
    fpga[0] = 0x02;
    EXPECT_TRUE(d::RowSends(kRow, v));
    fpga[0] = 0x12;
    EXPECT_FALSE(d::RowSends(kRow, v));  // stopped

    // 16-bit registers, 18 us lines, an exposure register in 1/16 lines; firmware below 0x12 runs
    // a row whose sensor sends only while register 0x0200 holds 0x0173.
    static constexpr d::LineRow kLegacy{
        .flags = d::kFpga | d::kReg16,
        .gates = {d::RegTest{d::SensorField(0x0200, 1, 0xFFFF), 0x0173}},
    };
    static constexpr d::LineRow kWide{
        .flags = d::kFpga | d::kReg16,
        .gates = {d::kFpgaRunning},
        .timing = {.lineNs = 18000,
                   .form = d::ExposureForm::Lines,
                   .shs = d::SensorField(0x3E00, 2),
                   .shsDiv = 16},
        .legacy = &kLegacy,
        .legacyBelow = 0x12,
    };
    prof.info.sensorReg16 = true;
    fpga[0] = 0;
    sensor[0x3E00] = 0x0000, sensor[0x3E01] = 0x0001;  // 0x10000 sixteenths of a line
    t = timing(kWide);
    EXPECT_EQ(t.periodUs, 18000u);
    EXPECT_EQ(t.exposureUs, 4096u * 18);
    EXPECT_EQ(&d::ActiveRow(kWide, 0x12), &kWide);
    EXPECT_EQ(&d::ActiveRow(kWide, 0x11), &kLegacy);
    EXPECT_EQ(&d::ActiveRow(kWide, 0x03), &kWide);  // version 3.0
    EXPECT_EQ(&d::ActiveRow(kWide, 0x01), &kLegacy);
    sensor[0x0200] = 0x0173;
    EXPECT_TRUE(d::RowSends(kLegacy, v));
    sensor[0x0200] = 0x0172;
    EXPECT_FALSE(d::RowSends(kLegacy, v));
}

// The lit scene: twice the brightness doubles a pixel's scene level until it holds at full
// scale; no brightness leaves the position hash alone.
TEST(EmuPattern, BrightnessScalesTheSceneAndSaturates) {
    struct Case {
        uint32_t row;  // white bar (column 0) at ramp gain 256 (row 0) or 32 (row 1023)
        double brightness;
        int level;  // the top 6 bits of the 16-bit value
    };
    const Case cases[] = {
        {0, 1.0, 63},    {0, 0.5, 31},     {0, 4.0, 63},   {1023, 1.0, 7},
        {1023, 4.0, 31}, {1023, 64.0, 63}, {1023, 0.0, 0}, {0, 1e9, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " x" << c.brightness);
        const uint16_t lit = emu::PatternPixel(3, 0, c.row, 16, false, c.brightness);
        EXPECT_EQ(lit >> 10, c.level);
        EXPECT_EQ(lit & 0x3FF, emu::PatternPixel(3, 0, c.row, 16, false) & 0x3FF);
    }
}

// Frames of a lit camera carry the pattern at the brightness the camera reports, 8 and 16 bits,
// below and beyond saturation.
TEST_F(EmuRows, FramesShowTheSceneAtTheReportedBrightness) {
    struct Case {
        const char* model;
        bool b16;
        double light;  // at the unprogrammed 10 ms and unity gain: brightness light / 100
    };
    const Case cases[] = {
        {"FluvVyr", false, 25},
        {"FluvUlb", true, 25},
        {"FluvVyr", true, 800},
        {"FluvUlb", false, 800},
    };
    constexpr int kW = 320, kH = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.model << (c.b16 ? " 16-bit" : " 8-bit") << " light " << c.light);
        emu::CameraOptions o;
        o.light = c.light;
        emu::Camera cam = bus->PlugCamera(c.model, o);
        RawCamera rc(cam);
        const uint32_t n = kW * kH * (c.b16 ? 2 : 1);
        auto* ep = rc.Dev().BulkIn();
        Read f(n);
        ASSERT_TRUE(f.Begin(ep));
        rc.StartFluvWindow(kW, kH, c.b16, 40, 20);
        ASSERT_EQ(f.Finish(ep, emutest::kArriveMs), static_cast<int>(n));
        const double b = cam.Brightness();
        EXPECT_NEAR(b, c.light / 100, 1.0 / 4096);
        const uint32_t frame = Word(f.buf, 1);
        const bool colour = cam.Model().colour;
        int bad = 0, saturated = 0;
        for (int r = 0; r < kH; ++r) {
            for (int col = 0; col < kW; ++col) {
                const size_t px = static_cast<size_t>(r) * kW + col;
                const size_t byte = px * (c.b16 ? 2 : 1);
                if (byte < 4 || byte >= n - 4)
                    continue;  // marker words
                const uint16_t got = c.b16 ? Word(f.buf, px) : f.buf[px];
                const uint16_t want =
                    emu::PatternPixel(frame, 40 + col, 20 + r, c.b16 ? 16 : 8, colour, b);
                bad += got != want;
                saturated += (want >> (c.b16 ? 10 : 2)) == 63;
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(saturated > kW * kH / 4, c.light > 100);
        cam.Unplug();
    }
}

}  // namespace
