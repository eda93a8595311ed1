// The Trul line (CCameraSTrulVyr) through the exports on the emulated camera: the worked timing
// numbers as the registers receive them, its gain, black level, window and origin registers,
// initialisation, the capture thread's stream switch and long exposures on the scaled clock,
// re-sends, the sensor's thermometer under the cooler, the hot-pixel map following the window,
// the stored hardware-bin flag dropped, and end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "camera/models/e/TrulTables.h"
#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::Mark;
using linekit::RegWrite;
using linekit::Writes;

constexpr const char* kTrul = "CCameraSTrulVyr";
constexpr const char* kRecord = "KYRTrulVyr";

// A register group of the sensor now, the first register holding the most significant byte.
int64_t SensorHighFirst(const emu::Camera& c, uint16_t reg, int bytes) {
    int64_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v = v << 8 | (c.SensorReg(static_cast<uint16_t>(reg + b)) & 0xFF);
    return v;
}

class Trul : public linekit::LoggedLineTest {};

// ---------------------------------------------------------------------------------------------
// Worked numbers

struct Golden {
    const char* name;
    bool usb2;
    int perc;
    int exposureUs;
    int frameUs;
    int64_t fpgaVmax;
    int64_t sensorFrame;  // 0x320E/0F
    int64_t sensorExp;    // 0x3E00-02: lines x 16
    int64_t share;        // FPGA output share, registers 36/37
    bool longExp;
};
void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

// Full frames: 1H = 202 / 20 = 10.1 us; the frame time counts 1080 + 25 lines, 11,160 us; VMAX
// 1080 + 26 = 1106. The FPGA sends at 97.73 % of its 400 MB/s (25600 / 97.73 - 256 = 5).
const Golden kGolden[] = {
    // 5 ms is 495 lines.
    {"FiveMs", false, 100, 5000, 11160, 1106, 1106, 495 * 16, 5, false},
    // The frame time itself: 1104 lines, but at most the frame less 4.
    {"FrameTime", false, 100, 11160, 11160, 1106, 1106, 1102 * 16, 5, false},
    // Longer than the frame, below 500 ms: the sensor frame spans it, 49,504 lines.
    {"JustBelowLong", false, 100, 499999, 11160, 49504, 49504, 49500 * 16, 5, false},
    // Long-exposure mode: the FPGA's frame, the sensor's 16 lines longer, its exposure 1106 + 26.
    {"Long", false, 100, 500000, 11160, 1106, 1122, 1132 * 16, 5, true},
    // Half the bandwidth: 48.86 % (25600 / 48.86 - 256 = 267).
    {"HalfBandwidth", false, 50, 5000, 11160, 1106, 1106, 495 * 16, 267, false},
    // A USB 2.0 host: 10.82 % (2110).
    {"Usb2", true, 100, 5000, 11160, 1106, 1106, 495 * 16, 2110, false},
};

class TrulGolden : public Trul, public ::testing::WithParamInterface<Golden> {};

TEST_P(TrulGolden, RegistersOfTheWorkedNumbers) {
    const Golden& g = GetParam();
    const int id = OpenInit(kTrul, g.usb2);
    ASSERT_EQ(KYRSetROIFormat(id, 1920, 1080, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    const std::vector<RegWrite> w = ApplyTiming(id, g.perc, false, g.exposureUs);
    EXPECT_EQ(TimingOf(id).frameUs, g.frameUs);
    EXPECT_EQ(TimingOf(id).pkg, 202);
    EXPECT_EQ(TimingOf(id).longExp, g.longExp);
    EXPECT_EQ(linekit::FpgaNow(cam, 19, 2), 202);
    EXPECT_EQ(linekit::FpgaNow(cam, 16, 3), g.fpgaVmax);
    EXPECT_EQ(SensorHighFirst(cam, 0x320E, 2), g.sensorFrame);
    EXPECT_EQ(SensorHighFirst(cam, 0x3E00, 3), g.sensorExp);
    EXPECT_EQ(linekit::FpgaNow(cam, 36, 2), g.share);
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, g.longExp ? 0xC0 : 0);
    // The camera exposes the lines it was given.
    if (!g.longExp) {
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), g.sensorExp / 16 * 10.1, 1.0);
    }
    // The sensor hears of nothing but its frame length and exposure (and the long-exposure mode's
    // five registers).
    for (const RegWrite& x : w) {
        if (x.fpga)
            continue;
        const bool own = (x.reg >= 0x320E && x.reg <= 0x320F) ||
                         (x.reg >= 0x3E00 && x.reg <= 0x3E02) ||
                         (g.longExp && std::any_of(std::begin(kyr::trul::kEnterLongExp),
                                                   std::end(kyr::trul::kEnterLongExp),
                                                   [&](const auto& e) { return e.reg == x.reg; }));
        EXPECT_TRUE(own) << std::hex << x.reg;
    }
}

INSTANTIATE_TEST_SUITE_P(Trul, TrulGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// Into long-exposure mode and out again: FPGA register 0 bits 6 and 7 and the five sensor
// registers, once each way.
TEST_F(Trul, LongExposureModeSwitch) {
    const int id = OpenInit(kTrul);
    auto sensorWrites = [&](int exposureUs) {
        cam.ClearRequests();
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        std::vector<SensorRegEntry> out;
        for (const RegWrite& x : Writes(cam.Requests())) {
            if (!x.fpga && (x.reg == 0x3222 || x.reg == 0x3223 || x.reg == 0x3224 ||
                            x.reg == 0x3230 || x.reg == 0x3231))
                out.push_back({x.reg, x.value});
        }
        return out;
    };
    auto same = [](const std::vector<SensorRegEntry>& a, const auto& table) {
        return std::equal(
            a.begin(), a.end(), std::begin(table), std::end(table),
            [](const auto& x, const auto& y) { return x.reg == y.reg && x.value == y.value; });
    };
    EXPECT_TRUE(same(sensorWrites(500000), kyr::trul::kEnterLongExp));
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0xC0);
    EXPECT_TRUE(sensorWrites(2000000).empty());
    EXPECT_TRUE(same(sensorWrites(499999), kyr::trul::kExitLongExp));
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0);
    EXPECT_TRUE(sensorWrites(400000).empty());
}

// Without the frame memory the line is stretched until a frame fits the USB rate, never shorter
// than 202 periods.
TEST_F(Trul, WithoutTheFrameMemoryTheLineIsNeverShorterThanTheShortest) {
    const int id = OpenInit(kTrul, /*usb2Host*/ true);
    ASSERT_TRUE(Obj(id)->SetDDRBuffer(false));
    ASSERT_EQ(KYRSetROIFormat(id, 64, 2, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).pkg, 202);
    ASSERT_EQ(KYRSetROIFormat(id, 1920, 1080, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 40, KYR_FALSE), KYR_SUCCESS);
    // 40 % of 43,272 kB/s carries 4.15 frames of 4 MB a second: 241 ms over 1106 lines.
    EXPECT_GT(TimingOf(id).pkg, 4000);
    EXPECT_EQ(cam.FpgaReg(10) & 0x40, 0x40);
}

// ---------------------------------------------------------------------------------------------
// Registers

TEST_F(Trul, GainBlackLevelAndTheirRegisters) {
    const int id = OpenInit(kTrul);
    struct GainCase {
        int set, stored, coarse;
    } const gains[] = {{0, 0, 0x00},   {35, 35, 0x60},   {70, 70, 0xE0},  {79, 79, 0xE0},
                       {80, 80, 0xE0}, {340, 340, 0xE0}, {500, 340, 0xE0}};
    for (const GainCase& c : gains) {
        SCOPED_TRACE(c.set);
        cam.PokeSensorReg(0x3E09, 0xFF);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, c.set, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x3E08), c.coarse);
        EXPECT_EQ(cam.SensorReg(0x3E09), 0);
        EXPECT_EQ(Obj(id)->iGain.load(), c.stored);
    }
    for (const int offset : {8, 100}) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_OFFSET, offset, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(SensorHighFirst(cam, 0x3907, 2), offset);
    }
}

