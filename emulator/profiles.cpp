// Model profiles. The values below the product identity (sensor sizes, firmware versions, FPGA
// version bytes) are the emulated hardware's: where a line's own figures are known they are used,
// elsewhere they are plausible stand-ins.
#include "emulator/profiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string>

namespace emu::detail {
namespace {

using plat::identity::CameraProduct;

// --- rows ---------------------------------------------------------------------------------

// Fluv and Lomp: the sensor window origin is in 0x3040/41 (column) and 0x303C/3D (row); window
// mode 0x22 in 0x3006 bins 2 x 2 in the sensor; the sensor sends 9 lines ahead of the window,
// which the FPGA skips with its vertical start of 9. The sensor clock follows 0x3009 bits 0-1 and
// the window mode (the DDR editions run at 20 MHz always); the line length is the FPGA's (19/20),
// the frame VMAX lines (16-18), the exposure VMAX - SSH1 - 2 lines (SSH1 in 0x3020-0x3022); the
// DDR editions time a triggered exposure in the FPGA (44-47). 0x3000 bit 0 holds the sensor in
// standby. Gain: 0x3014 counts steps of 0.3 dB and 0x3009 bit 4 adds a high-gain stage of 6 dB
// (stand-ins: the gain then grows smoothly by 0.1 dB per unit of the camera's gain control).
constexpr ClockCode kFluvClockCodes[] = {{1, 18562}};
constexpr Mode kFluvModes[] = {
    {.when = {RegTest{SensorField(0x3006), 0x22}},
     .bin = 2,
     .x = {.sensor = SensorField(0x3040, 2), .fpgaMul = 2},
     .y = {.sensor = SensorField(0x303C, 2), .lead = 9, .fpgaMul = 2},
     .clockKHz = 9281},
    {.x = {.sensor = SensorField(0x3040, 2)}, .y = {.sensor = SensorField(0x303C, 2), .lead = 9}},
};
constexpr LineRow kFluv{
    .width = 1936,
    .height = 1096,
    .flags = kFpga,
    .sensorHold = 0x3001,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}},
    .modes = kFluvModes,
    .clock = {.kHz = 37124,
              .code = SensorField(0x3009, 1, 0x03),
              .codes = kFluvClockCodes,
              .ddrKHz = 20000},
    .timing = {.vmaxIfZero = 18,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x3020, 3),
               .margin = 2,
               .fpga = FpgaExposure::Ddr},
    .gain = {.steps = SensorField(0x3014),
             .dbPerStep = 0.3,
             .extra = {SensorField(0x3009, 1, 0x10), 0x10},
             .extraDb = 6.0},
};
// Lomp: the Fluv hardware with a high-gain stage of 8 dB.
constexpr LineRow kLomp = [] {
    LineRow r = kFluv;
    r.gain.extraDb = 8.0;
    return r;
}();

// The lines of the model-class frame: a 20 MHz line clock, the line length (FPGA 19/20) and the
// frame length VMAX (FPGA 16-18) give the period; the exposure is VMAX - SHS - margin lines; the
// FPGA sends while register 0 bit 4 is clear and the sensor is out of standby; no trigger modes
// (FPGA version below 0xA0).
constexpr LineRow FrameLine(int width, int height, uint16_t standbyReg, Field shs, int32_t margin) {
    LineRow r;
    r.width = width;
    r.height = height;
    r.flags = kFpga;
    r.fpgaVersion = kFpgaVersionNoTrigger;
    r.gates = {kFpgaRunning, RegTest{SensorField(standbyReg, 1, 0x01), 0}};
    r.powerOn = {PowerOnValue{standbyReg, 1}};
    r.clock = {.kHz = 20000};
    r.timing.form = ExposureForm::VmaxLess;
    r.timing.shs = shs;
    r.timing.margin = margin;
    return r;
}

// Pruv: window origin 0x303C/3D (column) and 0x3044/45 (row); the sensor sends 22 rows ahead of
// the window (12 when 0x301C = 5 bins 2 x 2), which the FPGA's vertical start skips. Gain:
// 0x3084/85 counts 0.3 dB, 0x3034 adds a high-gain stage of 8 dB (stand-ins).
constexpr Mode kPruvModes[] = {
    {.when = {RegTest{SensorField(0x301C), 5}},
     .bin = 2,
     .x = {.sensor = SensorField(0x303C, 2)},
     .y = {.sensor = SensorField(0x3044, 2), .lead = 12, .fpgaMul = 2}},
    {.x = {.sensor = SensorField(0x303C, 2)}, .y = {.sensor = SensorField(0x3044, 2), .lead = 22}},
};
constexpr GainRow kPruvGain{.steps = SensorField(0x3084, 2),
                            .dbPerStep = 0.3,
                            .extra = {SensorField(0x3034), 1},
                            .extraDb = 8.0};
constexpr LineRow kPruv = [] {
    LineRow r = FrameLine(3864, 2180, 0x3000, SensorField(0x3050, 3), 6);
    r.sensorHold = 0x3001;
    r.modes = kPruvModes;
    r.gain = kPruvGain;
    return r;
}();

// Nolt: the Pruv registers, but its origin registers count half pixels and the sensor sends 12
// rows ahead of the window; the FPGA's frame length counts half lines (so do the SHS registers).
void NoltGeometry(const RegView& v, Geometry* g) {
    g->x0 += ReadField(v, SensorField(0x303C, 2)) / 2;
    g->y0 += ReadField(v, SensorField(0x3044, 2)) / 2;
}
constexpr Mode kNoltModes[] = {{.y = {.lead = 12}}};
constexpr LineRow kNolt = [] {
    LineRow r = FrameLine(1920, 1080, 0x3000, SensorField(0x3050, 3), 6);
    r.sensorHold = 0x3001;
    r.modes = kNoltModes;
    r.gain = kPruvGain;
    r.geometryHook = NoltGeometry;
    return r;
}();

// Hesk: origin 0x302C/2D (column) and 0x3074/75 (row); the sensor sends 8 columns ahead of the
// window, which the FPGA's horizontal start skips. Gain: 0x30E8/E9 counts 0.3 dB (stand-in).
constexpr Mode kHeskModes[] = {
    {.x = {.sensor = SensorField(0x302C, 2), .lead = 8}, .y = {.sensor = SensorField(0x3074, 2)}},
};
constexpr LineRow kHesk = [] {
    LineRow r = FrameLine(3840, 2160, 0x3000, SensorField(0x3058, 3), 6);
    r.sensorHold = 0x3001;
    r.modes = kHeskModes;
    r.gain = {.steps = SensorField(0x30E8, 2), .dbPerStep = 0.3};
    return r;
}();

// Mirk: origin 0x302C/2D (column, from 36) and 0x3074/75 (row, from 60); the sensor sends 10 rows
// ahead of the window, which the FPGA's vertical start skips. Gain: 0x30E8/E9 counts 0.3 dB and
// 0x3019 adds a high-gain stage of 8 dB (stand-ins).
constexpr Mode kMirkModes[] = {
    {.x = {.sensor = SensorField(0x302C, 2), .offset = -36},
     .y = {.sensor = SensorField(0x3074, 2), .offset = -60, .lead = 10}},
};
constexpr LineRow kMirk = [] {
    LineRow r = FrameLine(2688, 1520, 0x3000, SensorField(0x3058, 3), 6);
    r.sensorHold = 0x3001;
    r.modes = kMirkModes;
    r.gain = {.steps = SensorField(0x30E8, 2),
              .dbPerStep = 0.3,
              .extra = {SensorField(0x3019), 1},
              .extraDb = 8.0};
    return r;
}();

// The gain of the sensors whose analogue gain is a 12-bit code 4095 x (1 - 1 / G) (two registers,
// low byte first), with a digital gain of 6 dB per step in the high nibble of `digital` and, where
// the sensor has one, a conversion-gain switch of `hcgDb` (the lines split their gain there).
constexpr GainRow CodeGain(uint16_t code, uint16_t digital, RegTest hcg = {}, double hcgDb = 0) {
    return GainRow{.steps = SensorField(digital, 1, 0xF0),
                   .dbPerStep = 6.0 / 16,
                   .extra = hcg,
                   .extraDb = hcgDb,
                   .code = SensorField(code, 2, 0xFFF),
                   .codeFull = 4095};
}

