// The Yask line through the exports on the emulator: its worked timing numbers in lines of 18 us,
// its sensor bit fields, pattern gains and origin, the start-up handshake with its retries, the
// class end to end, and its threads (long exposures, a re-sent frame, the trigger capture).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "camera/models/e/YaskLine.h"
#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::EndToEndCase;
using linekit::LastFpga;
using linekit::RegWrite;

constexpr const char* kYask = "CCameraSYaskUlb";

YaskLine<CCameraBase>* Yask(CCameraBase* c) {
    return dynamic_cast<YaskLine<CCameraBase>*>(c);
}

struct Golden {
    const char* name;
    int exposureUs;
    int64_t vmax, ssh1;
    bool longExp;
};

// Full frame: (5436 + 28) x 18 us = 98,352 us.
const Golden kGolden[] = {
    // Within the frame: VMAX is the frame, SSH1 the exposure's lines.
    {"Short", 10000, 5464, 555, false},
    // Longer: the frame stretches to the exposure + 5 lines.
    {"Stretched", 200000, 11116, 11111, false},
    {"BelowLongMode", 1999999, 111116, 111111, false},
    // From 2 s the FPGA runs frames of the readout and times the exposure itself.
    {"LongMode", 2000000, 5464, 5464, true},
};

void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

class YaskGolden : public linekit::LineTest, public ::testing::WithParamInterface<Golden> {};

TEST_P(YaskGolden, RegistersOfTheWorkedNumbers) {
    const Golden& g = GetParam();
    const int id = OpenInit(kYask);
    ASSERT_EQ(KYRSetROIFormat(id, 7912, 5436, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    const std::vector<RegWrite> w = ApplyTiming(id, 100, false, g.exposureUs);
    EXPECT_EQ(TimingOf(id).frameUs, 98352);
    EXPECT_EQ(TimingOf(id).longExp, g.longExp);
    EXPECT_EQ(LastFpga(w, 19, 2), 240);
    EXPECT_EQ(LastFpga(w, 16, 3), g.vmax);
    EXPECT_EQ(LastFpga(w, 21, 3), g.ssh1);
    // The FPGA makes the timing: no sensor register is written.
    for (const RegWrite& x : w)
        EXPECT_TRUE(x.fpga) << std::hex << x.reg;
}

INSTANTIATE_TEST_SUITE_P(Yask, YaskGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

class YaskRegisters : public linekit::LineTest {};

// In the trigger modes the frame is the readout + 5 lines; modes 1 to 3 expose the set exposure
// per trigger, 4 to 6 one frame (the level sets the exposure).
TEST_F(YaskRegisters, TriggerModeFrames) {
    const int id = OpenInit(kYask);
    ASSERT_EQ(KYRSetROIFormat(id, 7912, 5436, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    for (int m = KYR_MODE_TRIG_SOFT_EDGE; m <= KYR_MODE_TRIG_LEVEL_INV; ++m) {
        SCOPED_TRACE(m);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(m)), KYR_SUCCESS);
        const std::vector<RegWrite> w = linekit::Writes(cam.Requests());
        EXPECT_EQ(LastFpga(w, 16, 3), 5469);
        EXPECT_EQ(LastFpga(w, 21, 3), m <= KYR_MODE_TRIG_EDGE_INV ? 555 : 5464);
        EXPECT_NE(cam.FpgaReg(0) & 0x80, 0);
    }
}

// The gain and offset bit fields change only their own bits of the registers they span.
TEST_F(YaskRegisters, SensorFields) {
    const int id = OpenInit(kYask);
    YaskLine<CCameraBase>* y = Yask(Obj(id));
    ASSERT_NE(y, nullptr);
    // The table's values around the fields (gain 12, offset 3).
    for (const auto& [reg, value] :
         {std::pair{0x3D, 0x41}, {0x3E, 0x10}, {0x2C, 0xF3}, {0x2D, 0x5C}})
        cam.PokeSensorReg(static_cast<uint16_t>(reg), static_cast<uint16_t>(value));

    const struct {
        KYR_CONTROL_TYPE ctrl;
        int value, stored;
        uint16_t reg;
        uint8_t low, high;  // the field's first register and the next one
    } cases[] = {
        {KYR_CTRL_GAIN, 20, 20, 0x3D, 0x61, 0x18},     // 24 in 0x3D bits 2-7 and in 0x3E bits 0-5
        {KYR_CTRL_GAIN, 60, 50, 0x3D, 0xD9, 0x36},     // 54
        {KYR_CTRL_OFFSET, 2, 2, 0x2C, 0xD3, 0x5C},     // -26 across 0x2C bits 5-7, 0x2D bits 0-4
        {KYR_CTRL_OFFSET, 0, 1, 0x2C, 0xB3, 0x5C},     // 229
        {KYR_CTRL_OFFSET, 100, 83, 0x2C, 0xF3, 0x46},  // 55
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ctrl << " " << c.value);
        ASSERT_EQ(KYRSetControlValue(id, c.ctrl, c.value, KYR_FALSE), KYR_SUCCESS);
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, c.ctrl, &v, &a), KYR_SUCCESS);
        EXPECT_EQ(v, c.stored);
        EXPECT_EQ(cam.SensorReg(c.reg), c.low);
        EXPECT_EQ(cam.SensorReg(static_cast<uint16_t>(c.reg + 1)), c.high);
    }

    // A register that begins no field: refused, nothing read or written.
    cam.ClearRequests();
    EXPECT_FALSE(y->WriteYaskReg(0x40, 5));
    EXPECT_TRUE(cam.Requests().empty());

    // The exposure register holds 24 bits.
    cam.ClearRequests();
    EXPECT_TRUE(y->WriteFPGAExpReg(0x1234567));
    EXPECT_EQ(LastFpga(linekit::Writes(cam.Requests()), 21, 3), 0xFFFFFF);
}

