// The Pruv, Nolt, Hesk, Rilm, Mirk, Vask and Cralt lines through the exports, as tables of their
// cases: window origins and sizes in the registers, gains, the readout modes and hardware binning,
// limits, InitCamera that cannot run, Mirk's unlisted high speed, and the mends of the frame
// (mode values per camera, the exposure of an uninitialised camera, 2-row regions, a stored
// hardware-bin flag, no trigger modes).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "camera/core/object/CameraCool.h"
#include "camera/core/api/ModelFactory.h"
#include "camera/models/frame/DbGain.h"
#include "camera/models/frame/ModelFrame.h"
#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::LineTest;

using linekit::ExpectRegs;
using linekit::F;
using linekit::FpgaNow;
using linekit::Reg;
using linekit::S;
using linekit::SensorNow;

class DFrameLines : public LineTest {};

// ---------------------------------------------------------------------------------------------
// Window

constexpr int kCentred = -1000;

struct WindowCase {
    const char* name;
    const char* cls;
    int w, h, bin;
    bool hardwareBin;
    int x, y;  // KYRSetStartPos (binned pixels), or kCentred
    int startX, startY;
    std::vector<Reg> regs;
};
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class DFrameWindow : public LineTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DFrameWindow, OriginAndSizeInTheRegisters) {
    const WindowCase& c = GetParam();
    const int id = OpenInit(c.cls);
    if (c.hardwareBin) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    }
    ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
    if (c.x != kCentred) {
        ASSERT_EQ(KYRSetStartPos(id, c.x, c.y), KYR_SUCCESS);
    }
    EXPECT_EQ(Obj(id)->iStartX.load(), c.startX);
    EXPECT_EQ(Obj(id)->iStartY.load(), c.startY);
    ExpectRegs(cam, c.regs);
}