// The output size (rows and columns read) and the origin (x on 4, or 6 at bin 3; y even; the
// sensor's row 8 lower); the FPGA skips the 8 leading columns and rows.
TEST_F(Trul, WindowAndOrigin) {
    const int id = OpenInit(kTrul);
    struct Case {
        int w, h, bin;
        int startX, startY;  // KYRSetStartPos (binned), -1: the centred origin
        int sx, sy;          // the origin on the sensor
    } const cases[] = {
        {640, 480, 2, -1, -1, 320, 60},
        {320, 240, 1, 10, 7, 8, 6},
        {320, 240, 3, 3, 1, 6, 2},
        {320, 240, 4, 3, 1, 12, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        if (c.startX >= 0) {
            ASSERT_EQ(KYRSetStartPos(id, c.startX, c.startY), KYR_SUCCESS);
        }
        EXPECT_EQ(Obj(id)->iStartX.load(), c.sx);
        EXPECT_EQ(Obj(id)->iStartY.load(), c.sy);
        EXPECT_EQ(SensorHighFirst(cam, 0x3208, 2), c.w * c.bin);
        EXPECT_EQ(SensorHighFirst(cam, 0x320A, 2), c.h * c.bin);
        EXPECT_EQ(SensorHighFirst(cam, 0x3210, 2), c.sx);
        EXPECT_EQ(SensorHighFirst(cam, 0x3212, 2), c.sy + 8);
        EXPECT_EQ(linekit::FpgaNow(cam, 2, 2), 8);
        EXPECT_EQ(linekit::FpgaNow(cam, 6, 2), 8);
        EXPECT_EQ(cam.FrameWidth(), c.w * c.bin);
        EXPECT_EQ(cam.FrameHeight(), c.h * c.bin);
    }
    // 16-bit output: FPGA register 10 bits 0 and 4.
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(10) & 0x51, 0x11);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RGB24), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(10) & 0x51, 0x01);
}

// The sensor's table, back to standby with its fixed writes, the FPGA stopped; the white balance
// sets the channel gains (no unity step before it).
TEST_F(Trul, Initialisation) {
    const int id = Open(kTrul);
    cam.ClearRequests();
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    const std::vector<RegWrite> w = Writes(cam.Requests());
    std::vector<SensorRegEntry> sensor;
    for (const RegWrite& x : w) {
        if (!x.fpga)
            sensor.push_back({x.reg, x.value});
    }
    const size_t table = std::size(kyr::trul::kSensorInitTable);
    const size_t fixed = std::size(kyr::trul::kInitFixedWrites);
    ASSERT_GE(sensor.size(), table + fixed);
    for (size_t i = 0; i < table + fixed; ++i) {
        const SensorRegEntry& e =
            i < table ? kyr::trul::kSensorInitTable[i] : kyr::trul::kInitFixedWrites[i - table];
        EXPECT_EQ(sensor[i].reg, e.reg) << i;
        EXPECT_EQ(sensor[i].value, e.value & 0xFF) << i;
    }
    EXPECT_EQ(linekit::WritesTo(w, true, 12).size(), 1u);
    EXPECT_EQ(cam.SensorReg(0x0100), 0);
    EXPECT_EQ(cam.FpgaReg(0) & 0x10, 0x10);
    EXPECT_FALSE(cam.Running());
}

// ---------------------------------------------------------------------------------------------
// Capture thread

