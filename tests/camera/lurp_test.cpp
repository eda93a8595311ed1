// The Lurp S and Mini classes on their emulated cameras (the unsuffixed pair where a behaviour is
// shared): golden register values (request log), the capture thread's behaviours on the scaled
// clock, the decisions of the line, and end to end through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

#include "camera/models/f/LurpLine.h"
#include "platform/settings/settings.h"
#include "usb2_kit.h"

namespace {

using linekit::EndToEndCase;
using usb2test::Last;
using usb2test::Req;
using usb2test::ValuesOf;
namespace lurp = kyr::lurp;

// How the S and Mini image road shows the sensor frame: four bytes painted at each end (two rows
// away in colour, one in mono), 16-bit samples as their top 12 bits.
linekit::ImageLook LurpLook() {
    linekit::ImageLook l;
    l.values = linekit::ImageLook::Values::High12;
    return l;
}

class LurpTest : public usb2test::Usb2Test {
protected:
    static LurpSLine* Lurp(int id) { return As<LurpSLine>(id); }
    // Whether a plain request was made after the i-th entry of the log.
    static int IndexOf(const std::vector<Req>& log, uint8_t request, size_t from = 0) {
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == request)
                return static_cast<int>(i);
        }
        return -1;
    }
};

// ---------------------------------------------------------------------------------------------
// Golden values

TEST(LurpTiming, PureFunctions) {
    struct GainCase {
        int gain;
        bool mono;
        int coarse, digital;
    };
    const GainCase gains[] = {{0, false, 0, 32},    {15, false, 0, 62}, {16, false, 1, 32},
                              {40, false, 2, 48},   {63, false, 3, 62}, {70, false, 3, 76},
                              {100, false, 3, 136}, {70, true, 3, 88},  {100, true, 3, 248},
                              {64, true, 3, 64},    {80, true, 3, 128}, {-5, true, 0, 32}};
    for (const GainCase& g : gains) {
        SCOPED_TRACE(g.gain);
        const lurp::GainCode c = lurp::GainOf(g.gain, g.mono);
        EXPECT_EQ(c.coarse, g.coarse);
        EXPECT_EQ(c.digital, g.digital);
    }
    // ((1 x 960 + 26) x 1650 - 358) / 100 us; exposure lines in unsigned 64-bit.
    EXPECT_EQ(lurp::FrameTimeUs(1, 960, 1650, 100), 16265);
    EXPECT_EQ(lurp::ExposureLines(24, 2000000, 1390), (2000000ull * 24 - 26) / 1390);
    // The line length of a full 8-bit frame at 41 MHz over 35 MB/s at 100 %, and the floor.
    EXPECT_EQ(lurp::BandwidthPkg(false, 1280, 960, 1, 41, 35, 100),
              static_cast<int>((1280.0 * 41 * 960 * 100 / 35 / 100 + 358) / 986));
    EXPECT_EQ(lurp::BandwidthPkg(false, 64, 64, 1, 41, 35, 100), 1390);
    EXPECT_EQ(lurp::BandwidthPkg(true, 1280, 960, 1, 107, 10, 40), 0x2FFF);
    EXPECT_FLOAT_EQ(lurp::TemperatureOf(400), 20.0f);
}

// The unsuffixed classes' clock choice: columns read and depth give the request, the table row
// its generator, high speed the stored clock.
TEST(LurpTiming, UnsuffixedClockChoice) {
    struct Case {
        int columns;
        bool sixteen;
        int request;
    };
    const Case cases[] = {{1280, true, 25}, {1280, false, 50}, {1025, false, 50}, {1024, false, 62},
                          {961, true, 31},  {960, false, 66},  {801, true, 33},   {800, false, 80},
                          {481, true, 40},  {480, true, 50},   {480, false, 80},  {321, true, 50},
                          {320, true, 80},  {64, false, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const int clk = lurp::SelectedClock(c.columns, c.sixteen);
        EXPECT_EQ(clk, c.request);
        // Every clock the choice asks for has its generator row.
        EXPECT_NE(lurp::ClockRowOf(clk), nullptr);
    }
    EXPECT_EQ(lurp::StoredClock(25, false), 12);
    EXPECT_EQ(lurp::StoredClock(25, true), 25);
    const lurp::ClockRow* r = lurp::ClockRowOf(31);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->outputDiv1, 2);
    EXPECT_EQ(r->inputDivNormal, 12);
    EXPECT_EQ(r->inputDivHighSpeed, 6);
    EXPECT_EQ(r->multiplier, 63);
    EXPECT_EQ(lurp::ClockRowOf(48), nullptr);

    // The first wait of a pass: the frame time and the line's extra below a frame's exposure,
    // else the exposure and 1 s, 2 s from 1 s on.
    EXPECT_EQ(lurp::FirstWaitMs(10000, 16265, 100), 116u);
    EXPECT_EQ(lurp::FirstWaitMs(10000, 16265, 10), 26u);
    EXPECT_EQ(lurp::FirstWaitMs(16265, 16265, 10), 1016u);
    EXPECT_EQ(lurp::FirstWaitMs(1000000, 16265, 10), 3000u);
}

