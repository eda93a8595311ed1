// The Cralt line's own behaviour on the emulated cameras (scaled clock): its exposure with the
// sensor's 2 x 2 bin, the control bits of sensor register 0 around the stream and a device reset,
// the long exposure with the sensor's long-exposure set (its timeline, and its release after a stop
// or a changed exposure), and the outputs of a binned window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::Mark;
using linekit::RegWrite;
using linekit::Timeline;
using linekit::Writes;

using Pairs = std::vector<std::pair<uint16_t, uint8_t>>;

class DFrameCralt : public linekit::LoggedLineTest {
protected:
    // The long exposure's registers: FPGA 11 (bits 0 and 4) and 34, the sensor's control
    // register, its stream registers and the first register of the long-exposure set.
    std::vector<Mark> LongMarks() {
        return Timeline(Writes(cam.Requests()), {{true, 11},
                                                 {true, 34},
                                                 {false, 0x0000},
                                                 {false, 0x00B3},
                                                 {false, 0x094F},
                                                 {false, 0x0992}});
    }
    static Pairs Order(const std::vector<Mark>& t) {
        Pairs out;
        for (const Mark& m : t)
            out.push_back(
                {m.reg, static_cast<uint8_t>(m.fpga && m.reg == 11 ? m.value & 0x11 : m.value)});
        return out;
    }
    // The marks from the start pulse (FPGA register 11 bit 0 set) on, times from it.
    static std::vector<Mark> FromPulse(std::vector<Mark> t) {
        const auto pulse = std::find_if(t.begin(), t.end(), [](const Mark& m) {
            return m.fpga && m.reg == 11 && (m.value & 1) != 0;
        });
        EXPECT_NE(pulse, t.end());
        if (pulse == t.end())
            return {};
        const int64_t t0 = pulse->ms;
        t.erase(t.begin(), pulse);
        for (Mark& m : t)
            m.ms -= t0;
        return t;
    }
    // The long-exposure set and bit are off, the FPGA's level back at rest, the frame released.
    void ExpectReleased() {
        EXPECT_EQ(cam.SensorReg(0x0992), 0x00);
        EXPECT_EQ(cam.SensorReg(0x08E6), 0xAA);
        EXPECT_EQ(cam.SensorReg(0x0000) & 0x02, 0);
        EXPECT_EQ(cam.FpgaReg(11) & 0x11, 0);
        EXPECT_EQ(cam.FpgaReg(34), 255);
    }
};

// The two classes as their description gives them: the guide port on the uncooled one only.
TEST_F(DFrameCralt, Descriptions) {
    for (const auto& [cls, guide, cooled] :
         {std::tuple{"CCameraSCraltVyr", KYR_TRUE, KYR_FALSE},
          std::tuple{"CCameraSCraltVyr_Pro", KYR_FALSE, KYR_TRUE}}) {
        SCOPED_TRACE(cls);
        const int id = Open(cls);
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        EXPECT_EQ(info.MaxWidth, 6032);
        EXPECT_EQ(info.MaxHeight, 4032);
        EXPECT_EQ(info.HasGuidePort, guide);
        EXPECT_EQ(info.IsCooled, cooled);
        EXPECT_EQ(info.BitDepth, 14);
        EXPECT_EQ(info.SupportedBins[1], 2);
        EXPECT_EQ(info.SupportedBins[2], 0);
        EXPECT_EQ(info.IsTriggerCamera, KYR_FALSE);
        CloseUnplug(id);
    }
}

// InitCamera: the sensor's supply writes inside FPGA register 212 = 202 / 250 before the init
// table; no idle step at the end (the FPGA stays stopped, the sensor is not put into standby).
TEST_F(DFrameCralt, InitCameraOrder) {
    const int id = Open("CCameraSCraltVyr");
    cam.ClearRequests();
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    const std::vector<RegWrite> w = Writes(cam.Requests());
    Pairs first;
    for (const RegWrite& x : w) {
        if (first.size() == 8)
            break;
        first.push_back({x.fpga ? 0xF000 | x.reg : x.reg, x.value});
    }
    EXPECT_EQ(first, (Pairs{{0xF000 | 212, 202},
                            {0x00D8, 0x30},
                            {0x0954, 0x01},
                            {0x00D8, 0x00},
                            {0x0954, 0x00},
                            {0xF000 | 212, 250},
                            {0x0000, 0x00},  // the init table
                            {0x0001, 0x21}}));
    EXPECT_NE(cam.FpgaReg(0) & 0x10, 0);
    EXPECT_EQ(cam.SensorReg(0x0000) & 0x01, 0);
    EXPECT_EQ(cam.FpgaReg(10) & 0x51, 0x41);  // no frame buffer, 8-bit, normal readout
}

