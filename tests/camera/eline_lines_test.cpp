// The Stov, Zorv and Wemb lines through the exports and their slots, as tables of their cases:
// readout and binning modes with their registers and shortest lines, gains, black levels, white
// balance and pattern gains, window origins, InitCamera that cannot run, and the decisions
// (mode values per camera on two hosts, the gain kept across Zorv mode changes, the Wemb bin-4
// column start, the Stov hardware bins, no trigger modes on Stov and Wemb), and which lines of
// the frame log a new format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/core/object/CameraCool.h"
#include "camera/models/frame/ModelFrame.h"
#include "line_kit.h"

namespace {

using linekit::LineTest;

using linekit::ExpectRegs;
using linekit::F;
using linekit::FpgaNow;
using linekit::Reg;
using linekit::S;
using linekit::W;

class ELineLines : public LineTest {};
class ELineLog : public linekit::LoggedLineTest {};

// ---------------------------------------------------------------------------------------------
// Readout and binning modes

TEST_F(ELineLines, StovZorvWembReadoutModes) {
    // Stov: register 4 tells the bin-1 tables apart (359 12-bit, 4454 10-bit), register 80 the
    // sensor's bin (32768 none, 32858 2 x 2, 32876 3 x 3); FPGA register 6 the vertical start.
    // clang-format off
    CheckModes({
        {"StovProNormal", "CCameraSStovVyr_Pro", 640, 480, 1, KYR_IMG_RAW8, false, false, 0x01, 367,
         {W(4, 359), W(80, 32768), F(6, 1, 13)}, 640, 480},
        {"StovProHighSpeed", "CCameraSStovVyr_Pro", 640, 480, 1, KYR_IMG_RAW8, true, false, 0x00,
         240, {W(4, 4454), W(80, 32768)}, 640, 480},
        // 16-bit output keeps the 12-bit readout whatever high speed says.
        {"StovProHighSpeedRaw16", "CCameraSStovUlb_Pro", 640, 480, 1, KYR_IMG_RAW16, true, false,
         0x11, 469, {W(4, 359)}, 640, 480},
        {"StovNormal", "CCameraSStovUlb", 640, 480, 1, KYR_IMG_RAW8, false, false, 0x01, 680,
         {W(4, 359)}, 640, 480},
        {"StovHighSpeed", "CCameraSStovVyr_C", 640, 480, 1, KYR_IMG_RAW8, true, false, 0x00, 435,
         {W(4, 4454)}, 640, 480},
        {"StovRaw16", "CCameraSStovVyr", 640, 480, 1, KYR_IMG_RAW16, false, false, 0x11, 871,
         {W(4, 359)}, 640, 480},
        // Software bins read the sensor at bin 1.
        {"StovSoftBin3", "CCameraSStovVyr", 320, 240, 3, KYR_IMG_RAW8, false, false, 0x01, 680,
         {W(80, 32768)}, 960, 720},
        // The sensor's bins: 2 x 2 at hardware bin 2 and 4 (bin 4 then sends 2W x 2H), 3 x 3 at 3.
        // The FPGA's vertical start is 8 (bin 3: 6), one less once the frame (here the 10 ms
        // exposure's) is 48 lines longer than the sensor rows of the region (bin x 240).
        {"StovHwBin2", "CCameraSStovGT", 320, 240, 2, KYR_IMG_RAW8, false, true, 0x00, 214,
         {W(80, 32858), F(6, 1, 7), F(0, 1, 0x31)}, 320, 240},
        {"StovHwBin4", "CCameraSStovVyr_C", 320, 240, 4, KYR_IMG_RAW16, false, true, 0x10, 397,
         {W(80, 32858), W(4, 356), F(6, 1, 8)}, 640, 480},
        {"StovHwBin3", "CCameraSStovUlb_C", 320, 240, 3, KYR_IMG_RAW8, false, true, 0x00, 397,
         {W(80, 32876), W(472, 3556), F(6, 1, 5)}, 320, 240},
        // Zorv: 0x01 tells the mode; the init table is written before each (0x19E = 1 left).
        {"ZorvNormal", "CCameraSZorvVyr_Pro", 640, 480, 2, KYR_IMG_RAW16, false, false, 0x11, 1515,
         {S(0x01, 1, 0x00), S(0x67, 1, 0x30), S(0xA80, 1, 0x81), F(6, 2, 49)}, 1280, 960},
        {"ZorvHighSpeed", "CCameraSZorvUlb_Pro", 640, 480, 1, KYR_IMG_RAW8, true, false, 0x00, 630,
         {S(0x01, 1, 0x80), S(0xA96, 1, 0x01)}, 640, 480},
        {"ZorvHwBin3", "CCameraSZorvVyr_Pro", 320, 240, 3, KYR_IMG_RAW8, false, true, 0x00, 330,
         {S(0x01, 1, 0x89), S(0xA80, 1, 0x62), F(6, 2, 27)}, 320, 240},
        {"ZorvHwBin4", "CCameraSZorvVyr_Pro", 320, 240, 4, KYR_IMG_RAW8, false, true, 0x00, 625,
         {S(0x01, 1, 0x85), S(0x28, 1, 0x04), F(6, 2, 29)}, 640, 480},
        // Wemb: the same scheme with its own values.
        {"WembHighSpeedRaw16", "CCameraSWembVyr_Pro", 640, 480, 1, KYR_IMG_RAW16, true, false,
         0x10, 370, {S(0x01, 1, 0x00), S(0x02, 1, 0x54), F(6, 2, 45)}, 640, 480},
        {"WembHwBin3", "CCameraSWembVyr_Pro", 320, 240, 3, KYR_IMG_RAW8, false, true, 0x00, 250,
         {S(0x01, 1, 0x07), F(6, 2, 23)}, 320, 240},
    });
    // clang-format on
}

// The Zorv-design modes straight through InitSensorMode: its arguments choose, the statics follow.
TEST_F(ELineLines, ZorvDesignModeValues) {
    struct Case {
        const char* cls;
        bool hardwareBin;
        int bin;
        bool highSpeed;
        int imgType;
        int minPkg, vblank, vstart, hstart, reg10;
    } const cases[] = {
        {"CCameraSZorvUlb_Pro", true, 3, false, 0, 330, 30, 27, 16, 0x00},
        {"CCameraSZorvUlb_Pro", false, 2, false, 4, 1515, 52, 49, 24, 0x11},
        {"CCameraSWembVyr_Pro", true, 3, false, 0, 250, 24, 23, 11, 0x00},
        {"CCameraSWembVyr_Pro", false, 1, true, 4, 370, 48, 45, 24, 0x10},
    };
    const char* open = nullptr;
    int id = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " bin " << c.bin);
        if (open == nullptr || std::string(open) != c.cls) {
            if (open != nullptr)
                CloseUnplug(id);
            id = OpenInit(c.cls);
            open = c.cls;
        }
        auto* f = static_cast<kyr::frame::ModelFrame<CCameraCool>*>(Obj(id));
        ASSERT_TRUE(f->InitSensorMode(c.hardwareBin, c.bin, c.highSpeed, c.imgType));
        EXPECT_EQ(f->iMinPkg.load(), c.minPkg);
        EXPECT_EQ(f->iVBlank.load(), c.vblank);
        EXPECT_EQ(f->iFPGAVStart.load(), c.vstart);
        EXPECT_EQ(f->iFPGAHStart.load(), c.hstart);
        EXPECT_EQ(cam.FpgaReg(10) & 0x11, c.reg10);
    }
    CloseUnplug(id);
}

