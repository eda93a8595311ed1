// Sensor and mode tables of the model lines of groups A and B: what their lengths cannot show.
// Tables known only in part must keep the known entries in place and fill the rest as a real table
// of the line would be (its own registers, no extra pauses, none of the registers the line's code
// writes itself); paired mode tables must write the same registers in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "camera/models/a/DrebTables.h"
#include "camera/models/a/JurtTables.h"
#include "camera/models/a/LompTables.h"
#include "camera/models/a/PelkTables.h"
#include "camera/models/a/VunkTables.h"
#include "camera/models/a/WespTables.h"
#include "camera/models/a/ZaftTables.h"
#include "camera/models/b/KlevTables.h"
#include "camera/models/b/RuvoTables.h"
#include "camera/models/b/SeltTables.h"

namespace {

using Table = std::span<const SensorRegEntry>;

constexpr uint16_t kPause = 0xFFFF;
constexpr std::size_t kAnywhere = SIZE_MAX;

struct Given {
    std::size_t index;  // kAnywhere: its place in the table is not known
    SensorRegEntry entry;
    bool valueKnown = true;  // false: only the register is known
};

struct RegRange {
    uint16_t lo, hi;
};

struct PlaceholderCase {
    const char* name;
    Table table;
    std::vector<Given> given;
    RegRange range;                    // every register write lies in it
    std::vector<uint16_t> twice;       // registers written exactly twice; all others once
    std::vector<RegRange> lineWrites;  // registers the line's code writes: not among the filler
    std::size_t ascendingFrom;  // registers ascend strictly from this entry (kAnywhere: none)
};

bool SameEntry(const SensorRegEntry& a, const SensorRegEntry& b) {
    return a.reg == b.reg && a.value == b.value;
}

std::vector<PlaceholderCase> PlaceholderCases() {
    const std::vector<RegRange> vunkWrites = {{0x3000, 0x3002}, {0x3005, 0x3007}, {0x3009, 0x300B},
                                              {0x3014, 0x3014}, {0x3020, 0x3022}, {0x3036, 0x3036},
                                              {0x3038, 0x303F}, {0x3044, 0x3044}, {0x3049, 0x3049},
                                              {0x305E, 0x305E}, {0x3063, 0x3063}};
    const std::vector<RegRange> zaftWrites = {
        {0x3000, 0x3000}, {0x3005, 0x3005}, {0x3008, 0x300D}, {0x3016, 0x3016}, {0x301C, 0x301F},
        {0x3024, 0x3024}, {0x3089, 0x308F}, {0x309C, 0x309C}, {0x3204, 0x3205}, {0x3254, 0x3255},
        {0x3300, 0x3300}, {0x3310, 0x3317}, {0x40B3, 0x40B3}, {0x40B5, 0x40BD}};
    const std::vector<Given> zaftModeHead = {{0, {0x3D02, 0}, false}, {1, {0x3D04, 0}, false},
                                             {2, {0x3E04, 0}, false}, {3, {0x3E06, 0}, false},
                                             {4, {0x3E08, 0}, false}, {5, {0x3E0A, 0}, false}};
    auto zaftMode = [&](const char* name, Table table, uint16_t adc) {
        std::vector<Given> given = zaftModeHead;
        given.push_back({6, {0x300C, adc}});
        given.push_back({kAnywhere, {0x3016, adc}});
        return PlaceholderCase{name, table, given, {0x3000, 0x40FF}, {}, zaftWrites, kAnywhere};
    };
    return {
        {"Vunk init",
         kyr::vunk::kVunkSensorInit,
         {{0, {0x3003, 0x01}},
          {1, {kPause, 20}},
          {2, {0x300E, 0x00}},
          {3, {0x301D, 0x08}},
          {4, {0x301E, 0x02}},
          {5, {0x3048, 0x33}},
          {6, {0x311D, 0x0A}},
          {98, {0x32EC, 0xF0}}},
         {0x3003, 0x32EC},
         {},
         vunkWrites,
         6},
        {"Zaft init",
         kyr::zaft::kZaftSensorInit,
         {{0, {0x3000, 0x01}},
          {1, {kPause, 20}},
          {2, {0x300D, 0x00}},
          {3, {0x3019, 0x00}},
          {4, {0x301B, 0x00}},
          {5, {0x309E, 0x0A}},
          {6, {0x30A0, 0x08}},
          {kAnywhere, {0x30AF, 0x0E}}},
         {0x3000, 0x40FF},
         {0x30AF},
         zaftWrites,
         kAnywhere},
        zaftMode("Zaft high-speed mode", kyr::zaft::kZaftHighSpeedMode, 2),
        zaftMode("Zaft normal mode", kyr::zaft::kZaftNormalMode, 1),
        {"Klev init",
         kyr::klev::kKlevSensorInit,
         {{0, {kPause, 20}},
          {kAnywhere, {0x3120, 0x00}},
          {kAnywhere, {0x3121, 0x00}},
          {kAnywhere, {0x3122, 0x00}},
          {kAnywhere, {0x3123, 0x00}},
          {kAnywhere, {0x3124, 0x48}},
          {kAnywhere, {0x3125, 0x06}},
          {kAnywhere, {0x3126, 0x50}},
          {kAnywhere, {0x3127, 0x04}},
          {kAnywhere, {0x35C0, 0xF0}},
          {kAnywhere, {0x35C1, 0x00}},
          {kAnywhere, {0x3230, 0x31}},
          {194, {0x43F8, 0xFB}}},
         {0x3005, 0x493C},
         {0x3230},
         {{0x3000, 0x3000},
          {0x3034, 0x3034},
          {0x3120, 0x3127},
          {0x3240, 0x3242},
          {0x3510, 0x3510},
          {0x3514, 0x3515},
          {0x3598, 0x3598},
          {0x35C0, 0x35C1}},
         kAnywhere},
    };
}

TEST(LineTablesAB, PlaceholderTablesKeepTheKnownEntriesAndTheLinesRules) {
    for (const PlaceholderCase& c : PlaceholderCases()) {
        SCOPED_TRACE(c.name);
        const Table t = c.table;
        std::vector<bool> known(t.size(), false);
        for (const Given& g : c.given) {
            if (g.index != kAnywhere) {
                ASSERT_LT(g.index, t.size());
                EXPECT_EQ(t[g.index].reg, g.entry.reg) << "entry " << g.index;
                if (g.valueKnown) {
                    EXPECT_EQ(t[g.index].value, g.entry.value) << "entry " << g.index;
                }
                known[g.index] = true;
                continue;
            }
            // A known entry of unknown place: every write of its register carries its value.
            bool found = false;
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (t[i].reg == g.entry.reg) {
                    EXPECT_EQ(t[i].value, g.entry.value) << std::hex << g.entry.reg;
                    known[i] = found = true;
                }
            }
            EXPECT_TRUE(found) << std::hex << g.entry.reg << " missing";
        }

        std::map<uint16_t, int> writes;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const SensorRegEntry& e = t[i];
            if (e.reg == kPause) {
                EXPECT_TRUE(known[i]) << "pause at " << i << " not one of the table's own";
                continue;
            }
            ++writes[e.reg];
            EXPECT_TRUE(e.reg >= c.range.lo && e.reg <= c.range.hi)
                << std::hex << e.reg << " outside the table's registers";
            if (!known[i]) {
                for (const RegRange& r : c.lineWrites) {
                    EXPECT_FALSE(e.reg >= r.lo && e.reg <= r.hi)
                        << "filler at " << i << " writes " << std::hex << e.reg
                        << ", which the line's code sets itself";
                }
            }
            if (c.ascendingFrom != kAnywhere && i > c.ascendingFrom) {
                EXPECT_GT(e.reg, t[i - 1].reg) << "not ascending at " << i;
            }
        }
        for (const auto& [reg, n] : writes) {
            const bool twice = std::count(c.twice.begin(), c.twice.end(), reg) > 0;
            EXPECT_EQ(n, twice ? 2 : 1) << std::hex << reg;
        }
    }
}

