// Sensor and mode tables of the Stov, Zorv, Wemb, Yask, Trul and Bluv lines: the properties a
// length check cannot see (pauses, register order, the relations between the tables of one
// family, and the entries that placeholder tables must keep in place).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "camera/models/e/BluvTables.h"
#include "camera/models/e/StovTables.h"
#include "camera/models/e/TrulTables.h"
#include "camera/models/e/WembTables.h"
#include "camera/models/e/YaskTables.h"
#include "camera/models/e/ZorvTables.h"

namespace {

using Table = std::span<const SensorRegEntry>;
using kyr::groupe::kPause;

// A register for failure messages, in decimal and hex (the lines number their registers either
// way).
std::string Reg(int reg) {
    char text[24];
    std::snprintf(text, sizeof text, "%d (0x%X)", reg, reg);
    return text;
}

int Count(Table t, uint16_t reg) {
    return static_cast<int>(
        std::count_if(t.begin(), t.end(), [&](const SensorRegEntry& e) { return e.reg == reg; }));
}

// The value a table leaves in a register, or -1 when it never writes it.
int LastWrite(Table t, uint16_t reg) {
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        if (it->reg == reg)
            return it->value;
    }
    return -1;
}

struct Pause {
    size_t at;
    uint16_t ms;
};

struct ShapeCase {
    const char* name;
    Table table;
    std::vector<Pause> pauses;
    bool distinct;   // no register written twice
    bool ascending;  // registers in rising order (pauses aside)
    uint16_t lowest, highest;
    std::vector<uint16_t> absent;  // registers the line's code writes itself
};

TEST(LineTablesE, ShapeOfEveryTable) {
    const std::vector<uint16_t> trulOwn = {0x3210, 0x3211, 0x3212, 0x3213, 0x3E00, 0x3222,
                                           0x3223, 0x3224, 0x3230, 0x3231, 0x3800, 0x3907,
                                           0x3908, 0x3228, 0x5000, 0x5002, 0x4C10, 0x4C11};
    const std::vector<uint16_t> bluvOwn = {0x0202, 0x0207, 0x0208, 0x020E, 0x020F, 0x0210, 0x0211,
                                           0x024A, 0x024B, 0x0275, 0x0276, 0x0277, 0x0278};
    const ShapeCase cases[] = {
        {"stov init", kyr::stov::kSensorInitTable, {{476, 10}}, false, false, 0, 499, {460}},
        {"stov bin1 12", kyr::stov::kBin1Bit12Table, {}, false, false, 0, 498, {}},
        {"stov bin1 10", kyr::stov::kBin1Bit10Table, {}, false, false, 0, 498, {}},
        {"stov hw bin2", kyr::stov::kHwBin2Table, {}, false, false, 0, 498, {}},
        {"stov hw bin3", kyr::stov::kHwBin3Table, {}, false, false, 0, 498, {}},
        {"stov start", kyr::stov::kStartSensor, {{4, 10}}, false, false, 0, 28, {}},
        {"stov stop", kyr::stov::kStopSensorStreaming, {}, true, false, 0, 97, {}},
        {"stov start long", kyr::stov::kStartSensorLongExp, {{4, 1}}, false, false, 0, 97, {}},
        {"zorv init", kyr::zorv::kSensorInitTable, {{2, 10}}, true, false, 0, 0x7D6, {}},
        {"zorv normal", kyr::zorv::kNormalTable, {}, true, true, 0x01, 0xA88, {}},
        {"zorv high speed", kyr::zorv::kHighSpeedTable, {}, true, true, 0x01, 0xA96, {}},
        {"zorv hw bin2", kyr::zorv::kHwBin2Table, {}, true, true, 0x01, 0xA96, {}},
        {"zorv hw bin3", kyr::zorv::kHwBin3Table, {}, true, true, 0x01, 0xA96, {}},
        {"wemb init", kyr::wemb::kSensorInitTable, {{2, 10}}, true, false, 0, 0x7CC, {}},
        {"wemb normal", kyr::wemb::kNormalTable, {}, true, true, 0x01, 0xA37, {}},
        {"wemb high speed", kyr::wemb::kHighSpeedTable, {}, true, true, 0x01, 0xA37, {}},
        {"wemb hw bin2", kyr::wemb::kHwBin2Table, {}, true, true, 0x01, 0xA37, {}},
        {"wemb hw bin3", kyr::wemb::kHwBin3Table, {}, true, true, 0x01, 0xA37, {}},
        {"yask init", kyr::yask::kSensorInitTable, {}, true, false, 0x19, 0x47, {}},
        {"trul init", kyr::trul::kSensorInitTable, {}, false, false, 0x0100, 0x3E09, trulOwn},
        {"bluv init", kyr::bluv::kSensorInitTable, {{0, 20}}, true, true, 0x0200, 0x050D, bluvOwn},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pause> pauses;
        std::set<uint16_t> seen;
        int previous = -1;
        for (size_t i = 0; i < c.table.size(); ++i) {
            const SensorRegEntry& e = c.table[i];
            if (e.reg == kPause) {
                pauses.push_back({i, e.value});
                continue;
            }
            EXPECT_GE(e.reg, c.lowest) << "entry " << i;
            EXPECT_LE(e.reg, c.highest) << "entry " << i;
            if (c.distinct) {
                EXPECT_TRUE(seen.insert(e.reg).second) << "register written twice: " << Reg(e.reg);
            }
            if (c.ascending) {
                EXPECT_GT(int{e.reg}, previous) << "entry " << i;
            }
            previous = e.reg;
        }
        ASSERT_EQ(pauses.size(), c.pauses.size());
        for (size_t k = 0; k < pauses.size(); ++k) {
            EXPECT_EQ(pauses[k].at, c.pauses[k].at);
            EXPECT_EQ(pauses[k].ms, c.pauses[k].ms);
        }
        for (uint16_t reg : c.absent)
            EXPECT_EQ(Count(c.table, reg), 0) << "register " << Reg(reg);
    }
}

