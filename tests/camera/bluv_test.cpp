// The Bluv line through the exports on the emulator: its worked timing numbers, its gain, black
// level and start-row registers, the readout reset only on a new depth, and the class end to end.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::EndToEndCase;
using linekit::LastFpga;
using linekit::LastSensor;
using linekit::RegWrite;

constexpr const char* kBluv = "CCameraSBluvVyr_Pro";

struct Golden {
    const char* name;
    int exposureUs;
    int64_t vmax, shs;
};

// Full frame: 1H = 265 / 20 = 13.25 us, (3956 + 100) x 13.25 = 53,742 us.
const Golden kGolden[] = {
    // 10 ms is 753 lines: SHS = 4056 - 753 - 4.
    {"Short", 10000, 4056, 3299},
    // Longer than the frame: the frame stretches, (200000 - 15.4) / 13.25 + 8 lines, SHS 8.
    {"Stretched", 200000, 15101, 8},
    // The frame time and just below it: the longest exposure the frame holds, SHS 4.
    {"FrameTime", 53742, 4056, 4},
    {"BelowFrameTime", 53700, 4056, 4},
};

void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

class BluvGolden : public linekit::LineTest, public ::testing::WithParamInterface<Golden> {};

TEST_P(BluvGolden, RegistersOfTheWorkedNumbers) {
    const Golden& g = GetParam();
    const int id = OpenInit(kBluv);
    ASSERT_EQ(KYRSetROIFormat(id, 5320, 3956, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    const std::vector<RegWrite> w = ApplyTiming(id, 100, false, g.exposureUs);
    EXPECT_EQ(TimingOf(id).frameUs, 53742);
    EXPECT_EQ(LastFpga(w, 19, 2), 265);
    EXPECT_EQ(LastFpga(w, 16, 3), g.vmax);
    EXPECT_EQ(LastSensor(w, 0x0207, 2), g.shs);
    // The sensor gets the start line only: its frame length is the FPGA's.
    for (const RegWrite& x : w) {
        if (!x.fpga) {
            EXPECT_TRUE(x.reg == 0x0207 || x.reg == 0x0208) << std::hex << x.reg;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bluv, BluvGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

class BluvRegisters : public linekit::LineTest {};

// The gain in 0.1 dB as a 4095-step attenuation code, written to both register pairs; the gain
// stops at 24 dB. 12.5 dB keeps its half step (the division is not an integer one).
TEST_F(BluvRegisters, GainCodes) {
    const int id = OpenInit(kBluv);
    const struct {
        int gain;
        int64_t code;
    } cases[] = {{0, 0}, {120, 3066}, {125, 3123}, {240, 3836}, {300, 3836}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gain);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, c.gain, KYR_FALSE), KYR_SUCCESS);
        const std::vector<RegWrite> w = linekit::Writes(cam.Requests());
        EXPECT_EQ(LastSensor(w, 0x0275, 2), c.code);
        EXPECT_EQ(LastSensor(w, 0x0277, 2), c.code);
    }
}

TEST_F(BluvRegisters, OffsetStartRowAndReadoutReset) {
    const int id = OpenInit(kBluv);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_OFFSET, 8, KYR_FALSE), KYR_SUCCESS);
    std::vector<RegWrite> w = linekit::Writes(cam.Requests());
    EXPECT_EQ(LastSensor(w, 0x024A), 0x50);
    EXPECT_EQ(LastSensor(w, 0x024B), 0x00);

    // The origin lowered to 4 columns and 2 rows; the sensor's start row 51 below it, odd.
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetStartPos(id, 10, 7), KYR_SUCCESS);
    w = linekit::Writes(cam.Requests());
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(LastSensor(w, 0x020E, 2), 57);
    EXPECT_EQ(LastFpga(w, 2, 2), 8 + 52);
    EXPECT_EQ(LastFpga(w, 6, 2), 24);

    // Same depth: the readout mode stays (no FPGA register 0 write); a new depth resets it.
    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_TRUE(linekit::WritesTo(linekit::Writes(cam.Requests()), true, 0).empty());
    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW16), KYR_SUCCESS);
    w = linekit::Writes(cam.Requests());
    ASSERT_FALSE(linekit::WritesTo(w, true, 0).empty());
    EXPECT_EQ(LastFpga(w, 0) & 0x06, 0);
    EXPECT_EQ(TimingOf(id).minPkg, 265);
}

class BluvEndToEnd : public linekit::LineTest,
                     public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(BluvEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

// Bins 2 and 1 only: at bins 3 and 4 no window of this sensor centres on an origin that the
// start position reports exactly in binned units.
INSTANTIATE_TEST_SUITE_P(Bluv, BluvEndToEnd,
                         ::testing::Values(EndToEndCase{.cls = kBluv},
                                           EndToEndCase{
                                               .cls = kBluv, .bin = 2, .type = KYR_IMG_RAW16}),
                         [](const auto& info) {
                             const EndToEndCase& c = info.param;
                             return "Bin" + std::to_string(c.bin) +
                                    (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
                         });

}  // namespace

namespace {

class BluvConcurrency : public linekit::LineTest {};

// A 1.5 s single exposure: the start pulse, 50 ms, then 200 ms steps (the sensor held at step 2,
// the FPGA told the end is near at steps 3 and 4), and the release in its order.
TEST_F(BluvConcurrency, LongExposureSteps) {
    const int id = OpenInit(kBluv);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1500000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(TimingOf(id).longExp);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 15000), KYR_EXP_SUCCESS);
    const std::vector<RegWrite> w = linekit::Writes(cam.Requests());

    struct Step {
        bool fpga;
        uint16_t reg;
        uint8_t mask, value;
    };
    const Step steps[] = {{true, 11, 0x01, 0x01}, {false, 0x0200, 0xFF, 6},
                          {true, 25, 0x01, 0x01}, {true, 11, 0x10, 0x10},
                          {true, 25, 0x01, 0x00}, {false, 0x0200, 0xFF, 4},
                          {true, 11, 0x10, 0x00}, {true, 11, 0x01, 0x00}};
    size_t at = 0;
    uint64_t pulse = 0, hold = 0;
    for (const Step& s : steps) {
        while (at < w.size() &&
               !(w[at].fpga == s.fpga && w[at].reg == s.reg && (w[at].value & s.mask) == s.value))
            ++at;
        ASSERT_LT(at, w.size()) << (s.fpga ? "FPGA " : "sensor ") << std::hex << s.reg;
        if (&s == &steps[0])
            pulse = w[at].tickUs;
        if (&s == &steps[1])
            hold = w[at].tickUs;
        ++at;
    }
    // The hold comes at step 2: 50 ms and two 200 ms steps after the pulse.
    EXPECT_GE(hold - pulse, 450000u);
}

// Video in long-exposure mode; an exposure below a second leaves the mode (FPGA register 0 bits
// 6 and 7 clear) and frames keep coming.
TEST_F(BluvConcurrency, LeavesLongExposureMode) {
    const int id = OpenInit(kBluv);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1500000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1, 15000).empty());
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 900000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_FALSE(TimingOf(id).longExp);
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0);
    EXPECT_FALSE(NextImage(id, 320, 240, 1, 15000).empty());
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
}

}  // namespace