// clang-format off
const WindowCase kWindows[] = {
    // Pruv: the format centres the window; the origin is aligned to 4 columns and 2 rows and
    // pulled back into the sensor; 22 rows ahead of the window.
    {"PruvCentred", "CCameraSPruvVyr", 640, 480, 2, false, kCentred, 0, 1292, 610,
     {S(0x303C, 2, 1292), S(0x3044, 2, 610), S(0x303E, 2, 1280), S(0x3046, 2, 22 + 960),
      S(0x301C, 1, 4), F(6, 2, 22), F(2, 2, 0)}},
    {"PruvNegative", "CCameraSPruvVyr", 640, 480, 1, false, -10, 7, 0, 6,
     {S(0x303C, 2, 0), S(0x3044, 2, 6)}},
    {"PruvPastTheEdge", "CCameraSPruvVyr", 640, 480, 1, false, 4001, 3001, 3224, 1700,
     {S(0x303C, 2, 3224), S(0x3044, 2, 1700)}},
    // Hardware bin 2: the sensor bins 2 x 2 (mode 5), 12 rows ahead, height 24 + 2 x 240.
    {"PruvHwBin2", "CCameraSPruvVyr_Pro", 320, 240, 2, true, kCentred, 0, 1612, 850,
     {S(0x301C, 1, 5), S(0x303E, 2, 320), S(0x3046, 2, 24 + 480), F(6, 2, 12), F(4, 2, 320),
      F(8, 2, 240)}},
    // Nolt: the origin even and a multiple of 6, written doubled; so is the window.
    {"NoltOrigin", "CCameraSNoltVyr_Pro", 640, 480, 1, false, 13, 7, 12, 6,
     {S(0x303C, 2, 24), S(0x3044, 2, 12), S(0x303E, 2, 1280), S(0x3046, 2, 2 * (480 + 24)),
      F(6, 2, 12)}},
    // Hesk: the origin kept as asked, the sensor's coarse: at least column 48 and row 176, in
    // steps of 12 columns and 4 rows; the FPGA skips 8 columns.
    {"HeskOrigin", "CCameraSHeskVyr", 640, 480, 1, false, 0, 0, 0, 0,
     {S(0x302C, 2, 48), S(0x3074, 2, 176), S(0x308E, 2, 177), S(0x30D8, 2, 176 + 960 + 208),
      F(2, 2, 8)}},
    {"HeskCoarse", "CCameraSHeskVyr", 640, 480, 1, false, 1001, 303, 1001, 303,
     {S(0x302C, 2, 996), S(0x3074, 2, 300)}},
    // The readout end stops at 4640; the sensor width is whole 24-column groups, 24 more.
    {"HeskFullHeight", "CCameraSHeskVyr_Pro", 1000, 2160, 1, false, kCentred, 0, 1420, 0,
     {S(0x30D8, 2, 4640), S(0x302E, 2, 1032), S(0x3076, 2, 2160)}},
    // Mirk: the origin pulled into the sensor, then down to steps of 12 columns and 4 rows, from
    // column 36 and row 60 of the sensor; 10 rows ahead; the FPGA counts no frame size.
    {"MirkOrigin", "CCameraSMirkVyr", 1280, 720, 1, false, 25, 7, 24, 4,
     {S(0x302C, 2, 60), S(0x3074, 2, 64), S(0x3018, 1, 4), F(2, 2, 0), F(6, 2, 10), F(64, 4, 0)}},
    {"MirkPastTheEdge", "CCameraSMirkVyr_Pro", 1280, 720, 1, false, 2000, 900, 1404, 800,
     {S(0x302C, 2, 1440), S(0x3074, 2, 860)}},
    // Bin 2 is read whole and binned in software: 2688 x 1520, 22 rows more in the height.
    {"MirkBin2", "CCameraSMirkVyr", 1344, 760, 2, false, kCentred, 0, 0, 0,
     {S(0x302E, 2, 2688), S(0x3076, 2, 1542), F(4, 2, 2688), F(8, 2, 1520), F(64, 4, 0)}},
    // Vask: the FPGA cuts the columns 4 in; the row origin 59 rows down, the height in row pairs.
    {"VaskOrigin", "CCameraSVaskVyr_Pro", 640, 480, 1, false, 1000, 500, 1000, 500,
     {F(2, 2, 1004), S(0x0022, 2, 559), S(0x0024, 2, 240), S(0x0003, 1, 1), F(6, 2, 61),
      F(4, 2, 640), F(8, 2, 480)}},
    // Hardware bin 2: the FPGA counts binned columns; 61 rows down, 7 pairs more, 43 rows ahead.
    {"VaskHwBin2", "CCameraSVaskVyr_Pro", 320, 240, 2, true, 500, 250, 1000, 500,
     {S(0x0001, 1, 0x39), F(2, 2, 504), S(0x0022, 2, 561), S(0x0024, 2, 127), F(6, 2, 43),
      F(4, 2, 320), F(8, 2, 240)}},
    // Bin 3 is the software's: read whole.
    {"VaskBin3", "CCameraSVaskVyr_Pro", 320, 240, 3, true, 0, 0, 0, 0,
     {S(0x0001, 1, 0x29), F(4, 2, 960), F(8, 2, 720), S(0x0024, 2, 360)}},
    // Cralt: the origin in steps of 4 columns and 4 rows; the FPGA cuts the columns 52 in and
    // skips 63 rows; the sensor's row origin 26 rows down and its rows.
    {"CraltOrigin", "CCameraSCraltVyr", 640, 480, 1, false, 1001, 503, 1000, 500,
     {F(2, 2, 1052), F(6, 2, 63), S(0x000A, 2, 526), S(0x000C, 2, 480), F(4, 2, 640),
      F(8, 2, 480)}},
    // Bin 2 in software: read whole.
    {"CraltBin2", "CCameraSCraltVyr", 320, 240, 2, false, kCentred, 0, 2696, 1776,
     {S(0x0000, 1, 0x00), F(2, 2, 2748), S(0x000A, 2, 1802), S(0x000C, 2, 480), F(4, 2, 640),
      F(8, 2, 480)}},
    // Hardware bin 2: the FPGA counts binned columns from 26 and skips 54 rows; 24 rows down.
    {"CraltHwBin2", "CCameraSCraltVyr_Pro", 320, 240, 2, true, 500, 250, 1000, 500,
     {S(0x0000, 1, 0x38), F(2, 2, 526), F(6, 2, 54), S(0x000A, 2, 524), S(0x000C, 2, 240),
      F(4, 2, 320), F(8, 2, 240)}},
    // Rilm unbinned: 16-column origin units, so the origin is kept on them (100 is the window at
    // column 96); 15 rows ahead.
    {"RilmOrigin", "CCameraSRilmVyr", 640, 480, 1, false, 100, 50, 96, 50,
     {S(0x00A6, 2, 6), S(0x0006, 2, 65), S(0x018C, 2, 640), S(0x0008, 2, 482), F(2, 2, 0),
      F(6, 2, 33)}},
    // Hardware bin 4: the sensor reads 800 x 800 binned 2 x 2; the FPGA cuts the columns.
    {"RilmHwBin4", "CCameraSRilmVyr_Pro", 400, 400, 4, true, 200, 150, 800, 600,
     {S(0x0001, 1, 0x84), F(2, 2, 400), S(0x00A6, 2, 50), S(0x0006, 2, 611), F(4, 2, 800),
      F(8, 2, 800), F(6, 2, 19)}},
    // Hardware bin 3: 3 x 3 in the sensor, 5 rows more in its height register.
    {"RilmHwBin3", "CCameraSRilmVyr", 320, 240, 3, true, 100, 50, 300, 150,
     {S(0x0001, 1, 0x88), F(2, 2, 100), S(0x0008, 2, 245), F(4, 2, 320), F(8, 2, 240),
      F(6, 2, 21)}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, DFrameWindow, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DFrameLines, FormatsTheSensorsRefuse) {
    struct Case {
        const char* cls;
        int w, h, bin;
        bool hardwareBin;
        bool ok;
    } const cases[] = {
        {"CCameraSNoltVyr_Pro", 1920, 1080, 2, false, false},  // 3840 columns
        {"CCameraSNoltVyr_Pro", 960, 540, 2, false, true},
        {"CCameraSNoltVyr_Pro", 320, 240, 3, false, false},  // no bin 3
        {"CCameraSPruvVyr", 212, 100, 3, false, false},      // 636 columns: not a multiple of 8
        {"CCameraSPruvVyr", 320, 241, 2, true, false},       // hardware bin 2: odd height
        {"CCameraSPruvVyr", 324, 240, 2, true, false},       // ... or width not a multiple of 8
        {"CCameraSPruvVyr", 320, 241, 3, true, false},       // bin 3 is the software's: 723 rows
        {"CCameraSRilmVyr", 328, 241, 3, true, false},       // the sensor's bin 3: odd height
        {"CCameraSRilmVyr", 328, 240, 3, true, true},
        // Vask: at least the 4 rows the sensor reads (6 when it bins)
        {"CCameraSVaskVyr_Pro", 64, 3, 1, false, false},
        {"CCameraSVaskVyr_Pro", 64, 4, 1, false, true},
        {"CCameraSVaskVyr_Pro", 64, 2, 2, false, true},  // 4 rows binned in software
        {"CCameraSVaskVyr_Pro", 64, 4, 2, true, false},
        {"CCameraSVaskVyr_Pro", 64, 6, 2, true, true},
        {"CCameraSVaskVyr_Pro", 64, 2, 4, true, false},  // 4 rows binned 2 x 2
        {"CCameraSVaskVyr_Pro", 64, 4, 4, true, true},
        // Cralt: bins 1 and 2 only; the sensor's bin on whole 8-column groups
        {"CCameraSCraltVyr", 320, 240, 3, false, false},
        {"CCameraSCraltVyr_Pro", 324, 240, 2, true, false},
        {"CCameraSCraltVyr_Pro", 324, 240, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " " << c.w << "x" << c.h << " bin " << c.bin);
        const int id = OpenInit(c.cls);
        if (c.hardwareBin) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        }
        EXPECT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8) == KYR_SUCCESS, c.ok);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Gain and black level