// Without hardware binning a new bin of the same depth leaves the sensor's mode alone; with it the
// bin-2 table and the FPGA starts come back.
TEST_F(ELineLines, StovSoftwareBinLoadsNoTable) {
    const int id = OpenInit("CCameraSStovVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(linekit::LastSensor16(linekit::Writes16(cam.Requests()), 80), -1);
    // High speed with 16-bit output only keeps the flag.
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW16), KYR_SUCCESS);
    cam.ClearRequests();
    EXPECT_TRUE(Obj(id)->SetHighSpeedMode(true));
    EXPECT_TRUE(Obj(id)->bHighSpeed.load());
    EXPECT_TRUE(cam.Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Gains, black levels, white balance, pattern gains

struct SlotCase {
    const char* cls;
    enum { Gain, Offset, WB, Pattern } slot;
    int value, value2;  // value2: the blue of the white balance
    int stored;
    std::vector<Reg> regs;
};

TEST_F(ELineLines, StovZorvWembGainsAndBlackLevels) {
    // clang-format off
    const SlotCase cases[] = {
        // Stov: 82 counts 0.9375 steps from 256 up to 300, then 84 (at most 575).
        {"CCameraSStovVyr", SlotCase::Gain, 0, 0, 0, {W(82, 256), W(84, 256)}},
        {"CCameraSStovVyr", SlotCase::Gain, 150, 0, 150, {W(82, 416), W(84, 256)}},
        {"CCameraSStovVyr", SlotCase::Gain, 300, 0, 300, {W(82, 576), W(84, 256)}},
        {"CCameraSStovVyr", SlotCase::Gain, 301, 0, 301, {W(82, 576), W(84, 257)}},
        {"CCameraSStovVyr", SlotCase::Gain, 450, 0, 450, {W(82, 576), W(84, 416)}},
        {"CCameraSStovVyr", SlotCase::Gain, 700, 0, 600, {W(82, 576), W(84, 575)}},
        {"CCameraSStovVyr", SlotCase::Offset, 37, 0, 37, {W(460, 37)}},
        // Colour: red and blue gains in FPGA registers 13 and 14 only.
        {"CCameraSStovVyr", SlotCase::WB, 0, 150, 1, {F(13, 1, 2), F(14, 1, 253), F(12, 1, 0),
                                                     F(15, 1, 0)}},
        // Mono: the pattern gains in the same registers, -2..4 around 128.
        {"CCameraSStovUlb_Pro", SlotCase::Pattern, -5, 0, -2, {F(13, 1, 126), F(14, 1, 126)}},
        {"CCameraSStovUlb_Pro", SlotCase::Pattern, 9, 0, 4, {F(13, 1, 132), F(14, 1, 132)}},
        // Zorv: range registers, the analogue code twice, 6 dB steps in 0x3E.
        {"CCameraSZorvVyr_Pro", SlotCase::Gain, 99, 0, 99,
         {S(0x2D, 1, 0x04), S(0x4D, 1, 0x0A), S(0x2E, 2, 2785), S(0x30, 2, 2785), S(0x3E, 1, 0)}},
        {"CCameraSZorvVyr_Pro", SlotCase::Gain, 100, 0, 100,
         {S(0x2D, 1, 0x01), S(0x2E, 2, 0), S(0x30, 2, 0)}},
        {"CCameraSZorvVyr_Pro", SlotCase::Gain, 200, 0, 200, {S(0x2D, 1, 0x05), S(0x2E, 2, 2800)}},
        {"CCameraSZorvVyr_Pro", SlotCase::Gain, 280, 0, 280,
         {S(0x4D, 1, 0x0C), S(0x3A2, 1, 0x07), S(0x3A4, 1, 0x23), S(0x3A5, 1, 0x2D),
          S(0x3A6, 1, 0x2D)}},
        {"CCameraSZorvVyr_Pro", SlotCase::Gain, 461, 0, 461, {S(0x2E, 2, 3966), S(0x3E, 1, 0x10)}},
        {"CCameraSZorvVyr_Pro", SlotCase::Gain, 800, 0, 700, {S(0x2E, 2, 4030), S(0x3E, 1, 0x40)}},
        {"CCameraSZorvVyr_Pro", SlotCase::Offset, 16, 0, 16, {S(0x40, 2, 160), S(0x42, 2, 160)}},
        // Wemb: the code in 0x30 and 0x32, conversion gain 0x2F, steps in 0x40.
        {"CCameraSWembVyr_Pro", SlotCase::Gain, 99, 0, 99,
         {S(0x2F, 1, 0), S(0x30, 2, 2785), S(0x32, 2, 2785), S(0x40, 1, 0)}},
        {"CCameraSWembVyr_Pro", SlotCase::Gain, 100, 0, 100, {S(0x2F, 1, 1), S(0x30, 2, 0)}},
        {"CCameraSWembVyr_Pro", SlotCase::Gain, 700, 0, 700, {S(0x30, 2, 4030), S(0x40, 1, 0x40)}},
        {"CCameraSWembVyr_Pro", SlotCase::Offset, 240, 0, 240,
         {S(0x42, 2, 2400), S(0x44, 2, 2400)}},
    };
    // clang-format on
    const char* open = nullptr;
    int id = -1;
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " slot " << c.slot << " " << c.value);
        if (open == nullptr || std::string(open) != c.cls) {
            if (open != nullptr)
                CloseUnplug(id);
            id = OpenInit(c.cls);
            open = c.cls;
        }
        CCameraBase* o = Obj(id);
        switch (c.slot) {
            case SlotCase::Gain:
                EXPECT_TRUE(o->SetGain(c.value, false));
                EXPECT_EQ(o->iGain.load(), c.stored);
                break;
            case SlotCase::Offset:
                EXPECT_TRUE(o->SetOffset(c.value));
                EXPECT_EQ(o->iOffset.load(), c.stored);
                break;
            case SlotCase::WB:
                o->SetWB(c.value, c.value2, false);
                EXPECT_EQ(o->iWB_Red.load(), c.stored);
                EXPECT_EQ(o->iWB_Blue.load(), 99);
                break;
            case SlotCase::Pattern:
                o->SetPatternAdjust(c.value);
                EXPECT_EQ(o->iPattern.load(), c.stored);
                break;
        }
        ExpectRegs(cam, c.regs);
    }
    CloseUnplug(id);
}