// Gains, window and format through the exports: what reaches the sensor.
TEST_F(LurpTest, GainsWindowAndFormat) {
    {
        const int id = OpenInit("CCameraSLurpVyr_S");
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 40, KYR_FALSE), KYR_SUCCESS);
        const std::vector<Req> log = Log();
        const int base = Lurp(id)->iCMOSClk.load() == 24 ? 0x5300 : 0x1300;
        EXPECT_EQ(Last(log, lurp::kGainClockReg), base | 0x20);
        EXPECT_EQ(Last(log, lurp::kGreen1GainReg), 48);
        EXPECT_EQ(Last(log, lurp::kGreen2GainReg), 48);
        EXPECT_EQ(Last(log, lurp::kRedGainReg), 45);  // white balance 52 / 95
        EXPECT_EQ(Last(log, lurp::kBlueGainReg), 82);

        // (101, 77) in a 640 x 480 window: an even origin.
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetStartPos(id, 101, 77), KYR_SUCCESS);
        const std::vector<Req> pos = Log();
        EXPECT_EQ(Last(pos, lurp::kRowStartReg), 78);
        EXPECT_EQ(Last(pos, lurp::kColumnStartReg), 100);
        EXPECT_EQ(Last(pos, lurp::kRowEndReg), 557);
        EXPECT_EQ(Last(pos, lurp::kColumnEndReg), 739);

        // Bin 2 reads the whole sensor; the camera is told the frame's size in 49152-byte units.
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        std::vector<emu::LoggedRequest> raw = cam.Requests();
        auto size = std::find_if(raw.begin(), raw.end(),
                                 [](const emu::LoggedRequest& r) { return r.request == 0xB5; });
        ASSERT_NE(size, raw.end());
        EXPECT_EQ(size->value << 16 | size->index, 25);
        const std::vector<Req> bin2 = Log();
        EXPECT_EQ(Last(bin2, lurp::kRowStartReg), 2);
        EXPECT_EQ(Last(bin2, lurp::kColumnStartReg), 0);
        EXPECT_EQ(Last(bin2, lurp::kColumnEndReg), 1279);
        EXPECT_EQ(Last(bin2, lurp::kFrameLinesReg), 986);
        EXPECT_EQ(cam.FrameWidth(), 1280);
        EXPECT_EQ(cam.FrameHeight(), 960);

        // The S and Mini size rule: an even sensor height and a width of whole 8 columns.
        EXPECT_EQ(KYRSetROIFormat(id, 1000, 500, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_NE(KYRSetROIFormat(id, 1004, 500, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_NE(KYRSetROIFormat(id, 1000, 501, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        CloseUnplug(id);
    }
    {
        const int id = OpenInit("CCameraSLurpUlb_Mini");
        for (auto [gain, digital] : {std::pair{100, 248}, std::pair{70, 88}}) {
            cam.ClearRequests();
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, gain, KYR_FALSE), KYR_SUCCESS);
            EXPECT_EQ(Last(Log(), lurp::kMonoGainReg), digital) << gain;
        }
        CloseUnplug(id);
    }
}

// Clock, bandwidth and exposure: overclock, high speed, the slow clock and long exposures.
TEST_F(LurpTest, ClockBandwidthAndExposure) {
    const int id = OpenInit("CCameraSLurpVyr_Mini");
    LurpSLine* c = Lurp(id);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);

    // Overclock 50 % is 30 %: 41 x 1.3 MHz, 83 x 1.3 in high-speed mode, through the generator.
    cam.ClearRequests();
    EXPECT_TRUE(c->SetOverCLKPerc(50));
    EXPECT_EQ(c->iOverCLKPerc.load(), 30);
    EXPECT_EQ(c->iCMOSClk.load(), 53);
    EXPECT_EQ(Last(Log(), lurp::kClockMultiplierReg), 53);
    EXPECT_EQ(Last(Log(), lurp::kClockInputDivReg), 6);
    EXPECT_EQ(Last(Log(), lurp::kClockOutputDiv2Reg), 4);
    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iCMOSClk.load(), 107);

    // Bandwidth: 10 % is taken as 40 %; a small window's line is the shortest, 1390.
    ASSERT_EQ(KYRSetROIFormat(id, 64, 64, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 10, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iFPSPerc.load(), 40);
    EXPECT_EQ(Last(Log(), lurp::kLineLengthReg), 1390);
    EXPECT_EQ(c->iUSBBandwidth.load(), 43);  // a USB 2.0 host

    // 150 ms: the slow clock (the generator bypassed) with the exposure in its lines; 50 ms: the
    // overclock's clock and the bandwidth's line again.
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 150000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iCMOSClk.load(), 24);
    EXPECT_EQ(Last(Log(), lurp::kGainClockReg) & 0x5300, 0x5300);
    EXPECT_EQ(Last(Log(), lurp::kExposureReg), (24 * 150000 - 26) / c->usPkg.load());
    EXPECT_FALSE(c->SetOverCLKPerc(10));  // refused from 100 ms on
    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iCMOSClk.load(), 107);
    EXPECT_EQ(cam.SensorReg(lurp::kGainClockReg) & 0x4000, 0);
    EXPECT_EQ(cam.SensorReg(lurp::kLineLengthReg), c->usPkg.load());
    EXPECT_EQ(cam.SensorReg(lurp::kExposureReg), (107 * 50000 - 26) / c->usPkg.load());

    // 5 s: long-exposure mode with the register at 0x1FFF; a second exposure is only stored.
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(c->bLongExpMode.load());
    EXPECT_EQ(Last(Log(), lurp::kExposureReg), 0x1FFF);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 6000000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(usb2test::SensorWrites(Log()).empty());
    EXPECT_EQ(c->lExposure.load(), 6000000u);
    CloseUnplug(id);
}

