// The worked numbers of the Pruv, Nolt, Hesk, Rilm, Mirk, Vask and Cralt lines through the exports:
// line length, frame time, frame length and exposure start line as the registers receive them, and
// no sensor register beyond the line's own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::RegWrite;

struct Golden {
    const char* name;
    const char* cls;
    bool usb2;
    KYR_IMG_TYPE type;
    int perc;
    int exposureUs;
    int frameUs;
    int64_t pkg, fpgaVmax;
    uint16_t shsReg;
    int shsBytes;
    int64_t shs;
    uint16_t vmaxReg;  // sensor frame length (0: none written)
    uint16_t hmaxReg;  // sensor line length (0: none written)
    int64_t hmax;
    int64_t share;  // FPGA bandwidth register 36/37 (-1: not written)
};

// Full frames, bandwidth without the automatic choice.
const Golden kGolden[] = {
    // The frame: 1H = 310 / 20 = 15.5 us, (2180 + 56) x 15.5 = 34,658 us; 10 ms is 645 lines,
    // SHS = 2236 - 645 - 6; HMAX = 310 x 1.85625.
    {"Pruv", "CCameraSPruvVyr", false, KYR_IMG_RAW8, 100, 10000, 34658, 310, 2236, 0x3050, 3, 1585,
     0x3024, 0x3028, 575, -1},
    // A USB 2.0 host at 80 % stretches the line until the frame fits: 2176 (108.8 us, 10 ms is 91
    // lines), at 16 bits 4352 (217.6 us, 45 lines).
    {"PruvUsb2", "CCameraSPruvVyr", true, KYR_IMG_RAW8, 80, 10000, 243276, 2176, 2236, 0x3050, 3,
     2236 - 91 - 6, 0x3024, 0x3028, 4039, -1},
    {"PruvUsb2Raw16", "CCameraSPruvVyr", true, KYR_IMG_RAW16, 80, 10000, 486553, 4352, 2236, 0x3050,
     3, 2236 - 45 - 6, 0x3024, 0x3028, 8078, -1},
    // The DDR edition runs the shortest line; the FPGA sends at 95.25 % of its 400 MB/s
    // (25600 / 95.25 - 256 = 12).
    {"PruvPro", "CCameraSPruvVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 34658, 310, 2236, 0x3050, 3,
     1585, 0x3024, 0x3028, 575, 12},
    // Nolt: a line is two FPGA lines (15.5 us at 155); (1080 + 42) x 15.5 = 17,391 us; VMAX and
    // SHS doubled: 2 x 1122, 2 x (1122 - 645 - 6).
    {"Nolt", "CCameraSNoltVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 17391, 155, 2244, 0x3050, 3,
     942, 0, 0x3028, 287, 12},
    // Hesk: 213 / 20 = 10.65 us, (2160 + 56) x 10.65 = 23,600 us.
    {"Hesk", "CCameraSHeskVyr", false, KYR_IMG_RAW8, 100, 10000, 23600, 213, 2216, 0x3058, 3,
     2216 - 938 - 6, 0x3030, 0x3034, 395, -1},
    // Mirk: 404 / 20 = 20.2 us, (1520 + 56) x 20.2 = 31,835 us; 10 ms is 495 lines; HMAX =
    // 404 x 1.85625.
    {"Mirk", "CCameraSMirkVyr", false, KYR_IMG_RAW8, 100, 10000, 31835, 404, 1576, 0x3058, 3,
     1576 - 495 - 6, 0x3030, 0x3034, 749, -1},
    // Vask: 465 / 20 = 23.25 us, (4042 + 74) x 23.25 = 95,697 us; 10 ms is 430 lines, the sensor
    // gets SHS / 2; the FPGA alone counts the frame; it sends at 98.25 % (25600 / 98.25 - 256 =
    // 4).
    {"VaskPro", "CCameraSVaskVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 95697, 465, 4116, 0x0005, 2,
     (4116 - 430 - 6) / 2, 0, 0, 0, 4},
    // Cralt: the DDR edition runs the shortest line, 255 / 20 = 12.75 us, (4032 + 74) x 12.75 =
    // 52,351 us; 10 ms is 784 lines, SSH1 = (4106 - 1 - 784) / 2 in line pairs; the FPGA alone
    // counts the frame and sends at 97.5 % (25600 / 97.5 - 256 = 6).
    {"CraltPro", "CCameraSCraltVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 52351, 255, 4106, 0x0007,
     2, 1660, 0, 0, 0, 6},
    // Without the frame buffer the line stretches until the frame fits the USB 3.0 link at 100 %:
    // 303 (15.15 us, 10 ms is 660 lines), at 16 bits 607 (30.35 us, 329 lines).
    {"Cralt", "CCameraSCraltVyr", false, KYR_IMG_RAW8, 100, 10000, 62205, 303, 4106, 0x0007, 2,
     (4106 - 1 - 660) / 2, 0, 0, 0, -1},
    {"CraltRaw16", "CCameraSCraltVyr", false, KYR_IMG_RAW16, 100, 10000, 124617, 607, 4106, 0x0007,
     2, (4106 - 1 - 329) / 2, 0, 0, 0, -1},
    // Rilm: 330 / 20 = 16.5 us, (3008 + 40) x 16.5 = 50,292 us; the sensor gets SHS / 2 only.
    {"Rilm", "CCameraSRilmVyr", false, KYR_IMG_RAW8, 100, 10000, 50292, 330, 3048, 0x0016, 2,
     (3048 - 606 - 4) / 2, 0, 0, 0, -1},
    // The uncooled Rilm spans a 2 s exposure with the sensor frame: 121,212 lines + 4, SHS 4.
    {"RilmLong", "CCameraSRilmVyr", false, KYR_IMG_RAW8, 100, 2000000, 50292, 330, 121216, 0x0016,
     2, 2, 0, 0, 0, -1},
    // The DDR edition runs frames of the frame time + 10 ms: 60,292 us, 3654 lines + 4.
    {"RilmProLong", "CCameraSRilmVyr_Pro", false, KYR_IMG_RAW8, 100, 2000000, 50292, 330, 3658,
     0x0016, 2, 2, 0, 0, 0, 12},
};

