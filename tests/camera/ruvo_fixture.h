// Fixture of the Ruvo tests: the line test kit (line_kit.h) with the line's classes and the two
// firmware generations of its cameras.
#pragma once

#include <cstdint>

#include "camera/core/Logger.h"
#include "camera/models/b/RuvoLine.h"
#include "line_kit.h"

namespace ruvotest {

inline constexpr const char* kRuvoClasses[] = {
    "CCameraSRuvoUlb", "CCameraSRuvoUlb_Mini", "CCameraSRuvoUlb_C",   "CCameraSRuvoUlb_Pro",
    "CCameraSRuvoVyr", "CCameraSRuvoVyr_C",    "CCameraSRuvoVyr_Pro",
};

// Firmware versions of the two generations as the emulated camera reports them.
inline constexpr uint8_t kNewFw = 0x12;
inline constexpr uint8_t kOldFw = 0x11;

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::RegWrite;
using linekit::Writes;
using linekit::WritesTo;
using RuvoTest = linekit::LineTest;

}  // namespace ruvotest