// Hardware bin 2: the sensor's mode, the line 130 (350 at 16 bits), the start line from the frame
// of rows + 74 lines, the FPGA's frame length doubled; doubled after the 24-bit limit, so that
// the longest exposure of the camera without frame buffer reaches the FPGA at its limit.
TEST_F(DFrameCralt, ExposureAtHardwareBin2) {
    const int id = OpenInit("CCameraSCraltVyr_Pro");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 3016, 2016, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).minPkg, 130);
    std::vector<RegWrite> w = ApplyTiming(id, 100, false, 10000);
    // 130 / 20 = 6.5 us; 10 ms is 1538 lines; SSH1 = (2090 - 1 - 1538) / 2.
    EXPECT_EQ(TimingOf(id).frameUs, 13585);  // 2090 x 6.5
    EXPECT_EQ(linekit::LastFpga(w, 19, 2), 130);
    EXPECT_EQ(linekit::LastFpga(w, 16, 3), 2 * 2090);
    EXPECT_EQ(linekit::LastSensor(w, 0x0007, 2), (2090 - 1 - 1538) / 2);
    // An exposure of the frame time: the longest within the frame, SSH1 = 2.
    w = ApplyTiming(id, 100, false, TimingOf(id).frameUs);
    EXPECT_EQ(linekit::LastSensor(w, 0x0007, 2), 2);
    ASSERT_EQ(KYRSetROIFormat(id, 3016, 2016, 2, KYR_IMG_RAW16), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).minPkg, 350);

    const int plain = OpenInit("CCameraSCraltVyr");
    ASSERT_EQ(KYRSetControlValue(plain, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(plain, 3016, 2016, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    w = ApplyTiming(plain, 100, false, 2000000000);
    EXPECT_EQ(linekit::LastFpga(w, 16, 3), 0xFFFFFF);
    EXPECT_EQ(linekit::LastSensor(w, 0x0007, 2), 2);
}

// The capture thread starts with the sensor in standby and starts it with its stream writes, the
// start bit, then out of standby, then the FPGA; four passes without a frame reset the device and
// restart the stream the same way; the end leaves the sensor in standby.
TEST_F(DFrameCralt, StreamAndDeviceResetWrites) {
    const int id = OpenInit("CCameraSCraltVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000, KYR_FALSE), KYR_SUCCESS);
    // One request of the stream sequences: a vendor command, FPGA register 0 bit 4, or a sensor
    // register of the sequence (register 0 whole).
    auto steps = [&] {
        std::vector<std::string> out;
        for (const emu::LoggedRequest& r : cam.Requests()) {
            if (r.request == REQ_START_STREAM || r.request == REQ_STOP_STREAM) {
                out.push_back("cmd " + std::to_string(r.request));
            } else if (r.request == REQ_WRITE_FPGA && r.value == 0) {
                out.push_back(std::string("fpga0 ") + ((r.index & 0x10) != 0 ? "stop" : "run"));
            } else if (r.request == REQ_WRITE_REG8 && (r.value == 0x0000 || r.value == 0x094F ||
                                                       r.value == 0x0936 || r.value == 0x00B3)) {
                out.push_back("s" + std::to_string(r.value) + "=" + std::to_string(r.index));
            }
        }
        return out;
    };
    const std::string stop = "cmd " + std::to_string(REQ_STOP_STREAM);
    // The sensor's start: its stream writes, the start bit, out of standby; then the FPGA runs.
    const std::vector<std::string> sensorStart = {"cmd " + std::to_string(REQ_START_STREAM),
                                                  "s2383=0",
                                                  "s2358=0",
                                                  "s179=144",
                                                  "s0=5",
                                                  "s0=4",
                                                  "fpga0 run"};
    auto startsWith = [](const std::vector<std::string>& s, std::vector<std::string> head,
                         const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        ASSERT_GE(s.size(), head.size());
        EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + head.size()), head);
    };
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    startsWith(steps(), {stop, "fpga0 stop", "s0=1"}, sensorStart);

    cam.DropFrames(1000);
    cam.ClearRequests();
    ASSERT_TRUE(WaitFor([&] { return log.Contains("no frame more than 5, reset!"); }, 20000));
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::string> now = steps();
            return std::find(now.begin(), now.end(), "fpga0 run") != now.end();
        },
        5000));
    // (the device reset itself is no vendor request: the log shows what follows it; a second
    // reset may follow, the frames are still dropped)
    startsWith(steps(), {"fpga0 stop", "s0=5", stop}, sensorStart);
    cam.ClearFaults();

    cam.ClearRequests();
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(steps(), (std::vector<std::string>{"fpga0 stop", "s0=5", stop}));
    EXPECT_FALSE(cam.Streaming());
}