// Rilm: readout mode in 0x0001 (0x84 bins 2 x 2, 0x88 3 x 3); the row origin 0x0006/07 counts
// from 15 rows above the first pixel (11 when binned), and the sensor sends 33 rows ahead of the
// window (19 binned 2 x 2, 21 binned 3 x 3); unbinned the column origin is 16 x 0x00A6/A7, binned
// the sensor reads whole rows and the FPGA's horizontal start cuts them. SHS 0x0016/17 counts two
// lines (one when binned 2 x 2). Standby 0x0000 bit 0. Gain: the code in 0x0030/31, digital steps
// in 0x003E, and 10 dB of conversion gain while 0x002D bit 0 is set.
constexpr Mode kRilmModes[] = {
    {.when = {RegTest{SensorField(0x0001), 0x84}},
     .bin = 2,
     .x = {.fpgaMul = 2},
     .y = {.sensor = SensorField(0x0006, 2), .offset = -11, .lead = 19, .fpgaMul = 2},
     .shsMul = 1},
    {.when = {RegTest{SensorField(0x0001), 0x88}},
     .bin = 3,
     .x = {.fpgaMul = 3},
     .y = {.sensor = SensorField(0x0006, 2), .offset = -11, .lead = 21, .fpgaMul = 3}},
    {.x = {.sensor = SensorField(0x00A6, 2), .sensorMul = 16},
     .y = {.sensor = SensorField(0x0006, 2), .offset = -15, .lead = 33}},
};
constexpr LineRow kRilm = [] {
    LineRow r = FrameLine(3008, 3008, 0x0000, SensorField(0x0016, 2), 4);
    r.modes = kRilmModes;
    r.timing.shsMul = 2;
    r.gain = CodeGain(0x0030, 0x003E, RegTest{SensorField(0x002D, 1, 0x01), 0x01}, 10.0);
    return r;
}();

// Vask: readout mode in 0x0001 (0x39 bins 2 x 2); the sensor reads whole lines and the FPGA's
// horizontal start cuts the window 4 columns in (counting binned columns when it bins); the row
// origin 0x0022/23 counts from 59 rows above the first pixel (61 binned), and the sensor sends 61
// rows ahead of the window (43 binned). SHS 0x0005/06 counts two lines. Standby 0x0000 bit 0 (5
// in standby, 4 streaming, 6 holding a long exposure). Gain: the code in 0x003D/3E (again in
// 0x003F/40), digital steps in 0x0055, and 14 dB of conversion gain while 0x05E1 is 1.
constexpr Mode kVaskModes[] = {
    {.when = {RegTest{SensorField(0x0001), 0x39}},
     .bin = 2,
     .x = {.lead = 4, .fpgaMul = 2},
     .y = {.sensor = SensorField(0x0022, 2), .offset = -61, .lead = 43, .fpgaMul = 2}},
    {.x = {.lead = 4}, .y = {.sensor = SensorField(0x0022, 2), .offset = -59, .lead = 61}},
};
constexpr LineRow kVask = [] {
    LineRow r = FrameLine(6072, 4042, 0x0000, SensorField(0x0005, 2), 6);
    r.modes = kVaskModes;
    r.timing.shsMul = 2;
    r.gain = CodeGain(0x003D, 0x0055, RegTest{SensorField(0x05E1), 1}, 14.0);
    return r;
}();

// Bluv: 0x0200 bit 0 is standby (3; 4 streams, 6 holds a long exposure); the sensor's window
// starts at row 0x020E/0F - 51 and it sends 24 leading rows, which the FPGA's vertical start
// skips; the FPGA cuts the columns from its horizontal start - 52. The exposure is VMAX - SHS
// (0x0207/08) - 4 lines. Gain: a 12-bit attenuation code in 0x0275/76. Its FPGA reports the
// trigger families (the class offers none).
constexpr Mode kBluvModes[] = {
    {.x = {.lead = 52}, .y = {.sensor = SensorField(0x020E, 2), .offset = -51, .lead = 24}},
};
constexpr LineRow kBluv = [] {
    LineRow r = FrameLine(5320, 3956, 0x0200, SensorField(0x0207, 2), 4);
    r.fpgaVersion = kFpgaVersionTrigger;
    r.powerOn = {PowerOnValue{0x0200, 3}};
    r.modes = kBluvModes;
    r.gain = {.code = SensorField(0x0275, 2), .codeFull = 4095};
    r.defaultGainFactor = 3.98;  // 12 dB
    return r;
}();

// Yask: the FPGA alone makes the frame: it crops the window from its starts (columns from the
// horizontal start - 4, rows from the vertical start - 8) and counts lines of a fixed 18 us, the
// frame VMAX lines (16-18) and the exposure SSH1 lines (21-23), also per trigger. The sensor has no
// standby; its link comes up by the FPGA's start-up handshake. Every edition has the frame memory;
// the temperature is a TMP451's. Gain: the 6-bit field in 0x3D bits 2-7 (and again in 0x3E) holds
// the gain in quarters (4 is unity; a stand-in).
constexpr Mode kYaskModes[] = {{.x = {.lead = 4}, .y = {.lead = 8}}};
constexpr LineRow kYask = [] {
    LineRow r;
    r.width = 7912;
    r.height = 5436;
    r.flags = kFpga | kStartupHandshake;
    r.fpgaVersion = kFpgaVersionTrigger;
    r.ddr = kDdrAll;
    r.temp = TempSource::Tmp451;
    r.gates = {kFpgaRunning};
    r.modes = kYaskModes;
    r.gain.scales[0] = {SensorField(0x3D, 1, 0xFC), 16};
    r.defaultGainFactor = 1;  // gain 0
    r.timing.lineNs = 18000;
    r.timing.form = ExposureForm::Lines;
    r.timing.shs = FpgaField(21, 3);
    return r;
}();

// Cralt: 0x0000 bits 3-5 = 0x38 bin 2 x 2 in the sensor; the sensor reads whole rows and the
// FPGA's horizontal start cuts the window 52 columns in (26 binned columns when it bins); the row
// origin 0x000A/0B counts from 26 rows above the first pixel (24 binned), and the sensor sends 63
// rows ahead of the window (54 binned). SSH1 0x0007/08 counts line pairs, the exposure VMAX - 1 -
// 2 x SSH1 lines. 0x0000 bit 0 holds the sensor in standby, and it sends only once its start bit
// (bit 2) is set. Gain: the code in 0x1D/1E (again in 0x1F/20) and digital steps in 0x56.
constexpr Mode kCraltModes[] = {
    {.when = {RegTest{SensorField(0x0000, 1, 0x38), 0x38}},
     .bin = 2,
     .x = {.lead = 26, .fpgaMul = 2},
     .y = {.sensor = SensorField(0x000A, 2), .offset = -24, .lead = 54, .fpgaMul = 2}},
    {.x = {.lead = 52}, .y = {.sensor = SensorField(0x000A, 2), .offset = -26, .lead = 63}},
};
constexpr LineRow kCralt = [] {
    LineRow r = FrameLine(6032, 4032, 0x0000, SensorField(0x0007, 2), 1);
    r.gates[2] = RegTest{SensorField(0x0000, 1, 0x04), 0x04};
    r.modes = kCraltModes;
    r.timing.shsMul = 2;
    r.gain = CodeGain(0x1D, 0x56);
    return r;
}();

// Grov and Qued: the sensor trims its columns from 0x3036/37 and places its window at 4 x Pos
// (0x30E0/E1) rows; it sends 48 leading columns and 2 (Qued 4) leading rows ahead of the window,
// which the FPGA skips with its fixed starts. The trimming counts from those leading columns, and
// on the Qued sensor from 96. The exposure is VMAX - SSH1 - 1 lines (SSH1 in 0x302C/2D). Gain:
// 0x3012 counts 6 dB steps, 0x3092 = 1 adds the Grov sensor's 12 dB of high conversion gain (the
// Qued sensor keeps it on and counts it in its amplifier), and 0x300A/0B hold the amplifier's
// code.
constexpr Mode kGrovModes[] = {
    {.x = {.sensor = SensorField(0x3036, 2), .offset = -48, .lead = 48},
     .y = {.sensor = SensorField(0x30E0, 2), .sensorMul = 4, .lead = 2}},
};
constexpr LineRow kGrov = [] {
    LineRow r = FrameLine(4144, 2822, 0x3000, SensorField(0x302C, 2), 1);
    r.sensorHold = 0x302B;
    r.modes = kGrovModes;
    r.gain = {.steps = SensorField(0x3012),
              .dbPerStep = 6.0,
              .extra = {SensorField(0x3092), 1},
              .extraDb = 12.0,
              .code = SensorField(0x300A, 2, 0x7FF),
              .codeFull = 2048};
    return r;
}();
constexpr Mode kQuedModes[] = {
    {.x = {.sensor = SensorField(0x3036, 2), .offset = -96, .lead = 48},
     .y = {.sensor = SensorField(0x30E0, 2), .sensorMul = 4, .lead = 4}},
};
constexpr LineRow kQued = [] {
    LineRow r = kGrov;
    r.width = 8288;
    r.height = 5644;
    r.modes = kQuedModes;
    r.gain.extra = {};
    r.gain.extraDb = 0;
    return r;
}();

// Tarv: the FPGA's horizontal start counts from 120 columns ahead of the sensor's first (60 in
// the 2 x 2 readout, 40 in the 3 x 3, in binned columns); the rows come from the sensor's first
// row (0x006F/0x0070) after 28 leading rows (8 binned) that the FPGA's vertical start skips. The
// readout mode is 0x0003 (0x22: 2 x 2, 0x33: 3 x 3), and frames come only while FPGA register 0
// bits 1-2 tell the FPGA the same mode. 20 MHz clock; line and frame lengths in the FPGA (19/20,
// 16-18), the exposure VMAX - SHR - 2 lines (SHR in 0x000B/0x000C); the cooled editions time the
// exposure in the FPGA (44-47). 0x0000 bit 0 holds the sensor in standby. Gain: the analogue
// code 0x0009/0x000A (11 bits) and 6-dB digital steps in 0x0011.
constexpr RegTest TarvModeBits(uint32_t bits) {
    return RegTest{FpgaField(0, 1, 0x06), bits};
}
constexpr Mode kTarvModes[] = {
    {.when = {RegTest{SensorField(0x0003), 0x22}},
     .bin = 2,
     .x = {.lead = 60, .fpgaMul = 2},
     .y = {.sensor = SensorField(0x006F, 2), .lead = 8, .fpgaMul = 2},
     .gate = TarvModeBits(0x04)},
    {.when = {RegTest{SensorField(0x0003), 0x33}},
     .bin = 3,
     .x = {.lead = 40, .fpgaMul = 3},
     .y = {.sensor = SensorField(0x006F, 2), .lead = 8, .fpgaMul = 3},
     .gate = TarvModeBits(0x06)},
    {.x = {.lead = 120},
     .y = {.sensor = SensorField(0x006F, 2), .lead = 28},
     .gate = TarvModeBits(0x00)},
};
constexpr LineRow kTarv{
    .width = 5496,
    .height = 3672,
    .flags = kFpga,
    .ddr = kDdrPro | kDdrGT,
    .gates = {kFpgaRunning, RegTest{SensorField(0x0000, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x0000, 1}},
    .modes = kTarvModes,
    .clock = {.kHz = 20000},
    .timing = {.vmaxIfZero = 55,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x000B, 2),
               .margin = 2,
               .fpga = FpgaExposure::Cooled},
    .gain = {.steps = SensorField(0x0011),
             .dbPerStep = 6.0,
             .code = SensorField(0x0009, 2, 0x7FF),
             .codeFull = 2048},
};
// Yorl: the Tarv sensor family's registers on a smaller sensor that always reads its whole frame;
// the FPGA cuts the window, its starts counting from 96 columns and 22 rows that the sensor sends
// ahead of the image. One readout whatever the mode table; no frame buffer, and an FPGA without
// trigger families.
constexpr Mode kYorlModes[] = {{.x = {.lead = 96}, .y = {.lead = 22}}};
constexpr LineRow kYorl = [] {
    LineRow r = kTarv;
    r.width = 4072;
    r.height = 3040;
    r.fpgaVersion = kFpgaVersionNoTrigger;
    r.ddr = kDdrNone;
    r.modes = kYorlModes;
    r.timing.vmaxIfZero = 43;
    r.timing.fpga = FpgaExposure::Never;
    return r;
}();
// Ruvo: the sensor window origin is in 0x0301/02 (column) and 0x0303/04 (row); the sensor sends
// 11 rows ahead of its window, which the FPGA skips with its vertical start of 11. 0x0200 bit 0
// holds the sensor in standby. Exposure: VMAX - SSH1 lines (SSH1 in 0x029A/0x029B). Gain: 0x0404/
// 0x0405 count 0.1 dB steps (a stand-in). The FPGA offers no trigger family. Two firmware
// generations of the controller:
//  - 0x12 and later: register 1 latches the multi-byte groups, register 10 bit 4 selects 16-bit
//    pixels, register 0 bit 4 stops the output and bit 7 gates long exposures with register 11
//    bit 0; the line length (19/20) and VMAX (16-18) are the FPGA's, at the class's clock
//    (37.125 MHz; 20 MHz in the _Pro and _Mini editions).
//  - below 0x12: register 1 is the output mode (no latch), register 10 is 1 for 16-bit pixels
//    (the _Mini's firmware keeps bit 4), the sensor streams while 0x0212 is 0 and free-runs in
//    long exposures too; the line length (0x021A/1B) and VMAX (0x0217/18) are the sensor's, at
//    the clock 0x0292 selects (0x20: 74.25 MHz, 0x05: 13.92 MHz).
constexpr Mode kRuvoModes[] = {
    {.x = {.sensor = SensorField(0x0301, 2)}, .y = {.sensor = SensorField(0x0303, 2), .lead = 11}},
};
constexpr RegTest kRuvoAwake{SensorField(0x0200, 1, 0x01), 0};
constexpr ClockCode kRuvoLegacyClockCodes[] = {{0x20, 74250}, {0x05, 13920}};
constexpr LineRow kRuvoLegacy{
    .width = 1936,
    .height = 1216,
    .flags = kFpga,
    .fpgaVersion = kFpgaVersionNoTrigger,
    .reg1Latch = false,
    .sensorHold = 0x020C,
    .depth16 = {FpgaField(10), 0x01},
    .eventBits = 0,
    .gates = {kRuvoAwake, RegTest{SensorField(0x0212), 0}},
    .powerOn = {PowerOnValue{0x0200, 1}},
    .modes = kRuvoModes,
    .clock = {.kHz = 74250, .code = SensorField(0x0292), .codes = kRuvoLegacyClockCodes},
    .timing = {.lineLength = SensorField(0x021A, 2),
               .vmax = SensorField(0x0217, 2),
               .vmaxIfZero = 38,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x029A, 2)},
    .gain = {.steps = SensorField(0x0404, 2), .dbPerStep = 0.1},
};
constexpr LineRow kRuvo{
    .width = 1936,
    .height = 1216,
    .flags = kFpga,
    .fpgaVersion = kFpgaVersionNoTrigger,
    .sensorHold = 0x020C,
    .gates = {kFpgaRunning, kRuvoAwake},
    .powerOn = {PowerOnValue{0x0200, 1}},
    .modes = kRuvoModes,
    .clock = {.kHz = 37125},
    .timing = {.vmaxIfZero = 38, .form = ExposureForm::VmaxLess, .shs = SensorField(0x029A, 2)},
    .gain = kRuvoLegacy.gain,
    .legacy = &kRuvoLegacy,
    .legacyBelow = 0x12,
};
constexpr LineRow kRuvoPro = [] {
    LineRow r = kRuvo;
    r.clock.kHz = 20000;
    return r;
}();
constexpr LineRow kRuvoMiniLegacy = [] {
    LineRow r = kRuvoLegacy;
    r.depth16 = RegTest{FpgaField(10, 1, 0x10), 0x10};
    return r;
}();
constexpr LineRow kRuvoMini = [] {
    LineRow r = kRuvoPro;
    r.legacy = &kRuvoMiniLegacy;
    return r;
}();

// Selt: the sensor window origin is in 0x319C/9D (column) and 0x31A0/A1 (row); 0x300E = 0x23 with
// 0x3010 = 1 bins 2 x 2 in the sensor. The sensor sends 15 rows ahead of its window (11 while it
// bins), which the FPGA's vertical start skips. 0x3000 is 0 while the sensor streams (it wakes in
// standby). The clock follows 0x3101 (0x30: 27 MHz, 0x32: 6.75 MHz; the DDR editions run at 20 MHz
// always); the line length and VMAX are the FPGA's, the exposure VMAX - SSH1 - 1 lines (SSH1 in
// 0x3034-0x3036), in the DDR editions the FPGA's exposure (44-47). Gain: 0x301F/0x3020 count
// 0.1 dB steps above the coarse step 0x301B = 30 (3 dB) (stand-ins). The FPGA offers both trigger
// families.
constexpr ClockCode kSeltClockCodes[] = {{0x30, 27000}, {0x32, 6750}};
constexpr Mode kSeltModes[] = {
    {.when = {RegTest{SensorField(0x300E), 0x23}, RegTest{SensorField(0x3010), 0x01}},
     .bin = 2,
     .x = {.sensor = SensorField(0x319C, 2), .fpgaMul = 2},
     .y = {.sensor = SensorField(0x31A0, 2), .lead = 11, .fpgaMul = 2}},
    {.x = {.sensor = SensorField(0x319C, 2)}, .y = {.sensor = SensorField(0x31A0, 2), .lead = 15}},
};
constexpr LineRow kSelt{
    .width = 3096,
    .height = 2080,
    .flags = kFpga,
    .sensorHold = 0x3007,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}},
    .modes = kSeltModes,
    .clock = {.kHz = 27000, .code = SensorField(0x3101), .codes = kSeltClockCodes, .ddrKHz = 20000},
    .timing = {.vmaxIfZero = 29,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x3034, 3),
               .margin = 1,
               .fpga = FpgaExposure::Ddr},
    .gain = {.steps = SensorField(0x301F, 2),
             .dbPerStep = 0.1,
             .extra = {SensorField(0x301B), 30},
             .extraDb = 3.0},
    .defaultGainFactor = 11.2,  // 21 dB
};

