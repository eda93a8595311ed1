// The row interpreter: a line's registers read through its LineRow.
#include "emulator/line_row.h"

#include <algorithm>
#include <cmath>

#include "emulator/profiles.h"

namespace emu::detail {
namespace {

// Turns register contents into frame geometry, timing, a decision on sending and a gain factor,
// with the differences between camera lines held in LineRow tables. Most reads go through
// ReadField; Holds builds conditions on it, and ActiveMode picks the mode that geometry, timing
// and the sending gate share. RowTiming takes the height from the Geometry passed to it, so
// RowGeometry has to fill that first. Hooks run last and can override what the tables gave.
int64_t Origin(const RegView& v, const Axis& a, int fpgaStartReg) {
    const int64_t start = v.fpga[fpgaStartReg] | v.fpga[fpgaStartReg + 1] << 8;
    // Widened to 64 bits so that a start below the lead gives a negative term instead of wrapping.
    // With sensorMul 2, sensor field 10, offset 0, fpgaMul 1, start 20 and lead 16 the origin is
    // 24.
    return int64_t{a.sensorMul} * ReadField(v, a.sensor) + a.offset +
           int64_t{a.fpgaMul} * (start - a.lead);
}

// The first source that applies wins: DDR clock, mode clock, code table, then the row's default,
// which also serves a code the table lacks.
uint32_t ClockKHz(const LineRow& row, const Mode& mode, const RegView& v) {
    const Clock& c = row.clock;
    if (c.ddrKHz != 0 && v.profile->info.ddr) {
        return c.ddrKHz;
    }
    if (mode.clockKHz != 0) {
        return mode.clockKHz;
    }
    if (c.code.space != Space::None) {
        const uint32_t code = ReadField(v, c.code);
        for (const ClockCode& e : c.codes) {
            if (e.code == code) {
                return e.kHz;
            }
        }
    }
    return c.kHz;
}

bool FpgaTimesExposure(FpgaExposure when, const ModelInfo& m) {
    switch (when) {
        case FpgaExposure::Never:
            return false;
        case FpgaExposure::Ddr:
            return m.ddr;
        case FpgaExposure::Cooled:
            return m.cooled;
        case FpgaExposure::Always:
            return true;
    }
    return false;
}

}  // namespace

const LineRow& ActiveRow(const LineRow& row, uint8_t firmware) {
    // A version byte below 0x10 counts whole versions: 3 is version 3.0 (0x30).
    const unsigned version = firmware < 0x10 ? firmware * 16u : firmware;
    // The bound is exclusive and only one step is taken: a legacy row's own legacy link is not
    // followed.
    return row.legacy != nullptr && version < row.legacyBelow ? *row.legacy : row;
}

uint32_t ReadField(const RegView& v, const Field& f) {
    if (f.space == Space::None) {
        return 0;
    }
    const bool wide = f.space == Space::Sensor && v.profile->info.sensorReg16;
    const int bits = wide ? 16 : 8;
    // Keeps the result within 32 bits; a count of 0 still reads one register.
    const int count = std::clamp<int>(f.count, 1, wide ? 2 : 4);
    uint64_t out = 0;
    for (int i = 0; i < count; ++i) {
        // Registers holding 0x34, 0x12 in little-endian order are visited last to first and give
        // 0x1234.
        const int k = f.bigEndian ? i : count - 1 - i;  // most significant register first
        const int reg = f.reg + k;
        uint32_t r;
        if (f.space == Space::Fpga) {
            r = reg < 256 ? v.fpga[reg] : 0;
        } else {
            r = v.sensor[reg & 0xFFFF] & (wide ? 0xFFFFu : 0xFFu);
        }
        out = out << bits | r;
    }
    // The mask applies to the assembled value, not to each register.
    return static_cast<uint32_t>(out) & f.mask;
}

bool Holds(const RegView& v, const RegTest& t) {
    if (t.field.space == Space::None) {
        return true;
    }
    return (ReadField(v, t.field) == t.value) != t.differs;
}

// The first match wins, so a mode without conditions hides those after it. If none matches, the
// last one serves as the default.
const Mode& ActiveMode(const LineRow& row, const RegView& v) {
    for (const Mode& m : row.modes) {
        if (std::all_of(m.when.begin(), m.when.end(),
                        [&](const RegTest& t) { return Holds(v, t); })) {
            return m;
        }
    }
    return row.modes.empty() ? kPlainModes[0] : row.modes.back();
}

void RowGeometry(const LineRow& row, const RegView& v, Geometry* g) {
    if ((row.flags & kFpga) != 0) {
        g->width = v.fpga[4] | v.fpga[5] << 8;
        g->height = v.fpga[8] | v.fpga[9] << 8;
        g->bpp = Holds(v, row.depth16) ? 2 : 1;
        const Mode& m = ActiveMode(row, v);
        g->bin = m.bin;
        g->x0 = Origin(v, m.x, 2);
        g->y0 = Origin(v, m.y, 6);
    }
    if (row.geometryHook != nullptr) {
        row.geometryHook(v, g);
    }
}

void RowTiming(const LineRow& row, const RegView& v, const Geometry& g, Timing* t) {
    const TimingRow& tr = row.timing;
    const Mode& m = ActiveMode(row, v);
    double line = 0;
    if (tr.lineNs != 0) {
        line = tr.lineNs / 1000.0;
    } else if (const uint32_t length = ReadField(v, tr.lineLength); length != 0) {
        const uint32_t clk = ClockKHz(row, m, v);
        line = clk != 0 ? length * 1000.0 / clk : 0;
    }
    // Without a line time the table leaves the timing as the caller set it, and the FPGA exposure
    // below is not read either.
    if (line > 0) {
        uint32_t vmax = ReadField(v, tr.vmax);
        if (vmax == 0) {
            vmax = static_cast<uint32_t>(std::max(g.height + tr.vmaxIfZero, 1));
        }
        const int32_t mul = m.shsMul != 0 ? m.shsMul : tr.shsMul;
        const int32_t div = m.shsDiv != 0 ? m.shsDiv : tr.shsDiv;
        const double shs = static_cast<double>(ReadField(v, tr.shs)) * mul / std::max(div, 1);
        double lines = vmax;
        if (tr.form == ExposureForm::VmaxLess) {
            // At least one line is exposed. With vmax 1125, shs 100, margin 1 and a 20 us line,
            // 1024 lines give 20480 us of a 22500 us period.
            lines = std::max(vmax - shs - tr.margin, 1.0);
        } else if (tr.form == ExposureForm::Lines) {
            lines = std::max(shs, 0.0);
        }
        t->periodUs = static_cast<uint64_t>(vmax * line);
        t->readoutUs = static_cast<uint64_t>(g.height * line);
        t->exposureUs = static_cast<uint64_t>(lines * line);
        if (FpgaTimesExposure(tr.fpga, v.profile->info)) {
            // Already in microseconds; zero keeps the exposure computed from lines.
            if (const uint32_t us = ReadField(v, FpgaField(44, 4)); us != 0) {
                t->exposureUs = us;
            }
        }
    }
    if (row.timingHook != nullptr) {
        row.timingHook(v, g, t);
    }
}

bool RowSends(const LineRow& row, const RegView& v) {
    for (const RegTest& gate : row.gates) {
        if (!Holds(v, gate)) {
            return false;
        }
    }
    // The row's gates apply in every mode, the mode's own gate on top of them.
    return Holds(v, ActiveMode(row, v).gate);
}

double RowGainFactor(const LineRow& row, const RegView& v) {
    const GainRow& gr = row.gain;
    double factor = 1.0;
    if (gr.steps.space != Space::None) {
        double db = ReadField(v, gr.steps) * gr.dbPerStep;
        if (gr.extra.field.space != Space::None && Holds(v, gr.extra)) {
            db += gr.extraDb;
        }
        // Amplitude decibels: 20 dB is a factor of 10.
        factor = std::pow(10.0, db / 20.0);
    }
    if (gr.code.space != Space::None && gr.codeFull > 0) {
        // The cap keeps the divisor at 1 or more: with codeFull 256, code 128 doubles the gain and
        // any code from 255 up gives 256.
        const uint32_t c = std::min(ReadField(v, gr.code), gr.codeFull - 1);
        factor *= static_cast<double>(gr.codeFull) / (gr.codeFull - c);
    }
    for (const GainScale& s : gr.scales) {
        if (s.field.space == Space::None || s.unit == 0) {
            continue;
        }
        // A zero register leaves the gain unchanged rather than blacking out the scene.
        if (const uint32_t value = ReadField(v, s.field); value != 0) {
            factor *= static_cast<double>(value) / s.unit;
        }
    }
    return factor;
}

}  // namespace emu::detail