struct GainCase {
    const char* cls;
    bool offset;  // the black level, else the gain
    int value;    // through the slot (no control clamp)
    int stored;
    std::vector<Reg> regs;
};

TEST_F(DFrameLines, GainsAndBlackLevels) {
    using kyr::frame::AnalogueGainCode;
    const GainCase cases[] = {
        // Pruv (and Nolt): 0.3 dB steps, from 80 on above the high-gain switch.
        {"CCameraSPruvVyr", false, 79, 79, {S(0x3034, 1, 0), S(0x3084, 2, 26)}},
        {"CCameraSPruvVyr", false, 80, 80, {S(0x3034, 1, 1), S(0x3084, 2, 0)}},
        {"CCameraSNoltVyr_Pro", false, 720, 720, {S(0x3034, 1, 1), S(0x3084, 2, 213)}},
        {"CCameraSPruvVyr", false, -5, 0, {S(0x3034, 1, 0), S(0x3084, 2, 0)}},
        {"CCameraSPruvVyr", false, 10000, 720, {S(0x3084, 2, 213)}},
        {"CCameraSPruvVyr", true, 300, 200, {S(0x30DC, 2, 200)}},
        // Hesk: gain / 3; black level at most 100.
        {"CCameraSHeskVyr", false, 600, 600, {S(0x30E8, 2, 200)}},
        {"CCameraSHeskVyr_Pro", true, 150, 100, {S(0x3302, 2, 100)}},
        // Mirk: the Pruv form on the high-conversion switch 0x3019 and 0x30E8; black level at
        // most 200.
        {"CCameraSMirkVyr", false, 79, 79, {S(0x3019, 1, 0), S(0x30E8, 2, 26)}},
        {"CCameraSMirkVyr", false, 80, 80, {S(0x3019, 1, 1), S(0x30E8, 2, 0)}},
        {"CCameraSMirkVyr", false, 720, 720, {S(0x3019, 1, 1), S(0x30E8, 2, 213)}},
        {"CCameraSMirkVyr", true, 250, 200, {S(0x3302, 2, 200)}},
        // Vask: analogue code twice, 6 dB steps in 0x0055, conversion gain from 140 in 0x05E1;
        // black level 8 x the offset.
        {"CCameraSVaskVyr_Pro",
         false,
         139,
         139,
         {S(0x05E1, 1, 0), S(0x003D, 2, AnalogueGainCode(139)), S(0x003F, 2, AnalogueGainCode(139)),
          S(0x0055, 1, 0)}},
        {"CCameraSVaskVyr_Pro",
         false,
         140,
         140,
         {S(0x05E1, 1, 1), S(0x003D, 2, 0), S(0x003F, 2, 0), S(0x0055, 1, 0)}},
        {"CCameraSVaskVyr_Pro",
         false,
         441,
         441,
         {S(0x05E1, 1, 1), S(0x003D, 2, AnalogueGainCode(241)), S(0x0055, 1, 0x10)}},
        {"CCameraSVaskVyr_Pro",
         false,
         500,
         500,
         {S(0x003D, 2, AnalogueGainCode(300)), S(0x0055, 1, 0x10)}},
        {"CCameraSVaskVyr_Pro",
         false,
         620,
         620,
         {S(0x003F, 2, AnalogueGainCode(300)), S(0x0055, 1, 0x30)}},
        {"CCameraSVaskVyr_Pro", true, 100, 100, {S(0x005C, 1, 0x20), S(0x005D, 1, 0x03)}},
        // Cralt: analogue up to 30 dB, twice; 6 dB steps in 0x0056 bits 4-5 above it; black
        // level 10 x the offset, which the line stores unclamped (a stored setting may exceed
        // the control's 240).
        // clang-format off
        {"CCameraSCraltVyr", false, 300, 300,
         {S(0x001D, 2, AnalogueGainCode(300)), S(0x001F, 2, AnalogueGainCode(300)),
          S(0x003F, 1, 0), S(0x0056, 1, 0x00)}},
        {"CCameraSCraltVyr", false, 301, 301,
         {S(0x001D, 2, AnalogueGainCode(241)), S(0x001F, 2, AnalogueGainCode(241)),
          S(0x0056, 1, 0x10)}},
        {"CCameraSCraltVyr", false, 330, 330, {S(0x001D, 2, AnalogueGainCode(270)), S(0x0056, 1, 0x10)}},
        {"CCameraSCraltVyr", false, 360, 360, {S(0x001D, 2, AnalogueGainCode(300)), S(0x0056, 1, 0x10)}},
        {"CCameraSCraltVyr", false, 480, 480, {S(0x001F, 2, AnalogueGainCode(300)), S(0x0056, 1, 0x30)}},
        {"CCameraSCraltVyr", false, 900, 480, {S(0x0056, 1, 0x30)}},
        // clang-format on
        {"CCameraSCraltVyr_Pro", true, 300, 300, {S(0x005C, 1, 0xB8), S(0x005D, 1, 0x0B)}},
        // Rilm: analogue code, 6 dB steps in 0x003E, and the band's registers.
        // clang-format off
        {"CCameraSRilmVyr", false, 99, 99,
         {S(0x0030, 2, 2785), S(0x003E, 1, 0), S(0x002D, 1, 0x04), S(0x004D, 1, 0x0A),
          S(0x01C3, 2, 0x1212)}},
        {"CCameraSRilmVyr", false, 100, 100,
         {S(0x0030, 2, 0), S(0x003E, 1, 0), S(0x002D, 1, 0x01), S(0x004D, 1, 0x08)}},
        {"CCameraSRilmVyr", false, 460, 460,
         {S(0x0030, 2, 4030), S(0x003E, 1, 0), S(0x002D, 1, 0x05), S(0x004D, 1, 0x0C),
          S(0x01C3, 2, 0x2121), S(0x01C5, 2, 0x2B2B)}},
        // clang-format on
        {"CCameraSRilmVyr", false, 461, 461, {S(0x0030, 2, 3966), S(0x003E, 1, 0x10)}},
        {"CCameraSRilmVyr_Pro", false, 520, 520, {S(0x0030, 2, 4030), S(0x003E, 1, 0x10)}},
        {"CCameraSRilmVyr_Pro", false, 600, 600, {S(0x0030, 2, 3992), S(0x003E, 1, 0x30)}},
        {"CCameraSRilmVyr", true, 5, 5, {S(0x0040, 2, 50), S(0x0042, 2, 50)}},
    };
    // One camera for each run of cases of a class (every case writes all it checks).
    const char* open = nullptr;
    int id = -1;
    for (const GainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << (c.offset ? " offset " : " gain ") << c.value);
        if (open == nullptr || std::string(open) != c.cls) {
            if (open != nullptr)
                CloseUnplug(id);
            id = OpenInit(c.cls);
            open = c.cls;
        }
        CCameraBase* o = Obj(id);
        if (c.offset) {
            EXPECT_TRUE(o->SetOffset(c.value));
            EXPECT_EQ(o->iOffset.load(), c.stored);
        } else {
            EXPECT_TRUE(o->SetGain(c.value, false));
            EXPECT_EQ(o->iGain.load(), c.stored);
        }
        ExpectRegs(cam, c.regs);
    }
    CloseUnplug(id);
    // The split serves the lines with this sensor family: (gain, conversion gain from, analogue
    // top) -> analogue part, 6 dB steps.
    struct Split {
        int gain, hcgFrom, top, analogue, steps;
        bool hcg;
    } const splits[] = {
        {99, 100, 360, 99, 0, false},   {100, 100, 360, 0, 0, true},
        {461, 100, 360, 301, 1, true},  {600, 100, 360, 320, 3, true},
        {139, 140, 300, 139, 0, false}, {441, 140, 300, 241, 1, true},
        {620, 140, 300, 300, 3, true},  {300, 0, 300, 300, 0, false},
        {301, 0, 300, 241, 1, false},   {480, 0, 300, 300, 3, false},
    };
    for (const Split& s : splits) {
        const kyr::frame::DbGainSplit r = kyr::frame::SplitDbGain(s.gain, s.hcgFrom, s.top);
        EXPECT_EQ(r.analogue, s.analogue) << s.gain;
        EXPECT_EQ(r.digitalSteps, s.steps) << s.gain;
        EXPECT_EQ(r.highConversion, s.hcg) << s.gain;
    }
    EXPECT_EQ(AnalogueGainCode(360), 4030);
}

