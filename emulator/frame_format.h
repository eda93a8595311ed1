// What one frame looks like on the bulk endpoint: the pixel rows of the window and the marker
// words (or the 32-bit header) that the camera puts over its first and last words.
#pragma once

#include <cstdint>

#include "emulator/emulator.h"
#include "emulator/profiles.h"

namespace emu::detail {

enum CorruptBits : uint8_t { kCorruptHead = 1, kCorruptTail = 2, kCorruptCounter = 4 };

// A brightness factor in 1/4096 units, as the frame generator takes it: 0 to 4096 (a factor
// beyond saturates every pixel of the scene anyway).
inline constexpr uint32_t kUnitBrightness = 4096;
uint32_t BrightnessQ12(double factor);
// The factor as the generator sees it (a multiple of 1/4096).
double QuantisedBrightness(double factor);

struct FrameSpec {
    uint32_t frameNo = 0;
    Geometry g;
    bool colour = false;
    uint32_t brightness = kUnitBrightness;  // the scene's brightness factor (BrightnessQ12)
    MarkerStyle markers = MarkerStyle::Fpga;
    Packing packing = Packing::LittleEndian;  // of 16-bit pixels
    int bayer = 0;                            // the mosaic at sensor pixel (0, 0)
    ColourResponse response;                  // of a colour sensor
    uint32_t total = 0;                       // bytes of the whole frame
    uint32_t sendBytes = 0;    // bytes sent before the frame ends (below total: a short frame)
    uint32_t offset = 0;       // bytes sent so far
    uint8_t corrupt = 0;       // CorruptBits
    bool faultsTaken = false;  // the short and corrupt faults decided (by the first read of it)
    bool unplugHalfway = false;
};

// Writes bytes [offset, offset + n) of the frame into dst.
void FillFrame(const FrameSpec& f, uint32_t offset, uint32_t n, uint8_t* dst);

}  // namespace emu::detail
