// Register sequences of the sensor behind the CCameraPython classes (the Fesh line): 16-bit
// registers at 16-bit addresses, numbered in decimal. Each sequence is a fixed list of writes
// without pauses or branches; the callers place the pauses and start and stop the readout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace kyr::python {

// ---- One write of a sequence ----

enum class WriteKind : uint8_t {
    Bits,   // read-modify-write of bits lowBit..highBit (WriteSensorRegBits); a failed read
            // counts as 0, so the other bits are cleared then
    Whole,  // 16-bit write of the whole register (WriteSensorReg16)
};

struct SensorWrite {
    uint16_t reg;
    WriteKind kind;
    uint8_t lowBit;   // Bits: lowest bit of the field
    uint8_t highBit;  // Bits: highest bit of the field (inclusive)
    uint16_t value;   // Bits: the field's value, not shifted; Whole: the register's value
};

constexpr SensorWrite Field(uint16_t reg, uint8_t lowBit, uint8_t highBit, uint16_t value) {
    return {reg, WriteKind::Bits, lowBit, highBit, value};
}
constexpr SensorWrite Bit(uint16_t reg, uint8_t bit, uint16_t value) {
    return Field(reg, bit, bit, value);
}
constexpr SensorWrite Whole(uint16_t reg, uint16_t value) {
    return {reg, WriteKind::Whole, 0, 15, value};
}

// Bit 0 of register 192 runs the sensor's readout. The upload and DisableSensor clear it; the
// capture thread and the high-speed switch set it again.
inline constexpr SensorWrite kRunOff = Bit(192, 0, 0);
inline constexpr SensorWrite kRunOn = Bit(192, 0, 1);

// ---- Set-up, enable and disable ----
//
// Registers 8, 9 and 10 hold 4-bit fields that InitCamera sets to 9 before the set-up; step 1
// clears the two fields of register 8, step 2 the field of register 9, EnableSensor the three
// fields of register 10, and DisableSensor sets them back to 9.

// InitSensorStep1. Field 32[12..14] is written twice (0, then 2): two read-modify-writes, the
// field ends at 2.
inline constexpr SensorWrite kInitSensorStep1[] = {
    Bit(2, 0, 0),         Bit(2, 1, 0),         Bit(32, 3, 0),       Bit(32, 2, 1),
    Field(32, 12, 14, 0), Field(32, 12, 14, 2), Field(32, 4, 5, 0),  Bit(20, 0, 0),
    Field(17, 13, 14, 1), Field(17, 8, 12, 1),  Field(17, 0, 7, 19), Field(26, 0, 7, 128),
    Field(26, 8, 10, 2),  Field(26, 12, 14, 2), Field(27, 0, 7, 45), Field(27, 8, 15, 61),
    Field(8, 0, 3, 0),    Field(8, 4, 7, 0),    Bit(16, 2, 0),       Bit(16, 0, 1),
    Bit(16, 1, 1),
};
static_assert(std::size(kInitSensorStep1) == 21);

// InitSensorStep2.
inline constexpr SensorWrite kInitSensorStep2[] = {
    Field(9, 0, 3, 0),
    Bit(32, 1, 1),
    Bit(34, 0, 1),
    Bit(128, 15, 0),
};
static_assert(std::size(kInitSensorStep2) == 4);

