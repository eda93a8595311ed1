// Per-model profiles: what the emulator needs to know of each of the 88 camera models. Built from
// the product identity table and a table of per-line data (sensor size, FPGA or not, register
// width, frame markers, firmware), with line hooks that decode the frame geometry and timing
// from the registers.
#pragma once

#include <cstdint>
#include <string_view>

#include "emulator/emulator.h"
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
    uint64_t exposureUs = 10000;  // exposure of a triggered frame
    uint64_t readoutUs = 10000;   // from the end of an exposure to the frame
};

struct LineHooks {
    // FPGA models: the geometry's size and depth come from the FPGA registers before the hook
    // runs; the hook gives the sensor origin and bin. Models without an FPGA: the hook gives all.
    void (*geometry)(const RegView&, Geometry*);
    void (*timing)(const RegView&, const Geometry&, Timing*);
};

enum class TempSource : uint8_t { Digital12, Tmp451 };

struct Profile {
    const plat::identity::CameraProduct* product = nullptr;
    ModelInfo info;
    uint8_t adcBits = 12;
    uint16_t standbyReg = 0;    // sensor register whose bit 0 holds the sensor in standby (0: none)
    bool reg1Latch = true;      // FPGA register 1 is the group latch
    bool reg10Whole16 = false;  // FPGA register 10 is 1 for 16-bit output, 0 otherwise
    uint8_t fpgaVersion[6] = {};  // registers 28 to 33
    uint32_t clockKHz = 74250;    // sensor clock the default timing hook assumes
    TempSource tempSource = TempSource::Digital12;
    LineHooks hooks{};
};

// By class name ("CCameraSFluvVyr_Pro" or "FluvVyr_Pro") or product id text ("0x713d").
const Profile* FindProfile(std::string_view model);
const Profile* ProfileByPid(uint16_t pid);

}  // namespace emu::detail
