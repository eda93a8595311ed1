// Sensor tables of the group-F lines (Hirn, Dulk, Nisp, Gorb, Lurp, Fesh and the CCameraPython
// sequences): what their lengths cannot show — gain steps where the lines' arithmetic lands,
// write kinds that match their registers, the Lurp tables assembled in their places, a clock
// table that really gives its clocks, and the sensor sequences' effect on a register file.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "camera/models/f/FeshTables.h"
#include "camera/models/f/GorbTables.h"
#include "camera/models/f/HirnTables.h"
#include "camera/models/f/LurpTables.h"
#include "camera/models/f/NispTables.h"
#include "camera/models/f/PythonTables.h"

namespace {

constexpr uint16_t kPause = 0xFFFF;

// ---- Gain tables ----

// The steps the gain settings reach for known gains, and the boundaries the Hirn gain switch
// relies on: it parks the analogue register at 111 and the digital one at 1268, which must be
// the last analogue and the first digital step.
TEST(LineTablesF, GainStepsWhereTheGainSettingsLand) {
    namespace h = kyr::hirn;
    namespace n = kyr::nisp;
    const struct {
        const char* name;
        std::span<const uint16_t> table;
        int index;
        uint16_t value;
    } cases[] = {
        {"Hirn gain 0 / 1", h::kGainTable, 0, 16},
        {"Hirn gain 50", h::kGainTable, 29, 58},
        {"Hirn last analogue", h::kGainTable, h::kFirstDigitalGainIndex - 1, 111},
        {"Hirn gain 81, first digital", h::kGainTable, h::kFirstDigitalGainIndex, 1268},
        {"Hirn gain 100", h::kGainTable, 59, 1279},
        {"Nisp gain 0", n::kGainTable, 0, 10},
        {"Nisp gain 50, 8-bit", n::kGainTable, 30, 88},
        {"Nisp gain 50, 16-bit", n::kGainTable, 25, 83},
        {"Nisp gain 99/100, 16-bit", n::kGainTable, n::kGainSteps16Bit - 1, 605},
        {"Nisp gain 100, 8-bit", n::kGainTable, n::kGainSteps8Bit - 1, 615},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.table[c.index], c.value) << c.name;

    for (std::span<const uint16_t> t :
         {std::span<const uint16_t>(h::kGainTable), std::span<const uint16_t>(n::kGainTable)})
        for (size_t i = 1; i < t.size(); ++i)
            EXPECT_LT(t[i - 1], t[i]) << "step " << i;
}

// ---- Gorb initialisation ----

// Each entry's kind follows from its register: a mistyped register or kind sends a command as a
// plain write, or an 8-bit value as a 16-bit one.
TEST(LineTablesF, GorbInitKindsMatchTheirRegisters) {
    using kyr::gorb::InitWrite;
    const std::set<uint16_t> eightBit = {0x9427, 0xC83C, 0xC83D, 0xC850,
                                         0xC864, 0xC86C, 0xC8FF, 0xC962};
    std::vector<uint16_t> commands;
    int pauseMs = 0;
    for (const kyr::gorb::InitEntry& e : kyr::gorb::kSensorInit) {
        SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << e.reg);
        if (e.reg == kyr::gorb::kPauseReg) {
            EXPECT_EQ(e.kind, InitWrite::Pause);
            pauseMs += e.value;
        } else if (e.reg == kyr::gorb::kCommandReg) {
            EXPECT_EQ(e.kind, InitWrite::Command);
            commands.push_back(e.value);
        } else if (eightBit.contains(e.reg)) {
            EXPECT_EQ(e.kind, InitWrite::Reg8);
            EXPECT_LE(e.value, 0xFF);
        } else {
            EXPECT_EQ(e.kind, InitWrite::Reg16);
        }
    }
    EXPECT_EQ(pauseMs, 100);
    EXPECT_EQ(commands, (std::vector<uint16_t>{0x8101, 0x8606}));
}

// ---- Lurp ----

// Entries of the assembled tables at their places (1-based, as the bring-up lists them): the
// block between its start address and 0x309E, the shared part up to the first exposure, and each
// form's clock part and closing entries.
TEST(LineTablesF, LurpInitTablesHoldEachPartInPlace) {
    namespace l = kyr::lurp;
    struct Entry {
        size_t number;
        SensorRegEntry e;
    };
    const std::vector<Entry> shared = {
        {1, {0x301A, 0x0001}},  {2, {kPause, 100}},     {3, {0x3088, 0x8000}},
        {4, {0x3086, 0x0225}},  {43, {0x3086, 0x2500}}, {82, {0x3086, 0x2C2C}},
        {83, {0x309E, 0x0000}}, {107, {kPause, 250}},   {109, {0x3012, 0x000A}},
    };
    const struct {
        const char* name;
        std::span<const SensorRegEntry> table;
        std::vector<Entry> own;
        int pauses;
        int pauseMs;
    } cases[] = {
        {"S and Mini",
         l::kSMiniSensorInit,
         {{110, {0x30B0, 0x5300}},
          {111, {kPause, 100}},
          {112, {0x3064, 0x1802}},
          {115, {0x3100, 0x0000}}},
         3,
         450},
        {"unsuffixed",
         l::kUnsuffixedSensorInit,
         {{110, {0x302C, 0x0001}},
          {114, {0x30B0, 0x1300}},
          {115, {0x3064, 0x1802}},
          {118, {0x3100, 0x0000}}},
         2,
         350},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<Entry>* list : {&shared, &c.own})
            for (const Entry& x : *list) {
                ASSERT_LE(x.number, c.table.size());
                EXPECT_EQ(c.table[x.number - 1].reg, x.e.reg) << "entry " << x.number;
                EXPECT_EQ(c.table[x.number - 1].value, x.e.value) << "entry " << x.number;
            }
        int dataWrites = 0, pauses = 0, pauseMs = 0;
        for (const SensorRegEntry& e : c.table) {
            dataWrites += e.reg == l::kBlockDataReg;
            if (e.reg == kPause) {
                ++pauses;
                pauseMs += e.value;
            }
        }
        EXPECT_EQ(dataWrites, 79);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(pauseMs, c.pauseMs);
    }
}