// The black level counts sixteenths of ten while the sensor bins.
TEST_F(ELineLines, ZorvWembBlackLevelWhileTheSensorBins) {
    for (const auto& [cls, bin, offset, reg, value] :
         {std::tuple{"CCameraSZorvUlb_Pro", 2, 16, 0x40, 100},
          std::tuple{"CCameraSWembVyr_Pro", 3, 240, 0x42, 1500}}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, bin, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_TRUE(Obj(id)->SetOffset(offset));
        ExpectRegs(cam, {S(static_cast<uint16_t>(reg), 2, value),
                         S(static_cast<uint16_t>(reg + 2), 2, value)});
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Window origins

struct StartCase {
    const char* name;
    const char* cls;
    int w, h, bin;
    bool hardwareBin;
    int x, y;  // through slot 4, sensor pixels
    int startX, startY;
    std::vector<Reg> regs;
};

TEST_F(ELineLines, StovZorvWembOrigins) {
    // clang-format off
    const StartCase cases[] = {
        // Stov: columns in steps of 4 (6 at bin 3), rows even; the FPGA's horizontal start 60
        // columns in, counted in the sensor's binned columns; the sensor's first and last row.
        {"StovBin1", "CCameraSStovVyr", 320, 240, 1, false, 10, 7, 8, 6,
         {F(2, 2, 68), W(476, 38), W(477, 240 + 6 + 36)}},
        {"StovBin3", "CCameraSStovVyr", 320, 240, 3, false, 10, 7, 6, 6,
         {F(2, 2, 66), W(476, 38), W(477, 720 + 6 + 36)}},
        {"StovHwBin3", "CCameraSStovUlb_Pro", 320, 240, 3, true, 100, 50, 96, 50,
         {F(2, 2, 32 + 60)}},
        {"StovHwBin4", "CCameraSStovUlb_Pro", 320, 240, 4, true, 100, 50, 100, 50,
         {F(2, 2, 50 + 60), W(477, 960 + 50 + 36), W(280, 960 + 47), W(284, 960 + 48),
          W(265, 960 + 199), F(4, 2, 640), F(8, 2, 480)}},
        // Zorv: columns in 16s; rows even, in 4s binned 2 x 2, in 6s binned 3 x 3 (27 rows ahead);
        // the sensor cuts the columns but at hardware bin 3.
        {"ZorvBin1", "CCameraSZorvVyr_Pro", 320, 240, 1, false, 100, 101, 96, 100,
         {S(0xA5, 1, 1), S(0xA6, 2, 6), S(0x06, 2, 125), F(2, 2, 24), S(0x187, 1, 4),
          S(0x08, 2, 240), S(0x18C, 2, 320 + 24)}},
        {"ZorvHwBin2", "CCameraSZorvVyr_Pro", 320, 240, 2, true, 100, 101, 96, 100,
         {S(0xA5, 1, 1), S(0x06, 2, 125), F(2, 2, 16)}},
        {"ZorvHwBin3", "CCameraSZorvUlb_Pro", 320, 240, 3, true, 100, 101, 96, 96,
         {S(0xA5, 1, 0), S(0x06, 2, 96 + 27), F(2, 2, 96 / 3 + 16), S(0x187, 1, 0),
          S(0x08, 2, 242)}},
        // Wemb: the FPGA cuts the columns at every hardware bin, from the sensor's binned column.
        {"WembHwBin2", "CCameraSWembVyr_Pro", 320, 240, 2, true, 1600, 0, 1600, 0,
         {S(0xA7, 1, 0), S(0xA8, 2, 100), S(0x08, 2, 25), F(2, 2, 1600 / 2 + 18)}},
        {"WembHwBin4", "CCameraSWembVyr_Pro", 320, 240, 4, true, 1600, 0, 1600, 0,
         {S(0xA7, 1, 0), F(2, 2, 1600 / 2 + 18), S(0x1D8, 1, 0), S(0x0A, 2, 482),
          S(0x1DD, 2, 640 + 24)}},
        {"WembBin1", "CCameraSWembVyr_Pro", 320, 240, 1, false, 1600, 0, 1600, 0,
         {S(0xA7, 1, 1), F(2, 2, 24), S(0x1D8, 1, 4)}},
    };
    // clang-format on
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = OpenInit(c.cls);
        if (c.hardwareBin) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        }
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_TRUE(Obj(id)->SetStartPos(c.x, c.y));
        EXPECT_EQ(Obj(id)->iStartX.load(), c.startX);
        EXPECT_EQ(Obj(id)->iStartY.load(), c.startY);
        ExpectRegs(cam, c.regs);
        CloseUnplug(id);
    }
}