struct LongCase {
    const char* name;
    const char* cls;
    int exposureUs;
    Pairs order;
    std::vector<int64_t> atLeastMs;  // each mark no earlier than this after the pulse
};
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name;
}

class DFrameCraltLongExposure : public DFrameCralt,
                                public ::testing::WithParamInterface<LongCase> {};

// The set-up (pulse, 50 ms, the set on, 50 ms, 0x00B3, 100 ms, bit 1 and the wait writes), the
// wait, and the release (bit 4 off, level at rest, bit 1 off, the stream writes, the set off, the
// frame released), with the pauses between them.
TEST_P(DFrameCraltLongExposure, RegisterTimeline) {
    const LongCase& c = GetParam();
    const int id = OpenInit(c.cls);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    std::vector<Mark> t = FromPulse(LongMarks());
    ASSERT_GE(t.size(), c.order.size());
    t.resize(c.order.size());  // the stream's end follows
    EXPECT_EQ(Order(t), c.order);
    ASSERT_EQ(t.size(), c.atLeastMs.size());
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_GE(t[i].ms, c.atLeastMs[i]) << i;
    EXPECT_TRUE(log.Contains("wait:1000"));
    ExpectReleased();
    std::vector<uint8_t> img(320 * 240);
    EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
}

const LongCase kLongCases[] = {
    // 1 s: one pause of 600 ms.
    {"OneSecond",
     "CCameraSCraltVyr",
     1000000,
     {{11, 1},
      {0x0992, 1},
      {0x00B3, 0x80},
      {0x0000, 0x06},
      {0x094F, 1},
      {11, 1},
      {34, 255},
      {0x0000, 0x04},
      {0x094F, 0},
      {0x00B3, 0x90},
      {0x0992, 0},
      {11, 0}},
     {0, 50, 100, 200, 200, 800, 850, 900, 950, 950, 975, 1000}},
    // 2 s: eight steps of 200 ms; the level 240 at the second, bit 4 at the third.
    {"TwoSeconds",
     "CCameraSCraltVyr_Pro",
     2000000,
     {{11, 1},
      {0x0992, 1},
      {0x00B3, 0x80},
      {0x0000, 0x06},
      {0x094F, 1},
      {34, 240},
      {11, 0x11},
      {11, 1},
      {34, 255},
      {0x0000, 0x04},
      {0x094F, 0},
      {0x00B3, 0x90},
      {0x0992, 0},
      {11, 0}},
     {0, 50, 100, 200, 200, 400, 600, 1800, 1850, 1900, 1950, 1950, 1975, 2000}},
};

INSTANTIATE_TEST_SUITE_P(Lines, DFrameCraltLongExposure, ::testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop or a shorter exposure in the middle of the wait ends it at the next step; the release
// still runs whole, so the sensor's long-exposure set is never left on. After the shorter
// exposure the video goes on.
TEST_F(DFrameCralt, LongExposureReleasedAfterAStopOrAChange) {
    const int id = OpenInit("CCameraSCraltVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "change");
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.SensorReg(0x0000) & 0x02) != 0; }, 5000));
        plat::Sleep(300);  // into the steps
        cam.ClearRequests();
        const uint64_t t0 = plat::GetTickCount64();
        if (stop) {
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            EXPECT_LT(plat::GetTickCount64() - t0, 10000u);  // not the 20 s
            EXPECT_FALSE(cam.Streaming());
            EXPECT_EQ(cam.SensorReg(0x0000) & 0x01, 1);  // standby
        } else {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 0x01) == 0; }, 3000));
            EXPECT_FALSE(FreshImage(id, 320, 240, 1).empty());
        }
        const Pairs order = Order(LongMarks());
        const Pairs release{{11, 1},        {34, 255},   {0x0000, 0x04}, {0x094F, 0},
                            {0x00B3, 0x90}, {0x0992, 0}, {11, 0}};
        const auto at = std::search(order.begin(), order.end(), release.begin(), release.end());
        EXPECT_NE(at, order.end());
        if (!stop) {
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        }
        ExpectReleased();
    }
}

// Hardware bin 2 streams in every output: frames of the window's size.
TEST_F(DFrameCralt, HardwareBin2InEveryOutput) {
    const int id = OpenInit("CCameraSCraltVyr");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    for (const KYR_IMG_TYPE type : {KYR_IMG_RAW8, KYR_IMG_Y8, KYR_IMG_RGB24, KYR_IMG_RAW16}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 2, type), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), 160);
        EXPECT_EQ(cam.FrameHeight(), 120);
        const int bpp = type == KYR_IMG_RGB24 ? 3 : type == KYR_IMG_RAW16 ? 2 : 1;
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        EXPECT_FALSE(NextImage(id, 160, 120, bpp).empty());
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    }
}

}  // namespace