// Each row gives about its clock from the 48 MHz input in high-speed mode and half of it
// otherwise; every clock that the window-based choice asks for has a row; the unsuffixed
// bring-up leaves the generator on the 50 MHz row.
TEST(LineTablesF, LurpClockTableGivesItsClocks) {
    namespace l = kyr::lurp;
    const auto row = [](int clk) -> const l::ClockRow* {
        for (const l::ClockRow& r : l::kClockTable)
            if (r.clk == clk)
                return &r;
        return nullptr;
    };
    int prev = 0;
    for (const l::ClockRow& r : l::kClockTable) {
        SCOPED_TRACE(r.clk);
        EXPECT_GT(r.clk, prev);
        prev = r.clk;
        EXPECT_EQ(r.inputDivNormal, 2 * r.inputDivHighSpeed);
        const double mhz =
            48.0 * r.multiplier / (r.inputDivHighSpeed * r.outputDiv1 * r.outputDiv2);
        EXPECT_NEAR(mhz, r.clk, 0.03 * r.clk);
    }
    for (int clk : {25, 31, 33, 40, 50, 62, 66, 80})
        EXPECT_NE(row(clk), nullptr) << clk;

    const l::ClockRow* r50 = row(50);
    ASSERT_NE(r50, nullptr);
    std::map<uint16_t, uint16_t> generator;
    for (const SensorRegEntry& e : l::kUnsuffixedInitTail)
        generator[e.reg] = e.value;
    EXPECT_EQ(generator[l::kClockOutputDiv1Reg], r50->outputDiv1);
    EXPECT_EQ(generator[l::kClockOutputDiv2Reg], r50->outputDiv2);
    EXPECT_EQ(generator[l::kClockInputDivReg], r50->inputDivHighSpeed);
    EXPECT_EQ(generator[l::kClockMultiplierReg], r50->multiplier);
}

// ---- CCameraPython sequences ----

using kyr::python::SensorWrite;
using kyr::python::WriteKind;
using Sequence = std::span<const SensorWrite>;
using RegisterFile = std::map<uint16_t, uint16_t>;

void Apply(RegisterFile& regs, Sequence seq) {
    for (const SensorWrite& w : seq) {
        if (w.kind == WriteKind::Whole) {
            regs[w.reg] = w.value;
            continue;
        }
        const uint16_t mask =
            static_cast<uint16_t>(((1u << (w.highBit - w.lowBit + 1)) - 1) << w.lowBit);
        regs[w.reg] = static_cast<uint16_t>((regs[w.reg] & ~mask) | ((w.value << w.lowBit) & mask));
    }
}

std::vector<Sequence> AllSequences() {
    namespace p = kyr::python;
    return {p::kInitSensorStep1,
            p::kInitSensorStep2,
            p::kInitSensorStep3,
            p::kEnableSensor,
            p::kDisableSensor,
            p::kUploadProgram,
            p::kUploadProgramHS,
            kyr::fesh::kSensorStartWrites,
            kyr::fesh::kSensorAfterUpload};
}

// A field value wider than its field would spill into the neighbouring bits only in the table,
// not on the sensor: a sign of a mistyped value or bit range. No sequence starts the readout.
TEST(LineTablesF, PythonWritesFitTheirFieldsAndNeverStartTheReadout) {
    const std::vector<Sequence> sequences = AllSequences();
    for (size_t s = 0; s < sequences.size(); ++s)
        for (const SensorWrite& w : sequences[s]) {
            SCOPED_TRACE(testing::Message() << "sequence " << s << " register " << w.reg);
            if (w.kind == WriteKind::Whole) {
                EXPECT_EQ(w.lowBit, 0);
                EXPECT_EQ(w.highBit, 15);
                continue;
            }
            ASSERT_LE(w.lowBit, w.highBit);
            ASSERT_LE(w.highBit, 15);
            EXPECT_LT(uint32_t{w.value}, 1u << (w.highBit - w.lowBit + 1));
            EXPECT_FALSE(w.reg == 192 && w.lowBit == 0 && w.value == 1);
        }
}