// The sensor window of a hardware-binned Wemb region: 2 rows more, the width register 24 more.
TEST_F(ELineLines, WembBinnedSensorWindow) {
    const int id = OpenInit("CCameraSWembVyr_Pro");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 3120, 2088, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ExpectRegs(cam, {S(0x0A, 2, 2090), S(0x1DD, 2, 3144), S(0x1D8, 1, 0)});
}

// ---------------------------------------------------------------------------------------------
// Hardware binning and the formats refused

TEST_F(ELineLines, StovZorvWembHardwareBinSwitch) {
    struct Case {
        const char* cls;
        int w, h, bin;
        bool ok, flag;
        int frameW, frameH;
    } const cases[] = {
        // Stov: at bin 1 only the flag; at 2 a width not a multiple of 8 is refused.
        {"CCameraSStovVyr", 640, 480, 1, true, true, 640, 480},
        {"CCameraSStovVyr", 100, 100, 2, false, false, 200, 200},
        {"CCameraSStovVyr", 104, 100, 3, true, true, 104, 100},
        {"CCameraSStovUlb", 160, 120, 4, true, true, 320, 240},
        {"CCameraSZorvVyr_Pro", 320, 240, 3, true, true, 320, 240},
        {"CCameraSWembVyr_Pro", 320, 240, 4, true, true, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " " << c.w << " bin " << c.bin);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(Obj(id)->SetHardwareBin(true), c.ok);
        EXPECT_EQ(Obj(id)->bHardwareBin.load(), c.flag);
        EXPECT_EQ(cam.FrameWidth(), c.frameW);
        EXPECT_EQ(cam.FrameHeight(), c.frameH);
        CloseUnplug(id);
    }
    // Formats: an odd height under hardware bin 3, and h x 3 odd without it.
    const int id = OpenInit("CCameraSZorvUlb_Pro");
    EXPECT_NE(KYRSetROIFormat(id, 1000, 1001, 3, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_NE(KYRSetROIFormat(id, 1000, 1001, 3, KYR_IMG_RAW8), KYR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// InitCamera that cannot run

TEST_F(ELineLines, StovWembInitCameraFailingTheFrameMemory) {
    // The sensor is set up, FPGA register 0 left cleared, no cooler.
    for (const char* cls : {"CCameraSStovGT", "CCameraSWembVyr_Pro"}) {
        SCOPED_TRACE(cls);
        const int id = Open(cls);
        cam.SetDdrNeverReady(true);
        cam.ClearRequests();
        EXPECT_NE(KYRInitCamera(id), KYR_SUCCESS);
        const std::vector<emu::LoggedRequest> log = cam.Requests();
        EXPECT_GT(
            std::count_if(log.begin(), log.end(),
                          [](const auto& r) { return r.request == 0xA6 || r.request == 0xB6; }),
            30);
        EXPECT_EQ(cam.FpgaReg(0) & 0x20, 0);
        EXPECT_FALSE(static_cast<CCameraCool*>(Obj(id))->thrAutoTemp.IsActive());
        CloseUnplug(id);
    }
    // The Stov editions without frame memory do not test it.
    const int id = Open("CCameraSStovVyr_C");
    cam.SetDdrNeverReady(true);
    EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(0), 0x31);
    EXPECT_EQ(cam.FpgaReg(10), 0x01);
    EXPECT_EQ(cam.SensorReg(0), 0);  // standby
}

// ---------------------------------------------------------------------------------------------
// Decisions

// Zorv: a mode change rewrites the init table (0x46 = 0x03, the low gain's range registers); the
// mode keeps the camera's gain state.
TEST_F(ELineLines, ZorvGainKeptAcrossModeChanges) {
    const int id = OpenInit("CCameraSZorvVyr_Pro");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 300, KYR_FALSE), KYR_SUCCESS);
    for (const auto& [bin, hw] : {std::pair{2, true}, std::pair{3, true}, std::pair{1, false}}) {
        SCOPED_TRACE(bin);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, hw ? 1 : 0, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, bin, KYR_IMG_RAW8), KYR_SUCCESS);
        ExpectRegs(cam, {S(0x46, 1, 0x0F), S(0x2D, 1, 0x05), S(0x4D, 1, 0x0C), S(0x3A4, 1, 0x23),
                         S(0x3A5, 1, 0x2D), S(0x3A6, 1, 0x2D), S(0x2E, 2, 3685)});
    }
}

