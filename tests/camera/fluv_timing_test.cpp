// Fluv window, clock, line length, frame time, exposure, gain and offset, checked where the
// registers are the only visible result: in the emulator's request log.
#include <gtest/gtest.h>

#include <string>

#include "fluv_fixture.h"

namespace {

using fluvtest::FluvTest;
using fluvtest::LastFpga;
using fluvtest::LastSensor;
using fluvtest::Writes;

// Line length (FPGA 19/20), frame length VMAX (FPGA 16-18) and exposure start line SSH1 (sensor
// 0x3020-0x3022) for sizes, depths, hosts, bandwidths and exposures. The line length is worked out
// in single precision: the bandwidth gives frames per second for the frame size, their period
// spread over rows + 18 lines and counted in clock periods is the line length, never below the
// clock mode's shortest; the frame time is rows + 17 lines.
struct GoldenCase {
    const char* name;
    const char* cls;
    bool usb2Host;
    int w, h, bin;
    KYR_IMG_TYPE type;
    bool highSpeed;
    int perc;
    int exposure;
    // expected
    int clk, pkg, frameUs, xferUs;
    int64_t vmax, ssh1;
    bool periodBySensor;  // the emulated camera's frame period follows VMAX x line time
};

constexpr GoldenCase kGolden[] = {
    // 170 frames/s would fit: the computed 98 is below the shortest line, 203 (10.936 us).
    {"Full8Usb3", "CCameraSFluvVyr", false, 1936, 1096, 1, KYR_IMG_RAW8, false, 100, 10000, 18562,
     203, 12172, 0, 1114, 199, true},
    {"Full8Usb2", "CCameraSFluvVyr", true, 1936, 1096, 1, KYR_IMG_RAW8, false, 80, 10000, 18562,
     1021, 61220, 0, 1114, 932, true},
    {"Full16Usb2", "CCameraSFluvUlb", true, 1936, 1096, 1, KYR_IMG_RAW16, false, 80, 10000, 18562,
     2042, 122440, 0, 1114, 1023, true},
    // An exposure longer than the frame: VMAX = exposure / line + 1, SSH1 = 1.
    {"Full8Usb3Perc40Exp100ms", "CCameraSFluvUlb", false, 1936, 1096, 1, KYR_IMG_RAW8, false, 40,
     100000, 18562, 245, 14690, 0, 7577, 1, true},
    {"HighSpeedUsb3", "CCameraSFluvUlb", false, 1936, 1096, 1, KYR_IMG_RAW8, true, 100, 10000,
     37124, 196, 5876, 0, 1895, 1, true},
    // The shortest exposure: SSH1 = VMAX - 1 - 32 us / line, here at most VMAX - 2.
    {"Usb3Exp32", "CCameraSFluvUlb", false, 1936, 1096, 1, KYR_IMG_RAW8, false, 100, 32, 18562, 203,
     12172, 0, 1114, 1111, true},
    {"MiniUsb2Perc100Exp32", "CCameraSFluvUlb_Mini", true, 1936, 1096, 1, KYR_IMG_RAW8, false, 100,
     32, 18562, 817, 48988, 0, 1114, 1112, false},
    // Bin 2 in software: the sensor sends 1936 x 1096.
    {"Bin2Raw16Usb3", "CCameraSFluvVyr", false, 968, 548, 2, KYR_IMG_RAW16, false, 100, 10000,
     18562, 203, 12172, 0, 1114, 199, true},
    {"Roi640Usb2Exp100ms", "CCameraSFluvVyr", true, 640, 480, 1, KYR_IMG_RAW8, false, 80, 100000,
     18562, 330, 8835, 0, 5625, 1, true},
    // DDR: the shortest line whatever the bandwidth; the transfer time joins the frame time.
    {"ProFull8Usb3", "CCameraSFluvVyr_Pro", false, 1936, 1096, 1, KYR_IMG_RAW8, false, 100, 10000,
     20000, 218, 12131, 5882, 1114, 196, false},
    {"ProFull8Usb2", "CCameraSFluvUlb_Pro", true, 1936, 1096, 1, KYR_IMG_RAW8, false, 80, 10000,
     20000, 218, 12131, 61294, 1114, 196, false},
};

class FluvGolden : public FluvTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(FluvGolden, LineLengthFrameTimeVmaxSsh1) {
    const GoldenCase& c = GetParam();
    const int id = OpenInit(c.cls, c.usb2Host);
    if (c.highSpeed) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    }
    ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, c.type), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, c.perc, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposure, KYR_FALSE), KYR_SUCCESS);

    const auto w = Writes(cam.Requests());
    EXPECT_EQ(LastFpga(w, 19, 2), c.pkg);
    EXPECT_EQ(LastFpga(w, 16, 3), c.vmax);
    EXPECT_EQ(LastSensor(w, 0x3020, 3), c.ssh1);
    const fluvtest::Timing t = TimingOf(id);
    EXPECT_EQ(t.clk, c.clk);
    EXPECT_EQ(t.pkg, c.pkg);
    EXPECT_EQ(t.frameUs, c.frameUs);
    EXPECT_EQ(t.xferUs, c.xferUs);
    EXPECT_EQ(Obj(id)->iExpLines.load(), c.vmax - c.ssh1 - 2);
    if (c.periodBySensor) {
        // The camera runs the frame the registers describe.
        const double line = c.pkg * 1000.0 / c.clk;
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), c.vmax * line, 2.0);
    }
    if (std::string(c.cls).ends_with("_Pro")) {
        // The FPGA's own exposure (exposure + 10 lines) and output throttle (25600 / p - 256 for
        // p percent of 400 MB/s: the host's rate at this bandwidth).
        EXPECT_EQ(LastFpga(w, 44, 4), c.exposure + static_cast<int>(10 * 218 * 1000.0f / 20000));
        const float p = static_cast<float>(c.perc) *
                        (c.usb2Host ? kyr::fluv::kUsb2Rate : kyr::fluv::kUsb3Rate) / 400000.0f;
        EXPECT_EQ(LastFpga(w, 36, 2), static_cast<int64_t>(25600.0f / p - 256.0f));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FluvGolden, ::testing::ValuesIn(kGolden), [](const auto& info) {
    return std::string(info.param.cls + 8) + "_" + info.param.name;  // model and case
});