// Nothing stopped before the start; the stream starts with 0xA9, the sensor streaming and the
// FPGA running, and stops the other way round.
TEST_F(Trul, StreamStartsAndStopsWithTheSensorSwitch) {
    const int id = OpenInit(kTrul);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RGB24), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(id, 320, 240, 3).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    std::vector<std::string> seen;
    for (const emu::LoggedRequest& r : cam.Requests()) {
        if (r.request == 0xA9 || r.request == 0xAA)
            seen.push_back(r.request == 0xA9 ? "start" : "stop");
        if (r.request == 0xB6 && r.value == 0x0100)
            seen.push_back(r.index & 1 ? "streaming" : "standby");
        if (r.request == 0xBD && r.value == 0)
            seen.push_back(r.index & 0x10 ? "fpga stop" : "fpga run");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "streaming", "fpga run", "fpga stop",
                                              "standby", "stop"}));
    EXPECT_TRUE(log.Contains("FPGA Run!"));
    EXPECT_FALSE(cam.Streaming());
}

// A long exposure: the sensor into standby (0x3800 = 0, 0x10, 0x40 around it), FPGA register 11
// bit 0 for the exposure, the sensor streaming again 100 ms before its end; the first chunk waits
// 2 s.
TEST_F(Trul, LongExposures) {
    const int id = OpenInit(kTrul);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const int e : {500000, 3000000}) {
        SCOPED_TRACE(e);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, e, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        log.Clear();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, e / 1000 + 10000), KYR_EXP_SUCCESS);
        std::vector<Mark> t =
            linekit::Timeline(Writes(cam.Requests()),
                              {{true, 11}, {false, 0x3800}, {false, 0x0100}, {false, 0x3223}});
        // From the long exposure on (the stream start wakes the sensor before it).
        auto from = std::find_if(t.begin(), t.end(), [](const Mark& m) { return !m.fpga; });
        from = std::find_if(from + 1, t.end(), [](const Mark& m) { return m.reg == 0x3800; });
        ASSERT_NE(from, t.end());
        const int64_t t0 = from->ms;
        std::vector<std::pair<uint16_t, uint8_t>> order;
        std::vector<int64_t> at;
        for (auto it = from; it != t.end() && order.size() < 8; ++it) {
            order.emplace_back(it->reg, it->value);
            at.push_back(it->ms - t0);
        }
        EXPECT_EQ(order, (std::vector<std::pair<uint16_t, uint8_t>>{{0x3800, 0x00},
                                                                    {0x0100, 0x00},
                                                                    {0x3800, 0x10},
                                                                    {0x3800, 0x40},
                                                                    {11, 0x01},
                                                                    {0x3223, 0xC8},
                                                                    {0x0100, 0x01},
                                                                    {11, 0x00}}));
        ASSERT_EQ(at.size(), 8u);
        EXPECT_GE(at[5] - at[4], e / 1000);  // 100 ms, the wait, 100 ms
        EXPECT_TRUE(log.Contains("wait:2000"));
        std::vector<uint8_t> img(320 * 240);
        EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);
        EXPECT_FALSE(cam.Streaming());
    }
}

// A stop during a long exposure ends its wait at the next step; the exposure is closed, the
// stream stopped.
TEST_F(Trul, StopDuringALongExposure) {
    const int id = OpenInit(kTrul);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) == 1; }, 5000));
    plat::Sleep(300);
    const uint64_t t0 = plat::GetTickCount64();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_LT(plat::GetTickCount64() - t0, 10000u);  // not the 20 s
    EXPECT_EQ(cam.FpgaReg(11) & 1, 0);
    EXPECT_EQ(cam.SensorReg(0x0100), 0);
    EXPECT_FALSE(cam.Streaming());
}

// Each long exposure may have its frame sent again up to three times: a second exposure after
// three re-sends is sent again too; the status read is not logged.
TEST_F(Trul, ReSendsCountPerExposure) {
    const int id = OpenInit(kTrul);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 600000, KYR_FALSE), KYR_SUCCESS);
    cam.ShortFrames(3);  // the frame and its first two re-sends
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1, 20000).empty());
    cam.ShortFrames(1);
    ASSERT_FALSE(NextImage(id, 320, 240, 1, 20000).empty());
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    const std::vector<RegWrite> resends = linekit::WritesTo(Writes(cam.Requests()), true, 24);
    EXPECT_EQ(std::count_if(resends.begin(), resends.end(),
                            [](const RegWrite& x) { return (x.value & 1) != 0; }),
              4);
    EXPECT_TRUE(log.Contains("Reload long exp data."));
    EXPECT_FALSE(log.Contains("reload failed"));
    EXPECT_FALSE(log.Contains("Buffer status"));
}