// ---------------------------------------------------------------------------------------------
// Exposure limits and the long-exposure switch

TEST_F(DFrameLines, ExposureLimitsAndLongExposureBits) {
    const int id = OpenInit("CCameraSPruvVyr");
    CCameraBase* o = Obj(id);
    ASSERT_TRUE(o->SetExp(10, false));
    EXPECT_EQ(o->lExposure.load(), 32u);
    // Just below the frame time: the longest exposure within the frame, SHS = 6.
    ASSERT_TRUE(o->SetExp(static_cast<uint64_t>(o->iFrameTimeUs.load() - 1), false));
    EXPECT_EQ(SensorNow(cam, 0x3050, 3), 6);
    cam.ClearRequests();
    // Beyond the control's range, and beyond what the frame of a class without frame buffer holds
    // (the sensor's frame spans the exposure): the longest exposure the frame holds, which the
    // exposure control then reports as its maximum.
    ASSERT_TRUE(o->SetExp(3000000000ull, false));
    EXPECT_LT(o->lExposure.load(), 2000000000u);
    EXPECT_EQ(o->lExposure.load(), o->lExposureLimit.load());
    EXPECT_EQ(o->ExposureMaxNow(), static_cast<int>(o->lExposure.load()));
    EXPECT_TRUE(o->bLongExpMode.load());
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0xC0);
    ASSERT_TRUE(o->SetExp(1500000, false));  // still long: no register 0 write
    ASSERT_TRUE(o->SetExp(20000, false));
    EXPECT_FALSE(o->bLongExpMode.load());
    EXPECT_EQ(cam.FpgaReg(0) & 0xC0, 0);
    std::vector<uint8_t> reg0;
    for (const linekit::RegWrite& w : linekit::WritesTo(linekit::Writes(cam.Requests()), true, 0))
        reg0.push_back(w.value & 0xC0);
    // Bit 6, then 7 on the way up; 7, then 6 on the way down.
    EXPECT_EQ(reg0, (std::vector<uint8_t>{0x40, 0xC0, 0x40, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Readout modes and hardware binning

TEST_F(DFrameLines, ReadoutModeAndRegister10) {
    // clang-format off
    CheckModes({
        {"PruvNormal", "CCameraSPruvVyr", 640, 480, 1, KYR_IMG_RAW8, false, false, 0x01, 310,
         {S(0x301C, 1, 4), S(0x3031, 1, 1), S(0x3032, 1, 1)}},
        {"PruvRaw16", "CCameraSPruvVyr", 640, 480, 1, KYR_IMG_RAW16, false, false, 0x11, 310, {}},
        {"PruvHighSpeed", "CCameraSPruvVyr", 640, 480, 1, KYR_IMG_RAW16, true, false, 0x10, 155,
         {S(0x3031, 1, 0), S(0x3032, 1, 0)}},
        {"PruvHwBin2", "CCameraSPruvVyr", 640, 480, 2, KYR_IMG_RAW8, false, true, 0x01, 155,
         {S(0x301C, 1, 5), S(0x3020, 1, 1), S(0x3022, 1, 1), S(0x3031, 1, 0)}},
        // Bin 3 is binned in software: the normal mode.
        {"PruvHwBin3", "CCameraSPruvVyr", 320, 240, 3, KYR_IMG_RAW8, false, true, 0x01, 310,
         {S(0x301C, 1, 4)}},
        {"NoltOneMode", "CCameraSNoltVyr_Pro", 640, 480, 2, KYR_IMG_RAW16, false, false, 0x11, 155,
         {S(0x3020, 1, 1), S(0x3022, 1, 2), S(0x3031, 1, 0), S(0x3032, 1, 1)}},
        {"HeskHighSpeed", "CCameraSHeskVyr", 640, 480, 1, KYR_IMG_RAW8, true, false, 0x00, 176,
         {S(0x3050, 1, 0), S(0x341C, 2, 0x1FF), S(0x319D, 1, 0)}},
        {"HeskNormal", "CCameraSHeskVyr_Pro", 640, 480, 1, KYR_IMG_RAW8, false, false, 0x01, 213,
         {S(0x3050, 1, 1), S(0x341C, 2, 71), S(0x319D, 1, 1)}},
        {"MirkHighSpeed", "CCameraSMirkVyr", 640, 480, 1, KYR_IMG_RAW16, true, false, 0x10, 202,
         {S(0x3018, 1, 4), S(0x3050, 1, 0), S(0x319D, 1, 0)}},
        {"MirkNormal", "CCameraSMirkVyr_Pro", 640, 480, 2, KYR_IMG_RAW8, false, false, 0x01, 404,
         {S(0x3018, 1, 4), S(0x3050, 1, 1), S(0x319D, 1, 1)}},
        {"VaskNormal", "CCameraSVaskVyr_Pro", 640, 480, 1, KYR_IMG_RAW8, false, false, 0x01, 465,
         {S(0x0001, 1, 0x29), S(0x0042, 1, 0x22), S(0x0571, 1, 0x22)}},
        {"VaskHighSpeed", "CCameraSVaskVyr_Pro", 640, 480, 1, KYR_IMG_RAW16, true, false, 0x10, 360,
         {S(0x0001, 1, 0x2A), S(0x0042, 1, 0x88), S(0x0571, 1, 0xAA)}},
        {"VaskHwBin4", "CCameraSVaskVyr_Pro", 320, 240, 4, KYR_IMG_RAW8, false, true, 0x00, 240,
         {S(0x0001, 1, 0x39), S(0x0728, 1, 0x3D), S(0x0790, 1, 0)}},
        // Cralt: register 10 bit 0 clear only for the sensor's bin; the shortest line 255, 350 at
        // 16 bits, 130 binned.
        {"CraltNormal", "CCameraSCraltVyr", 640, 480, 1, KYR_IMG_RAW8, false, false, 0x01, 255,
         {S(0x0000, 1, 0x00), S(0x0017, 1, 0x1A), S(0x0024, 1, 0xF0), S(0x0924, 1, 0)}},
        {"CraltRaw16", "CCameraSCraltVyr_Pro", 640, 480, 2, KYR_IMG_RAW16, false, false, 0x11, 350,
         {S(0x0000, 1, 0x00)}},
        {"CraltHwBin2", "CCameraSCraltVyr", 320, 240, 2, KYR_IMG_RAW8, false, true, 0x00, 130,
         {S(0x0000, 1, 0x38), S(0x0017, 1, 0x0C), S(0x0038, 1, 0x88), S(0x0808, 1, 0x04)}},
        {"CraltHwBin2Raw16", "CCameraSCraltVyr_Pro", 320, 240, 2, KYR_IMG_RAW16, false, true, 0x10,
         350, {S(0x0000, 1, 0x38)}},
        {"RilmNormalRaw16", "CCameraSRilmVyr", 640, 480, 1, KYR_IMG_RAW16, false, false, 0x11, 330,
         {S(0x0001, 1, 0x40)}},
        {"RilmHwBin2Raw16", "CCameraSRilmVyr", 320, 240, 2, KYR_IMG_RAW16, false, true, 0x10, 220,
         {S(0x0001, 1, 0x84), S(0x0A2F, 1, 0xAF)}},
        {"RilmHwBin3", "CCameraSRilmVyr_Pro", 320, 240, 3, KYR_IMG_RAW8, false, true, 0x00, 190,
         {S(0x0001, 1, 0x88), S(0x0A2F, 1, 0xC8)}},
    });
    // clang-format on
}

// A readout mode takes effect as the sensor's hold (0x3001) ends: its writes and FPGA register 10
// both fall inside the hold, in every mode of the lines that write their modes under it.
TEST_F(DFrameLines, ReadoutModeTakesEffectAsTheHoldEnds) {
    for (const auto& [cls, highSpeed] : {std::tuple{"CCameraSHeskVyr", false},
                                         std::tuple{"CCameraSHeskVyr", true},
                                         std::tuple{"CCameraSMirkVyr", true},
                                         std::tuple{"CCameraSPruvVyr", false},
                                         std::tuple{"CCameraSNoltVyr_Pro", false}}) {
        SCOPED_TRACE(testing::Message() << cls << (highSpeed ? " high speed" : " normal"));
        const int id = OpenInit(cls);
        cam.ClearRequests();
        CCameraBase* c = Obj(id);
        if (auto* f = dynamic_cast<kyr::frame::ModelFrame<CCameraBase>*>(c)) {
            ASSERT_TRUE(f->InitSensorMode(false, 1, highSpeed, KYR_IMG_RAW8));
        } else if (auto* fc = dynamic_cast<kyr::frame::ModelFrame<CCameraCool>*>(c)) {
            ASSERT_TRUE(fc->InitSensorMode(false, 1, highSpeed, KYR_IMG_RAW8));
        } else {
            FAIL() << "not on the model-class frame";
        }
        const std::vector<linekit::RegWrite> w = linekit::Writes(cam.Requests());
        ASSERT_GE(w.size(), 3u);
        EXPECT_TRUE(!w.front().fpga && w.front().reg == 0x3001 && w.front().value == 1);
        EXPECT_TRUE(!w.back().fpga && w.back().reg == 0x3001 && w.back().value == 0);
        EXPECT_TRUE(std::any_of(w.begin() + 1, w.end() - 1,
                                [](const linekit::RegWrite& x) { return x.fpga && x.reg == 10; }));
        CloseUnplug(id);
    }
}

// Mirk lists no high-speed control, yet the stored flag and the control both select its
// high-speed readout (202-clock lines, 0x3050 = 0x319D = 0, FPGA register 10 bit 0 clear), which
// takes effect at the next readout mode; the control switches it back off the same way.
TEST_F(DFrameLines, MirkHighSpeedFromTheStoredFlagAndTheControl) {
    const auto expectMode = [&](int id, bool fast) {
        EXPECT_EQ(cam.SensorReg(0x3050), fast ? 0 : 1);
        EXPECT_EQ(cam.SensorReg(0x319D), fast ? 0 : 1);
        EXPECT_EQ(cam.FpgaReg(10) & 0x01, fast ? 0 : 1);
        EXPECT_EQ(TimingOf(id).minPkg, fast ? 202 : 404);
        int32_t value = -1;
        KYR_BOOL isAuto = KYR_TRUE;
        EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, &value, &isAuto), KYR_SUCCESS);
        EXPECT_EQ(value, fast ? 1 : 0);
    };
    for (const auto& [cls, record] : {std::tuple{"CCameraSMirkVyr", "KYRMirkVyr"},
                                      std::tuple{"CCameraSMirkVyr_Pro", "KYRMirkVyr Pro"}}) {
        SCOPED_TRACE(cls);
        const uint8_t on = 1;
        ASSERT_TRUE(plat::settings::WriteBytes(record, "HighSpeed", &on, 1));
        const int id = OpenInit(cls);
        {
            SCOPED_TRACE("stored");
            expectMode(id, true);
        }
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 0, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        {
            SCOPED_TRACE("control off");
            expectMode(id, false);
        }
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        {
            SCOPED_TRACE("control on");
            expectMode(id, true);
        }
        CloseUnplug(id);
    }
}

struct HwBinCase {
    const char* cls;
    int w, h, bin;
    bool ok;
    bool flag;  // bHardwareBin afterwards
    uint16_t modeReg;
    int mode;  // the sensor's readout mode register afterwards
    int frameW, frameH;
};

TEST_F(DFrameLines, HardwareBinAtEachBin) {
    const HwBinCase cases[] = {
        // Pruv: the sensor bins at 2 and 4; at 1 and 3 only the flag is stored.
        {"CCameraSPruvVyr", 640, 480, 1, true, true, 0x301C, 4, 640, 480},
        {"CCameraSPruvVyr", 640, 480, 2, true, true, 0x301C, 5, 640, 480},
        {"CCameraSPruvVyr", 320, 240, 3, true, true, 0x301C, 4, 960, 720},
        {"CCameraSPruvVyr", 320, 240, 4, true, true, 0x301C, 5, 640, 480},
        {"CCameraSPruvVyr", 644, 480, 2, false, false, 0x301C, 4, 1288, 960},
        // Rilm: at 2, 3 and 4.
        {"CCameraSRilmVyr", 640, 480, 1, true, true, 0x0001, 0x40, 640, 480},
        {"CCameraSRilmVyr", 320, 240, 2, true, true, 0x0001, 0x84, 320, 240},
        {"CCameraSRilmVyr", 320, 240, 3, true, true, 0x0001, 0x88, 320, 240},
        {"CCameraSRilmVyr", 320, 240, 4, true, true, 0x0001, 0x84, 640, 480},
        // Vask: at 2 and 4 (bin 3 only stores the flag).
        {"CCameraSVaskVyr_Pro", 320, 240, 2, true, true, 0x0001, 0x39, 320, 240},
        {"CCameraSVaskVyr_Pro", 320, 240, 3, true, true, 0x0001, 0x29, 960, 720},
        {"CCameraSVaskVyr_Pro", 320, 240, 4, true, true, 0x0001, 0x39, 640, 480},
        // Cralt: at 2 only.
        {"CCameraSCraltVyr", 640, 480, 1, true, true, 0x0000, 0x00, 640, 480},
        {"CCameraSCraltVyr_Pro", 320, 240, 2, true, true, 0x0000, 0x38, 320, 240},
        {"CCameraSCraltVyr", 644, 480, 2, false, false, 0x0000, 0x00, 1288, 960},
        // Mirk: refused, nothing changes.
        {"CCameraSMirkVyr", 320, 240, 2, false, false, 0x3050, 1, 640, 480},
        // Nolt and Hesk: accepted, nothing changes.
        {"CCameraSNoltVyr_Pro", 320, 240, 2, true, false, 0x301C, 4, 640, 480},
        {"CCameraSHeskVyr", 320, 240, 2, true, false, 0x3050, 1, 640, 480},
    };
    for (const HwBinCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " bin " << c.bin);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(Obj(id)->SetHardwareBin(true), c.ok);
        EXPECT_EQ(Obj(id)->bHardwareBin.load(), c.flag);
        EXPECT_EQ(cam.SensorReg(c.modeReg), c.mode);
        EXPECT_EQ(cam.FrameWidth(), c.frameW);
        EXPECT_EQ(cam.FrameHeight(), c.frameH);
        CloseUnplug(id);
    }
}

