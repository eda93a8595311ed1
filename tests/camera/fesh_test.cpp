// The Fesh line (CCameraSFeshUlb, CCameraSFeshVyr) and its base CCameraPython through the exports
// on the emulator: the sensor's sequences on its register file, the worked numbers of the frame
// timing, window, gain and exposure, the program switch by host, the bandwidth before any
// exposure, the close, the capture thread's stream writes, and the classes end to end.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camera/models/f/CameraPython.h"
#include "line_kit.h"

namespace {

using linekit::EndToEndCase;
using linekit::LineTest;

// 16-bit sensor writes (request 0xA6) of a request log.
struct Write16 {
    uint16_t reg;
    uint16_t value;
};
std::vector<Write16> Writes16(const std::vector<emu::LoggedRequest>& log) {
    std::vector<Write16> out;
    for (const emu::LoggedRequest& r : log) {
        if (r.request == REQ_WRITE_REG16)
            out.push_back({r.value, r.index});
    }
    return out;
}
// The last value written to a sensor register, -1 if none.
int64_t Last16(const std::vector<Write16>& w, uint16_t reg) {
    int64_t v = -1;
    for (const Write16& x : w) {
        if (x.reg == reg)
            v = x.value;
    }
    return v;
}

class Fesh : public LineTest {
protected:
    CCameraPython& Python(int id) { return *dynamic_cast<CCameraPython*>(Obj(id)); }
    int Set(int id, KYR_CONTROL_TYPE type, int value, bool autoVal = false) {
        return KYRSetControlValue(id, type, value, autoVal ? KYR_TRUE : KYR_FALSE);
    }
    int Get(int id, KYR_CONTROL_TYPE type) {
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        EXPECT_EQ(KYRGetControlValue(id, type, &v, &a), KYR_SUCCESS);
        return v;
    }
    // Sensor registers 384 .. 384 + n - 1 as the camera holds them.
    std::vector<uint16_t> ProgramSpace(int n) const {
        std::vector<uint16_t> out;
        for (int i = 0; i < n; ++i)
            out.push_back(cam.SensorReg(static_cast<uint16_t>(384 + i)));
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// CCameraPython's sequences on the sensor's register file

// From a register file of all ones, each bit-field write keeps the register's other bits; the
// field 32[12..14], written 0 and then 2, ends at 2.
TEST_F(Fesh, SetUpStepsLeaveTheirFieldsInTheRegisterFile) {
    const int id = Open("CCameraSFeshUlb");
    struct Final {
        uint16_t reg, value;
    };
    const Final step1[] = {{2, 0xFFFC},  {32, 0xAFC7}, {20, 0xFFFE}, {17, 0xA113},
                           {26, 0xAA80}, {27, 0x3D2D}, {8, 0xFF00},  {16, 0xFFFB}};
    for (const Final& f : step1)
        cam.PokeSensorReg(f.reg, 0xFFFF);
    Python(id).InitSensorStep1();
    for (const Final& f : step1)
        EXPECT_EQ(cam.SensorReg(f.reg), f.value) << "register " << f.reg;

    // From all zeros: step 2 and the enable sequence; the disable sequence puts the fields of
    // register 10 back to 9 and clears what the enable set.
    const uint16_t regs[] = {9, 32, 34, 128, 10, 64, 72, 42, 40, 48, 112, 192};
    for (uint16_t r : regs)
        cam.PokeSensorReg(r, 0);
    cam.PokeSensorReg(192, 0x0001);
    Python(id).InitSensorStep2();
    Python(id).EnableSensor();
    const Final enabled[] = {{9, 0},     {32, 0x0003}, {34, 1},    {128, 0}, {10, 0},  {64, 1},
                             {72, 0x07}, {42, 0x03},   {40, 0x03}, {48, 1},  {112, 7}, {192, 1}};
    for (const Final& f : enabled)
        EXPECT_EQ(cam.SensorReg(f.reg), f.value) << "enabled, register " << f.reg;
    Python(id).DisableSensor();
    const Final disabled[] = {{32, 0x0002}, {10, 0x0999}, {64, 0},  {72, 0}, {42, 0},
                              {40, 0},      {48, 0},      {112, 0}, {192, 0}};
    for (const Final& f : disabled)
        EXPECT_EQ(cam.SensorReg(f.reg), f.value) << "disabled, register " << f.reg;
}

// Both programs: their words in consecutive registers from 384, each pointer field at the offset
// of its sub-program (the fourth and fifth start later in the high-speed program), the mode
// fields, and the readout left stopped.
TEST_F(Fesh, ProgramsLandWithTheirPointers) {
    const int id = Open("CCameraSFeshVyr");
    struct Case {
        bool highSpeed;
        int words;
        uint16_t p220, p221, reg204Low5, reg192Low4;
    };
    const Case cases[] = {{false, 91, 40 | 57 << 8, 74, 3, 0x0},
                          {true, 95, 40 | 58 << 8, 77, 1, 0xC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highSpeed);
        for (int r = 384; r < 480; ++r)
            cam.PokeSensorReg(static_cast<uint16_t>(r), 0xEEEE);
        cam.PokeSensorReg(192, 0x000F);
        if (c.highSpeed)
            Python(id).UploadProgramHS();
        else
            Python(id).UploadProgram();
        const std::vector<uint16_t> space = ProgramSpace(96);
        EXPECT_EQ(space[0], 0xC800);
        EXPECT_EQ(space[13], 61990);
        EXPECT_EQ(space[32], 0xC800);  // sub-program 2
        EXPECT_EQ(space[39], 0xC800);
        EXPECT_EQ(space[40], 0x0030);  // sub-programs 3 to 5 begin and end with 0x0030
        EXPECT_EQ(space[c.highSpeed ? 57 : 56], 0x0030);
        EXPECT_EQ(space[c.highSpeed ? 58 : 57], 0x0030);
        EXPECT_EQ(space[c.highSpeed ? 77 : 74], 0x0030);
        EXPECT_EQ(space[c.words - 1], 0x0030);
        EXPECT_EQ(space[c.words], 0xEEEE) << "nothing past the program";
        EXPECT_EQ(cam.SensorReg(216) & 0x7F, 0);
        EXPECT_EQ(cam.SensorReg(219) & 0x7F, 32);
        EXPECT_EQ(cam.SensorReg(220) & 0x7F7F, c.p220);
        EXPECT_EQ(cam.SensorReg(221) & 0x7F, c.p221);
        EXPECT_EQ(cam.SensorReg(222) & 0x7F, c.p221);
        EXPECT_EQ(cam.SensorReg(204) & 0x1F, c.reg204Low5);
        EXPECT_EQ(cam.SensorReg(192) & 0xF, c.reg192Low4) << "run bits off, mode bits";
    }
}

// A bit-field write whose read is refused writes 0 into the register's other bits.
TEST_F(Fesh, RefusedReadClearsTheOtherBits) {
    const int id = Open("CCameraSFeshUlb");
    cam.PokeSensorReg(16, 0xFFFF);
    cam.PokeSensorReg(2, 0xFFFF);
    cam.RefuseControl(-1, REQ_READ_REG16);
    Python(id).InitSensorStep1();
    cam.ClearFaults();
    EXPECT_EQ(cam.SensorReg(2), 0x0000);   // 2[1] = 0 written over a read of nothing
    EXPECT_EQ(cam.SensorReg(16), 0x0002);  // 16[1] = 1 last
}

// ---------------------------------------------------------------------------------------------
// Worked numbers

// Frame time and frame-length register 200 at a bandwidth: 1H = max(L, columns x 125 / 36 + A)
// ns, frame time = 1H x rows + 50 us, 200 = 100,000,000 / fps / bandwidth - 50.
struct Golden {
    const char* name;
    bool usb2;
    bool highSpeed;
    bool hardwareBin;
    int width, height;
    int perc;
    int frameUs;
    int64_t reg200;
};
void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

class FeshGolden : public Fesh, public ::testing::WithParamInterface<Golden> {};

TEST_P(FeshGolden, FrameTimeAndFrameLength) {
    const Golden& g = GetParam();
    const int id = OpenInit("CCameraSFeshVyr", g.usb2);
    ASSERT_EQ(Set(id, KYR_CTRL_HIGH_SPEED_MODE, g.highSpeed ? 1 : 0),
              g.usb2 ? KYR_ERROR_GENERAL : KYR_SUCCESS);
    ASSERT_EQ(Set(id, KYR_CTRL_HARDWARE_BIN, g.hardwareBin ? 1 : 0), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, g.width, g.height, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(Set(id, KYR_CTRL_BANDWIDTH, g.perc), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->iFrameTimeUs.load(), g.frameUs);
    EXPECT_EQ(Last16(Writes16(cam.Requests()), 200), g.reg200);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FeshGolden,
    ::testing::Values(
        // 656 columns: 1H = 82000 / 36 + 1000 = 3277 ns; 3.277 x 480 + 50 = 1622 us; 1,000,000 /
        // 1622 fps at 100 % is 1622 - 50, at 50 % 2 x 1622 - 50.
        Golden{"Full", false, false, false, 640, 480, 100, 1622, 1572},
        Golden{"FullHalf", false, false, false, 640, 480, 50, 1622, 3194},
        // High speed: 2277 + 56 = 2333 ns, 1169 us.
        Golden{"HighSpeed", false, true, false, 640, 480, 100, 1169, 1119},
        // The hardware-bin flag drops the 16 extra columns: 2222 + 1000 ns, 1596 us.
        Golden{"HardwareBin", false, false, true, 640, 480, 100, 1596, 1546},
        // A USB 2.0 host carries 43,000,000 / 480 / 656 = 136 fps; 100,000,000 / 136 / 80 - 50.
        Golden{"Usb2", true, false, false, 640, 480, 80, 1622, 9141},
        // High speed refused on a USB 2.0 host: the sensor keeps the normal program and so does
        // the line time.
        Golden{"Usb2HighSpeed", true, true, false, 640, 480, 80, 1622, 9141},
        Golden{"Small", false, false, false, 320, 240, 100, 569, 519}),
    [](const auto& info) { return std::string(info.param.name); });

// Window, exposure and gain registers for the worked cases.
TEST_F(Fesh, WindowExposureAndGainRegisters) {
    const int id = OpenInit("CCameraSFeshUlb");
    // Width 600 is centred at x = 20, lowered to 16: groups 2 to (16 + 600 + 8) / 8 = 78.
    ASSERT_EQ(KYRSetROIFormat(id, 600, 400, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    int x = -1, y = -1;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(cam.SensorReg(256), 2 | 78 << 8);
    EXPECT_EQ(cam.SensorReg(257), 40);
    EXPECT_EQ(cam.SensorReg(258), 439);
    EXPECT_EQ(cam.FpgaReg(4) | cam.FpgaReg(5) << 8, 600);
    EXPECT_EQ(cam.FpgaReg(8) | cam.FpgaReg(9) << 8, 400);
    EXPECT_EQ(cam.FpgaReg(10), 0x01);
    ASSERT_EQ(KYRSetROIFormat(id, 600, 400, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(10), 0x11);
    // Only bin 1.
    EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);

    struct Exp {
        int request, stored;
    };
    for (const Exp& e : {Exp{70000, 64000}, Exp{5, 16}, Exp{30000, 30000}}) {
        ASSERT_EQ(Set(id, KYR_CTRL_EXPOSURE, e.request), KYR_SUCCESS);
        EXPECT_EQ(Get(id, KYR_CTRL_EXPOSURE), e.stored);
        EXPECT_EQ(cam.SensorReg(201), e.stored);
    }
    EXPECT_FALSE(Obj(id)->bLongExpMode.load());

    ASSERT_EQ(Set(id, KYR_CTRL_OFFSET, 300), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(128), 240);
}

// Gain: 204 by band and program, 205 = (gain + 16) x 8 up to 15, gain x 8 above.
// White balance: a colour class writes its red and blue gains (wb x 256 / 100) to FPGA registers
// 12 and 15 inside the latch (register 1); a mono class writes none.
TEST_F(Fesh, WhiteBalanceThroughTheFpgaRedAndBlueGains) {
    for (const char* cls : {"CCameraSFeshVyr", "CCameraSFeshUlb"}) {
        SCOPED_TRACE(cls);
        const bool colour = std::string(cls) == "CCameraSFeshVyr";
        const int id = OpenInit(cls);
        cam.ClearRequests();
        Set(id, KYR_CTRL_WB_R, 60);
        std::vector<std::pair<uint16_t, uint8_t>> fpga;
        for (const linekit::RegWrite& w : linekit::Writes(cam.Requests())) {
            if (w.fpga)
                fpga.emplace_back(w.reg, w.value);
        }
        if (colour) {
            const int blue = Get(id, KYR_CTRL_WB_B);
            EXPECT_EQ(fpga, (std::vector<std::pair<uint16_t, uint8_t>>{
                                {1, 1}, {12, 60 * 256 / 100}, {15, blue * 256 / 100}, {1, 0}}));
        } else {
            EXPECT_TRUE(fpga.empty());
        }
        CloseUnplug(id);
    }
}

TEST_F(Fesh, GainInBothPrograms) {
    struct Case {
        int gain;
        uint16_t normal204, highSpeed204, reg205;
    };
    const Case cases[] = {{15, 0x01E3, 0x01E1, 248},
                          {16, 0x01E1, 0x01E4, 128},
                          {100, 0x01E1, 0x01E4, 800},
                          {0, 0x01E3, 0x01E1, 128}};
    const int id = OpenInit("CCameraSFeshVyr");
    for (bool hs : {false, true}) {
        ASSERT_EQ(Set(id, KYR_CTRL_HIGH_SPEED_MODE, hs ? 1 : 0), KYR_SUCCESS);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "gain " << c.gain << (hs ? " high speed" : ""));
            ASSERT_EQ(Set(id, KYR_CTRL_GAIN, c.gain), KYR_SUCCESS);
            EXPECT_EQ(cam.SensorReg(204), hs ? c.highSpeed204 : c.normal204);
            EXPECT_EQ(cam.SensorReg(205), c.reg205);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// High speed by host

// A USB 2.0 host refuses high speed: the sensor keeps the normal program, and gain, line time and
// FPGA register 10 follow the program, not the flag; the flag is kept and loads the high-speed
// program once the camera is on a USB 3.0 host.
TEST_F(Fesh, HighSpeedFollowsTheProgramTheSensorRuns) {
    int id = OpenInit("CCameraSFeshVyr", /*usb2Host*/ true);
    EXPECT_EQ(Set(id, KYR_CTRL_HIGH_SPEED_MODE, 1), KYR_ERROR_GENERAL);
    EXPECT_EQ(Get(id, KYR_CTRL_HIGH_SPEED_MODE), 1);
    ASSERT_EQ(Set(id, KYR_CTRL_GAIN, 16), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(204), 0x01E1);
    EXPECT_EQ(cam.FpgaReg(10), 0x01);
    EXPECT_EQ(Obj(id)->iFrameTimeUs.load(), 1622);
    EXPECT_EQ(cam.SensorReg(220) >> 8 & 0x7F, 57) << "normal program";
    // The end of a video stores the settings.
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    KYRCloseCamera(id);

    cam.SetUsb2Host(false);
    cam.Replug();
    KYRGetNumOfConnectedCameras();
    id = IdOf(cam.Location());
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(220) >> 8 & 0x7F, 58) << "high-speed program";
    EXPECT_EQ(cam.SensorReg(204), 0x01E4);
    EXPECT_EQ(cam.FpgaReg(10), 0x00);
    EXPECT_EQ(Obj(id)->iFrameTimeUs.load(), 1169);
    // A USB 3.0 host leaves sensor and FPGA running after the switch.
    EXPECT_EQ(cam.SensorReg(192) & 1, 1);
    EXPECT_EQ(cam.FpgaReg(0), 0x01);
}

// ---------------------------------------------------------------------------------------------
// Bandwidth before any exposure, and the close

// On an open camera that has not been initialised there is no frame time yet: no rate, and no
// frame length written; the first exposure gives both.
TEST_F(Fesh, BandwidthBeforeAnyExposureWritesNoFrameLength) {
    const int id = Open("CCameraSFeshUlb");
    cam.ClearRequests();
    ASSERT_EQ(Set(id, KYR_CTRL_BANDWIDTH, 50), KYR_SUCCESS);
    EXPECT_EQ(Last16(Writes16(cam.Requests()), 200), -1);
    EXPECT_EQ(Obj(id)->fMaxFPS.load(), 0.0f);
    EXPECT_EQ(cam.SensorReg(201), 10000) << "the exposure goes out";
    ASSERT_EQ(Set(id, KYR_CTRL_BANDWIDTH, 50), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(200), 3194);
}

// The close disables the sensor: readout stopped, the register-10 fields back at 9.
TEST_F(Fesh, CloseDisablesTheSensor) {
    const int id = OpenInit("CCameraSFeshUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    cam.ClearRequests();
    ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
    EXPECT_EQ(cam.SensorReg(10), 0x0999);
    EXPECT_EQ(cam.SensorReg(192) & 1, 0);
    EXPECT_EQ(cam.SensorReg(112) & 7, 0);
    const std::vector<Write16> w = Writes16(cam.Requests());
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().reg, 112) << "the disable sequence is the last sensor access";
}

// ---------------------------------------------------------------------------------------------
// Capture thread

// The stream starts with 0xAA, the readout and the FPGA stopped, then 0xA9, the readout and the
// FPGA running; it ends with the readout and the FPGA stopped, then 0xAA.
TEST_F(Fesh, CaptureStartsAndStopsThroughRunBitAndFpga) {
    const int id = OpenInit("CCameraSFeshVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    // The stream requests, the run bit (192) and FPGA register 0, in order.
    std::vector<std::string> seq;
    for (const emu::LoggedRequest& r : cam.Requests()) {
        if (r.request == REQ_START_STREAM || r.request == REQ_STOP_STREAM)
            seq.push_back(r.request == REQ_START_STREAM ? "A9" : "AA");
        if (r.request == REQ_WRITE_REG16 && r.value == 192)
            seq.push_back((r.index & 1) != 0 ? "run" : "halt");
        if (r.request == REQ_WRITE_FPGA && r.value == 0)
            seq.push_back(r.index == 0x01 ? "fpga01" : r.index == 0x11 ? "fpga11" : "fpga?");
    }
    const std::vector<std::string> want{"AA",     "halt", "fpga11", "A9", "run",
                                        "fpga01", "halt", "fpga11", "AA"};
    EXPECT_EQ(seq, want);
}

// ---------------------------------------------------------------------------------------------
// End to end

class FeshEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(FeshEndToEnd, OpenStreamSnap) {
    RunEndToEnd(GetParam());
}

// No long exposures: exposures end at 64 ms. No trigger modes (refused).
INSTANTIATE_TEST_SUITE_P(
    Classes, FeshEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSFeshUlb", .longExposureUs = 0},
        EndToEndCase{.cls = "CCameraSFeshVyr", .type = KYR_IMG_RAW16, .longExposureUs = 0},
        EndToEndCase{
            .cls = "CCameraSFeshUlb", .usb2Host = true, .type = KYR_IMG_RAW16, .longExposureUs = 0},
        EndToEndCase{.cls = "CCameraSFeshVyr",
                     .usb2Host = true,
                     .width = 640,
                     .height = 480,
                     .longExposureUs = 0}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_" +
               std::to_string(c.width) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace
