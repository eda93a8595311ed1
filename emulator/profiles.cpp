// Model profiles. The values below the product identity (sensor sizes, firmware versions, FPGA
// version bytes) are the emulated hardware's: where a line's own figures are known they are used,
// elsewhere they are plausible stand-ins.
#include "emulator/profiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace emu::detail {
namespace {

using plat::identity::CameraProduct;

// --- line hooks -------------------------------------------------------------------------------

uint32_t Le16(const uint8_t* r, int reg) {
    return r[reg] | (r[reg + 1] << 8);
}
uint32_t Le24(const uint8_t* r, int reg) {
    return r[reg] | (r[reg + 1] << 8) | (r[reg + 2] << 16);
}
uint32_t Le32(const uint8_t* r, int reg) {
    return Le24(r, reg) | (static_cast<uint32_t>(r[reg + 3]) << 24);
}
// A 16-bit or 24-bit quantity kept low byte first in consecutive 8-bit sensor registers.
uint32_t SensorLe(const uint16_t* s, uint16_t reg, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | (s[reg + i] & 0xFF);
    }
    return v;
}

// Fluv and Lomp: the sensor window origin is in 0x3040/41 (column) and 0x303C/3D (row); window
// mode 0x22 in 0x3006 bins 2 x 2 in the sensor; the sensor sends 9 lines ahead of the window,
// which the FPGA skips with its vertical start of 9.
constexpr int kFluvLeadingRows = 9;

void FluvGeometry(const RegView& v, Geometry* g) {
    const int bin = (v.sensor[0x3006] & 0xFF) == 0x22 ? 2 : 1;
    const int64_t hstart = Le16(v.fpga, 2);
    const int64_t vstart = Le16(v.fpga, 6);
    g->bin = bin;
    g->x0 = SensorLe(v.sensor, 0x3040, 2) + hstart * bin;
    g->y0 = SensorLe(v.sensor, 0x303C, 2) + (vstart - kFluvLeadingRows) * bin;
}

// Line time from the FPGA's line length (registers 19/20) at the sensor clock; the clock follows
// 0x3009 bits 0-1 and the window mode (the DDR editions run at 20 MHz always). The frame is VMAX
// lines (registers 16-18), the exposure VMAX - SSH1 - 2 lines (SSH1 in 0x3020-0x3022); the DDR
// editions time the exposure in the FPGA (registers 44-47).
void FluvTiming(const RegView& v, const Geometry& g, Timing* t) {
    double clk;
    if (v.profile->info.ddr) {
        clk = 20000;
    } else if ((v.sensor[0x3006] & 0xFF) == 0x22) {
        clk = 9281;
    } else {
        clk = (v.sensor[0x3009] & 3) == 1 ? 18562 : 37124;
    }
    const uint32_t pkg = Le16(v.fpga, 19);
    if (pkg == 0) {
        return;  // not programmed yet: the defaults stand
    }
    const double line = pkg * 1000.0 / clk;
    uint32_t vmax = Le24(v.fpga, 16);
    if (vmax == 0) {
        vmax = static_cast<uint32_t>(g.height) + 18;
    }
    const uint32_t ssh1 = SensorLe(v.sensor, 0x3020, 3);
    const double expLines = vmax > ssh1 + 2 ? vmax - ssh1 - 2 : 1;
    t->periodUs = static_cast<uint64_t>(vmax * line);
    t->readoutUs = static_cast<uint64_t>(g.height * line);
    t->exposureUs = static_cast<uint64_t>(expLines * line);
    if (v.profile->info.ddr && Le32(v.fpga, 44) != 0) {
        t->exposureUs = Le32(v.fpga, 44);
    }
}

// Other FPGA lines until their own hooks come: the FPGA window start counts from sensor pixel
// (0, 0); the line and frame lengths in registers 19/20 and 16-18 at the profile's clock give the
// timing, the exposure register 44-47 the triggered exposure.
void DefaultFpgaGeometry(const RegView& v, Geometry* g) {
    g->x0 = Le16(v.fpga, 2);
    g->y0 = Le16(v.fpga, 6);
    g->bin = 1;
}

void DefaultFpgaTiming(const RegView& v, const Geometry& g, Timing* t) {
    const uint32_t pkg = Le16(v.fpga, 19);
    const uint32_t vmax = Le24(v.fpga, 16);
    const uint32_t exp = Le32(v.fpga, 44);
    if (pkg != 0) {
        const double line = pkg * 1000.0 / v.profile->clockKHz;
        t->periodUs = static_cast<uint64_t>((vmax != 0 ? vmax : g.height + 20) * line);
        t->readoutUs = static_cast<uint64_t>(g.height * line);
    }
    if (exp != 0) {
        t->exposureUs = exp;
        t->periodUs = std::max<uint64_t>(t->periodUs, exp);
    }
}

// Models without an FPGA, until their own hooks come: the whole sensor, 8 or 16 bits as the
// controller was told (0xAB / 0xAC), timed by the pixel clock (0xA3 / 0xA4).
void DefaultUsb2Geometry(const RegView& v, Geometry* g) {
    g->width = v.profile->info.maxWidth;
    g->height = v.profile->info.maxHeight;
    g->bpp = v.out16 ? 2 : 1;
    g->x0 = 0;
    g->y0 = 0;
    g->bin = 1;
}

void DefaultUsb2Timing(const RegView& v, const Geometry& g, Timing* t) {
    const uint64_t clk = v.clockMHz != 0 ? v.clockMHz : 48;
    const uint64_t readout = static_cast<uint64_t>(g.width + 160) * (g.height + 45) / clk;
    t->periodUs = readout + 1000;
    t->readoutUs = readout;
    t->exposureUs = readout;
}

constexpr LineHooks kFluvHooks{FluvGeometry, FluvTiming};
constexpr LineHooks kFpgaHooks{DefaultFpgaGeometry, DefaultFpgaTiming};
constexpr LineHooks kUsb2Hooks{DefaultUsb2Geometry, DefaultUsb2Timing};

// --- line table -------------------------------------------------------------------------------

enum LineFlags : uint32_t {
    kFpga = 1u << 0,
    kReg16 = 1u << 1,         // 16-bit sensor registers
    kBootEeprom = 1u << 2,    // unsuffixed classes boot from an EEPROM and take the loader
    kNoTrigger = 1u << 3,     // FPGA without trigger modes
    kHeader32 = 1u << 4,      // USB 2.0 classes that check the 32-bit header
    kReg10Whole16 = 1u << 5,  // register 10 is 1 for 16-bit output
    kReg1NotLatch = 1u << 6,  // register 1 holds the output mode
};

struct LineData {
    const char* line;
    int width;
    int height;
    uint32_t flags;
    uint8_t firmware;
    uint16_t standbyReg;
    const LineHooks* hooks;
};

