// Grov and Qued window, readout modes, line length, frame time, exposure, gain and offset,
// checked where the registers are the only visible result: in the emulator's request log.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/models/c/GrovTables.h"
#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;

class GrovTiming : public LineTest {
protected:
    // The camera of a table's case: the one open when the case's class and host are the same as
    // the last case's (a Qued camera's buffers take a while to make), else a fresh one.
    int CameraFor(const char* cls, bool usb2Host = false) {
        if (id_ >= 0 && cls_ == cls && usb2_ == usb2Host)
            return id_;
        if (id_ >= 0)
            CloseUnplug(id_);
        cls_ = cls;
        usb2_ = usb2Host;
        return id_ = OpenInit(cls, usb2Host);
    }

private:
    int id_ = -1;
    std::string cls_;
    bool usb2_ = false;
};

// ---------------------------------------------------------------------------------------------
// Line length, frame time and exposure registers

// Line length in FPGA clocks (FPGA 19/20) and in sensor clocks (0x3084/85 and 0x3086/87), frame
// and transfer time, VMAX (FPGA 16-18), SSH1 (0x302C/2D) and the long-exposure blanking VBLK
// (0x332C, 0x334A, 0x35B6, 0x36BC; 0x35B8 VBLK - 5). Single precision in the cameras' order.
// Cases of one class and host run in turn on one camera.
struct GoldenCase {
    const char* name;
    const char* cls;
    bool usb2Host = false;
    int w = 0, h = 0;  // 0: the whole sensor
    KYR_IMG_TYPE type = KYR_IMG_RAW8;
    bool highSpeed = false;
    bool ddrOff = false;
    int perc = 80;
    int exposure = 10000;
    // expected
    int pkg = 0, sensorPkg = 0, frameUs = 0, xferUs = 0;
    int64_t vmax = 0, ssh1 = 0, vblk = 255;
    bool longExp = false;
    int64_t outputReg = -1;       // FPGA 36/37 of a _Pro class
    bool periodBySensor = false;  // the emulated camera runs VMAX lines per frame
};

const GoldenCase kGolden[] = {
    // 27.09 frames/s would fit at 80 %: line length 519, raised to the shortest, 852.
    {.name = "Full8Usb3",
     .cls = "CCameraSGrovUlb",
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .vmax = 1444,
     .ssh1 = 1210,
     .periodBySensor = true},
    {.name = "Exp32",
     .cls = "CCameraSGrovUlb",
     .exposure = 32,
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .vmax = 1444,
     .ssh1 = 1443},
    {.name = "Exp2s",
     .cls = "CCameraSGrovUlb",
     .exposure = 2000000,
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .vmax = 46953,
     .ssh1 = 5,
     .vblk = 45487,
     .longExp = true},
    {.name = "ExpMax",
     .cls = "CCameraSGrovUlb",
     .exposure = 2000000000,
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .vmax = 0xFFFFF,
     .ssh1 = 5,
     .vblk = 65534,
     .longExp = true},
    {.name = "Full16Usb3",
     .cls = "CCameraSGrovUlb",
     .type = KYR_IMG_RAW16,
     .pkg = 1039,
     .sensorPkg = 3740,
     .frameUs = 73782,
     .vmax = 1444,
     .ssh1 = 1252},
    // Longer than the frame: the frame is stretched.
    {.name = "Exp100ms",
     .cls = "CCameraSGrovVyr",
     .exposure = 100000,
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .vmax = 2352,
     .ssh1 = 5},
    {.name = "HighSpeed",
     .cls = "CCameraSGrovVyr",
     .highSpeed = true,
     .pkg = 729,
     .sensorPkg = 2624,
     .frameUs = 51772,
     .vmax = 1444,
     .ssh1 = 1171},
    {.name = "Full8Usb2",
     .cls = "CCameraSGrovVyr",
     .usb2Host = true,
     .pkg = 4757,
     .sensorPkg = 17125,
     .frameUs = 337760,
     .vmax = 1444,
     .ssh1 = 1403,
     .periodBySensor = true},
    // 19031 is more than an uncooled camera may take on a USB 2.0 host.
    {.name = "Full16Usb2Perc40",
     .cls = "CCameraSGrovUlb",
     .usb2Host = true,
     .type = KYR_IMG_RAW16,
     .perc = 40,
     .pkg = 12687,
     .sensorPkg = 45673,
     .frameUs = 900790,
     .vmax = 1444,
     .ssh1 = 1429},
    // On a USB 2.0 host an uncooled camera's long exposures start at 1.5 s.
    {.name = "Usb2Exp1200ms",
     .cls = "CCameraSGrovUlb",
     .usb2Host = true,
     .exposure = 1200000,
     .pkg = 4757,
     .sensorPkg = 17125,
     .frameUs = 337760,
     .vmax = 5050,
     .ssh1 = 5},
    {.name = "Usb2Exp1500ms",
     .cls = "CCameraSGrovUlb",
     .usb2Host = true,
     .exposure = 1500000,
     .pkg = 4757,
     .sensorPkg = 17125,
     .frameUs = 337760,
     .vmax = 6311,
     .ssh1 = 5,
     .vblk = 4845,
     .longExp = true},
    // DDR: the shortest line whatever the bandwidth; the FPGA sends at 79.2 % of 400 MB/s.
    {.name = "Full8Usb3",
     .cls = "CCameraSGrovVyr_Pro",
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .xferUs = 36914,
     .vmax = 1444,
     .ssh1 = 1210,
     .outputReg = 67},
    // Long exposure: the sensor keeps one frame (E = frame time); VBLK below 0 becomes 65534.
    {.name = "Exp2s",
     .cls = "CCameraSGrovUlb_Pro",
     .exposure = 2000000,
     .pkg = 852,
     .sensorPkg = 3067,
     .frameUs = 60505,
     .xferUs = 36914,
     .vmax = 1444,
     .ssh1 = 25,
     .vblk = 65534,
     .longExp = true,
     .outputReg = 67},
    // Frame buffer off: the line the bandwidth allows, up to 65535; 68511 sensor clocks are more
    // than the sensor's register holds.
    {.name = "NoDdrFull16Usb2Perc40",
     .cls = "CCameraSGrovUlb_Pro",
     .usb2Host = true,
     .type = KYR_IMG_RAW16,
     .ddrOff = true,
     .perc = 40,
     .pkg = 19031,
     .sensorPkg = 65534,
     .frameUs = 1351214,
     .vmax = 1444,
     .ssh1 = 1434,
     .outputReg = 1},
    // Qued: one row per line. The DDR class runs at its shortest line, 752.
    {.name = "Full16Perc100",
     .cls = "CCameraSQuedUlb_Pro",
     .type = KYR_IMG_RAW16,
     .perc = 100,
     .pkg = 752,
     .sensorPkg = 2707,
     .frameUs = 218695,
     .xferUs = 241744,
     .vmax = 5840,
     .ssh1 = 5575,
     .outputReg = 8},
    {.name = "Exp500ms",
     .cls = "CCameraSQuedUlb_Pro",
     .exposure = 500000,
     .pkg = 752,
     .sensorPkg = 2707,
     .frameUs = 218695,
     .xferUs = 151090,
     .vmax = 13312,
     .ssh1 = 15,
     .outputReg = 74},
    // Long exposure: E = frame time + 10 ms.
    {.name = "Exp2s",
     .cls = "CCameraSQuedUlb_Pro",
     .exposure = 2000000,
     .pkg = 752,
     .sensorPkg = 2707,
     .frameUs = 218695,
     .xferUs = 151090,
     .vmax = 6096,
     .ssh1 = 15,
     .vblk = 390,
     .longExp = true,
     .outputReg = 74},
    {.name = "HighSpeed16",
     .cls = "CCameraSQuedUlb_Pro",
     .type = KYR_IMG_RAW16,
     .highSpeed = true,
     .pkg = 600,
     .sensorPkg = 2160,
     .frameUs = 174493,
     .xferUs = 302180,
     .vmax = 5840,
     .ssh1 = 5508,
     .outputReg = 74},
};

TEST_F(GrovTiming, LineLengthFrameTimeVmaxSsh1Vblk) {
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(std::string(c.cls + 8) + "_" + c.name);
        const int id = CameraFor(c.cls, c.usb2Host);
        CCameraBase* o = Obj(id);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        if (o->CapFlags[CAP_COOLED]) {
            ASSERT_TRUE(o->SetDDRBuffer(!c.ddrOff));
        }
        ASSERT_EQ(KYRSetROIFormat(id, c.w != 0 ? c.w : o->iMaxWidth.load(),
                                  c.h != 0 ? c.h : o->iMaxHeight.load(), 1, c.type),
                  KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, c.perc, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposure, KYR_FALSE), KYR_SUCCESS);

        const std::vector<RegWrite> w = Writes(cam.Requests());
        EXPECT_EQ(LastFpga(w, 19, 2), c.pkg);
        EXPECT_EQ(LastSensor(w, 0x3084, 2), c.sensorPkg);
        EXPECT_EQ(LastSensor(w, 0x3086, 2), c.sensorPkg);
        EXPECT_EQ(LastFpga(w, 16, 3), c.vmax);
        EXPECT_EQ(LastSensor(w, 0x302C, 2), c.ssh1);
        for (uint16_t reg : {0x332C, 0x334A, 0x35B6, 0x36BC})
            EXPECT_EQ(LastSensor(w, reg, 2), c.vblk) << std::hex << reg;
        EXPECT_EQ(LastSensor(w, 0x35B8, 2), c.vblk - 5);
        EXPECT_EQ(LastFpga(w, 36, 2), c.outputReg);
        const linekit::Timing t = TimingOf(id);
        EXPECT_EQ(t.pkg, c.pkg);
        EXPECT_EQ(t.frameUs, c.frameUs);
        EXPECT_EQ(t.xferUs, c.xferUs);
        EXPECT_EQ(t.longExp, c.longExp);
        EXPECT_EQ(o->iExpLines.load(), c.vmax - c.ssh1 - 1);
        // Long-exposure mode: FPGA register 0 bits 7 and 6 (bit 6 may stay set once left).
        EXPECT_EQ(cam.FpgaReg(0) & (c.longExp ? 0xC0 : 0x80), c.longExp ? 0xC0 : 0x00);
        if (c.periodBySensor) {
            EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), c.vmax * c.pkg / 20.0, 2.0);
        }
    }
}

// Leaving long-exposure mode clears register 0 bit 7; bit 6 is cleared on a USB 3.0 host and left
// set on a USB 2.0 host.
TEST_F(GrovTiming, LeavingLongExposureModeByHost) {
    for (const bool usb2 : {false, true}) {
        SCOPED_TRACE(usb2);
        const int id = OpenInit("CCameraSGrovUlb_Pro", usb2);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0xC0);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 999999, KYR_FALSE), KYR_SUCCESS);
        EXPECT_FALSE(Obj(id)->bLongExpMode.load());
        EXPECT_EQ(cam.FpgaReg(0) & 0xC0, usb2 ? 0x40 : 0x00);
        CloseUnplug(id);
    }
}

// Automatic bandwidth switched on takes 80 %; once on, the percent given is taken.
TEST_F(GrovTiming, AutomaticBandwidthStartsAt80) {
    const int id = OpenInit("CCameraSGrovUlb");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 95, KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).fpsPerc, 80);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 76, KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).fpsPerc, 76);
}

// ---------------------------------------------------------------------------------------------
// Window

// The sensor's trimming (start 0x3036/37, end 0x3038/39), vertical position Pos (0x30E0/E1, in
// steps of 4 rows) and cut (0x30DE/DF), Write_Vsize (0x3130/31) and Y_Out_Size (0x3132/33); the
// FPGA's fixed starts and the window it passes; the origin the camera keeps.
// Cases of one class run in turn on one camera.
struct WindowCase {
    const char* name;
    const char* cls;
    int w, h, bin;
    bool place = false;  // the origin asked for (else the centred one)
    int x = 0, y = 0;    // unbinned
    // expected
    int startX, startY;
    int trimStart, trimEnd, pos, cut, writeVsize, yOut;
};

const WindowCase kWindows[] = {
    {"Full", "CCameraSGrovUlb", 4144, 2822, 1, false, 0, 0, 0, 0, 48, 4192, 0, 0, 2884, 2868},
    // Up to 1410 rows the cut stays at 352.
    {"Bin2Rows1400", "CCameraSGrovUlb", 400, 700, 2, false, 0, 0, 1668, 708, 1716, 2516, 177, 352,
     1462, 1446},
    {"Rows1412", "CCameraSGrovUlb", 400, 1412, 1, false, 0, 0, 1872, 704, 1920, 2320, 176, 352,
     1474, 1458},
    {"Rows2000", "CCameraSGrovVyr", 400, 2000, 1, false, 0, 0, 1872, 408, 1920, 2320, 102, 205,
     2062, 2046},
    // The narrowest trimming is 36 columns.
    {"Width8", "CCameraSGrovUlb", 8, 100, 1, false, 0, 0, 2064, 1360, 2112, 2148, 340, 352, 162,
     146},
    // Origins lowered to steps of 12 columns and 4 rows, and pulled back from the edge.
    {"Start100x101", "CCameraSGrovUlb", 1016, 200, 1, true, 100, 101, 96, 100, 144, 1160, 25, 352,
     262, 246},
    {"StartAtRightEdge", "CCameraSGrovUlb", 1016, 200, 1, true, 4000, 0, 3120, 0, 3168, 4184, 0,
     352, 262, 246},
    {"StartNegative", "CCameraSGrovUlb", 1016, 200, 1, true, -24, -8, 0, 0, 48, 1064, 0, 352, 262,
     246},
    {"Full", "CCameraSQuedUlb_Pro", 8288, 5644, 1, false, 0, 0, 0, 0, 96, 8384, 0, 0, 5706, 5690},
    {"Rows2000", "CCameraSQuedUlb_Pro", 400, 2000, 1, false, 0, 0, 3936, 1820, 4032, 4432, 455, 911,
     2062, 2046},
    {"Rows5642", "CCameraSQuedUlb_Pro", 400, 5642, 1, false, 0, 0, 3936, 0, 4032, 4432, 0, 0, 5704,
     5688},
    {"Start100x101", "CCameraSQuedUlb_Pro", 1016, 200, 1, true, 100, 101, 96, 100, 192, 1208, 25,
     1361, 262, 246},
};

TEST_F(GrovTiming, SensorCropAndFpgaWindow) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(std::string(c.cls + 8) + "_" + c.name);
        const int id = CameraFor(c.cls);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        if (c.place) {
            ASSERT_EQ(KYRSetStartPos(id, c.x / c.bin, c.y / c.bin), KYR_SUCCESS);
        }
        const std::vector<RegWrite> w = Writes(cam.Requests());
        CCameraBase* o = Obj(id);
        EXPECT_EQ(o->iStartX.load(), c.startX);
        EXPECT_EQ(o->iStartY.load(), c.startY);
        EXPECT_EQ(LastSensor(w, 0x3036, 2), c.trimStart);
        EXPECT_EQ(LastSensor(w, 0x3038, 2), c.trimEnd);
        EXPECT_EQ(LastSensor(w, 0x30E0, 2), c.pos);
        EXPECT_EQ(LastSensor(w, 0x30DE, 2), c.cut);
        EXPECT_EQ(LastSensor(w, 0x3130, 2), c.writeVsize);
        EXPECT_EQ(LastSensor(w, 0x3132, 2), c.yOut);
        EXPECT_EQ(cam.SensorReg(0x3035), 1);
        EXPECT_EQ(cam.SensorReg(0x30DD), 1);
        const bool qued = std::string(c.cls).find("Qued") != std::string::npos;
        EXPECT_EQ(cam.SensorReg(0x30E2), qued ? 0x0B : 0x00);
        EXPECT_EQ(LastFpga(w, 2, 2), 48);  // leading columns skipped
        EXPECT_EQ(LastFpga(w, 6, 2), qued ? 4 : 2);
        EXPECT_EQ(LastFpga(w, 4, 2), c.w * c.bin);
        EXPECT_EQ(LastFpga(w, 8, 2), c.h * c.bin);
        // Every crop register group is written inside the sensor's hold.
        int hold = 0;
        for (const RegWrite& x : w) {
            if (!x.fpga && x.reg == 0x302B) {
                hold = x.value;
            } else if (!x.fpga && ((x.reg >= 0x3035 && x.reg <= 0x3039) ||
                                   (x.reg >= 0x30DD && x.reg <= 0x30E2) ||
                                   (x.reg >= 0x3130 && x.reg <= 0x3133))) {
                EXPECT_EQ(hold, 1) << std::hex << x.reg;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Readout modes

// High speed and depth choose the ADC table (told by 0x3005), the shortest line and FPGA register
// 10 bits 0 and 4: Grov reads 16-bit output in its normal mode only, Qued in either.
TEST_F(GrovTiming, ReadoutModeByHighSpeedAndDepth) {
    struct Case {
        const char* cls;
        bool highSpeed;
        KYR_IMG_TYPE type;
        uint16_t reg3005;
        int minPkg;
        uint8_t reg10Bits;  // bits 0 and 4
    };
    const Case cases[] = {
        {"CCameraSGrovUlb", true, KYR_IMG_RAW8, 0x06, 729, 0x00},
        {"CCameraSGrovUlb", true, KYR_IMG_RAW16, 0x0B, 852, 0x11},
        {"CCameraSGrovUlb", false, KYR_IMG_RAW8, 0x0B, 852, 0x01},
        {"CCameraSQuedUlb_Pro", true, KYR_IMG_RAW8, 0x01, 600, 0x00},
        {"CCameraSQuedUlb_Pro", true, KYR_IMG_RAW16, 0x01, 600, 0x10},
        {"CCameraSQuedUlb_Pro", false, KYR_IMG_RAW16, 0x06, 752, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cls << " high speed " << c.highSpeed << " type " << c.type);
        const int id = CameraFor(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, c.type), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, c.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x3005), c.reg3005);
        EXPECT_EQ(TimingOf(id).minPkg, c.minPkg);
        EXPECT_EQ(cam.FpgaReg(10) & 0x11, c.reg10Bits);
    }
}

// The mode table goes to the sensor whole, in order, inside the hold. A Grov camera in 16-bit
// output only keeps the high-speed flag (a running capture goes on untouched); the next 8-bit
// format writes the high-speed table.
TEST_F(GrovTiming, ModeTableWrittenWholeAndGrovSixteenBitKeepsTheFlag) {
    const int id = OpenInit("CCameraSGrovUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 2).empty());
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(Obj(id)->IsCaptureRunning());
    for (const emu::LoggedRequest& r : cam.Requests())
        EXPECT_NE(r.request, REQ_STOP_STREAM);
    EXPECT_EQ(cam.SensorReg(0x3005), 0x0B);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    std::vector<uint16_t> written;
    bool inHold = false, seen = false;
    for (const RegWrite& x : Writes(cam.Requests())) {
        if (x.fpga)
            continue;
        if (x.reg == 0x302B) {
            inHold = x.value == 1;
            if (!inHold && !written.empty())
                break;
            continue;
        }
        if (inHold && (x.reg == 0x3004 || !written.empty()))
            written.push_back(x.reg), seen = true;
    }
    ASSERT_TRUE(seen);
    std::vector<uint16_t> table;
    for (const SensorRegEntry& e : kyr::grov::kGrovHighSpeedRegs)
        table.push_back(e.reg);
    EXPECT_EQ(written, table);
    EXPECT_EQ(cam.SensorReg(0x3005), 0x06);
    EXPECT_EQ(TimingOf(id).minPkg, 729);
}

// ---------------------------------------------------------------------------------------------
// Initialisation

// InitCamera writes 0x3033, 0x303C and then the whole initialisation table in order (its 20 ms
// pause kept), and leaves the sensor in standby and the FPGA stopped; an uncooled camera on a
// USB 2.0 host takes its long exposures from 1.5 s on.
TEST_F(GrovTiming, InitialisationByClassAndHost) {
    struct Case {
        const char* cls;
        bool usb2;
        bool longAt1200ms;
    };
    const Case cases[] = {{"CCameraSGrovVyr", false, true},
                          {"CCameraSGrovVyr", true, false},
                          {"CCameraSGrovUlb_Pro", true, true},
                          {"CCameraSQuedUlb_Pro", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << (c.usb2 ? " usb2" : " usb3"));
        const int id = Open(c.cls, c.usb2);
        cam.ClearRequests();
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        const bool qued = std::string(c.cls).find("Qued") != std::string::npos;
        std::vector<uint16_t> expected{0x3033, 0x303C};
        for (const SensorRegEntry& e :
             qued ? std::span<const SensorRegEntry>(kyr::grov::kQuedSensorInit)
                  : std::span<const SensorRegEntry>(kyr::grov::kGrovSensorInit)) {
            if (e.reg != 0xFFFF)
                expected.push_back(e.reg);
        }
        std::vector<RegWrite> sensor;
        for (const RegWrite& x : Writes(cam.Requests())) {
            if (!x.fpga)
                sensor.push_back(x);
        }
        ASSERT_GT(sensor.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(sensor[i].reg, expected[i]) << i;
        // The table's pause comes after its own 0x303C.
        EXPECT_GE(sensor[4].tickUs - sensor[3].tickUs, 20000u);
        // Standby (the full-frame format that KYRInitCamera applies afterwards keeps it).
        EXPECT_EQ(cam.SensorReg(0x3000), 1);
        EXPECT_EQ(cam.FpgaReg(0) & 0x10, 0x10);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Obj(id)->bLongExpMode.load(), c.longAt1200ms);
        CloseUnplug(id);
    }
}

// A _Pro camera whose frame memory fails its test does not initialise: nothing after the test is
// done (the FPGA not stopped, the sensor not put in standby).
TEST_F(GrovTiming, FrameMemoryFailureStopsInitialisation) {
    const int id = Open("CCameraSGrovVyr_Pro");
    cam.SetDdrNeverReady(true);
    cam.ClearRequests();
    EXPECT_NE(KYRInitCamera(id), KYR_SUCCESS);
    for (const RegWrite& x : Writes(cam.Requests())) {
        EXPECT_FALSE(!x.fpga && x.reg == 0x3000 && x.value == 1);
        EXPECT_FALSE(x.fpga && x.reg == 0 && (x.value & 0x10) != 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Gain and offset

// The gain in tenths of a decibel: Grov's high-conversion-gain switch (0x3092) stands for 12 dB;
// the analogue code (0x300A/0B) 2048 - 2048 * 10^(-a / 200) up to 27 dB; the rest in 6 dB digital
// steps (0x3012). The emulated camera's brightness follows (light 10, 10 ms: 20 dB shows 1).
TEST_F(GrovTiming, GainRegistersAndBrightness) {
    struct Case {
        const char* cls;
        int gain;
        int hcg, code, digital;
    };
    const Case cases[] = {
        {"CCameraSGrovVyr", 0, 0, 0, 0},          {"CCameraSGrovVyr", 119, 0, 1527, 0},
        {"CCameraSGrovVyr", 120, 1, 0, 0},        {"CCameraSGrovVyr", 200, 1, 1232, 0},
        {"CCameraSGrovVyr", 390, 1, 1956, 0},     {"CCameraSGrovVyr", 391, 1, 1867, 1},
        {"CCameraSGrovVyr", 450, 1, 1956, 1},     {"CCameraSGrovVyr", 570, 1, 1956, 3},
        {"CCameraSQuedUlb_Pro", 0, 1, 0, 0},      {"CCameraSQuedUlb_Pro", 200, 1, 1843, 0},
        {"CCameraSQuedUlb_Pro", 270, 1, 1956, 0}, {"CCameraSQuedUlb_Pro", 271, 1, 1867, 1},
        {"CCameraSQuedUlb_Pro", 450, 1, 1956, 3},
    };
    const char* open = "";
    int id = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " gain " << c.gain);
        if (std::string(open) != c.cls) {
            if (id >= 0)
                CloseUnplug(id);
            emu::CameraOptions o;
            o.light = 10;
            cam = bus->PlugCamera(c.cls, o);
            KYRGetNumOfConnectedCameras();
            id = IdOf(cam.Location());
            ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
            ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
            open = c.cls;
        }
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, c.gain, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x3092), c.hcg);
        EXPECT_EQ(cam.SensorReg(0x300A) | cam.SensorReg(0x300B) << 8, c.code);
        EXPECT_EQ(cam.SensorReg(0x3012), c.digital);
        // At 10 ms the camera shows light x 0.01 s x the gain.
        const double exposure = static_cast<double>(cam.ExposureUs()) / 1e6;
        const double expected = 10.0 * exposure * std::pow(10.0, c.gain / 200.0);
        EXPECT_NEAR(cam.Brightness(), expected, expected * 0.01 + 2.0 / 4096);
    }
}

// The offset's low byte goes to the black level 0x3042; the camera keeps the value given.
TEST_F(GrovTiming, OffsetLowByte) {
    const int id = OpenInit("CCameraSGrovUlb");
    cam.ClearRequests();
    EXPECT_TRUE(Obj(id)->SetOffset(300));
    EXPECT_EQ(Obj(id)->iOffset.load(), 300);
    const std::vector<RegWrite> w = Writes(cam.Requests());
    EXPECT_EQ(LastSensor(w, 0x3042), 44);
    ASSERT_EQ(w.size(), 3u);  // inside the hold
    EXPECT_EQ(w.front().reg, 0x302B);
    EXPECT_EQ(w.back().reg, 0x302B);
}

}  // namespace