void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

class DFrameGolden : public linekit::LineTest, public ::testing::WithParamInterface<Golden> {};

TEST_P(DFrameGolden, RegistersOfTheWorkedNumbers) {
    const Golden& g = GetParam();
    const int id = OpenInit(g.cls, g.usb2);
    CCameraBase* c = Obj(id);
    ASSERT_EQ(KYRSetROIFormat(id, c->iMaxWidth.load(), c->iMaxHeight.load(), 1, g.type),
              KYR_SUCCESS);
    const std::vector<RegWrite> w = ApplyTiming(id, g.perc, false, g.exposureUs);
    EXPECT_EQ(TimingOf(id).frameUs, g.frameUs);
    EXPECT_EQ(LastFpga(w, 19, 2), g.pkg);
    EXPECT_EQ(LastFpga(w, 16, 3), g.fpgaVmax);
    EXPECT_EQ(LastSensor(w, g.shsReg, g.shsBytes), g.shs);
    if (g.vmaxReg != 0) {
        EXPECT_EQ(LastSensor(w, g.vmaxReg, 3), g.fpgaVmax);
    }
    if (g.hmaxReg != 0) {
        EXPECT_EQ(LastSensor(w, g.hmaxReg, 2), g.hmax);
    }
    EXPECT_EQ(LastFpga(w, 36, 2), g.share);
    // Nothing else of the sensor: the hold, the start line, the frame and line lengths.
    for (const RegWrite& x : w) {
        if (x.fpga)
            continue;
        const bool own = x.reg == 0x3001 || (x.reg >= g.shsReg && x.reg < g.shsReg + g.shsBytes) ||
                         (g.vmaxReg != 0 && x.reg >= g.vmaxReg && x.reg < g.vmaxReg + 3) ||
                         (g.hmaxReg != 0 && x.reg >= g.hmaxReg && x.reg < g.hmaxReg + 2);
        EXPECT_TRUE(own) << std::hex << x.reg;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, DFrameGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