// During video the hardware bin and the Hesk's and Vask's high speed restart the capture: the new
// mode streams at the window's origin.
TEST_F(DFrameLines, ModeChangesDuringVideoResumeIt) {
    struct Case {
        const char* cls;
        KYR_CONTROL_TYPE ctrl;
        int w, h, bin;
        std::function<bool(emu::Camera&)> inPlace;
    } const cases[] = {
        {"CCameraSPruvVyr_Pro", KYR_CTRL_HARDWARE_BIN, 320, 240, 2,
         [](emu::Camera& e) { return e.SensorReg(0x301C) == 5 && e.FrameWidth() == 320; }},
        {"CCameraSRilmVyr", KYR_CTRL_HARDWARE_BIN, 320, 240, 3,
         [](emu::Camera& e) { return e.SensorReg(0x0001) == 0x88 && e.FrameWidth() == 320; }},
        {"CCameraSHeskVyr", KYR_CTRL_HIGH_SPEED_MODE, 336, 240, 1,
         [](emu::Camera& e) { return e.SensorReg(0x3050) == 0; }},
        {"CCameraSVaskVyr_Pro", KYR_CTRL_HIGH_SPEED_MODE, 320, 240, 1,
         [](emu::Camera& e) { return e.SensorReg(0x0001) == 0x2A; }},
        {"CCameraSCraltVyr", KYR_CTRL_HARDWARE_BIN, 320, 240, 2,
         [](emu::Camera& e) {
             return (e.SensorReg(0x0000) & 0x38) == 0x38 && e.FrameWidth() == 320;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetStartPos(id, 48, 32), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, c.w, c.h, 1).empty());
        ASSERT_EQ(KYRSetControlValue(id, c.ctrl, 1, KYR_FALSE), KYR_SUCCESS);
        EXPECT_TRUE(c.inPlace(cam));
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        EXPECT_EQ(x, 48);
        EXPECT_EQ(y, 32);
        EXPECT_TRUE(Obj(id)->IsCaptureRunning());
        EXPECT_FALSE(FreshImage(id, c.w, c.h, 1).empty());
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// The Vask's cooler is driven through FPGA register 38 (the emulated sensor cools with it); its
// anti-dew heater has a power register (42) besides its switch.
TEST_F(DFrameLines, VaskCoolerAndHeater) {
    const int id = OpenInit("CCameraSVaskVyr_Pro");
    cam.ClearRequests();
    static_cast<CCameraCool*>(Obj(id))->SetPowerPerc(80);
    const std::vector<linekit::RegWrite> w =
        linekit::WritesTo(linekit::Writes(cam.Requests()), true, 38);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(cam.CoolerDrive(), w.back().value);
    EXPECT_GT(cam.CoolerDrive(), 14);  // type 1: 14 is off
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_NE(cam.FpgaReg(42), 0);
    int32_t on = 0;
    KYR_BOOL autoVal = KYR_FALSE;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, &on, &autoVal), KYR_SUCCESS);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.FpgaReg(42), 0);
}