// Window origin: rounded down to 4 columns and 2 rows, clamped so that the window fits; the
// format re-centres it. Sizes: bin listed, fits the sensor, height even, width a multiple of 8.
TEST_F(FluvTest, WindowOriginAndFormat) {
    const int id = OpenInit("CCameraSFluvUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    struct {
        int x, y, sx, sy;
    } const starts[] = {{1001, 77, 1000, 76}, {1500, 900, 1296, 616}, {-5, -3, 0, 0}};
    for (const auto& s : starts) {
        cam.ClearRequests();
        ASSERT_EQ(KYRSetStartPos(id, s.x, s.y), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x3040, 2), s.sx) << s.x;
        EXPECT_EQ(LastSensor(w, 0x303C, 2), s.sy) << s.y;
        // Written under the register hold.
        ASSERT_GE(w.size(), 2u);
        EXPECT_TRUE(!w.front().fpga && w.front().reg == 0x3001 && w.front().value == 1);
        EXPECT_TRUE(!w.back().fpga && w.back().reg == 0x3001 && w.back().value == 0);
    }

    EXPECT_EQ(KYRSetROIFormat(id, 100, 100, 1, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);  // 100 % 8
    EXPECT_EQ(KYRSetROIFormat(id, 640, 481, 1, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);  // odd
    EXPECT_EQ(KYRSetROIFormat(id, 1944, 1096, 1, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);
    EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 3, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);  // no bin 3
    int w = 0, h = 0, bin = 0;
    KYR_IMG_TYPE type{};
    ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &type), KYR_SUCCESS);
    EXPECT_EQ(w, 640);  // the refusals changed nothing
    EXPECT_EQ(h, 480);

    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, 52, 51, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    const auto wr = Writes(cam.Requests());
    EXPECT_EQ(LastSensor(wr, 0x3042, 2), 104);  // sensor window in sensor pixels
    EXPECT_EQ(LastSensor(wr, 0x303E, 2), 102);
    EXPECT_EQ(LastSensor(wr, 0x3040, 2), 916);
    EXPECT_EQ(LastSensor(wr, 0x303C, 2), 496);  // the centre row 497 lowered to an even row
    EXPECT_EQ(LastFpga(wr, 4, 2), 104);         // FPGA width and height: the sensor-side frame
    EXPECT_EQ(LastFpga(wr, 8, 2), 102);
    EXPECT_EQ(LastFpga(wr, 6, 2), 9);  // the 9 leading lines skipped
    EXPECT_EQ(cam.FrameWidth(), 104);
    EXPECT_EQ(cam.FrameHeight(), 102);
}

