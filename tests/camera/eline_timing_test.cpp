// The worked numbers of the Stov, Zorv and Wemb lines through the exports: line length, frame time,
// frame length, start line and the FPGA's output share as the registers receive them (full frames,
// bandwidth without the automatic choice), the long-exposure switch, and no sensor register beyond
// the start line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::LastSensor16;

struct Golden {
    const char* name;
    const char* cls;
    bool usb2;
    KYR_IMG_TYPE type;
    int perc;
    uint64_t exposureUs;
    int frameUs;
    int64_t pkg, fpgaVmax;
    uint16_t shsReg;  // Stov: one 16-bit register; Zorv, Wemb: two 8-bit ones
    int64_t shs;
    int64_t share;     // FPGA output share, registers 36/37 (-1: not written)
    int reg0 = -1;     // FPGA register 0 written whole (-1: not written)
    float fps = 0.0f;  // fMaxFPS (0: not checked)
};

void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

const Golden kGolden[] = {
    // Stov with the frame memory: 1H = 367 / 20 = 18.35 us; the frame time counts 3520 + 199
    // lines, 68,243 us; VMAX 3520 + 200, 10 ms is 544 lines. The FPGA sends at 97.7265 % of its
    // 400 MB/s: 25600 / 97.7265 - 256 = 5.95.
    {"StovPro", "CCameraSStovVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 68243, 367, 3720, 87,
     3720 - 544, 5},
    // 16-bit output: the 12-bit mode's 469, 1H = 23.45 us.
    {"StovProRaw16", "CCameraSStovUlb_Pro", false, KYR_IMG_RAW16, 100, 10000, 87210, 469, 3720, 87,
     3720 - 426, 5},
    // On a USB 2.0 host the share is 10.818 %: 2110.
    {"StovProUsb2", "CCameraSStovGT", true, KYR_IMG_RAW8, 100, 10000, 68243, 367, 3720, 87,
     3720 - 544, 2110},
    // Without the frame memory the line is stretched until a frame fits the USB: 418 at 100 % on
    // USB 3.0, raised to the mode's 680 (37.125 MHz); no output share.
    {"StovC", "CCameraSStovVyr_C", false, KYR_IMG_RAW8, 100, 10000, 68119, 680, 3720, 87,
     3720 - 545, -1},
    // A 16-bit frame at 40 % on USB 2.0: 18,899 periods a line.
    {"StovUsb2Raw16", "CCameraSStovUlb", true, KYR_IMG_RAW16, 40, 10000, 1893208, 18899, 3720, 87,
     3720 - 19, -1},
    // 2 s enters the long-exposure mode of a frame-memory edition: FPGA register 0 = 0xA1, frames
    // of the frame time (VMAX 3720, SSH1 2).
    {"StovProLongEntry", "CCameraSStovVyr_Pro", false, KYR_IMG_RAW8, 100, 2000000, 68243, 367, 3720,
     87, 2, 5, 0xA1},
    // The same 2 s on an edition without frame memory on USB 2.0 stays a normal exposure (the
    // threshold is 5 s there): the sensor frame spans it, VMAX = 2 s / 101.79 us + 1, SSH1 1.
    {"StovUsb2TwoSeconds", "CCameraSStovVyr", true, KYR_IMG_RAW8, 100, 2000000, 378561, 3779, 19649,
     87, 1, -1},
    // 3000 s enters the long-exposure mode; the sensor frame of an edition without frame memory
    // spans the exposure, and the FPGA counts at most 0xFFFFFF lines: the exposure is held at the
    // longest such a frame spans (a few lines short of it).
    {"StovCLongest", "CCameraSStovUlb_C", false, KYR_IMG_RAW8, 100, 3000000000, 68119, 680,
     0xFFFFFC, 87, 1, -1, 0xA1},
    // Zorv: 1H = 1515 / 20 = 75.75 us, (6388 + 52) x 75.75 = 487,830 us; 10 ms is 132 lines,
    // SHS = 6440 - 132 - 3, the sensor takes half; 97.5 % share; the sensor allows 2.05 fps.
    {"Zorv", "CCameraSZorvVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 487830, 1515, 6440, 0x16,
     6305 / 2, 6, -1, 2.0498943f},
    // Just below the frame time: the longest exposure within the frame, SHS 3.
    {"ZorvJustBelow", "CCameraSZorvUlb_Pro", false, KYR_IMG_RAW8, 100, 487829, 487830, 1515, 6440,
     0x16, 3, 6},
    // Long-exposure mode (FPGA register 0 bits 6 and 7 set on the stopped FPGA): frames of the
    // frame time + 10 ms, SHS 20 (10 to the sensor).
    {"ZorvLong", "CCameraSZorvVyr_Pro", false, KYR_IMG_RAW8, 100, 2000000, 487830, 1515, 6592, 0x16,
     10, 6, 0xF0},
    // Wemb: 1H = 67.5 us, (4176 + 48) x 67.5 = 285,120 us; margin 1 line.
    {"Wemb", "CCameraSWembVyr_Pro", false, KYR_IMG_RAW8, 100, 10000, 285120, 1350, 4224, 0x18,
     4075 / 2, 6},
    // Long-exposure mode: the frame time + 5 ms, SHS 1.
    {"WembLong", "CCameraSWembVyr_Pro", false, KYR_IMG_RAW8, 100, 2000000, 285120, 1350, 4299, 0x18,
     1, 6, 0xF0},
};