// InitSensorStep3: the only whole write is 197 = 1. Field 204[0..4] is later replaced by the
// upload and by the gain setting, which writes register 204 whole; register 128 is replaced whole
// by the offset setting.
inline constexpr SensorWrite kInitSensorStep3[] = {
    Bit(65, 0, 1),       Bit(129, 13, 0),       Field(211, 4, 6, 4),   Bit(192, 15, 0),
    Field(194, 6, 7, 0), Whole(197, 1),         Field(224, 0, 3, 2),   Field(224, 4, 7, 0),
    Field(129, 1, 9, 0), Bit(129, 0, 1),        Bit(211, 3, 1),        Field(207, 0, 7, 0),
    Bit(129, 15, 1),     Field(128, 0, 7, 20),  Field(128, 8, 10, 7),  Field(128, 11, 14, 8),
    Field(204, 0, 4, 3), Field(204, 5, 12, 15), Field(41, 8, 10, 0),   Field(41, 11, 12, 1),
    Field(42, 4, 6, 1),  Bit(211, 1, 0),        Bit(215, 1, 1),        Bit(215, 2, 1),
    Bit(215, 3, 1),      Bit(215, 4, 1),        Bit(215, 9, 0),        Bit(215, 11, 0),
    Bit(215, 12, 1),     Bit(227, 4, 0),        Bit(43, 1, 0),         Bit(43, 2, 0),
    Bit(43, 3, 1),       Bit(43, 0, 0),         Field(70, 0, 3, 1),    Field(70, 4, 7, 1),
    Field(70, 8, 11, 1), Field(70, 12, 15, 1),  Field(67, 0, 3, 5),    Field(67, 4, 7, 6),
    Field(67, 8, 11, 6), Field(67, 12, 15, 0),  Field(66, 0, 3, 6),    Field(66, 4, 7, 12),
    Field(68, 0, 3, 5),  Bit(194, 9, 1),        Field(192, 11, 13, 1),
};
static_assert(std::size(kInitSensorStep3) == 47);

// EnableSensor, the last set-up step before the program upload.
inline constexpr SensorWrite kEnableSensor[] = {
    Bit(32, 0, 1), Field(10, 0, 3, 0), Field(10, 4, 7, 0), Field(10, 8, 11, 0), Bit(64, 0, 1),
    Bit(72, 0, 1), Bit(72, 1, 1),      Bit(72, 2, 1),      Bit(42, 0, 1),       Bit(42, 1, 1),
    Bit(40, 0, 1), Bit(40, 1, 1),      Bit(40, 2, 0),      Bit(48, 0, 1),       Field(112, 0, 2, 7),
};
static_assert(std::size(kEnableSensor) == 15);

// DisableSensor, the last sensor access before the camera closes: the readout stops, then the
// fields of EnableSensor in the same order get their idle values.
inline constexpr SensorWrite kDisableSensor[] = {
    Bit(192, 0, 0),      Bit(32, 0, 0), Field(10, 0, 3, 9), Field(10, 4, 7, 9),
    Field(10, 8, 11, 9), Bit(64, 0, 0), Bit(72, 0, 0),      Bit(72, 1, 0),
    Bit(72, 2, 0),       Bit(42, 0, 0), Bit(42, 1, 0),      Bit(40, 0, 0),
    Bit(40, 1, 0),       Bit(40, 2, 0), Bit(48, 0, 0),      Field(112, 0, 2, 0),
};
static_assert(std::size(kDisableSensor) == 16);

// ---- Program upload ----
//
// The sensor's program space is a run of registers from kProgramBaseReg upward. An upload writes
// five sub-programs into it, each by whole writes to consecutive registers, and after each one a
// 7-bit pointer field receives that sub-program's offset from kProgramBaseReg. Sub-programs 1 and
// 2 are the same in both programs; 3 to 5 begin and end with 0x0030 and are longer in the
// high-speed program, so sub-programs 4 and 5 start later there.

inline constexpr uint16_t kProgramBaseReg = 384;

// First writes of either upload: the readout stops (run bit 192[0] and bit 192[1] cleared), then
// the control fields of the upload.
inline constexpr SensorWrite kUploadPreamble[] = {
    Bit(192, 0, 0),       Bit(192, 1, 0),      Bit(194, 0, 0),       Bit(194, 1, 0),
    Field(42, 12, 15, 4), Bit(43, 0, 0),       Field(42, 8, 10, 1),  Field(42, 4, 6, 1),
    Field(43, 4, 6, 0),   Field(72, 4, 6, 1),  Field(72, 8, 10, 0),  Field(72, 12, 14, 0),
    Bit(215, 10, 0),      Field(41, 0, 3, 15), Field(65, 12, 15, 3),
};
static_assert(std::size(kUploadPreamble) == 15);