struct FamilyCase {
    const char* name;
    Table a, b;
    std::vector<uint16_t> mayDiffer;   // the only registers where the two tables may differ
    std::vector<uint16_t> mustDiffer;  // registers whose given values differ
};

std::vector<uint16_t> Ranges(std::initializer_list<std::pair<uint16_t, uint16_t>> ranges) {
    std::vector<uint16_t> regs;
    for (auto [first, last] : ranges) {
        for (unsigned r = first; r <= last; ++r)
            regs.push_back(static_cast<uint16_t>(r));
    }
    return regs;
}

// Tables of one family write the same registers in the same order and differ only where the
// sensor's modes differ; a slip in one column shows up here.
TEST(LineTablesE, ModeTablesDifferOnlyWhereTheirModesDiffer) {
    using namespace kyr;
    const Table zorvHighSpeed = std::span(zorv::kHighSpeedTable).first(76);
    const Table zorvBin2 = std::span(zorv::kHwBin2Table).first(76);
    const Table zorvBin3 = std::span(zorv::kHwBin3Table).first(76);
    const FamilyCase cases[] = {
        {"stov bin1 12/10",
         stov::kBin1Bit12Table,
         stov::kBin1Bit10Table,
         Ranges({{4, 4},
                 {48, 48},
                 {194, 194},
                 {206, 220},
                 {258, 263},
                 {266, 266},
                 {307, 333},
                 {354, 354},
                 {441, 442}}),
         {4, 48, 258, 261, 441, 442}},
        {"stov hw bin2/3", stov::kHwBin2Table, stov::kHwBin3Table,
         Ranges({{80, 80},
                 {270, 270},
                 {275, 278},
                 {330, 332},
                 {441, 444},
                 {446, 446},
                 {452, 453},
                 {457, 459},
                 {463, 465},
                 {467, 467},
                 {472, 475},
                 {485, 485},
                 {487, 487}}),
         Ranges(
             {{80, 80}, {270, 270}, {275, 278}, {441, 444}, {472, 475}, {485, 485}, {487, 487}})},
        {"zorv normal/high speed",
         zorv::kNormalTable,
         zorvHighSpeed,
         // 72 of the 76 registers; the three given equal ones stay equal.
         Ranges({{0x01, 0x01}, {0x67, 0xA88}}),
         {0x01, 0x67, 0xA80}},
        {"zorv high speed/hw bin2", zorvHighSpeed, zorvBin2, {0x01, 0x28}, {0x01, 0x28}},
        {"zorv hw bin2/3",
         zorvBin2,
         zorvBin3,
         {0x01, 0x06, 0x16, 0xA80, 0xA82, 0xA84, 0xA86},
         {0x01, 0x06, 0x16, 0xA80, 0xA82, 0xA84, 0xA86}},
        {"wemb high speed/hw bin2",
         wemb::kHighSpeedTable,
         wemb::kHwBin2Table,
         {0x01, 0x2A},
         {0x01, 0x2A}},
        {"wemb hw bin2/3", wemb::kHwBin2Table, wemb::kHwBin3Table, {0x01}, {0x01}},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.a.size(), c.b.size());
        const std::set<uint16_t> may(c.mayDiffer.begin(), c.mayDiffer.end());
        std::set<uint16_t> differ;
        for (size_t i = 0; i < c.a.size(); ++i) {
            ASSERT_EQ(c.a[i].reg, c.b[i].reg) << "entry " << i;
            if (c.a[i].value != c.b[i].value) {
                differ.insert(c.a[i].reg);
                EXPECT_TRUE(may.count(c.a[i].reg)) << "register " << Reg(c.a[i].reg);
            }
        }
        for (uint16_t reg : c.mustDiffer)
            EXPECT_TRUE(differ.count(reg)) << "register " << Reg(reg);
    }
}