// The thermometer: 0.75 C per count from -280 C; no reading keeps the last one.
TEST_F(LurpTest, Temperature) {
    const int id = OpenInit("CCameraSLurpUlb_S");
    LurpSLine* c = Lurp(id);
    const float t = c->GetSensorTempInside();
    EXPECT_NEAR(t, cam.Temperature(), 0.8f);
    cam.RefuseControl(1, REQ_READ_REG16);
    EXPECT_EQ(c->GetSensorTempInside(), t);
    EXPECT_EQ(c->fTemperature.load(), t);
    CloseUnplug(id);
}

// ---------------------------------------------------------------------------------------------
// Capture

// A frame whose tail word is wrong is counted as lost, never handed on; the fifth lost frame in a
// row (no bandwidth step) lengthens the sensor's line by 100 clocks in the register only.
TEST_F(LurpTest, LostFramesAndTheLongerLine) {
    const int id = OpenInit("CCameraSLurpVyr_S");
    LurpSLine* c = Lurp(id);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    const int pkg = c->usPkg.load();
    linekit::BackgroundReader reader(id, 320, 240, 1);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return reader.Images() >= 2; }, 5000));
    cam.ClearRequests();
    EXPECT_TRUE(CorruptUntil(
        emu::Corruption::Tail, [&] { return Last(Log(), lurp::kLineLengthReg) == pkg + 100; },
        10000));
    EXPECT_EQ(c->usPkg.load(), pkg);
    EXPECT_TRUE(WaitFor([&] { return reader.Images() >= 6; }, 5000));  // frames again
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(c->iDroppedFrames.load(), 0);
    CloseUnplug(id);
}

// Four passes that bring nothing reset the device and restart the controller's stream by its two
// requests alone (the sensor's stream register untouched).
TEST_F(LurpTest, EmptyPassesResetByTheTwoRequests) {
    const int id = OpenInit("CCameraSLurpUlb_Mini");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 320, 240, 1);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return reader.Images() >= 1; }, 5000));
    cam.ClearRequests();
    cam.DropFrames(1000000);  // until cleared
    int stop = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<Req> log = Log();
            stop = IndexOf(log, REQ_STOP_STREAM);
            return stop >= 0 && IndexOf(log, REQ_START_STREAM, static_cast<size_t>(stop)) >= 0;
        },
        15000));
    cam.ClearFaults();
    const std::vector<Req> log = Log();
    const int start = IndexOf(log, REQ_START_STREAM, static_cast<size_t>(stop));
    for (int i = stop; i < start; ++i)
        EXPECT_FALSE(usb2test::IsSensorWrite(log[static_cast<size_t>(i)]));
    EXPECT_TRUE(WaitFor([&] { return reader.Images() >= 3; }, 10000));  // frames again
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

