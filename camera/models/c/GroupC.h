// Pieces that several lines of model group C share (Tarv, Grov, Qued, Jolv, Kemt, Murn): the
// analogue gain code of their sensors' amplifier and the FPGA's long-exposure mode switch.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "camera/core/CameraBase.h"
#include "camera/core/Logger.h"

namespace kyr::groupc {

// The sensors' analogue amplifier takes a code A of 11 bits for a gain of a tenths of a decibel:
// A = 2048 - 2048 * 10^(-a / 200), truncated (the amplifier's gain is 2048 / (2048 - A)).
inline int AnalogGainCode(int tenthsDb) {
    return static_cast<int>(2048.0 -
                            2048.0 * std::pow(10.0, -static_cast<double>(tenthsDb) / 200.0));
}

// The order in which entering long-exposure mode sets FPGA register 0's two mode bits.
enum class LongExpBits : uint8_t { Bit7Then6, Bit6Then7 };

// FPGA register 0 bits 7 and 6 hold the FPGA in long-exposure mode, in which the capture thread
// times each exposure itself. The mode follows the exposure: entered from thresholdUs on (both
// bits set, one read-modify-write each, in `order`), left below it (bit 6 cleared on a USB 3.0
// host and set on a USB 2.0 host, then bit 7 cleared). bLongExpMode follows; each change is
// logged under "<className>::SetExp".
inline void SwitchLongExpMode(CCameraBase& cam, uint64_t exposureUs, uint64_t thresholdUs,
                              LongExpBits order, const char* className) {
    char logName[96];
    std::snprintf(logName, sizeof logName, "%s::SetExp", className);
    const bool on = cam.bLongExpMode.load();
    if (exposureUs >= thresholdUs && !on) {
        const uint8_t first = order == LongExpBits::Bit7Then6 ? 0x80 : 0x40;
        cam.SetFPGARegBits(0, 0, first);
        cam.SetFPGARegBits(0, 0, static_cast<uint8_t>(0xC0 & ~first));
        cam.bLongExpMode = true;
        DebugPrintf(logName, "-----Enter long exp mode\n");
    } else if (exposureUs < thresholdUs && on) {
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