// Wemb at hardware bin 4: the FPGA cuts the sensor's 2 x 2-binned columns from iStartX / 2, so
// the picture shows the sensor from the column asked for.
TEST_F(ELineLines, WembBin4PictureFromTheColumnAskedFor) {
    const int id = OpenInit("CCameraSWembVyr_Pro");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 4, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 400, 0), KYR_SUCCESS);  // sensor column 1600
    EXPECT_EQ(FpgaNow(cam, 2, 2), 818);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = FreshImage(id, 160, 120, 1);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 1600, 0, 160, 120, 4, false, true,
                                 cam.Brightness(), 2),
              0);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Two cameras of one class on a USB 2.0 and a USB 3.0 host keep their own USB figure, line
// length, long-exposure threshold and mode.
TEST_F(ELineLines, TwoHostsTwoCamerasOfOneClass) {
    const int slow = OpenInit("CCameraSStovVyr_C", /*usb2Host*/ true);
    emu::Camera camSlow = cam;
    const int fast = OpenInit("CCameraSStovVyr_C");
    emu::Camera camFast = cam;
    ASSERT_EQ(KYRSetControlValue(slow, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    for (const int id : {slow, fast}) {
        ASSERT_EQ(KYRSetROIFormat(id, 4656, 3520, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
    }
    EXPECT_EQ(TimingOf(slow).usbRate, 43272);
    EXPECT_EQ(TimingOf(fast).usbRate, 390906);
    EXPECT_EQ(TimingOf(slow).minPkg, 435);  // the 10-bit readout
    EXPECT_EQ(TimingOf(fast).minPkg, 680);
    EXPECT_GT(TimingOf(slow).pkg, 3000);  // stretched for USB 2.0
    EXPECT_EQ(TimingOf(fast).pkg, 680);
    // 3 s is a long exposure from 2 s on USB 3.0, not below 5 s on USB 2.0.
    EXPECT_FALSE(TimingOf(slow).longExp);
    EXPECT_TRUE(TimingOf(fast).longExp);
    EXPECT_EQ(camSlow.SensorReg(4), 4454);
    EXPECT_EQ(camFast.SensorReg(4), 359);
}

// No trigger thread on Stov and Wemb: the trigger modes are refused whatever the FPGA offers;
// Zorv has one.
TEST_F(ELineLines, TriggerModesOnZorvOnly) {
    for (const auto& [cls, trigger] :
         {std::pair{"CCameraSStovVyr_Pro", false}, std::pair{"CCameraSWembVyr_Pro", false},
          std::pair{"CCameraSZorvUlb_Pro", true}}) {
        SCOPED_TRACE(cls);
        const int id = OpenInitTriggerFpga(cls);
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        EXPECT_EQ(info.IsTriggerCamera, trigger ? KYR_TRUE : KYR_FALSE);
        EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE),
                  trigger ? KYR_SUCCESS : KYR_ERROR_INVALID_MODE);
        CloseUnplug(id);
    }
}

// The frame's resolution log ("SetResolution: sPx:...") is written by the lines that have it
// (Pruv of group D here) and not by Yask, Bluv and Trul, which share the body without it.
TEST_F(ELineLog, ResolutionLogOnlyWhereTheLineHasIt) {
    for (const auto& [cls, logged] :
         {std::pair{"CCameraSYaskUlb", false}, std::pair{"CCameraSBluvVyr_Pro", false},
          std::pair{"CCameraSTrulVyr", false}, std::pair{"CCameraSPruvVyr", true}}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        log.Clear();
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(log.Contains("SetResolution: sPx:"), logged);
        CloseUnplug(id);
    }
}

}  // namespace