TEST(LineTablesE, ModeTablesBeginAndEndAsTheSensorNeeds) {
    using namespace kyr;
    // Stov: set-up state first, register 255 cleared and the sensor started last.
    for (Table t : {Table(stov::kBin1Bit12Table), Table(stov::kBin1Bit10Table),
                    Table(stov::kHwBin2Table), Table(stov::kHwBin3Table)}) {
        EXPECT_EQ(t.front().reg, 0);
        EXPECT_EQ(t.front().value, 115);
        EXPECT_EQ(t[73].reg, 255);
        EXPECT_EQ(t[73].value, 0);
        EXPECT_EQ(t.back().reg, 0);
        EXPECT_EQ(t.back().value, 0x173);
    }
    // Zorv: every table but the normal one ends with 0xA96 = 1.
    for (Table t :
         {Table(zorv::kHighSpeedTable), Table(zorv::kHwBin2Table), Table(zorv::kHwBin3Table)}) {
        EXPECT_EQ(t.back().reg, 0xA96);
        EXPECT_EQ(t.back().value, 0x01);
    }
    EXPECT_EQ(Count(zorv::kNormalTable, 0xA96), 0);
    // Zorv's hardware bin 3 shifts four of the high-speed timing registers by one.
    for (uint16_t reg : {0xA80, 0xA82, 0xA84, 0xA86})
        EXPECT_EQ(LastWrite(zorv::kHwBin3Table, reg), LastWrite(zorv::kHwBin2Table, reg) + 1);
}

