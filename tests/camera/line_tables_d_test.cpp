// Sensor tables of the group-D lines: the properties the sizes alone do not show. Where a table is
// partly a placeholder, its known rows must sit where they belong and the placeholder rows must
// keep the shape of the real table (same registers in every mode, differences between modes,
// no register that the line's code writes itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "camera/models/d/CraltTables.h"
#include "camera/models/d/HeskTables.h"
#include "camera/models/d/MirkTables.h"
#include "camera/models/d/NoltTables.h"
#include "camera/models/d/PruvTables.h"
#include "camera/models/d/RilmTables.h"
#include "camera/models/d/VaskTables.h"

namespace kyr {
namespace {

using Table = std::span<const SensorRegEntry>;
constexpr uint16_t kPause = 0xFFFF;

// The value of the only row of `reg` in `t`, or -1.
int ValueOf(Table t, uint16_t reg) {
    int value = -1, rows = 0;
    for (const SensorRegEntry& e : t) {
        if (e.reg == reg) {
            value = e.value;
            ++rows;
        }
    }
    return rows == 1 ? value : -1;
}

std::set<uint16_t> Registers(std::initializer_list<Table> tables) {
    std::set<uint16_t> regs;
    for (Table t : tables) {
        for (const SensorRegEntry& e : t) {
            if (e.reg != kPause)
                regs.insert(e.reg);
        }
    }
    return regs;
}

// Only the low byte of a value reaches the sensor, so a wider value is a transcription fault; a
// pause outside the places the sensor needs one would slow every mode change.
TEST(LineTablesD, ValuesAreBytesAndPausesSitWhereTheSensorNeedsThem) {
    struct Case {
        const char* name;
        Table table;
        std::vector<size_t> pauses;
    };
    const Case cases[] = {
        {"pruv init", pruv::kPruvSensorInit, {}},
        {"pruv fixed", pruv::kPruvInitFixedWrites, {}},
        {"nolt init", nolt::kNoltSensorInit, {}},
        {"nolt fixed", nolt::kNoltInitFixedWrites, {}},
        {"hesk init", hesk::kHeskSensorInit, {93, 95}},
        {"hesk fixed", hesk::kHeskInitFixedWrites, {}},
        {"rilm init", rilm::kRilmSensorInit, {}},
        {"rilm fixed", rilm::kRilmInitFixedWrites, {}},
        {"rilm base", rilm::kRilmModeBase, {19}},
        {"rilm normal", rilm::kRilmModeNormal, {}},
        {"rilm bin 2/4", rilm::kRilmModeHwBin24, {}},
        {"rilm bin 3", rilm::kRilmModeHwBin3, {}},
        {"vask init", vask::kVaskInitWrites, {3, 8}},
        {"vask base", vask::kVaskModeBase, {}},
        {"vask normal", vask::kVaskModeNormal, {}},
        {"vask high speed", vask::kVaskModeHighSpeed, {}},
        {"vask bin 2/4", vask::kVaskModeHwBin, {}},
        {"vask stream stop", vask::kVaskStreamStop, {1}},
        {"vask stream start", vask::kVaskStreamStart, {1, 5}},
        {"vask ec release", vask::kVaskEcRelease, {1, 5, 12}},
        {"mirk init", mirk::kMirkSensorInit, {}},
        {"mirk fixed", mirk::kMirkInitFixedWrites, {}},
        {"cralt init", cralt::kCraltSensorInit, {0}},
        {"cralt fixed", cralt::kCraltInitFixedWrites, {2}},
        {"cralt normal", cralt::kCraltModeNormal, {}},
        {"cralt bin 2", cralt::kCraltModeHwBin2, {}},
        {"cralt long on", cralt::kCraltLongExpOn, {}},
        {"cralt long off", cralt::kCraltLongExpOff, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> pauses;
        for (size_t i = 0; i < c.table.size(); ++i) {
            if (c.table[i].reg == kPause) {
                pauses.push_back(i);
            } else {
                EXPECT_LE(c.table[i].value, 0xFF) << "row " << i;
            }
        }
        EXPECT_EQ(pauses, c.pauses);
    }
}

// Each line's mode tables write the same registers in the same order, and differ between modes
// exactly where the sensor's readout modes differ (placeholder rows included), so a mode change
// always shows in the registers.
TEST(LineTablesD, ModeTablesShareRegistersAndDifferWhereTheModesDiffer) {
    struct Case {
        const char* name;
        Table a, b;
        bool (*differs)(uint16_t reg);
    };
    const Case cases[] = {
        {"rilm bin 2/4 vs bin 3", rilm::kRilmModeHwBin24, rilm::kRilmModeHwBin3,
         [](uint16_t r) {
             return r == 0x0001 || (r >= 0x0512 && r <= 0x0514) || r == 0x0A2F || r == 0x0A36;
         }},
        {"vask normal vs high speed", vask::kVaskModeNormal, vask::kVaskModeHighSpeed,
         [](uint16_t r) { return r == 0x0001 || (r >= 0x0042 && r <= 0x06D9); }},
        {"vask high speed vs bin 2/4", vask::kVaskModeHighSpeed, vask::kVaskModeHwBin,
         [](uint16_t r) { return r <= 0x001C || r >= 0x0717; }},
        {"cralt normal vs bin 2", cralt::kCraltModeNormal, cralt::kCraltModeHwBin2,
         [](uint16_t) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.a.size(), c.b.size());
        for (size_t i = 0; i < c.a.size(); ++i) {
            ASSERT_EQ(c.a[i].reg, c.b[i].reg) << "row " << i;
            EXPECT_EQ(c.a[i].value != c.b[i].value, c.differs(c.a[i].reg))
                << "register 0x" << std::hex << c.a[i].reg;
        }
    }
}

// The known rows of the placeholder mode tables, one value per mode.
TEST(LineTablesD, KnownModeRowsAreInPlace) {
    struct Row {
        uint16_t reg;
        std::vector<int> values;  // one per table of the family, in the family's order
    };
    struct Family {
        const char* name;
        std::vector<Table> tables;
        std::vector<Row> rows;
    };
    const Family families[] = {
        {"rilm",
         {rilm::kRilmModeNormal, rilm::kRilmModeHwBin24, rilm::kRilmModeHwBin3},
         {{0x0001, {0x40, 0x84, 0x88}},
          {0x0025, {0x0A, 0x04, 0x04}},
          {0x00AB, {0x01, 0x02, 0x02}},
          {0x0512, {0x70, 0x9B, 0x80}},
          {0x0513, {0x70, 0x9B, 0x80}},
          {0x0514, {0x70, 0x9B, 0x80}},
          {0x066D, {0x77, 0x00, 0x00}},
          {0x066E, {0x77, 0x00, 0x00}},
          {0x0673, {0x77, 0x00, 0x00}},
          {0x0674, {0x77, 0x00, 0x00}},
          {0x0676, {0x77, 0x00, 0x00}},
          {0x0677, {0x77, 0x00, 0x00}},
          {0x0A2F, {0x73, 0xAF, 0xC8}},
          {0x0A36, {0x73, 0xAF, 0xC8}},
          {0x00AE, {0x01, 0x01, 0x01}}}},
        {"vask",
         {vask::kVaskModeNormal, vask::kVaskModeHighSpeed, vask::kVaskModeHwBin},
         {{0x0001, {0x29, 0x2A, 0x39}},
          {0x0005, {0x02, 0x02, 0x03}},
          {0x001C, {0x05, 0x05, 0x03}},
          {0x0042, {0x22, 0x88, 0x88}},
          {0x0403, {0x22, 0x88, 0x88}},
          {0x0571, {0x22, 0xAA, 0xAA}},
          {0x0728, {0x3B, 0x3B, 0x3D}},
          {0x079C, {0x3B, 0x3B, 0x3D}},
          {0x072A, {0xE5, 0xE5, 0xF0}},
          {0x0790, {0x01, 0x01, 0x00}}}},
        {"cralt",
         {cralt::kCraltModeNormal, cralt::kCraltModeHwBin2},
         {{0x0000, {0x00, 0x38}},
          {0x0017, {0x1A, 0x0C}},
          {0x0024, {0xF0, 0xC0}},
          {0x0038, {0x00, 0x88}},
          {0x0039, {0x00, 0x88}},
          {0x003A, {0x00, 0x88}},
          {0x003B, {0x00, 0x88}},
          {0x0808, {0x00, 0x04}},
          {0x0809, {0x00, 0x04}},
          {0x0924, {0x00, 0x01}}}},
    };
    for (const Family& f : families) {
        for (const Row& row : f.rows) {
            for (size_t m = 0; m < f.tables.size(); ++m) {
                EXPECT_EQ(ValueOf(f.tables[m], row.reg), row.values[m])
                    << f.name << " table " << m << " register 0x" << std::hex << row.reg;
            }
        }
    }
    EXPECT_EQ(rilm::kRilmModeNormal[73].reg, 0x00AE);  // the closing row
}

TEST(LineTablesD, MirkInitKeepsItsKnownRows) {
    const Table t = mirk::kMirkSensorInit;
    const SensorRegEntry head[] = {{0x3000, 0x01}, {0x3001, 0x00}, {0x3002, 0x01}};
    for (size_t i = 0; i < std::size(head); ++i) {
        EXPECT_EQ(t[i].reg, head[i].reg);
        EXPECT_EQ(t[i].value, head[i].value);
    }
    EXPECT_EQ(t.back().reg, 0x3000);  // standby off closes the table
    EXPECT_EQ(t.back().value, 0x00);
    EXPECT_EQ(ValueOf(t, 0x3058), 0x83);
    EXPECT_EQ(ValueOf(t, 0x3059), 0x04);
    EXPECT_EQ(ValueOf(t, 0x30E8), 0x14);
    // 0x3000 is the only register written twice.
    EXPECT_EQ(Registers({t}).size(), t.size() - 1);
}

// The Cralt initialisation table: a 20-ms pause, then 90 distinct registers in ascending order
// from 0x0000 to 0x0A96, the known ones at their places, and placeholders that leave alone every
// register the line's code or its other tables write.
TEST(LineTablesD, CraltInitKeepsItsShape) {
    const Table t = cralt::kCraltSensorInit;
    EXPECT_EQ(t[0].reg, kPause);
    EXPECT_EQ(t[0].value, 20);
    for (size_t i = 2; i < t.size(); ++i) {
        EXPECT_LT(t[i - 1].reg, t[i].reg) << "row " << i;
    }
    const SensorRegEntry known[] = {{0x0000, 0x00}, {0x0001, 0x21}, {0x0002, 0x04}, {0x000A, 0x6A},
                                    {0x000C, 0x6C}, {0x000D, 0x04}, {0x099C, 0x01}, {0x099D, 0x00},
                                    {0x09AC, 0x00}, {0x0A96, 0x01}};
    const size_t knownAt[] = {1, 2, 3, 4, 5, 6, 87, 88, 89, 90};
    for (size_t k = 0; k < std::size(known); ++k) {
        EXPECT_EQ(t[knownAt[k]].reg, known[k].reg) << "row " << knownAt[k];
        EXPECT_EQ(t[knownAt[k]].value, known[k].value) << "row " << knownAt[k];
    }

    // Exposure start, window rows, gain, offset, streaming and standby, fixed writes.
    std::set<uint16_t> lineWrites = {0x0000, 0x0002, 0x0007, 0x0008, 0x000A, 0x000B, 0x000C, 0x000D,
                                     0x001D, 0x001E, 0x001F, 0x0020, 0x003F, 0x0056, 0x005C, 0x005D,
                                     0x00B3, 0x00D3, 0x00D8, 0x0936, 0x094F, 0x0954};
    const std::set<uint16_t> tables =
        Registers({cralt::kCraltModeNormal, cralt::kCraltLongExpOn, cralt::kCraltLongExpOff});
    lineWrites.insert(tables.begin(), tables.end());
    for (size_t i = 7; i <= 86; ++i) {
        EXPECT_EQ(lineWrites.count(t[i].reg), 0u)
            << "row " << i << " register 0x" << std::hex << t[i].reg;
    }
}

// Sequences that switch a sensor state on must be undone by their counterpart, or the state
// stays on after a stop or an early end.
TEST(LineTablesD, ReleaseSequencesUndoEveryRegisterTheyFollow) {
    struct Case {
        const char* name;
        std::set<uint16_t> set;
        Table release;
    };
    const Case cases[] = {
        {"rilm ec", Registers({rilm::kRilmEcHold}), rilm::kRilmEcRelease},
        {"vask ec", Registers({vask::kVaskEcPrePulse, vask::kVaskEcPostPulse, vask::kVaskEcHold}),
         vask::kVaskEcRelease},
        {"vask stream", Registers({vask::kVaskStreamStop}), vask::kVaskStreamStart},
        {"cralt long exposure", Registers({cralt::kCraltLongExpOn}), cralt::kCraltLongExpOff},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Registers({c.release}), c.set) << c.name;
    }
    // The Vask release restores the start-pulse registers in the reverse order.
    std::vector<uint16_t> pre, restored;
    for (const SensorRegEntry& e : vask::kVaskEcPrePulse)
        pre.insert(pre.begin(), e.reg);
    for (const SensorRegEntry& e : std::span(vask::kVaskEcRelease).subspan(6, 6)) {
        restored.push_back(e.reg);
    }
    EXPECT_EQ(restored, pre);
}

TEST(LineTablesD, RilmGainBandsRiseFromZero) {
    EXPECT_EQ(rilm::kRilmGainBands[0].minGain, 0);
    for (size_t i = 1; i < std::size(rilm::kRilmGainBands); ++i) {
        EXPECT_LT(rilm::kRilmGainBands[i - 1].minGain, rilm::kRilmGainBands[i].minGain);
    }
    EXPECT_LE(rilm::kRilmGainBands[std::size(rilm::kRilmGainBands) - 1].minGain, 600);
}

}  // namespace
}  // namespace kyr