// Mode fields, written between sub-programs 2 and 3.
inline constexpr SensorWrite kNormalModeFields[] = {
    Bit(192, 2, 0),
    Bit(192, 3, 0),
    Field(204, 0, 4, 3),
    Field(65, 4, 7, 8),
};
static_assert(std::size(kNormalModeFields) == 4);
inline constexpr SensorWrite kHighSpeedModeFields[] = {
    Bit(192, 2, 1),
    Bit(192, 3, 1),
    Field(204, 0, 4, 1),
    Field(65, 4, 7, 2),
};
static_assert(std::size(kHighSpeedModeFields) == 4);

// Program words. 61990 is given in decimal (0xF226).
inline constexpr uint16_t kSubProgram1[] = {
    0xC800, 0xFB1F, 0xFB1F, 0xFB12, 0xF903, 0xF802, 0xF30F, 0xF30F, 0xF30F, 0xF30A, 0xF101,
    0xF00A, 0xF24B, 61990,  0xF001, 0xF402, 0xF001, 0xF402, 0xF001, 0xF401, 0xF007, 0xF20F,
    0xF20F, 0xF202, 0xF006, 0xEC02, 0xE801, 0xEC02, 0xE801, 0xEC02, 0xC801, 0xC800,
};
static_assert(std::size(kSubProgram1) == 32);
inline constexpr uint16_t kSubProgram2[] = {
    0xC800, 0xCC02, 0xC801, 0xCC02, 0xC801, 0xCC02, 0xC805, 0xC800,
};
static_assert(std::size(kSubProgram2) == 8);
inline constexpr uint16_t kSubProgram3Normal[] = {
    0x0030, 0x2076, 0x2071, 0x0071, 0x107F, 0x1072, 0x1074, 0x0076, 0x0031,
    0x21BB, 0x20B1, 0x00B1, 0x10BF, 0x10B2, 0x10B4, 0x00B1, 0x0030,
};
static_assert(std::size(kSubProgram3Normal) == 17);
inline constexpr uint16_t kSubProgram3HighSpeed[] = {
    0x0030, 0x207C, 0x2071, 0x0074, 0x107F, 0x1072, 0x1074, 0x0076, 0x0031,
    0x21BB, 0x20B1, 0x20B1, 0x00B1, 0x10BF, 0x10B2, 0x10B4, 0x00B1, 0x0030,
};
static_assert(std::size(kSubProgram3HighSpeed) == 18);
inline constexpr uint16_t kSubProgram4Normal[] = {
    0x0030, 0x217B, 0x2071, 0x2071, 0x0071, 0x107F, 0x1072, 0x1074, 0x0076,
    0x0031, 0x20B6, 0x00B1, 0x10BF, 0x10B2, 0x10B4, 0x00B1, 0x0030,
};
static_assert(std::size(kSubProgram4Normal) == 17);
inline constexpr uint16_t kSubProgram4HighSpeed[] = {
    0x0030, 0x217B, 0x2071, 0x2071, 0x0074, 0x107F, 0x1072, 0x1074, 0x0076, 0x0031,
    0x20BB, 0x20B1, 0x20B1, 0x00B1, 0x10BF, 0x10B2, 0x10B4, 0x00B1, 0x0030,
};
static_assert(std::size(kSubProgram4HighSpeed) == 19);
inline constexpr uint16_t kSubProgram5Normal[] = {
    0x0030, 0x20F3, 0x2071, 0x0071, 0x0179, 0x0078, 0x1074, 0x0076, 0x0031,
    0x21BD, 0x20B1, 0x00B1, 0x10BF, 0x10B2, 0x10B4, 0x00B1, 0x0030,
};
static_assert(std::size(kSubProgram5Normal) == 17);
inline constexpr uint16_t kSubProgram5HighSpeed[] = {
    0x0030, 0x207C, 0x2071, 0x0073, 0x017A, 0x0078, 0x1074, 0x0076, 0x0031,
    0x21BB, 0x20B1, 0x20B1, 0x00B1, 0x10BF, 0x10B2, 0x10B4, 0x00B1, 0x0030,
};
static_assert(std::size(kSubProgram5HighSpeed) == 18);

