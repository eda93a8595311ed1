// Fixture of the Selt and Klev tests: the line test kit (line_kit.h) with the two lines' classes.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/core/Logger.h"
#include "line_kit.h"

namespace selttest {

inline constexpr const char* kSeltClasses[] = {
    "CCameraSSeltUlb", "CCameraSSeltUlb_C", "CCameraSSeltUlb_Pro",
    "CCameraSSeltVyr", "CCameraSSeltVyr_C", "CCameraSSeltVyr_Pro",
};
inline constexpr const char* kKlevClasses[] = {"CCameraSKlevUlb", "CCameraSKlevUlb_Pro"};

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::RegWrite;
using linekit::Writes;
using linekit::WritesTo;
using SeltTest = linekit::LineTest;

// The values written to one register, in order.
inline std::vector<int> Values(const std::vector<RegWrite>& w, bool fpga, uint16_t reg) {
    std::vector<int> out;
    for (const RegWrite& x : WritesTo(w, fpga, reg))
        out.push_back(x.value);
    return out;
}

// The FPGA register 11 bit 0 gate of a request log: when it first opened and when it first closed
// after that, scaled ms; -1 if not.
struct Gate {
    int64_t openMs = -1, closeMs = -1;
};
inline Gate GateOf(const std::vector<emu::LoggedRequest>& log) {
    Gate g;
    for (const RegWrite& w : Writes(log)) {
        if (!w.fpga || w.reg != 11)
            continue;
        const int64_t ms = static_cast<int64_t>(w.tickUs / 1000);
        if ((w.value & 1) != 0 && g.openMs < 0)
            g.openMs = ms;
        if ((w.value & 1) == 0 && g.openMs >= 0 && g.closeMs < 0)
            g.closeMs = ms;
    }
    return g;
}

}  // namespace selttest