// Klev: the sensor window origin is in 0x3120/21 (column) and 0x3122/23 (row); the sensor sends 33
// rows ahead of its window, which the FPGA's vertical start skips; it never bins. 0x3000 bit 0
// holds it in standby. A fixed clock of 20 MHz; the line length and VMAX are the FPGA's, the
// exposure VMAX - SSH1 - 1 lines (SSH1 in 0x3240-0x3242). Gain: 0x3514/0x3515 count 0.1 dB steps,
// 0x3510 = 1 adds the lower range's 14 dB (stand-ins). The FPGA offers no trigger family.
constexpr Mode kKlevModes[] = {
    {.x = {.sensor = SensorField(0x3120, 2)}, .y = {.sensor = SensorField(0x3122, 2), .lead = 33}},
};
constexpr LineRow kKlev{
    .width = 1608,
    .height = 1104,
    .flags = kFpga,
    .fpgaVersion = kFpgaVersionNoTrigger,
    .sensorHold = 0x3034,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}},
    .modes = kKlevModes,
    .clock = {.kHz = 20000},
    .timing = {.vmaxIfZero = 588,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x3240, 3),
               .margin = 1},
    .gain = {.steps = SensorField(0x3514, 2),
             .dbPerStep = 0.1,
             .extra = {SensorField(0x3510), 1},
             .extraDb = 14.0},
};

// Stov: 16-bit registers. Register 80 tells the sensor's bin (0x805A 2 x 2, 0x806C 3 x 3). The
// sensor sends 60 columns ahead of the picture, which the FPGA's horizontal start skips in the
// sensor's binned columns; its first row is register 476 - 32, and it sends 13 rows ahead of it
// (8 when binned 2 x 2 and 6 when binned 3 x 3, one fewer once the frame is 48 lines longer than
// the region, R = 477 - 476 - 4 rows). It sends while register 0 is 0x173. FPGA register 0 is
// written whole (bit 4 stops the output, bit 7 the long-exposure mode). The exposure is VMAX -
// SSH1 (87) - 2 lines; the DDR editions run at 20 MHz, the others 37.125 MHz. The colour mosaic's
// first row is green, red (GR). Gain: register 82 (analogue) and register 84 (digital) multiply in
// 256ths.
void StovGeometry(const RegView& v, Geometry* g) {
    if (g->bin == 1) {
        return;
    }
    const int64_t region = ReadField(v, SensorField(477)) - ReadField(v, SensorField(476)) - 4;
    if (ReadField(v, FpgaField(16, 3)) >=
        static_cast<uint32_t>(std::max<int64_t>(region + 48, 0))) {
        g->y0 += g->bin;  // one leading row fewer
    }
}
constexpr Mode kStovModes[] = {
    {.when = {RegTest{SensorField(80), 0x805A}},
     .bin = 2,
     .x = {.lead = 60, .fpgaMul = 2},
     .y = {.sensor = SensorField(476), .offset = -32, .lead = 8, .fpgaMul = 2}},
    {.when = {RegTest{SensorField(80), 0x806C}},
     .bin = 3,
     .x = {.lead = 60, .fpgaMul = 3},
     .y = {.sensor = SensorField(476), .offset = -32, .lead = 6, .fpgaMul = 3}},
    {.x = {.lead = 60}, .y = {.sensor = SensorField(476), .offset = -32, .lead = 13}},
};
constexpr LineRow kStov = [] {
    LineRow r;
    r.width = 4656;
    r.height = 3520;
    r.flags = kFpga | kReg16;
    r.fpgaVersion = kFpgaVersionNoTrigger;
    r.ddr = kDdrPro | kDdrGT;
    r.gates = {kFpgaRunning, RegTest{SensorField(0), 0x173}};
    r.bayer = 2;
    r.modes = kStovModes;
    r.clock = {.kHz = 37125, .ddrKHz = 20000};
    r.timing.form = ExposureForm::VmaxLess;
    r.timing.shs = SensorField(87);
    r.timing.margin = 2;
    r.gain.scales = {GainScale{SensorField(82), 256}, GainScale{SensorField(84), 256}};
    r.defaultGainFactor = 1;  // gain 0
    r.geometryHook = StovGeometry;
    return r;
}();

// The Zorv design (Zorv, Wemb): the readout mode in 0x01 (Zorv 0x85 and Wemb 0x05 bin 2 x 2, 0x89
// and 0x07 bin 3 x 3); the sensor sends while its run/hold register is 1 and 0x00 bit 0 (standby)
// is clear. With the crop flag set the sensor cuts the columns at 16 x its column register,
// else it reads whole rows and the FPGA cuts them; the row origin counts from 25 rows above the
// first pixel (27 binned 3 x 3). The sensor sends the mode's FPGA starts' worth of columns and
// rows ahead of the picture. The exposure is VMAX - SHS - margin lines, the shutter register
// counting two lines (one while binned 2 x 2). Gain: the code, its digital steps and a
// conversion-gain switch of 10 dB (Zorv: code 0x2E/2F, digital 0x3E, switch 0x2D bit 0; Wemb: code
// 0x30/31, digital 0x40, switch 0x2F).
struct DesignModeRow {
    uint8_t mode;  // 0x01
    int bin;
    int hLead, vLead;
    int rowOffset;
};
struct DesignRegs {
    uint16_t runHold, crop, column, row, shs;
    int margin;
};
template <size_t N>
constexpr std::array<Mode, 2 * N> DesignModes(const DesignRegs& d,
                                              const std::array<DesignModeRow, N>& rows) {
    std::array<Mode, 2 * N> out{};
    for (size_t i = 0; i < N; ++i) {
        const DesignModeRow& m = rows[i];
        // Sensor cut, then FPGA cut; the last mode of rows (unbinned) is the fallback.
        const RegTest mode = i + 1 < N ? RegTest{SensorField(0x01), m.mode} : RegTest{};
        const Axis y{.sensor = SensorField(d.row, 2),
                     .offset = -m.rowOffset,
                     .lead = m.vLead,
                     .fpgaMul = m.bin};
        Mode sensorCut{.when = {mode, RegTest{SensorField(d.crop), 1}},
                       .bin = m.bin,
                       .x = {.sensor = SensorField(d.column, 2),
                             .sensorMul = 16,
                             .lead = m.hLead,
                             .fpgaMul = m.bin},
                       .y = y};
        Mode fpgaCut{
            .when = {mode}, .bin = m.bin, .x = {.lead = m.hLead, .fpgaMul = m.bin}, .y = y};
        if (m.bin == 2) {
            sensorCut.shsMul = fpgaCut.shsMul = 1;
        }
        out[2 * i] = sensorCut;
        out[2 * i + 1] = fpgaCut;
    }
    return out;
}
constexpr LineRow DesignLine(int width, int height, const DesignRegs& d,
                             std::span<const Mode> modes) {
    LineRow r = FrameLine(width, height, 0x0000, SensorField(d.shs, 2), d.margin);
    r.gates[2] = RegTest{SensorField(d.runHold), 1};
    r.powerOn = {PowerOnValue{0x0000, 1}, PowerOnValue{d.runHold, 5}};
    r.modes = modes;
    r.timing.shsMul = 2;
    return r;
}
constexpr DesignRegs kZorvRegs{0x19E, 0xA5, 0xA6, 0x06, 0x16, 3};
constexpr auto kZorvModes = DesignModes<3>(
    kZorvRegs, {{{0x85, 2, 16, 29, 25}, {0x89, 3, 16, 27, 27}, {0x00, 1, 24, 49, 25}}});
constexpr LineRow kZorv = [] {
    LineRow r = DesignLine(9576, 6388, kZorvRegs, kZorvModes);
    r.fpgaVersion = kFpgaVersionTrigger;
    r.gain = CodeGain(0x2E, 0x3E, RegTest{SensorField(0x2D, 1, 0x01), 0x01}, 10.0);
    return r;
}();
constexpr DesignRegs kWembRegs{0x1EE, 0xA7, 0xA8, 0x08, 0x18, 1};
constexpr auto kWembModes = DesignModes<3>(
    kWembRegs, {{{0x05, 2, 18, 25, 25}, {0x07, 3, 11, 23, 27}, {0x00, 1, 24, 45, 25}}});
constexpr LineRow kWemb = [] {
    LineRow r = DesignLine(6248, 4176, kWembRegs, kWembModes);
    r.gain = CodeGain(0x30, 0x40, RegTest{SensorField(0x2F), 1}, 10.0);
    return r;
}();