// Exposure limits and the long-exposure mode, which follows the exposure from 1 s on.
TEST_F(FluvTest, ExposureLimitsAndLongExposureMode) {
    const int id = OpenInit("CCameraSFluvVyr");
    CCameraBase* c = Obj(id);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 999999, KYR_FALSE), KYR_SUCCESS);
    EXPECT_FALSE(c->bLongExpMode.load());
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(c->bLongExpMode.load());
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0xC0);
    EXPECT_EQ(cam.FpgaReg(40) & 0x02, 0x02);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_FALSE(c->bLongExpMode.load());
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0);
    EXPECT_EQ(cam.FpgaReg(40) & 0x02, 0);

    EXPECT_TRUE(c->SetExp(0, false));
    EXPECT_EQ(c->lExposure.load(), 32u);
    cam.ClearRequests();
    EXPECT_TRUE(c->SetExp(3000000000ull, false));
    EXPECT_EQ(c->lExposure.load(), 2000000000u);
    const auto w = Writes(cam.Requests());
    EXPECT_EQ(LastFpga(w, 16, 3), 0xFFFFFF);  // VMAX at most 24 bits
    EXPECT_EQ(LastSensor(w, 0x3020, 3), 1);
}

// In trigger mode 1 an exposure longer than the frame sets register 40 bit 1 while the exposure
// keeps the request. The FPGA of a frame-buffer edition times it (its exposure counter) and the
// sensor is programmed for one frame; without the counter the sensor's frame spans it.
TEST_F(FluvTest, TriggerModeLongerThanFrame) {
    for (const char* cls : {"CCameraSFluvUlb_Pro", "CCameraSFluvUlb"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FpgaReg(40) & 0x02, 0x02);
        EXPECT_EQ(cam.FpgaReg(0) & 0x80, 0x80);
        const auto w = Writes(cam.Requests());
        const bool counter = std::string(cls).ends_with("_Pro");
        const double line = Obj(id)->usPkg.load() * 1000.0 / Obj(id)->iCMOSClk.load();
        EXPECT_EQ(LastFpga(w, 16, 3), counter ? 1114 : static_cast<int64_t>(50000 / line) + 1);
        EXPECT_EQ(LastSensor(w, 0x3020, 3), 1);
        EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), 50000, 12 * line);  // a few lines
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &v, &a), KYR_SUCCESS);
        EXPECT_EQ(v, 50000);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FpgaReg(40) & 0x02, 0);
        CloseUnplug(id);
    }
}

// Gain steps in 0x3014 with the high-gain bit 4 of 0x3009 above 60, the clock bits kept; the
// offset in 0x300A/0x300B.
TEST_F(FluvTest, GainAndOffsetRegisters) {
    const int id = OpenInit("CCameraSFluvVyr");
    struct {
        int gain, reg3014;
        bool high;
    } const gains[] = {
        {61, 0, true}, {60, 20, false}, {600, 180, true}, {-5, 0, false}, {900, 180, true}};
    for (const auto& g : gains) {
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, g.gain, KYR_FALSE), KYR_SUCCESS);
        const auto w = Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x3014), g.reg3014) << g.gain;
        EXPECT_EQ(cam.SensorReg(0x3009) & 0x10, g.high ? 0x10 : 0) << g.gain;
        EXPECT_EQ(cam.SensorReg(0x3009) & 0x03, 1) << g.gain;  // the normal clock's bits
    }
    cam.ClearRequests();
    EXPECT_TRUE(Obj(id)->SetOffset(300));
    const auto w = Writes(cam.Requests());
    EXPECT_EQ(LastSensor(w, 0x300B), 0x01);
    EXPECT_EQ(LastSensor(w, 0x300A), 0x2C);
}