// A single exposure asks the sensor for its frame (control bit 1) at each pass.
TEST_F(LurpTest, SnapAsksForTheFrame) {
    const int id = OpenInit("CCameraSLurpVyr_Mini");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 5000), KYR_EXP_SUCCESS);
    const std::vector<uint16_t> control = ValuesOf(Log(), lurp::kControlReg);
    EXPECT_TRUE(std::any_of(control.begin(), control.end(),
                            [](uint16_t v) { return v == (lurp::kStreamOn | 0x0002); }));
    CloseUnplug(id);
}

// Long exposures in 500-ms steps (both forms, each with its register value while the line times
// the exposure): 6 s stays in long-exposure mode; after 2 s is asked for, the next frame ends the
// mode with the exposure at the slow clock in the register.
TEST_F(LurpTest, LongExposureStaysAndLeaves) {
    struct Case {
        const char* cls;
        uint16_t longLines;
    };
    for (const Case& k : {Case{"CCameraSLurpUlb_S", 0x1FFF}, Case{"CCameraSLurpUlb", 0x2FFF}}) {
        SCOPED_TRACE(k.cls);
        const int id = OpenInit(k.cls);
        CCameraBase* c = Obj(id);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 6000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(c->bLongExpMode.load());
        EXPECT_EQ(cam.SensorReg(lurp::kExposureReg), k.longLines);
        linekit::BackgroundReader reader(id, 320, 240, 1);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return reader.Images() >= 1; }, 30000));
        EXPECT_TRUE(c->bLongExpMode.load());
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return !c->bLongExpMode.load(); }, 30000));
        const int lines = static_cast<int>((2000000ull * 24 - 26) / c->usPkg.load());
        EXPECT_TRUE(WaitFor([&] { return Last(Log(), lurp::kExposureReg) == lines; }, 2000));
        EXPECT_EQ(c->iCMOSClk.load(), 24);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// A long single exposure ends its steps early once the exposure changes.
TEST_F(LurpTest, ExposureChangeEndsTheSteps) {
    const int id = OpenInit("CCameraSLurpVyr_S");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 60000000, KYR_FALSE), KYR_SUCCESS);
    const uint64_t start = plat::GetTickCount64();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.LongExpLine(); }, 5000));
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
    WaitExposure(id, 30000);
    EXPECT_LT(plat::GetTickCount64() - start, 20000u);
    CloseUnplug(id);
}

// ---------------------------------------------------------------------------------------------
// Decisions