// Trul: the sensor sends while 0x0100 bit 0 is set (1 streaming, 0 standby). Its window origin is
// 0x3210/11 (column) and 0x3212/13 (row, counting from 8 rows above the window), high byte first;
// it sends 8 columns and 8 rows ahead of the window, which the FPGA's starts of 8 skip. 20 MHz
// clock; line length (19/20) and VMAX (16-18) in the FPGA, the exposure 0x3E00-02 (high byte
// first) in sixteenths of a line; a long exposure is the FPGA's register 11 gate, which counts on
// while the sensor waits in standby. Every class has the frame memory. The sensor reads its
// temperature into 0x4C10/11. The colour mosaic's first row is green, red (GR). Gain: bits 5-7 of
// 0x3E08 count steps of 1 dB (a stand-in).
constexpr Mode kTrulModes[] = {
    {.x = {.sensor = SensorField(0x3210, 2, 0xFFFF, true), .lead = 8},
     .y = {.sensor = SensorField(0x3212, 2, 0xFFFF, true), .offset = -8, .lead = 8}},
};
constexpr LineRow kTrul = [] {
    LineRow r = FrameLine(1920, 1080, 0x0100, SensorField(0x3E00, 3, 0xFFFFFF, true), 0);
    r.fpgaVersion = kFpgaVersionTrigger;
    r.ddr = kDdrAll;
    r.gates = {kFpgaRunning, RegTest{SensorField(0x0100, 1, 0x01), 0x01}};
    r.powerOn = {};
    r.bayer = 2;
    r.modes = kTrulModes;
    r.timing.form = ExposureForm::Lines;
    r.timing.shsDiv = 16;
    r.gain = {.steps = SensorField(0x3E08, 1, 0xE0), .dbPerStep = 1.0 / 32};
    r.defaultGainFactor = 1;  // gain 0
    r.sensorTemp = 0x4C10;
    return r;
}();

// Models without an FPGA, until their own rows come: the whole sensor, 8 or 16 bits as the
// controller was told (0xAB / 0xAC), timed by the pixel clock (0xA3 / 0xA4).
void DefaultUsb2Geometry(const RegView& v, Geometry* g) {
    g->width = v.profile->info.maxWidth;
    g->height = v.profile->info.maxHeight;
    g->bpp = v.out16 ? 2 : 1;
    g->x0 = 0;
    g->y0 = 0;
    g->bin = 1;
}

void DefaultUsb2Timing(const RegView& v, const Geometry& g, Timing* t) {
    const uint64_t clk = v.clockMHz != 0 ? v.clockMHz : 48;
    const uint64_t readout = static_cast<uint64_t>(g.width + 160) * (g.height + 45) / clk;
    t->periodUs = readout + 1000;
    t->readoutUs = readout;
    t->exposureUs = readout;
}

constexpr LineRow Usb2Line(int width, int height, uint32_t flags, uint8_t firmware) {
    LineRow r;
    r.width = width;
    r.height = height;
    r.flags = kReg16 | flags;
    r.firmware = firmware;
    r.ddr = kDdrNone;
    r.timing.lineLength = Field{};
    r.timing.vmax = Field{};
    r.geometryHook = DefaultUsb2Geometry;
    r.timingHook = DefaultUsb2Timing;
    return r;
}

// The timing of the sensors without FPGA: lines of lineClocks pixel clocks at clkMHz; a frame of
// frameLines lines, longer while the exposure (expLines lines) needs more; the readout of the
// window's rows.
void SensorTiming(uint64_t lineClocks, uint64_t clkMHz, uint64_t frameLines, uint64_t expLines,
                  uint64_t rows, Timing* t) {
    const uint64_t clk = clkMHz != 0 ? clkMHz : 48;
    t->periodUs = std::max(frameLines, expLines) * lineClocks / clk;
    t->exposureUs = expLines * lineClocks / clk;
    t->readoutUs = rows * lineClocks / clk;
}

// Hirn and Dulk: rows in 0x03, columns in 0x04, the row origin 0x02 - 4, the column origin counted
// from the sensor's right edge (the first column read is max width - columns - 0x01 + 1); a line
// of columns + 0x05 (blanking) clocks, a frame of rows + 45 lines, the exposure 0x0B lines. The
// Hirn sensor runs from a 30 MHz clock of its own; the Dulk sensor from the controller's.
void HirnGeometry(const RegView& v, Geometry* g) {
    const int rows = v.sensor[0x03], cols = v.sensor[0x04];
    g->width = cols;
    g->height = rows;
    g->bpp = v.out16 ? 2 : 1;
    g->x0 = static_cast<int64_t>(v.profile->info.maxWidth) - cols - v.sensor[0x01] + 1;
    g->y0 = static_cast<int64_t>(v.sensor[0x02]) - 4;
    g->bin = 1;
}
void HirnTimingAt(const RegView& v, const Geometry& g, uint64_t clkMHz, Timing* t) {
    SensorTiming(static_cast<uint64_t>(g.width) + v.sensor[0x05], clkMHz,
                 static_cast<uint64_t>(g.height) + 45, v.sensor[0x0B], g.height, t);
}
void HirnTiming(const RegView& v, const Geometry& g, Timing* t) {
    HirnTimingAt(v, g, 30, t);
}
void DulkTiming(const RegView& v, const Geometry& g, Timing* t) {
    HirnTimingAt(v, g, v.clockMHz, t);
}

// Nisp: rows 0x03 + 1, columns 0x04 + 1, origin (0x02 - 20, 0x01 - 12); a line of columns + 244
// clocks, a frame of rows + 32 lines, the exposure 0x09 lines.
void NispGeometry(const RegView& v, Geometry* g) {
    g->width = v.sensor[0x04] + 1;
    g->height = v.sensor[0x03] + 1;
    g->bpp = v.out16 ? 2 : 1;
    g->x0 = static_cast<int64_t>(v.sensor[0x02]) - 20;
    g->y0 = static_cast<int64_t>(v.sensor[0x01]) - 12;
    g->bin = 1;
}
void NispTiming(const RegView& v, const Geometry& g, Timing* t) {
    SensorTiming(static_cast<uint64_t>(g.width) + 244, v.clockMHz,
                 static_cast<uint64_t>(g.height) + 32, v.sensor[0x09], g.height, t);
}

// Gorb: the window from (0x3004, 0x3002) to (0x3008, 0x3006); a frame of 0x300A lines of
// 2 x 0x300C clocks, the exposure 0x3012 lines.
void GorbGeometry(const RegView& v, Geometry* g) {
    g->width = v.sensor[0x3008] - v.sensor[0x3004] + 1;
    g->height = v.sensor[0x3006] - v.sensor[0x3002] + 1;
    g->bpp = v.out16 ? 2 : 1;
    g->x0 = v.sensor[0x3004];
    g->y0 = v.sensor[0x3002];
    g->bin = 1;
}
void GorbTiming(const RegView& v, const Geometry& g, Timing* t) {
    SensorTiming(2 * static_cast<uint64_t>(v.sensor[0x300C]), v.clockMHz, v.sensor[0x300A],
                 v.sensor[0x3012], g.height, t);
}

constexpr LineRow Usb2Sensor(int width, int height, uint32_t flags, uint8_t firmware,
                             void (*geometry)(const RegView&, Geometry*),
                             void (*timingHook)(const RegView&, const Geometry&, Timing*),
                             Packing packing, int bayer) {
    LineRow r = Usb2Line(width, height, flags, firmware);
    r.geometryHook = geometry;
    r.timingHook = timingHook;
    r.packing = packing;
    r.bayer = bayer;
    return r;
}

// Lurp: the window from (0x3004, 0x3002 - 2) to (0x3008, 0x3006 - 2); a frame of 0x300A lines of
// 0x300C clocks, the exposure 0x3012 lines; the sensor sends while 0x301A bit 2 is set. The
// pixel clock is the sensor's input while 0x30B0 bit 14 is set, else the clock generator's:
// input x 0x3030 / (0x302E x 0x302A x 0x302C). The S and Mini cameras feed it 24 MHz, the
// unsuffixed ones the controller's clock. 0x30B2 reads the temperature (the line's flag). Gain:
// 0x30B0 bits 4-5 double it per step, the green channel's gain 0x3056 multiplies in 32nds (the
// global gain 0x305E sets all four channels).
void LurpGeometry(const RegView& v, Geometry* g) {
    g->width = v.sensor[0x3008] - v.sensor[0x3004] + 1;
    g->height = v.sensor[0x3006] - v.sensor[0x3002] + 1;
    g->bpp = v.out16 ? 2 : 1;
    g->x0 = v.sensor[0x3004];
    g->y0 = static_cast<int64_t>(v.sensor[0x3002]) - 2;
    g->bin = 1;
}
uint64_t LurpPixelClock(const RegView& v, uint64_t inputMHz) {
    if ((v.sensor[0x30B0] & 0x4000) != 0)
        return inputMHz;
    const uint64_t div =
        static_cast<uint64_t>(v.sensor[0x302E]) * v.sensor[0x302A] * v.sensor[0x302C];
    return div == 0 ? inputMHz : std::max<uint64_t>(inputMHz * v.sensor[0x3030] / div, 1);
}
void LurpTimingAt(const RegView& v, const Geometry& g, uint64_t inputMHz, Timing* t) {
    SensorTiming(v.sensor[0x300C], LurpPixelClock(v, inputMHz), v.sensor[0x300A], v.sensor[0x3012],
                 g.height, t);
}
void LurpTiming(const RegView& v, const Geometry& g, Timing* t) {
    LurpTimingAt(v, g, v.clockMHz, t);
}
void LurpSMiniTiming(const RegView& v, const Geometry& g, Timing* t) {
    LurpTimingAt(v, g, 24, t);
}
constexpr LineRow kLurp = [] {
    LineRow r = Usb2Sensor(1280, 960, kBootEeprom | kTemp30B2 | kGlobalGain305E, 0x30,
                           LurpGeometry, LurpTiming, Packing::Split12, 2);
    r.gates = {RegTest{SensorField(0x301A, 1, 0x0004), 0x0004}};
    r.gain = {.steps = SensorField(0x30B0, 1, 0x30), .dbPerStep = kDoublingDb / 16};
    r.gain.scales[0] = {SensorField(0x3056), 32};
    r.defaultExposureUs = 33000;
    r.defaultGainFactor = 9;  // gain 50: step 3, green 36
    return r;
}();
constexpr LineRow kLurpMini = [] {
    LineRow r = kLurp;
    r.timingHook = LurpSMiniTiming;
    r.defaultExposureUs = 14000;
    return r;
}();
constexpr LineRow kLurpS = [] {
    LineRow r = kLurpMini;
    r.flags |= kUsb3;
    return r;
}();