// Readout settings: high speed with 8-bit output, the normal setting with 16-bit output (FPGA
// register 10 bit 4 set), and the clock each gives.
TEST_F(FluvTest, ReadoutSettingFollowsDepthAndHighSpeed) {
    const int id = OpenInit("CCameraSFluvUlb");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x3046), 0xF0);
    EXPECT_EQ(cam.FpgaReg(10) & 0x11, 0x00);
    EXPECT_EQ(TimingOf(id).clk, 37124);
    EXPECT_EQ(TimingOf(id).minPkg, 196);
    ASSERT_EQ(KYRSetROIFormat(id, 1936, 1096, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x3046), 0xF1);
    EXPECT_EQ(cam.FpgaReg(10) & 0x11, 0x11);
    EXPECT_EQ(TimingOf(id).clk, 18562);
    EXPECT_EQ(cam.BytesPerPixel(), 2);
    ASSERT_EQ(KYRSetROIFormat(id, 1936, 1096, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x3046), 0xF0);
    EXPECT_EQ(TimingOf(id).clk, 37124);
}

// Initialisation: the sensor table in order, the automatic bandwidth by host, the USB rate figure
// by host port whatever the camera's generation.
TEST_F(FluvTest, InitialisationByHost) {
    struct {
        const char* cls;
        bool usb2Host;
        int perc, rate;
        bool usb3Camera;
    } const cases[] = {{"CCameraSFluvUlb", false, 100, kyr::fluv::kUsb3Rate, true},
                       {"CCameraSFluvUlb", true, 80, kyr::fluv::kUsb2Rate, true},
                       {"CCameraSFluvUlb_Mini", true, 80, kyr::fluv::kUsb2Rate, false}};
    for (const auto& c : cases) {
        const int id = Open(c.cls, c.usb2Host);
        cam.ClearRequests();
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        std::vector<fluvtest::RegWrite> sensor;
        for (const auto& x : Writes(cam.Requests())) {
            if (!x.fpga)
                sensor.push_back(x);
        }
        std::vector<fluvtest::RegWrite> table;
        for (const SensorRegEntry& e : kyr::fluv::kFluvSensorInit) {
            if (e.reg != 0xFFFF)
                table.push_back({false, e.reg, static_cast<uint8_t>(e.value)});
        }
        ASSERT_GE(sensor.size(), table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(sensor[i].reg, table[i].reg) << i;
            EXPECT_EQ(sensor[i].value, table[i].value) << i;
        }
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &v, &a), KYR_SUCCESS);
        EXPECT_EQ(v, c.perc) << c.cls;
        EXPECT_EQ(a, KYR_TRUE);
        EXPECT_EQ(TimingOf(id).usbRate, c.rate) << c.cls;
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        EXPECT_EQ(info.IsUSB3Camera, c.usb3Camera ? KYR_TRUE : KYR_FALSE) << c.cls;
        EXPECT_EQ(info.IsUSB3Host, c.usb2Host ? KYR_FALSE : KYR_TRUE) << c.cls;
        if (!c.usb3Camera) {
            // The rate figure follows the host port, not the camera's generation. (The emulated
            // USB 2.0 camera always reports a USB 2.0 host; the flag is set here as a USB 3.0
            // port would.)
            Obj(id)->bUSB3Host = true;
            ASSERT_EQ(KYRSetROIFormat(id, 1936, 1096, 1, KYR_IMG_RAW8), KYR_SUCCESS);
            EXPECT_EQ(TimingOf(id).usbRate, kyr::fluv::kUsb3Rate);
            EXPECT_EQ(TimingOf(id).pkg, 203);
        }
        KYRCloseCamera(id);
        cam.Unplug();
    }
}

}  // namespace