// After the initialisation table the sensor stands in the bin-1 12-bit mode: for every register
// of the mode tables the init table leaves the value the bin-1 12-bit table writes.
TEST(LineTablesE, StovInitTableLeavesTheBin1Bit12Mode) {
    using namespace kyr::stov;
    for (const SensorRegEntry& e : kBin1Bit12Table)
        EXPECT_EQ(LastWrite(kSensorInitTable, e.reg), LastWrite(kBin1Bit12Table, e.reg))
            << "register " << Reg(e.reg);

    const SensorRegEntry given[] = {
        {10, 0},      {1, 44},     {2, 3},    {3, 2025},   {5, 0x1000}, {6, 0x7400},
        {17, 0x3C43}, {28, 8},     {82, 256}, {84, 256},   {87, 2},     {95, 7},
        {96, 16},     {97, 2167},  {265, 0},  {280, 3534}, {284, 3535}, {286, 3534},
        {476, 34},    {477, 3555}, {255, 0},  {31, 0},
    };
    for (const SensorRegEntry& e : given)
        EXPECT_EQ(LastWrite(kSensorInitTable, e.reg), e.value) << "register " << Reg(e.reg);

    // Register 0: set-up state, out of it, started; register 10 on and off around the set-up;
    // register 31 five times.
    std::vector<uint16_t> reg0, reg10;
    for (const SensorRegEntry& e : kSensorInitTable) {
        if (e.reg == 0)
            reg0.push_back(e.value);
        if (e.reg == 10)
            reg10.push_back(e.value);
    }
    EXPECT_EQ(reg0, (std::vector<uint16_t>{3, 83, 0x173}));
    EXPECT_EQ(reg10, (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(Count(kSensorInitTable, 31), 5);
    EXPECT_EQ(kSensorInitTable[4].reg, 0);
    EXPECT_EQ(kSensorInitTable[28].reg, 0);
    EXPECT_EQ(kSensorInitTable[29].reg, 10);
    EXPECT_EQ(kSensorInitTable[475].reg, 255);
    EXPECT_EQ(kSensorInitTable[477].reg, 0);
}

TEST(LineTablesE, StovLongExposureRestartIsTheStartWithAShortPause) {
    using namespace kyr::stov;
    std::vector<SensorRegEntry> expected(std::begin(kStartSensor), std::end(kStartSensor));
    expected[4].value = 1;
    expected.insert(expected.begin() + 5, {{95, 13}, {97, 0}});
    ASSERT_EQ(expected.size(), std::size(kStartSensorLongExp));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kStartSensorLongExp[i].reg, expected[i].reg) << i;
        EXPECT_EQ(kStartSensorLongExp[i].value, expected[i].value) << i;
    }
}

TEST(LineTablesE, ZorvGainBandsCoverTheRangeAndTheInitTableSetsTheLowBand) {
    using namespace kyr::zorv;
    int next = 0;
    for (const GainRange& r : kGainRanges) {
        EXPECT_EQ(r.gainFrom, next);
        EXPECT_GE(r.gainTo, r.gainFrom);
        next = r.gainTo + 1;
    }
    EXPECT_EQ(next, 701);
    // A mode change rewrites the init table, which leaves the range registers of gains below 280
    // and undoes InitCamera's 0x46 = 0x0F.
    for (size_t k = 2; k < std::size(kGainRangeRegisters); ++k) {
        EXPECT_EQ(LastWrite(kSensorInitTable, kGainRangeRegisters[k]), kGainRanges[0].value[k])
            << "register " << Reg(kGainRangeRegisters[k]);
    }
    EXPECT_EQ(LastWrite(kSensorInitTable, 0x46), 0x03);
    EXPECT_EQ(LastWrite(kInitFixedWrites, 0x46), 0x0F);
}

TEST(LineTablesE, WembInitTableKeepsGainAndFixedWrites) {
    using namespace kyr::wemb;
    for (uint16_t reg : {0x2F, 0x30, 0x31, 0x32, 0x33, 0x40})
        EXPECT_EQ(Count(kSensorInitTable, reg), 0) << "gain register " << Reg(reg);
    for (const SensorRegEntry& e : kInitFixedWrites) {
        const int v = LastWrite(kSensorInitTable, e.reg);
        EXPECT_TRUE(v == -1 || v == e.value) << "register " << Reg(e.reg);
    }
    EXPECT_EQ(LastWrite(kSensorInitTable, 0x18), 0x01);
}