// Pointer fields written after each sub-program: its offset from kProgramBaseReg. After
// sub-program 5 two fields, 221 and 222, take the same offset.
inline constexpr SensorWrite kPointer1[] = {Field(216, 0, 6, 0)};
inline constexpr SensorWrite kPointer2[] = {Field(219, 0, 6, 32)};
inline constexpr SensorWrite kPointer3[] = {Field(220, 0, 6, 40)};
inline constexpr SensorWrite kPointer4Normal[] = {Field(220, 8, 14, 57)};
inline constexpr SensorWrite kPointer4HighSpeed[] = {Field(220, 8, 14, 58)};
inline constexpr SensorWrite kPointer5Normal[] = {Field(221, 0, 6, 74), Field(222, 0, 6, 74)};
inline constexpr SensorWrite kPointer5HighSpeed[] = {Field(221, 0, 6, 77), Field(222, 0, 6, 77)};

struct SubProgram {
    std::span<const uint16_t> words;       // written whole to consecutive registers
    std::span<const SensorWrite> pointer;  // written after the words
};

struct Program {
    std::array<SubProgram, 5> parts;
    std::span<const SensorWrite> modeFields;  // written between sub-programs 2 and 3
};

// Normal program: 91 words in registers 384-474. Loaded by InitCamera and by the high-speed
// switch when it turns the mode off.
inline constexpr Program kNormalProgram{
    {{{kSubProgram1, kPointer1},
      {kSubProgram2, kPointer2},
      {kSubProgram3Normal, kPointer3},
      {kSubProgram4Normal, kPointer4Normal},
      {kSubProgram5Normal, kPointer5Normal}}},
    kNormalModeFields,
};
// High-speed program: 95 words in registers 384-478. Loaded by the high-speed switch (USB 3.0
// host only).
inline constexpr Program kHighSpeedProgram{
    {{{kSubProgram1, kPointer1},
      {kSubProgram2, kPointer2},
      {kSubProgram3HighSpeed, kPointer3},
      {kSubProgram4HighSpeed, kPointer4HighSpeed},
      {kSubProgram5HighSpeed, kPointer5HighSpeed}}},
    kHighSpeedModeFields,
};

constexpr std::size_t WordCount(const Program& program) {
    std::size_t n = 0;
    for (const SubProgram& part : program.parts)
        n += part.words.size();
    return n;
}
static_assert(WordCount(kNormalProgram) == 91);
static_assert(WordCount(kHighSpeedProgram) == 95);

constexpr std::size_t UploadWriteCount(const Program& program) {
    std::size_t n = std::size(kUploadPreamble) + program.modeFields.size();
    for (const SubProgram& part : program.parts)
        n += part.words.size() + part.pointer.size();
    return n;
}

// The whole upload as one list of writes: preamble, sub-programs 1 and 2 with their pointers, the
// mode fields, sub-programs 3 to 5 with their pointers. It leaves the run bit cleared.
template <std::size_t N>
constexpr std::array<SensorWrite, N> AssembleUpload(const Program& program) {
    std::array<SensorWrite, N> seq{};
    std::size_t i = 0;
    uint16_t reg = kProgramBaseReg;
    for (const SensorWrite& w : kUploadPreamble)
        seq[i++] = w;
    for (std::size_t p = 0; p < program.parts.size(); ++p) {
        if (p == 2)
            for (const SensorWrite& w : program.modeFields)
                seq[i++] = w;
        for (uint16_t word : program.parts[p].words)
            seq[i++] = Whole(reg++, word);
        for (const SensorWrite& w : program.parts[p].pointer)
            seq[i++] = w;
    }
    return seq;
}

// UploadProgram: 15 + 91 words + 10 writes.
inline constexpr auto kUploadProgram =
    AssembleUpload<UploadWriteCount(kNormalProgram)>(kNormalProgram);
static_assert(std::size(kUploadProgram) == 116);
// UploadProgramHS: 15 + 95 words + 10 writes.
inline constexpr auto kUploadProgramHS =
    AssembleUpload<UploadWriteCount(kHighSpeedProgram)>(kHighSpeedProgram);
static_assert(std::size(kUploadProgramHS) == 120);

}  // namespace kyr::python