constexpr LineData kLines[] = {
    {"Fluv", 1936, 1096, kFpga, 0x32, 0x3000, &kFluvHooks},
    {"Lomp", 1936, 1096, kFpga, 0x32, 0x3000, &kFluvHooks},
    {"Jurt", 1936, 1096, kFpga | kNoTrigger, 0x32, 0, &kFpgaHooks},
    {"Wesp", 1304, 976, kFpga | kNoTrigger, 0x32, 0, &kFpgaHooks},
    {"Vunk", 1944, 1224, kFpga | kNoTrigger, 0x32, 0, &kFpgaHooks},
    {"Pelk", 1944, 1224, kFpga | kNoTrigger | kReg10Whole16 | kReg1NotLatch, 0x32, 0, &kFpgaHooks},
    {"Zaft", 2064, 1544, kFpga | kNoTrigger, 0x32, 0, &kFpgaHooks},
    {"Dreb", 1456, 1088, kFpga | kNoTrigger, 0x32, 0, &kFpgaHooks},
    {"Ruvo", 1936, 1216, kFpga, 0x32, 0, &kFpgaHooks},
    {"Selt", 3096, 2080, kFpga, 0x32, 0, &kFpgaHooks},
    {"Klev", 1608, 1104, kFpga, 0x32, 0, &kFpgaHooks},
    {"Tarv", 5496, 3672, kFpga, 0x32, 0, &kFpgaHooks},
    {"Grov", 4144, 2822, kFpga, 0x32, 0, &kFpgaHooks},
    {"Qued", 4144, 2822, kFpga, 0x32, 0, &kFpgaHooks},
    {"Jolv", 4944, 3284, kFpga, 0x32, 0, &kFpgaHooks},
    {"Kemt", 4944, 3284, kFpga, 0x32, 0, &kFpgaHooks},
    {"Murn", 4944, 3284, kFpga, 0x32, 0, &kFpgaHooks},
    {"Yorl", 4072, 3040, kFpga, 0x32, 0, &kFpgaHooks},
    {"Pruv", 3864, 2180, kFpga, 0x32, 0, &kFpgaHooks},
    {"Nolt", 1920, 1080, kFpga, 0x32, 0, &kFpgaHooks},
    {"Rilm", 3008, 3008, kFpga, 0x32, 0, &kFpgaHooks},
    {"Mirk", 2688, 1520, kFpga, 0x32, 0, &kFpgaHooks},
    {"Hesk", 3840, 2160, kFpga, 0x32, 0, &kFpgaHooks},
    {"Vask", 6072, 4042, kFpga, 0x32, 0, &kFpgaHooks},
    {"Cralt", 6032, 4032, kFpga, 0x32, 0, &kFpgaHooks},
    {"Stov", 4656, 3520, kFpga | kReg16, 0x32, 0, &kFpgaHooks},
    {"Yask", 7912, 5436, kFpga, 0x32, 0, &kFpgaHooks},
    {"Zorv", 9576, 6388, kFpga, 0x32, 0, &kFpgaHooks},
    {"Wemb", 6248, 4176, kFpga, 0x32, 0, &kFpgaHooks},
    {"Bluv", 5320, 3956, kFpga, 0x32, 0, &kFpgaHooks},
    {"Trul", 1920, 1080, kFpga, 0x32, 0, &kFpgaHooks},
    {"Fesh", 640, 480, kFpga | kReg16, 0x32, 0, &kFpgaHooks},
    {"Lurp", 1280, 960, kReg16 | kBootEeprom | kHeader32, 0x30, 0, &kUsb2Hooks},
    {"Nisp", 1280, 1024, kReg16 | kBootEeprom | kHeader32, 0x10, 0, &kUsb2Hooks},
    {"Gorb", 728, 512, kReg16 | kBootEeprom | kHeader32, 0x10, 0, &kUsb2Hooks},
    {"Hirn", 752, 480, kReg16 | kHeader32, 0x21, 0, &kUsb2Hooks},
    {"Dulk", 640, 480, kReg16 | kHeader32, 0x21, 0, &kUsb2Hooks},
};

constexpr std::string_view kPrefix = "CCameraS";

const LineData* LineOf(std::string_view cls) {
    cls.remove_prefix(std::min(cls.size(), kPrefix.size()));
    for (const LineData& l : kLines) {
        std::string_view name = l.line;
        if (cls.substr(0, name.size()) == name) {
            return &l;
        }
    }
    return nullptr;
}