// The field table read against the init table: its gain fields hold 16 and its offset field 231.
TEST(LineTablesE, YaskFieldsDecodeTheInitTableSettings) {
    using namespace kyr::yask;
    const auto field = [](uint8_t first) {
        const SensorField* f = nullptr;
        for (const SensorField& s : kSensorFields) {
            if (s.firstRegister == first)
                f = &s;
        }
        EXPECT_NE(f, nullptr);
        int value = 0, got = 0, bit = f->firstBit;
        for (int reg = f->firstRegister; got < f->width; ++reg, bit = 0) {
            const int regValue = LastWrite(kSensorInitTable, static_cast<uint16_t>(reg));
            EXPECT_GE(regValue, 0) << "register " << Reg(reg);
            const int n = std::min(8 - bit, f->width - got);
            value |= ((regValue >> bit) & ((1 << n) - 1)) << got;
            got += n;
        }
        return value;
    };
    EXPECT_EQ(field(kGainField1), 16);
    EXPECT_EQ(field(kGainField2), 16);
    EXPECT_EQ(field(kOffsetField), 231);

    // No two fields share a bit.
    std::set<int> bits;
    for (const SensorField& f : kSensorFields) {
        for (int i = 0; i < f.width; ++i)
            EXPECT_TRUE(bits.insert(f.firstRegister * 8 + f.firstBit + i).second)
                << "field " << Reg(int{f.firstRegister});
    }
}

TEST(LineTablesE, TrulPlaceholderKeepsTheGivenEntries) {
    using namespace kyr::trul;
    const auto& t = kSensorInitTable;
    // Entries 1-2 and 228-239 (counted from 1) as the sensor needs them.
    const std::pair<size_t, SensorRegEntry> fixed[] = {
        {1, {0x0103, 0x01}},   {2, {0x0100, 0x00}},   {228, {0x36E9, 0x35}}, {229, {0x36EA, 0x72}},
        {230, {0x36ED, 0x04}}, {231, {0x36F9, 0x35}}, {232, {0x36FA, 0x72}}, {233, {0x36FD, 0x04}},
        {234, {0x0100, 0x01}}, {235, {0x363E, 0x22}}, {236, {0x3301, 0x20}}, {237, {0x3622, 0xF7}},
        {238, {0x363A, 0x80}}, {239, {0x3633, 0x43}},
    };
    for (const auto& [n, e] : fixed) {
        EXPECT_EQ(t[n - 1].reg, e.reg) << "entry " << n;
        EXPECT_EQ(t[n - 1].value, e.value) << "entry " << n;
    }
    // The named set-up values come before the second writes.
    const Table body = std::span(t).first(227);
    const SensorRegEntry named[] = {
        {0x3208, 0x07}, {0x3209, 0x80}, {0x320A, 0x04}, {0x320B, 0x38},
        {0x320C, 0x04}, {0x320D, 0x1A}, {0x320E, 0x05}, {0x320F, 0x10},
        {0x3E01, 0x50}, {0x3E02, 0xA0}, {0x3E08, 0x03}, {0x3E09, 0x40},
    };
    for (const SensorRegEntry& e : named)
        EXPECT_EQ(LastWrite(body, e.reg), e.value) << "register " << Reg(e.reg);
    // Registers of the second writes are written once before them; 0x0100 at entries 2 and 234;
    // every other register once.
    std::set<uint16_t> twice = {0x0100};
    for (size_t n = 228; n <= 239; ++n)
        twice.insert(t[n - 1].reg);
    for (const SensorRegEntry& e : t)
        EXPECT_EQ(Count(t, e.reg), twice.count(e.reg) ? 2 : 1) << "register " << Reg(e.reg);
}

}  // namespace