// Tables between which the line switches must write the same registers in the same order, so that
// each switch leaves no register of the other mode behind.
TEST(LineTablesAB, PairedModeTablesWriteTheSameRegisters) {
    struct Pair {
        const char* name;
        Table a, b;
    };
    const Pair pairs[] = {
        {"Dreb readout", kyr::dreb::kDrebHighSpeedMode, kyr::dreb::kDrebNormalMode},
        {"Ruvo ADC", kyr::ruvo::kRuvoAdcHighSpeed, kyr::ruvo::kRuvoAdcNormal},
        {"Zaft readout", kyr::zaft::kZaftHighSpeedMode, kyr::zaft::kZaftNormalMode},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(p.a.size(), p.b.size());
        for (std::size_t i = 0; i < p.a.size(); ++i) {
            EXPECT_EQ(p.a[i].reg, p.b[i].reg) << "entry " << i;
        }
    }
}

// The DDR class's table is the uncooled one with two values changed and one write left out.
TEST(LineTablesAB, DrebProTableDiffersFromTheUncooledOneOnlyWhereItShould) {
    std::vector<SensorRegEntry> expected;
    for (SensorRegEntry e : kyr::dreb::kDrebSensorInit) {
        if (e.reg == 0x300D) {
            continue;
        }
        if (e.reg == 0x3005) {
            e.value = 0x21;
        } else if (e.reg == 0x301C) {
            e.value = 0x30;
        }
        expected.push_back(e);
    }
    const Table pro = kyr::dreb::kDrebProSensorInit;
    ASSERT_EQ(pro.size(), expected.size());
    for (std::size_t i = 0; i < pro.size(); ++i) {
        EXPECT_TRUE(SameEntry(pro[i], expected[i])) << "entry " << i;
    }
}

