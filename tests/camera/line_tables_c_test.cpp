// Sensor tables of the group-C lines (Tarv, Grov, Qued, Jolv, Kemt, Murn, Yorl): the properties
// their lengths cannot show — 8-bit values, pauses only where the bring-up needs them, mode tables
// of a line over one register list, the layout of the Grov and Qued initialisation placeholders
// and the Yorl ADC bands.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "camera/models/c/GrovTables.h"
#include "camera/models/c/JkmTables.h"
#include "camera/models/c/TarvTables.h"
#include "camera/models/c/YorlTables.h"

namespace {

using Table = std::span<const SensorRegEntry>;
constexpr uint16_t kPause = 0xFFFF;

std::vector<uint16_t> Regs(Table t) {
    std::vector<uint16_t> regs;
    for (const SensorRegEntry& e : t)
        regs.push_back(e.reg);
    return regs;
}

struct TableCase {
    const char* name;
    Table table;
    int pauses;
    int pauseMs;
};

// Every table of the group: register values are bytes, and the pauses are the bring-up's own.
TEST(LineTablesC, ValuesAreBytesAndPausesOnlyWhereTheBringUpWaits) {
    namespace g = kyr::grov;
    namespace j = kyr::jkm;
    const TableCase cases[] = {
        {"Tarv init", kyr::tarv::kSensorInit, 4, 24},
        {"Tarv hw bin 2/4", kyr::tarv::kHwBin24Regs, 0, 0},
        {"Tarv hw bin 3", kyr::tarv::kHwBin3Regs, 0, 0},
        {"Tarv high speed", kyr::tarv::kHighSpeedRegs, 0, 0},
        {"Tarv normal", kyr::tarv::kNormalRegs, 0, 0},
        {"Grov init", g::kGrovSensorInit, 1, 20},
        {"Qued init", g::kQuedSensorInit, 1, 20},
        {"Grov high speed", g::kGrovHighSpeedRegs, 0, 0},
        {"Grov normal", g::kGrovNormalRegs, 0, 0},
        {"Qued high speed", g::kQuedHighSpeedRegs, 0, 0},
        {"Qued normal", g::kQuedNormalRegs, 0, 0},
        {"Jolv init", j::kJolvSensorInit, 0, 0},
        {"Kemt init", j::kKemtSensorInit, 0, 0},
        {"Murn init", j::kMurnSensorInit, 0, 0},
        {"Jolv normal", j::kJolvNormalRegs, 0, 0},
        {"Jolv bin 3", j::kJolvBin3Regs, 0, 0},
        {"Kemt normal", j::kKemtNormalRegs, 0, 0},
        {"Kemt bin 3", j::kKemtBin3Regs, 0, 0},
        {"Murn normal", j::kMurnNormalRegs, 0, 0},
        {"Murn high speed", j::kMurnHighSpeedRegs, 0, 0},
        {"Murn bin 3", j::kMurnBin3Regs, 0, 0},
        {"Yorl init", kyr::yorl::kSensorInit, 4, 24},
        {"Yorl normal", kyr::yorl::kNormalRegs, 0, 0},
        {"Yorl high speed", kyr::yorl::kHighSpeedRegs, 0, 0},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        int pauses = 0, pauseMs = 0;
        for (const SensorRegEntry& e : c.table) {
            if (e.reg == kPause) {
                ++pauses;
                pauseMs += e.value;
            } else {
                EXPECT_LE(e.value, 0xFF) << "register 0x" << std::hex << e.reg;
            }
        }
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(pauseMs, c.pauseMs);
    }
}

// The mode tables of one line set the same registers in the same order, so switching modes
// leaves nothing of the previous mode behind. Murn's high-speed table alone leaves out 0x027C.
TEST(LineTablesC, ModeTablesOfALineShareTheirRegisters) {
    namespace g = kyr::grov;
    namespace j = kyr::jkm;
    const std::vector<std::vector<Table>> lines = {
        {kyr::tarv::kHwBin24Regs, kyr::tarv::kHwBin3Regs, kyr::tarv::kHighSpeedRegs,
         kyr::tarv::kNormalRegs},
        {g::kGrovHighSpeedRegs, g::kGrovNormalRegs},
        {g::kQuedHighSpeedRegs, g::kQuedNormalRegs},
        {j::kJolvNormalRegs, j::kJolvBin3Regs},
        {j::kKemtNormalRegs, j::kKemtBin3Regs},
        {j::kMurnNormalRegs, j::kMurnBin3Regs},
        {kyr::yorl::kNormalRegs, kyr::yorl::kHighSpeedRegs},
    };
    for (size_t l = 0; l < lines.size(); ++l)
        for (const Table& t : lines[l])
            EXPECT_EQ(Regs(t), Regs(lines[l][0])) << "line " << l;

    std::vector<uint16_t> murn = Regs(j::kMurnNormalRegs);
    std::erase(murn, uint16_t{0x027C});
    EXPECT_EQ(Regs(j::kMurnHighSpeedRegs), murn);
}

// Tables written in register order: a mistyped register shows up as a break in the order.
TEST(LineTablesC, OrderedTablesAscend) {
    namespace j = kyr::jkm;
    const Table tables[] = {
        j::kJolvSensorInit,     j::kKemtSensorInit,         j::kMurnSensorInit,
        j::kJolvNormalRegs,     j::kKemtNormalRegs,         j::kMurnNormalRegs,
        j::kMurnHighSpeedRegs,  kyr::grov::kGrovNormalRegs, kyr::tarv::kNormalRegs,
        kyr::yorl::kNormalRegs,
    };
    for (size_t i = 0; i < std::size(tables); ++i)
        for (size_t k = 1; k < tables[i].size(); ++k)
            EXPECT_LT(tables[i][k - 1].reg, tables[i][k].reg) << "table " << i << " entry " << k;
}

// The Jolv mode tables start the sensor themselves: their first entry is 0x0200 = start value.
TEST(LineTablesC, JolvModeTablesOpenWithTheirStartValue) {
    for (const kyr::jkm::ReadoutMode& m : {kyr::jkm::kJolvNormal, kyr::jkm::kJolvBin3}) {
        EXPECT_EQ(m.regs[0].reg, 0x0200);
        EXPECT_EQ(m.regs[0].value, m.startValue);
    }
}

// ---- Grov and Qued initialisation placeholders ----

struct PlaceholderCase {
    const char* name;
    Table table;
    std::vector<SensorRegEntry> head, known, tail;  // known: the entries between, wherever they sit
    std::vector<uint16_t> absent;                   // registers named for the other line only
};

std::vector<PlaceholderCase> PlaceholderCases() {
    const std::vector<SensorRegEntry> head = {{0x3033, 0x10}, {0x303C, 0x02}, {0xFFFF, 20},
                                              {0x3111, 0x00}, {0x31E8, 0xF0}, {0x31E9, 0x00}};
    return {
        {"Grov",
         kyr::grov::kGrovSensorInit,
         head,
         {{0x3000, 0x12},
          {0x310B, 0x00},
          {0x302C, 0x05},
          {0x302D, 0x00},
          {0x3084, 0x60},
          {0x3085, 0x09},
          {0x3086, 0x60},
          {0x3087, 0x09},
          {0x3130, 0x18},
          {0x3131, 0x0B},
          {0x3132, 0x08},
          {0x3133, 0x0B},
          {0x30E2, 0x00},
          {0x3033, 0x10}},
         {{0x3A3B, 0x00}, {0x3010, 0x00}, {0x3011, 0x00}, {0x3146, 0x00}},
         {0x35E5}},
        {"Qued",
         kyr::grov::kQuedSensorInit,
         head,
         {{0x3000, 0x12},
          {0x310B, 0x00},
          {0x3084, 0x00},
          {0x3085, 0x00},
          {0x3086, 0x00},
          {0x3087, 0x00},
          {0x3130, 0x30},
          {0x3131, 0x16},
          {0x3132, 0x10},
          {0x3133, 0x16},
          {0x35E5, 0x9A},
          {0x303C, 0x01}},
         {{0x3EF8, 0x10}, {0x3EFA, 0x00}, {0x3EFC, 0x10}},
         {0x302C, 0x302D, 0x30E2}},
    };
}

TEST(LineTablesC, InitPlaceholdersKeepEveryKnownEntryAndNothingTheCodeWrites) {
    // Registers the lines' code writes itself (gain, offset, hold, stream, crop, blanking) and
    // the mode registers of both lines: no placeholder may write them.
    std::set<uint16_t> owned = {0x3092, 0x300A, 0x300B, 0x3012, 0x3042, 0x302B, 0x3001,
                                0x3035, 0x30DD, 0x3036, 0x3037, 0x3038, 0x3039, 0x30DE,
                                0x30DF, 0x30E0, 0x30E1, 0x332C, 0x332D, 0x334A, 0x334B,
                                0x35B6, 0x35B7, 0x35B8, 0x35B9, 0x36BC, 0x36BD};
    for (Table t : {Table(kyr::grov::kGrovNormalRegs), Table(kyr::grov::kQuedNormalRegs)})
        for (const SensorRegEntry& e : t)
            owned.insert(e.reg);

    for (const PlaceholderCase& c : PlaceholderCases()) {
        SCOPED_TRACE(c.name);
        const Table t = c.table;
        ASSERT_GE(t.size(), c.head.size() + c.tail.size());
        for (size_t i = 0; i < c.head.size(); ++i) {
            EXPECT_EQ(t[i].reg, c.head[i].reg) << "head " << i;
            EXPECT_EQ(t[i].value, c.head[i].value) << "head " << i;
        }
        const size_t tailAt = t.size() - c.tail.size();
        for (size_t i = 0; i < c.tail.size(); ++i) {
            EXPECT_EQ(t[tailAt + i].reg, c.tail[i].reg) << "tail " << i;
            EXPECT_EQ(t[tailAt + i].value, c.tail[i].value) << "tail " << i;
        }
        // Each named register carries exactly its known writes, in order; owned ones none.
        std::map<uint16_t, std::vector<uint16_t>> expected;
        for (uint16_t r : owned)
            expected[r];
        for (uint16_t r : c.absent)
            expected[r];
        for (const auto* part : {&c.head, &c.known, &c.tail})
            for (const SensorRegEntry& e : *part)
                if (e.reg != kPause)
                    expected[e.reg].push_back(e.value);

        std::map<uint16_t, std::vector<uint16_t>> seen;
        std::set<uint16_t> filler;
        uint16_t lastFiller = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            const SensorRegEntry& e = t[i];
            if (e.reg == kPause) {
                EXPECT_EQ(i, 2u) << "a pause besides the bring-up's 20 ms";
            } else if (expected.contains(e.reg)) {
                seen[e.reg].push_back(e.value);
            } else {  // placeholder: distinct, in register order, value 0
                EXPECT_TRUE(filler.insert(e.reg).second) << "register 0x" << std::hex << e.reg;
                EXPECT_GT(e.reg, lastFiller);
                EXPECT_EQ(e.value, 0);
                lastFiller = e.reg;
            }
        }
        for (const auto& [reg, values] : expected)
            EXPECT_EQ(seen[reg], values) << "register 0x" << std::hex << reg;
    }
}

// ---- Yorl ADC bands ----

// Every analogue code has exactly one ADC setting; the codes between the tuned bands go to the
// band below.
TEST(LineTablesC, YorlAdcBandsCoverEveryCode) {
    const auto setting = [](int code) {
        for (const kyr::yorl::AdcBand& b : kyr::yorl::kHighSpeedAdcBands)
            if (code <= b.maxCode)
                return int{b.setting};
        return -1;
    };
    const struct {
        int code, setting;
    } cases[] = {{0, 30},    {326, 30},  {327, 30},  {328, 32},  {1024, 32}, {1025, 32},
                 {1026, 37}, {1324, 37}, {1325, 37}, {1326, 39}, {1686, 39}, {1687, 39},
                 {1688, 43}, {1867, 43}, {1868, 47}, {1956, 47}, {2047, 47}};
    for (const auto& c : cases)
        EXPECT_EQ(setting(c.code), c.setting) << "code " << c.code;
    for (size_t i = 1; i < std::size(kyr::yorl::kHighSpeedAdcBands); ++i)
        EXPECT_LT(kyr::yorl::kHighSpeedAdcBands[i - 1].maxCode,
                  kyr::yorl::kHighSpeedAdcBands[i].maxCode);
}

}  // namespace
