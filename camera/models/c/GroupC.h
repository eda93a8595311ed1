// Pieces that several lines of group C (Tarv, Grov, Qued, Yorl) share: their sensors take the
// same analogue gain code. The Grov, Qued, Jolv, Kemt and Murn lines also share the FPGA's
// long-exposure mode switch.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "camera/core/object/CameraBase.h"
#include "camera/core/Logger.h"

namespace kyr::groupc {

// The sensor's analogue gain register (11 bits) for a gain of a tenths of a decibel: the code c
// amplifies by 2048 / (2048 - c), so c = 2048 - 2048 * 10^(-a / 200), worked in double precision
// and truncated toward zero (0 at 0 dB, 1843 at 20 dB, 1956 at 27 dB).
inline int AnalogGainCode(int tenthsDb) {
    return static_cast<int>(2048.0 - 2048.0 * std::pow(10.0, -tenthsDb / 200.0));
}

// The order in which entering long-exposure mode sets FPGA register 0's two mode bits.
enum class LongExpBits : uint8_t { Bit7Then6, Bit6Then7 };

// FPGA register 0 bits 7 and 6 hold the FPGA in long-exposure mode, in which the capture thread
// times each exposure itself. The mode follows the exposure: entered from thresholdUs on (both
// bits set, one read-modify-write each, in `order`), left below it (bit 6 cleared on a USB 3.0
// host and set on a USB 2.0 host, then bit 7 cleared). bLongExpMode follows; each change is
// logged under "<className>::SetExp". Call it under csTiming.
inline void SwitchLongExpMode(CCameraBase& cam, uint64_t exposureUs, uint64_t thresholdUs,
                              LongExpBits order, const char* className) {
    const bool enter = exposureUs >= thresholdUs;
    if (enter == cam.bLongExpMode.load())
        return;
    char logName[96];
    std::snprintf(logName, sizeof logName, "%s::SetExp", className);
    if (enter) {
        const uint8_t first = order == LongExpBits::Bit7Then6 ? 0x80 : 0x40;
        cam.SetFPGARegBits(0, 0, first);
        cam.SetFPGARegBits(0, 0, static_cast<uint8_t>(0xC0 & ~first));
        cam.bLongExpMode = true;
        DebugPrintf(logName, "-----Enter long exp mode\n");
    } else {
        if (cam.bUSB3Host.load()) {
            cam.SetFPGARegBits(0, 0x40, 0);
        } else {
            cam.SetFPGARegBits(0, 0, 0x40);
        }
        cam.SetFPGARegBits(0, 0x80, 0);
        DebugPrintf(logName, "-----Exit long exp mode\n");
        cam.bLongExpMode = false;
    }
}

}  // namespace kyr::groupc