// ---------------------------------------------------------------------------------------------
// Temperature, maps, stored settings

// The camera reads the sensor's thermometer (0x4C10/11) and the cooler brings it to its target.
TEST_F(Trul, CoolerReachesItsTargetOnTheSensorsReading) {
    kyrtest::ScopedTimeScale fast(200);
    const int id = OpenInit(kTrul);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, 5, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 1, KYR_FALSE), KYR_SUCCESS);
    auto reading = [&] {
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        KYRGetControlValue(id, KYR_CTRL_TEMPERATURE, &v, &a);
        return v;  // tenths of a degree
    };
    EXPECT_TRUE(WaitFor([&] { return std::abs(reading() - 50) <= 10; }, 900000))
        << reading() << " " << cam.Temperature();
    EXPECT_NEAR(cam.Temperature(), 5.0, 1.5);
    // Read from the sensor's registers, not the controller's thermometer.
    int sensorReads = 0, controllerReads = 0;
    for (const emu::LoggedRequest& r : cam.Requests()) {
        sensorReads += r.request == REQ_READ_REG8 && (r.value == 0x4C10 || r.value == 0x4C11);
        controllerReads += r.request == REQ_GET_TEMP;
    }
    EXPECT_GT(sensorReads, 0);
    EXPECT_EQ(controllerReads, 0);
}

// A hot pixel of the full map is repaired where it lies in each new window.
TEST_F(Trul, HotPixelMapFollowsTheOrigin) {
    const int id = OpenInit(kTrul);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    CCameraBase* c = Obj(id);
    ASSERT_TRUE(c->AllocateHPCMaps());
    {
        plat::LockGuard l(c->csHPCMap);
        std::memset(c->pHPCMap.get(), 0, 1920 * 1080);
        c->pHPCMap[500 * 1920 + 900] = 1;
        c->bHPCDirty = true;
    }
    c->bHPC = true;
    for (const auto& [x, y] : {std::pair{800, 400}, std::pair{840, 420}}) {
        ASSERT_EQ(KYRSetStartPos(id, x, y), KYR_SUCCESS);
        plat::LockGuard l(c->csHPCList);
        ASSERT_EQ(c->iHPCNum, 1);
        EXPECT_EQ(c->pHPCList[0], (500 - y) * 320 + (900 - x));
    }
}

// A stored hardware-bin flag is dropped: the frames and the maps stay those of the software bin.
TEST_F(Trul, StoredHardwareBinIgnored) {
    const uint8_t on = 1;
    ASSERT_TRUE(plat::settings::WriteBytes(kRecord, "HardwareBin", &on, 1));
    const int id = OpenInit(kTrul);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_FALSE(Obj(id)->IsHardwareBinActive());
    EXPECT_EQ(cam.FrameWidth(), 640);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// End to end (the trigger modes refused though the FPGA offers them)

class TrulEndToEnd : public linekit::LineTest,
                     public ::testing::WithParamInterface<linekit::EndToEndCase> {};

TEST_P(TrulEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Trul, TrulEndToEnd,
    ::testing::Values(linekit::EndToEndCase{.cls = kTrul, .longExposureUs = 600000},
                      linekit::EndToEndCase{.cls = kTrul, .bin = 2, .type = KYR_IMG_RAW16},
                      linekit::EndToEndCase{.cls = kTrul, .bin = 3},
                      linekit::EndToEndCase{.cls = kTrul, .usb2Host = true, .bin = 4}),
    [](const auto& info) {
        const linekit::EndToEndCase& c = info.param;
        return std::string(c.usb2Host ? "Usb2_" : "") + "Bin" + std::to_string(c.bin) +
               (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace
