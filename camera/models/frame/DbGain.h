// The gain in decibels split over a sensor's analogue stage and its digital 6 dB steps, as the
// sensors with 12-bit analogue gain codes take it (the Rilm, Vask and Cralt lines).
//
// The gain control counts 0.1 dB. Below `hcgFrom` it is all analogue with the high conversion
// gain off; from there on the conversion gain adds its own step and the analogue stage takes the
// rest up to `analogTop` (0.1 dB); what lies above goes to digital steps of 6 dB (60), as many as
// needed, and the analogue stage the remainder. The analogue code of x (0.1 dB) is
// 4095 x (1 - 10^(-x / 200)), truncated, in double precision.
#pragma once

#include <cmath>
#include <cstdint>

namespace kyr::frame {

struct DbGainSplit {
    int analogue = 0;  // 0.1 dB
    int digitalSteps = 0;
    bool highConversion = false;
};

// hcgFrom 0: no conversion-gain step (the analogue stage starts at 0).
constexpr DbGainSplit SplitDbGain(int gain, int hcgFrom, int analogTop) {
    DbGainSplit s;
    if (gain < hcgFrom) {
        s.analogue = gain;
        return s;
    }
    s.highConversion = hcgFrom > 0;
    const int rest = gain - hcgFrom;
    if (rest <= analogTop) {
        s.analogue = rest;
        return s;
    }
    s.digitalSteps = (rest - analogTop + 59) / 60;
    s.analogue = rest - 60 * s.digitalSteps;
    return s;
}

// The 12-bit analogue gain code of x (0.1 dB).
inline int AnalogueGainCode(int x) {
    return static_cast<int>(4095.0 - 4095.0 * std::pow(10.0, -static_cast<double>(x) / 200.0));
}

}  // namespace kyr::frame