// The bring-up from the start writes to the upload clears every 4-bit field of registers 8, 9
// and 10 and leaves 32[12..14] at 2; DisableSensor sets register 10's fields back to 9 and stops
// the readout, undoing EnableSensor field by field.
TEST(LineTablesF, PythonBringUpAndShutDownOnARegisterFile) {
    namespace p = kyr::python;
    RegisterFile regs = {{192, 0x0001}};
    for (Sequence s :
         {Sequence(kyr::fesh::kSensorStartWrites), Sequence(p::kInitSensorStep1),
          Sequence(p::kInitSensorStep2), Sequence(p::kInitSensorStep3), Sequence(p::kEnableSensor)})
        Apply(regs, s);
    EXPECT_EQ(regs[8], 0);
    EXPECT_EQ(regs[9], 0);
    EXPECT_EQ(regs[10], 0);
    EXPECT_EQ((regs[32] >> 12) & 7, 2);
    EXPECT_EQ(regs[17], (1 << 13) | (1 << 8) | 19);

    Apply(regs, p::kDisableSensor);
    EXPECT_EQ(regs[10], 0x0999);
    EXPECT_EQ(regs[192] & 1, 0);

    ASSERT_EQ(std::size(p::kDisableSensor), std::size(p::kEnableSensor) + 1);
    EXPECT_EQ(p::kDisableSensor[0].reg, p::kRunOff.reg);
    for (size_t i = 0; i < std::size(p::kEnableSensor); ++i) {
        const SensorWrite& on = p::kEnableSensor[i];
        const SensorWrite& off = p::kDisableSensor[i + 1];
        EXPECT_EQ(off.reg, on.reg) << i;
        EXPECT_EQ(off.lowBit, on.lowBit) << i;
        EXPECT_EQ(off.highBit, on.highBit) << i;
    }
}

// Both uploads stop the readout first, fill the program space without a gap from its base, and
// give every pointer field the offset of the sub-program just written; sub-programs 3 to 5 are
// framed by 0x0030.
TEST(LineTablesF, PythonUploadsPointAtTheirSubPrograms) {
    namespace p = kyr::python;
    const struct {
        const char* name;
        Sequence upload;
        const p::Program& program;
        uint16_t lastReg;
        uint16_t modeField204;
    } cases[] = {
        {"normal", p::kUploadProgram, p::kNormalProgram, 474, 3},
        {"high speed", p::kUploadProgramHS, p::kHighSpeedProgram, 478, 1},
    };
    const std::set<uint16_t> pointerRegs = {216, 219, 220, 221, 222};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.upload[0].reg, p::kRunOff.reg);
        EXPECT_EQ(c.upload[0].value, p::kRunOff.value);

        uint16_t next = p::kProgramBaseReg, partStart = 0;
        bool inPart = false;
        int pointers = 0;
        for (const SensorWrite& w : c.upload) {
            if (w.kind == WriteKind::Whole && w.reg >= p::kProgramBaseReg) {
                EXPECT_EQ(w.reg, next);
                if (!inPart)
                    partStart = w.reg;
                inPart = true;
                ++next;
            } else {
                inPart = false;
                if (pointerRegs.contains(w.reg)) {
                    EXPECT_EQ(w.value, partStart - p::kProgramBaseReg) << "register " << w.reg;
                    ++pointers;
                }
            }
        }
        EXPECT_EQ(next - 1, c.lastReg);
        EXPECT_EQ(pointers, 6);

        RegisterFile regs;
        Apply(regs, c.upload);
        EXPECT_EQ(regs[204] & 0x1F, c.modeField204);
        for (size_t part = 2; part < c.program.parts.size(); ++part) {
            std::span<const uint16_t> words = c.program.parts[part].words;
            EXPECT_EQ(words.front(), 0x0030) << part;
            EXPECT_EQ(words.back(), 0x0030) << part;
        }
    }
}

// ---- Fesh gain ----

TEST(LineTablesF, FeshGainBandsCoverEveryGain) {
    const auto band = [](int gain) -> const kyr::fesh::GainBand* {
        for (const kyr::fesh::GainBand& b : kyr::fesh::kGainBands)
            if (gain <= b.maxGain)
                return &b;
        return nullptr;
    };
    const struct {
        int gain;
        uint16_t reg204Normal, reg204HighSpeed;
        int reg205;
    } cases[] = {{0, 0x01E3, 0x01E1, 128},
                 {15, 0x01E3, 0x01E1, 248},
                 {16, 0x01E1, 0x01E4, 128},
                 {100, 0x01E1, 0x01E4, 800}};
    for (const auto& c : cases) {
        const kyr::fesh::GainBand* b = band(c.gain);
        ASSERT_NE(b, nullptr) << c.gain;
        EXPECT_EQ(b->reg204Normal, c.reg204Normal) << c.gain;
        EXPECT_EQ(b->reg204HighSpeed, c.reg204HighSpeed) << c.gain;
        EXPECT_EQ((c.gain + b->reg205Add) * 8, c.reg205) << c.gain;
    }
}

}  // namespace