TEST_F(YaskRegisters, PatternOriginAndStoredHardwareBin) {
    {
        plat::settings::Writer w("KYRYaskUlb");
        const uint8_t on = 1;
        w.Bytes("HardwareBin", &on, 1);
        ASSERT_TRUE(w.Commit());
    }
    const int id = OpenInit(kYask);
    EXPECT_FALSE(Obj(id)->bHardwareBin.load());

    // The middle channels' gains move by the pattern value, limited to -2..4.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_PATTERN_ADJUST, 9, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->iPattern.load(), 4);
    for (const auto& [reg, value] : {std::pair{12, 128}, {13, 132}, {14, 132}, {15, 128}})
        EXPECT_EQ(cam.FpgaReg(reg), value) << reg;

    // The origin: columns in steps of 4 (6 at bin 3), rows of 2; the FPGA starts 4 and 8 in.
    const struct { int bin, x, y; } origins[] = {{1, 8, 6}, {3, 6, 6}};
    for (const auto& o : origins) {
        SCOPED_TRACE(o.bin);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, o.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_TRUE(Obj(id)->SetStartPos(10, 7));
        EXPECT_EQ(Obj(id)->iStartX.load(), o.x);
        EXPECT_EQ(Obj(id)->iStartY.load(), o.y);
        EXPECT_EQ(cam.FpgaReg(2) | cam.FpgaReg(3) << 8, o.x + 4);
        EXPECT_EQ(cam.FpgaReg(6) | cam.FpgaReg(7) << 8, o.y + 8);
    }
}

// The start-up handshake is tried up to five times; the 1750 ms settling pause runs on the
// platform clock (here 50 times faster).
class YaskInit : public linekit::LineTest {
protected:
    kyrtest::ScopedTimeScale fast{50.0};
};

TEST_F(YaskInit, StartupAttempts) {
    for (int failing = 0; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        const int id = Open(kYask);
        cam.FailStartups(failing);
        cam.ClearRequests();
        EXPECT_EQ(KYRInitCamera(id), failing < 5 ? KYR_SUCCESS : KYR_ERROR_GENERAL);
        const std::vector<RegWrite> w = linekit::Writes(cam.Requests());
        int attempts = 0;
        for (const RegWrite& x : linekit::WritesTo(w, true, 34))
            attempts += x.value == 0x17 ? 1 : 0;
        EXPECT_EQ(attempts, std::min(failing + 1, 5));
        if (failing < 5) {
            // After the link: long exposure off, then 1750 ms before the settings go out.
            const std::vector<emu::LoggedRequest> log = cam.Requests();
            size_t off = 0;
            while (off < log.size() && log[off].request != 0xAF)
                ++off;
            ASSERT_LT(off + 1, log.size());
            const uint64_t gap = log[off + 1].tickUs - log[off].tickUs;
            EXPECT_GE(gap, 1750000u);
            EXPECT_LT(gap, 20000000u);  // the pause scales with the clock
        } else {
            EXPECT_TRUE(linekit::WritesTo(w, true, 0x10).empty());
        }
        CloseUnplug(id);
    }
}

TEST_F(YaskInit, FrameBufferTestFails) {
    const int id = Open(kYask);
    cam.SetDdrNeverReady(true);
    EXPECT_NE(KYRInitCamera(id), KYR_SUCCESS);
}

class YaskEndToEnd : public linekit::LineTest,
                     public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(YaskEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

// The long exposure at 2 s, where the line's long-exposure mode begins. At bin 4 an odd height
// centres the window on a row the start position reports exactly in binned units.
INSTANTIATE_TEST_SUITE_P(
    Yask, YaskEndToEnd,
    ::testing::Values(EndToEndCase{.cls = kYask, .longExposureUs = 2000000},
                      EndToEndCase{
                          .cls = kYask, .bin = 2, .type = KYR_IMG_RAW16, .longExposureUs = 2000000},
                      EndToEndCase{.cls = kYask, .bin = 3, .longExposureUs = 0},
                      EndToEndCase{.cls = kYask, .height = 239, .bin = 4, .longExposureUs = 0}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return "Bin" + std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace

namespace {

class YaskConcurrency : public linekit::LineTest {};

// A single long exposure holds FPGA register 11 bit 0 for 150 ms, (ms + 100) / 200 - 1 steps of
// 200 ms and 50 ms: 2.1 s takes ten steps, not nine. Without the frame buffer the steps come
// after 10 ms and are followed by 200 ms and 10 ms.
TEST_F(YaskConcurrency, LongExposureHold) {
    const struct {
        bool ddr;
        int exposureUs;
        uint64_t holdMs;
    } cases[] = {{true, 2000000, 2000},
                 {true, 2100000, 2200},
                 {true, 3000000, 3000},
                 {false, 2000000, 2020},
                 {false, 3000000, 3020}};
    const int id = OpenInit(kYask);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exposureUs << (c.ddr ? " ddr" : " no ddr"));
        if (Obj(id)->bDDRBuffer.load() != c.ddr) {
            ASSERT_TRUE(Obj(id)->SetDDRBuffer(c.ddr));
        }
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(TimingOf(id).longExp);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, c.exposureUs / 1000 + 15000), KYR_EXP_SUCCESS);
        const std::vector<RegWrite> hold =
            linekit::WritesTo(linekit::Writes(cam.Requests()), true, 11);
        ASSERT_EQ(hold.size(), 2u);
        EXPECT_EQ(hold[0].value & 0x01, 1);
        EXPECT_EQ(hold[1].value & 0x01, 0);
        EXPECT_GE(hold[1].tickUs - hold[0].tickUs, c.holdMs * 1000);
    }
}

// A long-exposure frame that arrives short is sent again from the frame memory (FPGA register 24
// bit 0) and the single exposure succeeds with it.
TEST_F(YaskConcurrency, ShortLongExposureFrameSentAgain) {
    const int id = OpenInit(kYask);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000000, KYR_FALSE), KYR_SUCCESS);
    cam.ShortFrames(1);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 20000), KYR_EXP_SUCCESS);
    int resends = 0;
    for (const RegWrite& x : linekit::WritesTo(linekit::Writes(cam.Requests()), true, 24))
        resends += x.value & 0x01;
    EXPECT_EQ(resends, 1);
}

// In the trigger modes each trigger brings one frame (a 16-bit full frame once, read as one
// transfer); the exposure cannot change while the trigger capture runs, and can again in normal
// mode.
TEST_F(YaskConcurrency, TriggerFramesAndExposureLocked) {
    const int id = OpenInit(kYask);
    const struct {
        KYR_CAMERA_MODE mode;
        int w, h;
    } cases[] = {{KYR_MODE_TRIG_SOFT_EDGE, 7912, 5436},
                 {KYR_MODE_TRIG_EDGE, 640, 480},
                 {KYR_MODE_TRIG_EDGE_INV, 640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, KYR_IMG_RAW16), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetCameraMode(id, c.mode), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
        EXPECT_NE(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000, KYR_FALSE), KYR_SUCCESS);
        if (c.mode == KYR_MODE_TRIG_SOFT_EDGE) {
            ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
            ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
        } else {
            // A pulse: one of its edges is the active one.
            cam.SetTriggerInput(true);
            cam.SetTriggerInput(false);
        }
        // A wide window: the full frame is large for a sanitizer build on a loaded machine.
        EXPECT_FALSE(NextImage(id, c.w, c.h, 2, 60000).empty());
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_NORMAL), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000, KYR_FALSE), KYR_SUCCESS);
    }
}

}  // namespace