// ---------------------------------------------------------------------------------------------
// InitCamera that cannot run

TEST_F(DFrameLines, InitCameraClosedOrFailingTheFrameBuffer) {
    // Not open: false.
    for (const char* cls : {"CCameraSPruvVyr", "CCameraSRilmVyr_Pro"}) {
        std::unique_ptr<CCameraBase> c = kyr::FindModel(cls)();
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->InitCamera());
    }
    // A DDR class whose frame buffer fails: the sensor is set up, the FPGA is not started and
    // the cooler does not run.
    for (const char* cls : {"CCameraSPruvVyr_Pro", "CCameraSNoltVyr_Pro", "CCameraSHeskVyr_Pro",
                            "CCameraSRilmVyr_Pro", "CCameraSMirkVyr_Pro", "CCameraSVaskVyr_Pro",
                            "CCameraSCraltVyr_Pro"}) {
        SCOPED_TRACE(cls);
        const int id = Open(cls);
        cam.SetDdrNeverReady(true);
        cam.ClearRequests();
        EXPECT_NE(KYRInitCamera(id), KYR_SUCCESS);
        const std::vector<linekit::RegWrite> w = linekit::Writes(cam.Requests());
        EXPECT_GT(std::count_if(w.begin(), w.end(), [](const auto& x) { return !x.fpga; }), 10);
        EXPECT_EQ(cam.FpgaReg(0) & 0x20, 0);
        EXPECT_FALSE(static_cast<CCameraCool*>(Obj(id))->thrAutoTemp.IsActive());
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Mends of the frame

// Two cameras of one class keep their own readout mode: line length, vertical start, window.
TEST_F(DFrameLines, TwoCamerasOfOneClassKeepTheirModes) {
    const int a = OpenInit("CCameraSPruvVyr");
    emu::Camera camA = cam;
    const int b = OpenInit("CCameraSPruvVyr");
    emu::Camera camB = cam;
    ASSERT_EQ(KYRSetControlValue(a, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(a, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(b, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);  // software bin
    ASSERT_EQ(KYRSetStartPos(a, 100, 50), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(b, 100, 50), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(a).minPkg, 155);
    EXPECT_EQ(TimingOf(b).minPkg, 310);
    EXPECT_EQ(FpgaNow(camA, 6, 2), 12);
    EXPECT_EQ(FpgaNow(camB, 6, 2), 22);
    for (auto [id, e] : {std::pair{a, camA}, std::pair{b, camB}}) {
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
        ASSERT_FALSE(img.empty());
        if (id == b) {  // the software-binned window shows the pattern at its origin
            EXPECT_GE(linekit::FindFrame(img, e.NextFrameNumber(), 200, 100, 320, 240, 2, false,
                                         true, e.Brightness()),
                      0);
        }
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    }
}

// The exposure control of a camera that is open but not initialised: no frame time yet, no
// frame rate (and no division by it).
TEST_F(DFrameLines, ExposureBeforeInit) {
    for (const char* cls : {"CCameraSPruvVyr", "CCameraSHeskVyr", "CCameraSRilmVyr"}) {
        SCOPED_TRACE(cls);
        const int id = Open(cls);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Obj(id)->fMaxFPS.load(), 0.0f);
        EXPECT_EQ(Obj(id)->fMaxDataRate.load(), 0.0f);
        CloseUnplug(id);
    }
}

// A region two rows high streams, in every output type (the marker repair has no rows two away
// and leaves the frame alone).
TEST_F(DFrameLines, TwoRowRegionsInEveryOutput) {
    const int id = OpenInit("CCameraSPruvVyr");
    for (const KYR_IMG_TYPE type : {KYR_IMG_RAW8, KYR_IMG_Y8, KYR_IMG_RGB24, KYR_IMG_RAW16}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(KYRSetROIFormat(id, 64, 2, 1, type), KYR_SUCCESS);
        const int bpp = type == KYR_IMG_RGB24 ? 3 : type == KYR_IMG_RAW16 ? 2 : 1;
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        EXPECT_FALSE(NextImage(id, 64, 2, bpp).empty());
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    }
}

// A stored hardware-bin flag on a class whose slot never sets it is dropped: the sensor stays in
// its normal mode, the frames and the dark and hot-pixel maps unbinned by the sensor.
TEST_F(DFrameLines, StoredHardwareBinIgnored) {
    for (const auto& [cls, record, modeReg, mode] :
         {std::tuple{"CCameraSHeskVyr", "KYRHeskVyr", 0x3050, 1},
          std::tuple{"CCameraSNoltVyr_Pro", "KYRNoltVyr Pro", 0x3020, 1},
          std::tuple{"CCameraSMirkVyr_Pro", "KYRMirkVyr Pro", 0x3050, 1}}) {
        SCOPED_TRACE(cls);
        const uint8_t on = 1;
        ASSERT_TRUE(plat::settings::WriteBytes(record, "HardwareBin", &on, 1));
        const int id = OpenInit(cls);
        EXPECT_FALSE(Obj(id)->bHardwareBin.load());
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_FALSE(Obj(id)->IsHardwareBinActive());
        EXPECT_EQ(cam.SensorReg(static_cast<uint16_t>(modeReg)), mode);
        EXPECT_EQ(cam.FrameWidth(), 640);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// No trigger thread: the trigger modes are refused whatever the FPGA offers.
TEST_F(DFrameLines, NoTriggerModesOnATriggerFpga) {
    for (const char* cls : {"CCameraSPruvVyr_Pro", "CCameraSRilmVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInitTriggerFpga(cls);
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        EXPECT_EQ(info.IsTriggerCamera, KYR_FALSE);
        EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_ERROR_INVALID_MODE);
        CloseUnplug(id);
    }
}

}  // namespace
