// A camera line's hardware as data: one constexpr LineRow says what the line's sensor and FPGA
// are, where a frame's pixels come from on the sensor, how long lines, frames and exposures last,
// when the sensor sends, and how the analogue gain registers amplify. One interpreter (below)
// reads every line's registers through its row; a line whose hardware does something no field
// says gives a small geometry or timing hook that adjusts the interpreter's result.
//
// Register files: the FPGA has 256 8-bit registers; the sensor has 65536 registers of 8 bits (or
// of 16 bits on the lines with 16-bit sensor registers). Wider quantities span consecutive
// registers (Field).
//
// A line's emulation is a `constexpr LineRow` written with designated initialisers (its modes and
// clock codes in constexpr arrays beside it) and entered in the line table of profiles.cpp; an
// edition whose hardware differs (another clock, size or register map) gets a row of its own
// there, usually a copy of the line's with the difference. Control-plane behaviours with a state
// of their own (a line's status handshakes, register reads the sensor computes, thermometers) and
// the frame's own format (markers, packing) belong to the device, not to the row; where the row
// names such a register (a thermometer's), the device keeps what it answers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "emulator/emulator.h"

namespace emu::detail {

struct Profile;
struct RegView;
struct Geometry;
struct Timing;

enum class Space : uint8_t {
    None,    // not present: reads 0, and a test on it always holds
    Sensor,  // sensor registers (8 or 16 bits each, by the line's register width)
    Fpga,    // FPGA registers (8 bits each)
};

// A quantity in `count` consecutive registers from `reg`: low register first unless bigEndian
// (then the first register holds the most significant part), masked at the end.
struct Field {
    Space space = Space::None;
    uint16_t reg = 0;
    uint8_t count = 1;  // at most 4 registers of 8 bits or 2 of 16 bits
    bool bigEndian = false;
    uint32_t mask = 0xFFFFFFFFu;
};

constexpr Field SensorField(uint16_t reg, uint8_t count = 1, uint32_t mask = 0xFFFFFFFFu,
                            bool bigEndian = false) {
    return Field{Space::Sensor, reg, count, bigEndian, mask};
}
constexpr Field FpgaField(uint16_t reg, uint8_t count = 1, uint32_t mask = 0xFFFFFFFFu) {
    return Field{Space::Fpga, reg, count, false, mask};
}

// Holds when the field's value is `value` (or, with `differs`, when it is not). A test of
// Space::None always holds.
struct RegTest {
    Field field{};
    uint32_t value = 0;
    bool differs = false;
};

// One axis of the window origin. Output pixel 0 of the frame shows the sensor pixel
//   sensorMul * (sensor origin register) + offset + fpgaMul * (FPGA start - lead)
// with the FPGA start in registers 2/3 (columns) or 6/7 (rows).
struct Axis {
    Field sensor{};         // the sensor's window origin register (None: the sensor reads from 0)
    int32_t sensorMul = 1;  // sensor pixels per unit of it (doubled or 16-pixel units, 4 x Pos)
    int32_t offset = 0;     // added to it (a sensor whose origin register counts from a point
                            // off the first pixel: "register - 48")
    int32_t lead = 0;       // pixels the sensor sends ahead of its window, which the FPGA start
                            // skips (leading columns or rows); they show nothing of the scene
    int32_t fpgaMul = 1;    // sensor pixels per unit of FPGA start, usually the sensor bin (0: the
                            // FPGA start only skips the leading pixels, whatever its value)
};

// A readout mode of the sensor (unbinned, binned 2 x 2 or 3 x 3, cropped in the sensor or in the
// FPGA): the first mode of the row whose tests hold is in force; the last one is the fallback.
struct Mode {
    std::array<RegTest, 3> when{};  // all hold (the sensor-bin register and value, a mode table's
                                    // telling register, crop flags)
    int bin = 1;                    // the sensor bins bin x bin
    Axis x{};                       // columns
    Axis y{};                       // rows
    uint32_t clockKHz = 0;          // the sensor clock in this mode (0: the row's clock)
    RegTest gate{};      // frames only while this holds too (FPGA register 0's mode bits agreeing
                         // with the sensor's table)
    int32_t shsMul = 0;  // the exposure register's scale in this mode (0: the row's)
    int32_t shsDiv = 0;
};

// The sensor clock: the frame-buffer editions' fixed clock, else the mode's, else the code
// register's entry, else kHz.
struct ClockCode {
    uint32_t code;
    uint32_t kHz;
};
struct Clock {
    uint32_t kHz = 74250;                // the clock (also for codes the table lacks)
    Field code{};                        // register whose value selects the clock (None: fixed)
    std::span<const ClockCode> codes{};  // code -> clock
    uint32_t ddrKHz = 0;                 // the DDR editions run at this clock always (0: no rule)
};

enum class ExposureForm : uint8_t {
    Frame,     // the exposure is the whole frame (VMAX lines)
    VmaxLess,  // VMAX - shs * mul / div - margin lines, at least 1 (shs: the line the exposure
               // starts at)
    Lines,     // shs * mul / div lines (a register that counts the exposure's lines itself)
};

// When FPGA registers 44-47 (microseconds, low byte first) time a frame's exposure instead of the
// sensor (when not 0).
enum class FpgaExposure : uint8_t { Never, Ddr, Cooled, Always };

struct TimingRow {
    Field lineLength = FpgaField(19, 2);  // sensor clocks per line (0: not programmed, the
                                          // emulator's default timing stands)
    uint32_t lineNs = 0;                  // a fixed line time instead (0: from lineLength)
    Field vmax = FpgaField(16, 3);        // lines per frame
    int32_t vmaxIfZero = 20;              // while VMAX reads 0: the window's rows plus this
    ExposureForm form = ExposureForm::Frame;
    Field shs{};         // the exposure register (start line or line count)
    int32_t shsMul = 1;  // its scale (doubled, halved, in 1/16 lines)
    int32_t shsDiv = 1;
    int32_t margin = 0;  // lines VmaxLess subtracts besides shs
    FpgaExposure fpga = FpgaExposure::Never;
};

// A gain register that multiplies: value / unit (a value of 0, a register never programmed,
// counts as unity).
struct GainScale {
    Field field{};
    uint32_t unit = 0;
};

// The gain a frame gets, as a factor: steps * dbPerStep decibels, plus extraDb while `extra`
// holds (a high-gain or conversion-gain switch), times what a gain code register gives (a code c
// of full scale F amplifies by F / (F - c)), times the multiplying registers (an analogue
// multiplier, a digital gain). A row with none of them has unity gain.
struct GainRow {
    Field steps{};
    double dbPerStep = 0;
    RegTest extra{};
    double extraDb = 0;
    Field code{};
    uint32_t codeFull = 0;
    std::array<GainScale, 2> scales{};
};

// Decibels that double the signal.
inline constexpr double kDoublingDb = 6.0206;

// Which editions of a line carry the FPGA frame buffer (DDR).
enum DdrEditions : uint8_t {
    kDdrNone = 0,
    kDdrPro = 1 << 0,  // class names ending in _Pro
    kDdrGT = 1 << 1,   // class names ending in GT
    kDdrAll = 0xFF,    // every class of the line
};

// Build of the line's hardware.
enum LineFlags : uint32_t {
    kFpga = 1u << 0,
    kReg16 = 1u << 1,          // 16-bit sensor registers
    kBootEeprom = 1u << 2,     // unsuffixed classes boot from an EEPROM and take the loader
    kUsb3 = 1u << 3,           // a USB 3.0 camera though it has no FPGA (else: the FPGA cameras but
                               // their _Mini editions)
    kBlackLevelCal = 1u << 4,  // a sensor black-level calibration (0x62 = 0x1498 starts it)
    kHostCommands = 1u << 5,   // a sensor host-command interface (register 0x40)
    kStartupHandshake = 1u << 6,  // the FPGA starts the sensor's link by register 34's sequence
    kReadFlag15 = 1u << 7,     // bit 15 of a sensor register read's value (0xB7) is a flag of the
                               // request: the register is the low 15 bits
    kTemp30B2 = 1u << 8,       // sensor register 0x30B2 reads the temperature ((t + 280) / 0.75)
    kGlobalGain305E = 1u << 9,  // a write of sensor register 0x305E (global gain) sets the four
                                // colour channels' gains 0x3056, 0x3058, 0x305A and 0x305C
};

// What the temperature request (0xB3) reads: a 12-bit digital sensor or a TMP451.
enum class TempSource : uint8_t { Digital12, Tmp451 };

// A sensor register value at power-on (the sensor wakes in standby).
struct PowerOnValue {
    uint16_t reg;
    uint16_t value;
};

// A thermometer in the sensor: while `enable` holds, register `low` reads the low byte of its raw
// reading and `high` the bits above it. The reading is the device's (a test sets it).
struct SensorThermometer {
    RegTest enable{};  // Space::None: the sensor has none
    uint16_t low = 0;
    uint16_t high = 0;
};

// FPGA version blocks (registers 28 to 33): register 28 tells the trigger families (0xC0 and up:
// both; below 0xA0: none).
inline constexpr std::array<uint8_t, 6> kFpgaVersionTrigger{0xC2, 0x15, 0x01, 0x00, 0x21, 0x43};
inline constexpr std::array<uint8_t, 6> kFpgaVersionNoTrigger{0x90, 0x15, 0x01, 0x00, 0x21, 0x43};

// FPGA register 0 bit 4 stops the output (the usual FPGA gate).
inline constexpr RegTest kFpgaRunning{FpgaField(0, 1, 0x10), 0};

// The unbinned mode of a line whose window starts at the FPGA start (generic FPGA lines).
inline constexpr Mode kPlainModes[] = {Mode{}};

struct LineRow {
    // --- the hardware the line is built of ---
    int width = 0;  // sensor pixels
    int height = 0;
    uint32_t flags = 0;       // LineFlags
    uint8_t firmware = 0x32;  // version of the firmware the camera comes with
    std::array<uint8_t, 6> fpgaVersion = kFpgaVersionTrigger;  // FPGA registers 28 to 33
    uint8_t ddr = kDdrPro;                                     // DdrEditions
    TempSource temp = TempSource::Digital12;                   // what the temperature request reads
    // The sensor's own thermometer: the register pair (high byte, then low) that reads the
    // temperature in 1/256 degrees Celsius, two's complement (0: none).
    uint16_t sensorTemp = 0;
    bool reg1Latch = true;  // FPGA register 1 is the group latch (else a plain register)
    // The sensor's group hold (0: none): while bit 0 of this register is set, the window origin
    // registers written (the modes' sensor origin fields) wait, and take effect together when it
    // is cleared, so a frame shows an origin's column and row both old or both new. Other
    // registers (a thermometer's switch) take effect at once. Reads give what was written.
    uint16_t sensorHold = 0;
    RegTest depth16{FpgaField(10, 1, 0x10), 0x10};  // the FPGA sends 16-bit pixels while this holds
    uint8_t eventBits = 0x80;  // FPGA register 0 bits for long-exposure/trigger mode (0: the
                               // FPGA free-runs whatever register 0 says)
    Packing packing = Packing::LittleEndian;  // 16-bit pixels on the wire
    int bayer = 0;  // a colour sensor's mosaic at pixel (0, 0) (ModelInfo::bayer)
    // --- when the sensor sends ---
    std::array<RegTest, 3> gates{};         // output only while every gate holds (the FPGA
                                            // stop bit, standby registers, a run/hold register)
    std::array<PowerOnValue, 2> powerOn{};  // sensor values at power-on (a standby bit set;
                                            // an unused {0, 0} changes nothing)
    // --- where and when ---
    std::span<const Mode> modes = kPlainModes;  // at least one
    Clock clock{};
    TimingRow timing{};
    GainRow gain{};
    SensorThermometer thermometer{};
    // --- the picture at the line's default settings ---
    // The default exposure and the gain factor the default gain programs, as the line's product
    // sheet sets them: a camera of a KYR_EMULATE list gets the light that shows the chart at its
    // printed levels at these settings (ModelInfo::defaultLight).
    uint32_t defaultExposureUs = 10000;
    double defaultGainFactor = 10;  // 20 dB
    // The red and blue gains (50: unity) the line's default white balance applies to the picture
    // after the sensor, where its colour classes balance white in software (the demosaic's gain
    // tables). Their sensor answers red and blue in the inverse proportion, so that the default
    // settings show white as white (ModelInfo::response). Lines that balance white in gains of the
    // sensor or FPGA, which the emulated picture does not apply, keep 50: a neutral sensor.
    uint8_t defaultWbRed = 50;
    uint8_t defaultWbBlue = 50;
    // --- what no field says ---
    // FPGA lines: the geometry's size and depth come from the FPGA and the row's modes first;
    // lines without an FPGA: the hook gives everything. The timing hook runs after the row's
    // timing.
    void (*geometryHook)(const RegView&, Geometry*) = nullptr;
    void (*timingHook)(const RegView&, const Geometry&, Timing*) = nullptr;
    // --- firmware generations ---
    const LineRow* legacy = nullptr;  // the row that firmware versions below legacyBelow run
    uint8_t legacyBelow = 0;  // (a version byte below 0x10 counts whole versions: 3 is 0x30)
};

// ---------------------------------------------------------------------------------------------
// The interpreter

// The row the running firmware's generation follows.
const LineRow& ActiveRow(const LineRow& row, uint8_t firmware);

uint32_t ReadField(const RegView& v, const Field& f);
bool Holds(const RegView& v, const RegTest& t);
const Mode& ActiveMode(const LineRow& row, const RegView& v);

// Size and depth (FPGA lines), origin and bin of the frame the registers describe.
void RowGeometry(const LineRow& row, const RegView& v, Geometry* g);
// Line, frame and exposure times (from the emulator's defaults in *t).
void RowTiming(const LineRow& row, const RegView& v, const Geometry& g, Timing* t);
// The sensor and FPGA let frames out (the controller's own conditions aside).
bool RowSends(const LineRow& row, const RegView& v);
// The analogue gain as a factor (1: unity).
double RowGainFactor(const LineRow& row, const RegView& v);

}  // namespace emu::detail
