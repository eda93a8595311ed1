// Per-model profiles: what the emulator needs to know of each of the 88 camera models. Built from
// the product identity table and one LineRow per line (line_row.h), or per edition where an
// edition's hardware differs.
#pragma once

#include <cstdint>
#include <string_view>

#include "emulator/emulator.h"
#include "emulator/line_row.h"
#include "platform/identity/products.h"

namespace emu::detail {

struct Profile;

// The register state a line hook reads.
struct RegView {
    const uint8_t* fpga;     // 256 FPGA registers
    const uint16_t* sensor;  // 65536 sensor registers
    const Profile* profile;
    uint8_t clockMHz;  // controller's sensor clock (USB 2.0 models: 24 or 48)
    bool out16;        // controller's pixel output width (USB 2.0 models)
    bool usb3Host;
};

// Where the frame's pixels come from. Output pixel (c, r) shows sensor pixel
// (x0 + Map(c), y0 + Map(r)) with Map(i) = i * bin, or, on colour sensors, (i & ~1) * bin + (i & 1)
// so that binning keeps the Bayer phase.
struct Geometry {
    int width = 0;   // pixels per row as sent
    int height = 0;  // rows as sent
    int bpp = 1;     // bytes per pixel
    int64_t x0 = 0;
    int64_t y0 = 0;
    int bin = 1;
};

struct Timing {
    uint64_t periodUs = 33333;    // free-running frame period
    uint64_t exposureUs = 10000;  // exposure of a frame, free-running or triggered
    uint64_t readoutUs = 10000;   // from the end of an exposure to the frame
};

struct Profile {
    const plat::identity::CameraProduct* product = nullptr;
    ModelInfo info;
    const LineRow* row = nullptr;  // the class's hardware (its line's row or its edition's)
};

// By class name ("CCameraSFluvVyr_Pro" or "FluvVyr_Pro") or product id text ("0x713d").
const Profile* FindProfile(std::string_view model);
const Profile* ProfileByPid(uint16_t pid);

}  // namespace emu::detail
