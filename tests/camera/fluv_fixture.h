// Fixture of the Fluv tests: the line test kit (line_kit.h) under the names the Fluv tests use.
#pragma once

#include "camera/models/a/FluvLine.h"
#include "line_kit.h"

namespace fluvtest {

inline constexpr const char* kFluvClasses[] = {
    "CCameraSFluvUlb", "CCameraSFluvUlb_Mini", "CCameraSFluvUlb_C",   "CCameraSFluvUlb_Pro",
    "CCameraSFluvVyr", "CCameraSFluvVyr_C",    "CCameraSFluvVyr_Pro",
};

using linekit::LastFpga;
using linekit::LastSensor;
using linekit::MatchFrame;
using linekit::PatternMismatches;
using linekit::RegWrite;
using linekit::Timing;
using linekit::Writes;
using FluvTest = linekit::LineTest;

}  // namespace fluvtest