Profile Build(const CameraProduct& p) {
    const std::string_view cls = p.className;
    const LineData* line = LineOf(cls);
    const std::string_view tail = cls.substr(kPrefix.size() + std::strlen(line->line));
    const bool pro = tail.ends_with("_Pro");
    const bool mini = tail.ends_with("_Mini");
    const bool sOrMini = mini || tail.ends_with("_S");

    Profile pr;
    pr.product = &p;
    ModelInfo& m = pr.info;
    m.className = p.className;
    m.pid = p.pid;
    m.maxWidth = line->width;
    m.maxHeight = line->height;
    if (std::string_view(line->line) == "Dreb" && pro) {
        m.maxWidth = 728;  // the Pro edition reports a smaller image
        m.maxHeight = 544;
    }
    m.colour = tail.starts_with("Vyr");
    m.fpga = (line->flags & kFpga) != 0;
    m.ddr = m.fpga && pro;
    // The FX3 cameras are USB 3.0 cameras but for the Mini editions; the cameras without an FPGA
    // are USB 2.0 cameras.
    m.usb3Camera = m.fpga && !mini;
    m.sensorReg16 = (line->flags & kReg16) != 0;
    m.cooled = p.base == plat::identity::CameraBase::Cool;
    if (!m.fpga) {
        m.markers = sOrMini ? MarkerStyle::HeadTail : MarkerStyle::Header32;
    }
    m.bootEeprom = (line->flags & kBootEeprom) != 0 && !sOrMini;
    m.firmwareVersion = line->firmware;

    pr.standbyReg = line->standbyReg;
    pr.reg1Latch = (line->flags & kReg1NotLatch) == 0;
    pr.reg10Whole16 = (line->flags & kReg10Whole16) != 0;
    // FPGA version block: register 28 selects the new layout and tells the trigger families
    // (0xC0 and up: both; below 0xA0: none).
    const uint8_t v28 = (line->flags & kNoTrigger) != 0 ? 0x90 : 0xC2;
    const uint8_t version[6] = {v28, 0x15, 0x01, 0x00, 0x21, 0x43};
    if (m.fpga) {
        std::memcpy(pr.fpgaVersion, version, sizeof(version));
    }
    pr.hooks = *line->hooks;
    return pr;
}

struct Table {
    std::array<Profile, plat::identity::kCameraCount> profiles;
    // The variant products: the camera of their class under another product id.
    std::array<Profile, plat::identity::kVariantCount> variants;
    Table() {
        for (int i = 0; i < plat::identity::kCameraCount; ++i) {
            profiles[i] = Build(plat::identity::kCameras[i]);
        }
        for (int i = 0; i < plat::identity::kVariantCount; ++i) {
            const plat::identity::VariantProduct& v = plat::identity::kVariants[i];
            variants[i] = Build(*plat::identity::CameraByClass(v.className));
            variants[i].info.pid = v.pid;
        }
    }
};

const Table& Profiles() {
    static const Table table;
    return table;
}

}  // namespace

const Profile* ProfileByPid(uint16_t pid) {
    const int i = plat::identity::CameraIndexByPid(pid);
    if (i >= 0) {
        return &Profiles().profiles[i];
    }
    for (int v = 0; v < plat::identity::kVariantCount; ++v) {
        if (plat::identity::kVariants[v].pid == pid) {
            return &Profiles().variants[v];
        }
    }
    return nullptr;
}

const Profile* FindProfile(std::string_view model) {
    while (!model.empty() && model.front() == ' ')
        model.remove_prefix(1);
    while (!model.empty() && model.back() == ' ')
        model.remove_suffix(1);
    if (model.size() > 2 && model[0] == '0' && (model[1] == 'x' || model[1] == 'X')) {
        unsigned pid = 0;
        auto [end, ec] = std::from_chars(model.data() + 2, model.data() + model.size(), pid, 16);
        if (ec != std::errc() || end != model.data() + model.size() || pid > 0xFFFF) {
            return nullptr;
        }
        return ProfileByPid(static_cast<uint16_t>(pid));
    }
    const CameraProduct* p = plat::identity::CameraByClass(model);
    return p == nullptr ? nullptr : ProfileByPid(p->pid);
}

}  // namespace emu::detail