// 16-bit pixels go high byte first (the Gorb sensor's 12 bits split over the two bytes); the
// colour mosaics start with blue (Hirn, Dulk) and with green before red (Gorb).
// Gain (stand-ins for how the sensors read their gain registers):
//  - Hirn and Dulk: 0x35 the analogue gain in 16ths, the low 4 bits of 0x80 the digital gain in
//    quarters;
//  - Nisp: the low 7 bits of 0x35 the analogue gain in 8ths, bits 8-14 a digital multiplier;
//  - Gorb: the green channel's gain 0x3056, bits 0-5 in 32nds, doubled per step of bits 6-7,
//    times bits 12-15.
// The lines' default exposure is 33 ms.
constexpr LineRow WithGain(LineRow r, GainRow gain, double defaultGainFactor) {
    r.gain = gain;
    r.defaultExposureUs = 33000;
    r.defaultGainFactor = defaultGainFactor;
    return r;
}
// Hirn and Dulk colour classes balance white in the demosaic, red 45 and blue 70 by default.
constexpr LineRow WithSoftwareBalance(LineRow r, uint8_t red, uint8_t blue) {
    r.defaultWbRed = red;
    r.defaultWbBlue = blue;
    return r;
}
constexpr GainRow kHirnGain{.scales = {GainScale{SensorField(0x35, 1, 0x7F), 16},
                                       GainScale{SensorField(0x80, 1, 0x0F), 4}}};
constexpr LineRow kHirn = WithSoftwareBalance(
    WithGain(Usb2Sensor(752, 480, 0, 0x21, HirnGeometry, HirnTiming, Packing::BigEndian, 1),
             kHirnGain, 3.625),  // gain 50: 0x35 = 58
    45, 70);
constexpr LineRow kDulk = WithSoftwareBalance(
    WithGain(Usb2Sensor(640, 480, 0, 0x21, HirnGeometry, DulkTiming, Packing::BigEndian, 1),
             kHirnGain, 3.625),
    45, 70);
constexpr LineRow kNisp =
    WithGain(Usb2Sensor(1280, 1024, kBootEeprom | kBlackLevelCal, 0x10, NispGeometry, NispTiming,
                        Packing::BigEndian, 0),
             {.scales = {GainScale{SensorField(0x35, 1, 0x7F), 8},
                         GainScale{SensorField(0x35, 1, 0x7F00), 256}}},
             11);  // gain 50: 0x35 = 88
constexpr LineRow kGorb =
    WithGain(Usb2Sensor(728, 512, kBootEeprom | kHostCommands, 0x10, GorbGeometry, GorbTiming,
                        Packing::Split12, 2),
             {.steps = SensorField(0x3056, 1, 0xC0),
              .dbPerStep = kDoublingDb / 64,
              .scales = {GainScale{SensorField(0x3056, 1, 0x3F), 32},
                         GainScale{SensorField(0x3056, 1, 0xF000), 4096}}},
             8.75);  // gain 50: 0x3056 = 0x20A3

// Dreb: the sensor window origin is in 0x3310/11 (column) and 0x3312/13 (row); the sensor sends
// 11 lines ahead of the window, which the FPGA skips with its vertical start of 11. One clock,
// 20 MHz; the line length is the FPGA's (19/20), the frame VMAX lines (16-18), the exposure
// VMAX - SSH1 - 1 lines (SSH1 in 0x308D-0x308F). 0x3000 bit 0 holds the sensor in standby. Gain:
// 0x3204/05 counts steps of 0.1 dB (a stand-in).
constexpr Mode kDrebModes[] = {
    {.x = {.sensor = SensorField(0x3310, 2)}, .y = {.sensor = SensorField(0x3312, 2), .lead = 11}},
};
constexpr LineRow kDreb{
    .width = 1456,
    .height = 1088,
    .flags = kFpga,
    .sensorHold = 0x3008,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}},
    .modes = kDrebModes,
    .clock = {.kHz = 20000},
    .timing = {.vmaxIfZero = 42,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x308D, 3),
               .margin = 1},
    .gain = {.steps = SensorField(0x3204, 2), .dbPerStep = 0.1},
};
constexpr LineRow kDrebPro = [] {
    LineRow r = kDreb;
    r.width = 728;  // the Pro edition reports a smaller image
    r.height = 544;
    return r;
}();

// Jurt: the window origin is in 0x303C/3D (column) and 0x3038/39 (row); the sensor sends 4
// columns and 9 lines ahead of the window, which the FPGA's starts of 4 and 9 skip. One clock,
// 20 MHz; line length and VMAX in the FPGA, the exposure VMAX - SHS1 - 2 lines (SHS1 in
// 0x3020-0x3022). 0x3000 bit 0 standby. Gain: 0x3014/15 counts steps of 0.1 dB and 0x3009 bit 4
// adds a 6 dB stage (stand-ins).
constexpr Mode kJurtModes[] = {
    {.x = {.sensor = SensorField(0x303C, 2), .lead = 4},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 9}},
};
constexpr LineRow kJurt{
    .width = 1936,
    .height = 1096,
    .flags = kFpga,
    .sensorHold = 0x3001,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}},
    .modes = kJurtModes,
    .clock = {.kHz = 20000},
    .timing = {.vmaxIfZero = 18,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x3020, 3),
               .margin = 2},
    .gain = {.steps = SensorField(0x3014, 2),
             .dbPerStep = 0.1,
             .extra = {SensorField(0x3009, 1, 0x10), 0x10},
             .extraDb = 6.0},
};

// Pelk: the sensor times itself. Its line length (0x301B/1C) counts periods of its 148.5 MHz base
// clock, its frame is VMAX lines (0x3018-0x301A), its exposure VMAX - SHS1 - 1 lines (SHS1 in
// 0x3020-0x3022). The window origin is in 0x303C/3D (column) and 0x3038/39 (row); the sensor
// sends 4 columns and 13 lines ahead of the window (7 binned lines while 0x3006 = 0x22 bins
// 2 x 2), which the FPGA's starts skip. The FPGA's register 1 is the output mode (no latch) and
// register 10 = 1 selects 16-bit pixels; register 0 = 0 lets it run. The sensor stops its output
// while 0x3000 (standby) or 0x3002 (stream stop) is 1. The colour mosaic's first row is green,
// blue (GB). Gain: 0x3014/15 counts steps of 0.1 dB (a stand-in).
constexpr Mode kPelkModes[] = {
    {.when = {RegTest{SensorField(0x3006), 0x22}},
     .bin = 2,
     .x = {.sensor = SensorField(0x303C, 2), .lead = 4, .fpgaMul = 2},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 7, .fpgaMul = 2}},
    {.x = {.sensor = SensorField(0x303C, 2), .lead = 4},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 13}},
};
// The sensor runs at 148.5 MHz / d (d = 1, 2, 4 by 0x3009 bits 0-1; 4 while it bins) and counts
// its line in whole divided periods: a line lasts trunc(length / d) x d base periods.
void PelkDividedLine(const RegView& v, const Geometry&, Timing* t) {
    const uint32_t length = ReadField(v, SensorField(0x301B, 2));
    if (length == 0) {
        return;
    }
    const uint32_t code = ReadField(v, SensorField(0x3009, 1, 0x03));
    uint32_t d = code == 0 ? 1 : code == 1 ? 2 : 4;
    if (Holds(v, RegTest{SensorField(0x3006), 0x22})) {
        d = 4;
    }
    const double k = static_cast<double>(length / d * d) / length;
    t->periodUs = static_cast<uint64_t>(static_cast<double>(t->periodUs) * k);
    t->readoutUs = static_cast<uint64_t>(static_cast<double>(t->readoutUs) * k);
    t->exposureUs = static_cast<uint64_t>(static_cast<double>(t->exposureUs) * k);
}
constexpr LineRow kPelk{
    .width = 1944,
    .height = 1224,
    .flags = kFpga,
    .ddr = kDdrNone,
    .reg1Latch = false,
    .sensorHold = 0x3001,
    .depth16 = RegTest{FpgaField(10), 0x01},
    .bayer = 3,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000, 1, 0x01), 0},
              RegTest{SensorField(0x3002, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}, PowerOnValue{0x3002, 1}},
    .modes = kPelkModes,
    .clock = {.kHz = 148500},
    .timing = {.lineLength = SensorField(0x301B, 2),
               .vmax = SensorField(0x3018, 3, 0xFFFFF),
               .vmaxIfZero = 21,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x3020, 3, 0xFFFFF),
               .margin = 1},
    .gain = {.steps = SensorField(0x3014, 2), .dbPerStep = 0.1},
    .timingHook = PelkDividedLine,
};