// A stored "HardwareBin" is dropped (both forms): the bin-2 frame is read whole and binned once.
TEST_F(LurpTest, StoredHardwareBinIgnored) {
    struct Case {
        const char* cls;
        const char* key;
        linekit::ImageLook look;
    };
    const Case cases[] = {{"CCameraSLurpVyr_S", "KYRLurpVyr-S", LurpLook()},
                          {"CCameraSLurpVyr", "KYRLurpVyr", usb2test::GorbLook()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const uint8_t on = 1;
        ASSERT_TRUE(plat::settings::WriteBytes(c.key, "HardwareBin", &on, 1));
        const int id = OpenInit(c.cls);
        EXPECT_FALSE(Obj(id)->bHardwareBin.load());
        ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        linekit::ImageLook look = c.look;
        look.TakeSensor(cam.Model());
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, 160, 120, 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 2 * x, 2 * y, 160, 120, 2, false,
                                     true, cam.Brightness(), 1, look),
                  0);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// Two cameras of one class keep their own USB figure and temperature.
TEST_F(LurpTest, StatePerCamera) {
    emu::CameraOptions usb2;
    usb2.usb2Host = true;
    emu::Camera a = bus->PlugCamera("CCameraSLurpVyr_S");
    emu::Camera b = bus->PlugCamera("CCameraSLurpVyr_S", usb2);
    KYRGetNumOfConnectedCameras();
    const int ia = IdOf(a.Location()), ib = IdOf(b.Location());
    for (int id : {ia, ib}) {
        ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    }
    EXPECT_EQ(Lurp(ib)->iUSBBandwidth.load(), 43);
    EXPECT_NE(Lurp(ia)->iUSBBandwidth.load(), 43);
    // Camera a warms up; camera b, whose reading then fails, keeps its own last temperature.
    const float before = Lurp(ib)->GetSensorTempInside();
    a.SetAmbient(70.0f);
    plat::Sleep(5000);
    const float warm = Lurp(ia)->GetSensorTempInside();
    EXPECT_NEAR(warm, a.Temperature(), 0.8f);
    ASSERT_GT(warm - before, 2.0f);
    b.RefuseControl(1, REQ_READ_REG16);
    EXPECT_EQ(Lurp(ib)->GetSensorTempInside(), before);
    a.Unplug();
    b.Unplug();
}

// ---------------------------------------------------------------------------------------------
// End to end

class LurpEndToEnd : public LurpTest, public testing::WithParamInterface<EndToEndCase> {};

TEST_P(LurpEndToEnd, StreamsSnapsAndExposesLong) {
    RunEndToEnd(GetParam());
}

EndToEndCase Case(const char* cls, bool usb2Host, int w, int h, int bin, KYR_IMG_TYPE type,
                  uint8_t firmware = 0) {
    EndToEndCase c;
    c.cls = cls;
    c.usb2Host = usb2Host;
    c.width = w;
    c.height = h;
    c.bin = bin;
    c.type = type;
    c.firmware = firmware;
    c.longExposureUs = 1200000;
    // The unsuffixed pair's road paints its 8-byte header instead of the markers.
    c.look = std::string_view(cls).ends_with("_S") || std::string_view(cls).ends_with("_Mini")
                 ? LurpLook()
                 : usb2test::GorbLook();
    return c;
}

// The four S and Mini classes, then the unsuffixed pair (windows of whole 1024 pixels; the first
// camera answers 'V' with 0x2F: its boot image is loaded and the camera opened again).
INSTANTIATE_TEST_SUITE_P(
    Classes, LurpEndToEnd,
    testing::Values(Case("CCameraSLurpVyr_S", false, 320, 240, 1, KYR_IMG_RAW8),
                    Case("CCameraSLurpVyr_S", true, 160, 120, 2, KYR_IMG_RAW16),
                    Case("CCameraSLurpVyr_Mini", false, 320, 240, 2, KYR_IMG_RAW8),
                    Case("CCameraSLurpUlb_S", false, 320, 240, 1, KYR_IMG_RAW16),
                    Case("CCameraSLurpUlb_Mini", false, 160, 120, 2, KYR_IMG_RAW8),
                    Case("CCameraSLurpVyr", false, 320, 240, 1, KYR_IMG_RAW8, 0x2F),
                    Case("CCameraSLurpVyr", true, 160, 120, 2, KYR_IMG_RAW16),
                    Case("CCameraSLurpUlb", false, 320, 240, 2, KYR_IMG_RAW16),
                    Case("CCameraSLurpUlb", true, 320, 240, 1, KYR_IMG_RAW8)),
    [](const testing::TestParamInfo<EndToEndCase>& i) {
        return std::string(i.param.cls + 8) + (i.param.usb2Host ? "_usb2" : "") +
               (i.param.firmware != 0 ? "_download" : "");
    });

}  // namespace

namespace {

// Setters from two host threads while video runs and a reader takes frames, on both forms: window
// moves (the stream register around them), gain, exposure and bandwidth, and format changes that
// restart the capture; video goes on afterwards and stops cleanly.
class LurpConcurrency : public LurpTest {};

TEST_F(LurpConcurrency, SettersDuringVideo) {
    for (const char* cls : {"CCameraSLurpVyr_S", "CCameraSLurpVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
        linekit::BackgroundReader reader(id, 320, 240, 1);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        std::atomic<bool> done{false};
        std::thread setter([&] {
            for (int i = 0; !done.load(); ++i) {
                KYRSetStartPos(id, 2 * (i % 50), 2 * (i % 40));
                KYRSetControlValue(id, KYR_CTRL_GAIN, i % 100, KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000 + 100 * (i % 30), KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60 + i % 40,
                                   i % 7 == 0 ? KYR_TRUE : KYR_FALSE);
            }
        });
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, i % 2 == 0 ? KYR_IMG_RAW16 : KYR_IMG_RAW8),
                      KYR_SUCCESS);
            plat::Sleep(100);
        }
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        done = true;
        setter.join();
        EXPECT_TRUE(reader.WaitMore(2, 20000));  // video goes on
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_FALSE(cam.Streaming());
        EXPECT_EQ(cam.SensorReg(lurp::kControlReg), lurp::kStreamOff);
        CloseUnplug(id);
    }
}

}  // namespace
