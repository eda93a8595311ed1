// The black level of the lines whose slot 9 is the frame's, by the registers of their sheets:
// the value each class keeps and the sensor writes it makes, in order (the hold register around
// them where the sensor has one, the high byte first where the line writes it first).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;
using linekit::Writes16;

struct Write {
    uint16_t reg;
    uint16_t value;
};

struct BlackLevelCase {
    const char* cls;
    std::vector<Write> writes;  // 8-bit sensor writes, in order
    std::vector<Write> writes16 = {};  // 16-bit sensor writes, in order
};

class BlackLevel : public LineTest, public ::testing::WithParamInterface<BlackLevelCase> {};

// 300 (0x12C): ten times 3000 (0x0BB8), eight times 2400 (0x0960), sixteen times 4800.
constexpr int kOffset = 300;

TEST_P(BlackLevel, KeptAsGivenAndWrittenInOrder) {
    const BlackLevelCase& c = GetParam();
    const int id = OpenInit(c.cls);
    cam.ClearRequests();
    EXPECT_TRUE(Obj(id)->SetOffset(kOffset));
    EXPECT_EQ(Obj(id)->iOffset.load(), kOffset);
    const std::vector<emu::LoggedRequest> log = cam.Requests();
    std::vector<Write> sensor;
    for (const RegWrite& w : Writes(log)) {
        if (!w.fpga)
            sensor.push_back({w.reg, w.value});
    }
    std::vector<Write> sensor16;
    for (const linekit::Reg16Write& w : Writes16(log))
        sensor16.push_back({w.reg, w.value});
    ASSERT_EQ(sensor.size(), c.writes.size());
    for (size_t i = 0; i < sensor.size(); ++i) {
        EXPECT_EQ(sensor[i].reg, c.writes[i].reg) << i;
        EXPECT_EQ(sensor[i].value, c.writes[i].value) << i;
    }
    ASSERT_EQ(sensor16.size(), c.writes16.size());
    for (size_t i = 0; i < sensor16.size(); ++i) {
        EXPECT_EQ(sensor16[i].reg, c.writes16[i].reg) << i;
        EXPECT_EQ(sensor16[i].value, c.writes16[i].value) << i;
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, BlackLevel,
    ::testing::Values(
        BlackLevelCase{"CCameraSGrovUlb", {{0x302B, 1}, {0x3042, 0x2C}, {0x302B, 0}}},
        BlackLevelCase{"CCameraSQuedUlb_Pro", {{0x302B, 1}, {0x3042, 0x2C}, {0x302B, 0}}},
        BlackLevelCase{"CCameraSJolvVyr_Pro", {{0x0220, 0x01}, {0x021F, 0x2C}}},
        BlackLevelCase{"CCameraSKemtVyr_Pro", {{0x0217, 0x01}, {0x0216, 0x2C}}},
        BlackLevelCase{"CCameraSMurnVyr_Pro", {{0x0217, 0x01}, {0x0216, 0x2C}}},
        BlackLevelCase{"CCameraSTarvVyr", {{0x0045, 0x2C}}},
        BlackLevelCase{"CCameraSYorlVyr", {{0x0045, 0x2C}}},
        BlackLevelCase{"CCameraSJurtVyr", {{0x300B, 0x01}, {0x300A, 0x2C}}},
        BlackLevelCase{"CCameraSCraltVyr", {{0x005C, 0xB8}, {0x005D, 0x0B}}},
        BlackLevelCase{"CCameraSVaskVyr_Pro", {{0x005C, 0x60}, {0x005D, 0x09}}},
        BlackLevelCase{"CCameraSRilmVyr",
                       {{0x0040, 0xB8}, {0x0041, 0x0B}, {0x0042, 0xB8}, {0x0043, 0x0B}}},
        BlackLevelCase{"CCameraSBluvVyr_Pro", {{0x024A, 0xB8}, {0x024B, 0x0B}}},
        BlackLevelCase{"CCameraSStovVyr", {}, {{460, kOffset}}},
        BlackLevelCase{"CCameraSGorbVyr", {}, {{0x301E, 16 * kOffset}}},
        BlackLevelCase{"CCameraSLurpVyr", {}, {{0x301E, 16 * kOffset}}}),
    [](const ::testing::TestParamInfo<BlackLevelCase>& i) {
        return std::string(i.param.cls).substr(8);  // without "CCameraS"
    });

}  // namespace