// Fesh: the sensor places its window itself: the low byte of register 256 is the first 8-column
// group of a row (the sensor reads 16 columns more than the FPGA keeps: the FPGA's width, 4/5, of
// the first columns), 257 the first row; the FPGA's starts stay 0. The sensor times its frames: a
// frame lasts register 200 + 50 us (an exposure longer than that stretches it), the exposure is
// register 201 us. Frames come while the readout runs (192 bit 0) and the FPGA's output is on. The
// FPGA's version offers trigger families, which the line leaves unused. Gain: register 205 in
// 128ths, through the column amplifier that register 204's low bits choose: bit 1 halves it, bit 2
// doubles it (stand-ins).
void FeshTiming(const RegView& v, const Geometry&, Timing* t) {
    const uint64_t frame = ReadField(v, SensorField(200)) + 50;
    const uint64_t exposure = ReadField(v, SensorField(201));
    t->periodUs = std::max(frame, exposure);
    t->exposureUs = exposure;
    t->readoutUs = frame;
}
constexpr Mode kFeshModes[] = {
    {.x = {.sensor = SensorField(256, 1, 0xFF), .sensorMul = 8}, .y = {.sensor = SensorField(257)}},
};
constexpr LineRow kFesh = [] {
    LineRow r;
    r.width = 640;
    r.height = 480;
    r.flags = kFpga | kReg16;
    r.ddr = kDdrNone;
    r.gates = {kFpgaRunning, RegTest{SensorField(192, 1, 0x01), 1}};
    r.modes = kFeshModes;
    r.timing.lineLength = Field{};
    r.timing.vmax = Field{};
    r.gain = {.steps = SensorField(204, 1, 0x02),
              .dbPerStep = -kDoublingDb / 2,
              .extra = {SensorField(204, 1, 0x04), 0x04},
              .extraDb = kDoublingDb};
    r.gain.scales[0] = {SensorField(205), 128};
    r.defaultGainFactor = 3.125;  // gain 50: register 205 = 400
    r.timingHook = FeshTiming;
    return r;
}();

// Wesp and Vunk: the Jurt sensor's register map (origin 0x303C/3D column, 0x3038/39 row; 0x3000
// bit 0 standby) with the window mode 0x22 in 0x3006 binning 2 x 2, and an FPGA without frame
// buffer whose register 0 is written whole: bit 4 stops the output, bits 6 and 7 (long-exposure
// mode) let a frame out at each falling edge of register 11 bit 0. Without binning the sensor
// sends 4 columns and 9 (Vunk: 13) lines ahead of its window; binning, 2 binned columns and 5
// (Vunk: 7) binned lines. The FPGA's starts skip them: the Wesp's binned starts of 2 and 5 exactly,
// the Vunk's binned column start of 4 two binned columns more (its binned image begins 4 sensor
// columns right of the origin). Clock by 0x3009 bits 0-1 (1: the normal clock) and the window
// mode; line length and VMAX in the FPGA, the exposure VMAX - SSH1 - 2 lines (SSH1 in
// 0x3020-0x3022). Gain: Wesp 0x3014/15 in steps of 0.1 dB with a 6 dB stage in 0x3009 bit 4, Vunk
// 0x3014 in steps of 0.3 dB (stand-ins).
constexpr ClockCode kWespClockCodes[] = {{1, 18562}};
constexpr Mode kWespModes[] = {
    {.when = {RegTest{SensorField(0x3006), 0x22}},
     .bin = 2,
     .x = {.sensor = SensorField(0x303C, 2), .lead = 2, .fpgaMul = 2},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 5, .fpgaMul = 2},
     .clockKHz = 9281},
    {.x = {.sensor = SensorField(0x303C, 2), .lead = 4},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 9}},
};
constexpr LineRow kWesp{
    .width = 1304,
    .height = 976,
    .flags = kFpga,
    .fpgaVersion = kFpgaVersionNoTrigger,
    .ddr = kDdrNone,
    .sensorHold = 0x3001,
    .eventBits = 0xC0,
    .gates = {kFpgaRunning, RegTest{SensorField(0x3000, 1, 0x01), 0}},
    .powerOn = {PowerOnValue{0x3000, 1}},
    .modes = kWespModes,
    .clock = {.kHz = 37124, .code = SensorField(0x3009, 1, 0x03), .codes = kWespClockCodes},
    .timing = {.vmaxIfZero = 18,
               .form = ExposureForm::VmaxLess,
               .shs = SensorField(0x3020, 3),
               .margin = 2},
    .gain = {.steps = SensorField(0x3014, 2),
             .dbPerStep = 0.1,
             .extra = {SensorField(0x3009, 1, 0x10), 0x10},
             .extraDb = 6.0},
};
constexpr ClockCode kVunkClockCodes[] = {{1, 9280}};
constexpr Mode kVunkModes[] = {
    {.when = {RegTest{SensorField(0x3006), 0x22}},
     .bin = 2,
     .x = {.sensor = SensorField(0x303C, 2), .lead = 2, .fpgaMul = 2},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 7, .fpgaMul = 2},
     .clockKHz = 4640},
    {.x = {.sensor = SensorField(0x303C, 2), .lead = 4},
     .y = {.sensor = SensorField(0x3038, 2), .lead = 13}},
};
constexpr LineRow kVunk = [] {
    LineRow r = kWesp;
    r.width = 1944;
    r.height = 1224;
    r.modes = kVunkModes;
    r.clock = {.kHz = 18560, .code = SensorField(0x3009, 1, 0x03), .codes = kVunkClockCodes};
    r.timing.vmaxIfZero = 21;
    r.gain = {.steps = SensorField(0x3014), .dbPerStep = 0.3};
    return r;
}();

// Zaft: the Dreb sensor's register map (origin, standby, SHS 0x308D-0x308F with the exposure
// VMAX - SHS - 1 lines, gain 0x3204/05) at one clock of 37.125 MHz, 11 leading lines, and the
// FPGA of the Wesp line (register 0 whole, frames on register 11 in long-exposure mode). Its
// thermometer answers in 0x301E (low byte) and 0x301F (bits 8-9) while 0x301D is 1.
constexpr LineRow kZaft = [] {
    LineRow r = kDreb;
    r.width = 2064;
    r.height = 1544;
    r.fpgaVersion = kFpgaVersionNoTrigger;
    r.ddr = kDdrNone;
    r.eventBits = 0xC0;
    r.clock = {.kHz = 37125};
    r.timing.vmaxIfZero = 38;
    r.thermometer = {.enable = {SensorField(0x301D), 1}, .low = 0x301E, .high = 0x301F};
    return r;
}();