class ELineGolden : public linekit::LineTest, public ::testing::WithParamInterface<Golden> {};

TEST_P(ELineGolden, RegistersOfTheWorkedNumbers) {
    const Golden& g = GetParam();
    const int id = OpenInit(g.cls, g.usb2);
    CCameraBase* c = Obj(id);
    ASSERT_EQ(KYRSetROIFormat(id, c->iMaxWidth.load(), c->iMaxHeight.load(), 1, g.type),
              KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, g.perc, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(c->SetExp(g.exposureUs, false));
    const std::vector<emu::LoggedRequest> log = cam.Requests();
    const std::vector<linekit::RegWrite> w = linekit::Writes(log);
    const std::vector<linekit::Reg16Write> w16 = linekit::Writes16(log);
    EXPECT_EQ(TimingOf(id).frameUs, g.frameUs);
    EXPECT_EQ(LastFpga(w, 19, 2), g.pkg);
    EXPECT_EQ(LastFpga(w, 16, 3), g.fpgaVmax);
    const bool stov = std::string(g.cls).find("Stov") != std::string::npos;
    EXPECT_EQ(stov ? LastSensor16(w16, g.shsReg) : LastSensor(w, g.shsReg, 2), g.shs);
    EXPECT_EQ(LastFpga(w, 36, 2), g.share);
    EXPECT_EQ(LastFpga(w, 0, 1), g.reg0);
    EXPECT_EQ(c->lExposure.load(),
              std::min<uint64_t>({g.exposureUs, 2000000000, c->lExposureLimit.load()}));
    if (g.fps > 0.0f) {
        EXPECT_FLOAT_EQ(c->fMaxFPS.load(), g.fps);
    }
    // Nothing of the sensor but the start line.
    for (const linekit::RegWrite& x : w) {
        if (!x.fpga) {
            EXPECT_TRUE(x.reg == g.shsReg || x.reg == g.shsReg + 1) << std::hex << x.reg;
        }
    }
    for (const linekit::Reg16Write& x : w16)
        EXPECT_EQ(x.reg, g.shsReg);
}

INSTANTIATE_TEST_SUITE_P(Lines, ELineGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// The Stov line's highest rates follow the frame also at exposures of 100 ms and more: one frame
// per frame time without the frame memory, the smaller of sensor and link with it.
TEST_F(ELineGolden, StovHighestRatesAtLongExposures) {
    for (const auto& [cls, fps] :
         {std::pair{"CCameraSStovVyr", 1000000.0f / 68119.0f},
          std::pair{"CCameraSStovVyr_Pro", 20000000.0f / (3720.0f * 367)}}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 500000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_NEAR(Obj(id)->fMaxFPS.load(), fps, 0.001f);
        CloseUnplug(id);
    }
}

}  // namespace