// Only the low byte of a value reaches the sensor: a wider value is a slip in the table. A pause
// lasts at least a millisecond.
TEST(LineTablesAB, EveryEntryIsAByteWriteOrAPause) {
    struct Named {
        const char* name;
        Table table;
    };
    const Named tables[] = {
        {"Lomp init", kyr::lomp::kLompSensorInit},
        {"Dreb init", kyr::dreb::kDrebSensorInit},
        {"Dreb Pro init", kyr::dreb::kDrebProSensorInit},
        {"Dreb high speed", kyr::dreb::kDrebHighSpeedMode},
        {"Dreb normal", kyr::dreb::kDrebNormalMode},
        {"Jurt init", kyr::jurt::kJurtSensorInit},
        {"Jurt post", kyr::jurt::kJurtPostInit},
        {"Wesp init", kyr::wesp::kWespSensorInit},
        {"Wesp post", kyr::wesp::kWespPostInit},
        {"Vunk init", kyr::vunk::kVunkSensorInit},
        {"Vunk post", kyr::vunk::kVunkPostInit},
        {"Zaft init", kyr::zaft::kZaftSensorInit},
        {"Zaft post", kyr::zaft::kZaftPostInit},
        {"Zaft high speed", kyr::zaft::kZaftHighSpeedMode},
        {"Zaft normal", kyr::zaft::kZaftNormalMode},
        {"Ruvo init", kyr::ruvo::kRuvoSensorInit},
        {"Ruvo post", kyr::ruvo::kRuvoPostInit},
        {"Ruvo Mini post", kyr::ruvo::kRuvoMiniPostInit},
        {"Ruvo ADC normal", kyr::ruvo::kRuvoAdcNormal},
        {"Ruvo ADC high speed", kyr::ruvo::kRuvoAdcHighSpeed},
        {"Selt init", kyr::selt::kSeltSensorInit},
        {"Selt post", kyr::selt::kSeltPostInit},
        {"Klev init", kyr::klev::kKlevSensorInit},
    };
    for (const Named& n : tables) {
        SCOPED_TRACE(n.name);
        for (std::size_t i = 0; i < n.table.size(); ++i) {
            const SensorRegEntry& e = n.table[i];
            if (e.reg == kPause) {
                EXPECT_GT(e.value, 0) << "entry " << i;
            } else {
                EXPECT_LE(e.value, 0xFF) << "entry " << i << " " << std::hex << e.reg;
            }
        }
    }
}

// Long-exposure line lengths: each band starts where the previous one ended, with a longer line,
// and the last band has no upper end.
TEST(LineTablesAB, RuvoLongExposureBandsAscendAndCoverEveryExposure) {
    const std::span<const kyr::ruvo::PkgBand> bandTables[] = {kyr::ruvo::kRuvoLongExpPkg,
                                                              kyr::ruvo::kRuvoLegacyLongExpPkg};
    for (const auto& bands : bandTables) {
        ASSERT_FALSE(bands.empty());
        for (std::size_t i = 1; i < bands.size(); ++i) {
            EXPECT_GT(bands[i].belowUs, bands[i - 1].belowUs) << "band " << i;
            EXPECT_GT(bands[i].pkg, bands[i - 1].pkg) << "band " << i;
        }
        EXPECT_EQ(bands.back().belowUs, kyr::ruvo::kNoLimit);
    }
}

}  // namespace