// Jolv, Kemt and Murn: the sensor reads its window from the row in 0x0208/09 (less 58 on the Jolv
// sensor, 52 in its 3 x 3 binning; less 24 on the Kemt sensor; less 24 on the Murn sensor, 26 in
// its binning) and sends leading rows ahead of it (Jolv 1; Kemt 3, Murn 4, none when binning),
// which the FPGA's vertical start skips; the FPGA's horizontal start skips 8 (Kemt, Murn 4)
// leading columns, or 4 (2) binned ones when the sensor bins 3 x 3 (Jolv 0x020F = 0x60, Kemt and
// Murn 0x021E = 0x02). The exposure is VMAX - SHS lines (SHS in 0x0206/07); 20 MHz line clock.
// 0x0200 bit 0 holds the sensor in standby; a register read (0xB7) with bit 15 of its value set
// reads the register in the low 15 bits. Gain: the green channel's 12-bit code (Jolv 0x0232/33,
// Kemt and Murn 0x0228/29), times the FPGA's digital gain in register 12 in quarters.
constexpr LineRow JkmLine(int width, int height, std::span<const Mode> modes, uint16_t greenCode) {
    LineRow r = FrameLine(width, height, 0x0200, SensorField(0x0206, 2), 0);
    r.flags |= kReadFlag15;
    r.modes = modes;
    r.gain = {.code = SensorField(greenCode, 2, 0xFFF), .codeFull = 4095};
    r.gain.scales[0] = {FpgaField(12), 4};
    r.defaultGainFactor = 1;  // gain 0
    return r;
}
constexpr Mode kJolvModes[] = {
    {.when = {RegTest{SensorField(0x020F), 0x60}},
     .bin = 3,
     .x = {.lead = 4, .fpgaMul = 3},
     .y = {.sensor = SensorField(0x0208, 2), .offset = -52, .lead = 1}},
    {.x = {.lead = 8}, .y = {.sensor = SensorField(0x0208, 2), .offset = -58, .lead = 1}},
};
constexpr Mode kKemtModes[] = {
    {.when = {RegTest{SensorField(0x021E), 0x02}},
     .bin = 3,
     .x = {.lead = 2, .fpgaMul = 3},
     .y = {.sensor = SensorField(0x0208, 2), .offset = -24}},
    {.x = {.lead = 4}, .y = {.sensor = SensorField(0x0208, 2), .offset = -24, .lead = 3}},
};
constexpr Mode kMurnModes[] = {
    {.when = {RegTest{SensorField(0x021E), 0x02}},
     .bin = 3,
     .x = {.lead = 2, .fpgaMul = 3},
     .y = {.sensor = SensorField(0x0208, 2), .offset = -26}},
    {.x = {.lead = 4}, .y = {.sensor = SensorField(0x0208, 2), .offset = -24, .lead = 4}},
};
constexpr LineRow kJolv = JkmLine(4944, 3284, kJolvModes, 0x0232);
// CCameraSJolvVyr runs its line clock at 20.25 MHz.
constexpr LineRow kJolvCool = [] {
    LineRow r = kJolv;
    r.clock.kHz = 20250;
    return r;
}();
constexpr LineRow kKemt = JkmLine(7376, 4928, kKemtModes, 0x0228);
constexpr LineRow kMurn = JkmLine(6032, 4032, kMurnModes, 0x0228);

// --- line table -------------------------------------------------------------------------------

// An edition whose hardware differs from its line's: classes whose name ends in `suffix`.
struct EditionRow {
    std::string_view suffix;
    const LineRow* row;
};
constexpr EditionRow kDrebEditions[] = {{"_Pro", &kDrebPro}};
constexpr EditionRow kJolvEditions[] = {{"Vyr", &kJolvCool}};
constexpr EditionRow kRuvoEditions[] = {{"_Pro", &kRuvoPro}, {"_Mini", &kRuvoMini}};
constexpr EditionRow kLurpEditions[] = {{"_S", &kLurpS}, {"_Mini", &kLurpMini}};

struct LineData {
    std::string_view line;
    LineRow row;
    std::span<const EditionRow> editions = {};
};

constexpr LineData kLines[] = {
    {"Fluv", kFluv},
    {"Lomp", kLomp},
    {"Jurt", kJurt},
    {"Wesp", kWesp},
    {"Vunk", kVunk},
    {"Pelk", kPelk},
    {"Zaft", kZaft},
    {"Dreb", kDreb, kDrebEditions},
    {"Ruvo", kRuvo, kRuvoEditions},
    {"Selt", kSelt},
    {"Klev", kKlev},
    {"Tarv", kTarv},
    {"Grov", kGrov},
    {"Qued", kQued},
    {"Jolv", kJolv, kJolvEditions},
    {"Kemt", kKemt},
    {"Murn", kMurn},
    {"Yorl", kYorl},
    {"Pruv", kPruv},
    {"Nolt", kNolt},
    {"Rilm", kRilm},
    {"Mirk", kMirk},
    {"Hesk", kHesk},
    {"Vask", kVask},
    {"Cralt", kCralt},
    {"Stov", kStov},
    {"Yask", kYask},
    {"Zorv", kZorv},
    {"Wemb", kWemb},
    {"Bluv", kBluv},
    {"Trul", kTrul},
    {"Fesh", kFesh},
    {"Lurp", kLurp, kLurpEditions},
    {"Nisp", kNisp},
    {"Gorb", kGorb},
    {"Hirn", kHirn},
    {"Dulk", kDulk},
};

constexpr std::string_view kPrefix = "CCameraS";

const LineData* LineOf(std::string_view cls) {
    cls.remove_prefix(std::min(cls.size(), kPrefix.size()));
    for (const LineData& l : kLines) {
        if (cls.starts_with(l.line)) {
            return &l;
        }
    }
    return nullptr;
}

// The sensor response that red and blue gains of wbRed and wbBlue (50: unity) make neutral: each
// channel answers in the inverse proportion of its gain, the most sensitive one at full scale.
ColourResponse ResponseBalancedBy(int wbRed, int wbBlue) {
    constexpr int kUnity = 50;
    wbRed = std::max(wbRed, 1);
    wbBlue = std::max(wbBlue, 1);
    const int least = std::min({wbRed, kUnity, wbBlue});
    const auto channel = [&](int wb) { return static_cast<uint16_t>(256 * least / wb); };
    return ColourResponse{channel(wbRed), channel(kUnity), channel(wbBlue)};
}

Profile Build(const CameraProduct& p) {
    const std::string_view cls = p.className;
    const LineData* line = LineOf(cls);
    const std::string_view tail = cls.substr(kPrefix.size() + line->line.size());
    const bool pro = tail.ends_with("_Pro");
    const bool gt = tail.ends_with("GT");
    const bool mini = tail.ends_with("_Mini");
    const bool sOrMini = mini || tail.ends_with("_S");

    Profile pr;
    pr.product = &p;
    pr.row = &line->row;
    for (const EditionRow& e : line->editions) {
        if (tail.ends_with(e.suffix)) {
            pr.row = e.row;
            break;
        }
    }
    const LineRow& row = *pr.row;
    ModelInfo& m = pr.info;
    m.className = p.className;
    m.pid = p.pid;
    m.maxWidth = row.width;
    m.maxHeight = row.height;
    m.colour = tail.starts_with("Vyr");
    m.fpga = (row.flags & kFpga) != 0;
    m.ddr = m.fpga && (row.ddr == kDdrAll || (pro && (row.ddr & kDdrPro) != 0) ||
                       (gt && (row.ddr & kDdrGT) != 0));
    // The FX3 cameras are USB 3.0 cameras but for the Mini editions; the cameras without an FPGA
    // are USB 2.0 cameras unless their row says otherwise.
    m.usb3Camera = (m.fpga && !mini) || (row.flags & kUsb3) != 0;
    m.sensorReg16 = (row.flags & kReg16) != 0;
    m.cooled = p.base == plat::identity::CameraBase::Cool;
    if (!m.fpga) {
        m.markers = sOrMini ? MarkerStyle::HeadTail : MarkerStyle::Header32;
    }
    m.bootEeprom = (row.flags & kBootEeprom) != 0 && !sOrMini;
    m.firmwareVersion = row.firmware;
    m.packing = row.packing;
    m.bayer = m.colour ? row.bayer : 0;
    m.defaultLight = 1e6 / (row.defaultExposureUs * row.defaultGainFactor);
    if (m.colour) {
        m.response = ResponseBalancedBy(row.defaultWbRed, row.defaultWbBlue);
    }
    return pr;
}

struct Table {
    std::array<Profile, plat::identity::kCameraCount> profiles;
    // The variant products: the camera of their class under another product id.
    std::array<Profile, plat::identity::kVariantCount> variants;
    Table() {
        for (int i = 0; i < plat::identity::kCameraCount; ++i) {
            profiles[i] = Build(plat::identity::kCameras[i]);
        }
        for (int i = 0; i < plat::identity::kVariantCount; ++i) {
            const plat::identity::VariantProduct& v = plat::identity::kVariants[i];
            variants[i] = Build(*plat::identity::CameraByClass(v.className));
            variants[i].info.pid = v.pid;
        }
    }
};

const Table& Profiles() {
    static const Table table;
    return table;
}

}  // namespace

const Profile* ProfileByPid(uint16_t pid) {
    const int i = plat::identity::CameraIndexByPid(pid);
    if (i >= 0) {
        return &Profiles().profiles[i];
    }
    for (int v = 0; v < plat::identity::kVariantCount; ++v) {
        if (plat::identity::kVariants[v].pid == pid) {
            return &Profiles().variants[v];
        }
    }
    return nullptr;
}

const Profile* FindProfile(std::string_view model) {
    while (!model.empty() && model.front() == ' ')
        model.remove_prefix(1);
    while (!model.empty() && model.back() == ' ')
        model.remove_suffix(1);
    if (model.size() > 2 && model[0] == '0' && (model[1] == 'x' || model[1] == 'X')) {
        unsigned pid = 0;
        auto [end, ec] = std::from_chars(model.data() + 2, model.data() + model.size(), pid, 16);
        if (ec != std::errc() || end != model.data() + model.size() || pid > 0xFFFF) {
            return nullptr;
        }
        return ProfileByPid(static_cast<uint16_t>(pid));
    }
    const CameraProduct* p = plat::identity::CameraByClass(model);
    return p == nullptr ? nullptr : ProfileByPid(p->pid);
}

}  // namespace emu::detail
