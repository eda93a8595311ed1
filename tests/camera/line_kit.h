// The test kit of the camera lines: an emulated bus, a temporary settings store and a scaled
// clock around the real model classes driven through the exported functions, with
//  - request-log helpers (register writes, the last value of a register group, timelines, a
//    reconnection),
//  - what a camera describes (its image types and controls),
//  - pattern checks of images against the emulator's pixel pattern (emu::PatternPixel),
//  - golden-timing helpers (what a bandwidth and an exposure put into the registers),
//  - an end-to-end run over a table of classes: open, init, region / bin / depth, video frames of
//    the right size and pattern, a single exposure, a long exposure, the soft trigger where the
//    camera offers it (else the trigger modes refused), close.
// A line's tests are then short tables of its cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KYRCamera.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/api/CameraTable.h"
#include "camera/core/pixels/ImgProc.h"
#include "camera/core/Logger.h"
#include "emulator/emulator.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"

namespace linekit {

// ---------------------------------------------------------------------------------------------
// Request log

// Sensor register writes (request 0xB6) and FPGA register writes (0xBD) of a request log, with
// the scaled tick at which the camera took them.
struct RegWrite {
    bool fpga;
    uint16_t reg;
    uint8_t value;
    uint64_t tickUs = 0;
};

inline std::vector<RegWrite> Writes(const std::vector<emu::LoggedRequest>& log) {
    std::vector<RegWrite> out;
    for (const emu::LoggedRequest& r : log) {
        if (r.request == 0xB6)
            out.push_back({false, r.value, static_cast<uint8_t>(r.index & 0xFF), r.tickUs});
        if (r.request == 0xBD)
            out.push_back({true, r.value, static_cast<uint8_t>(r.index & 0xFF), r.tickUs});
    }
    return out;
}

// Writes of 16-bit sensor registers (request 0xA6), with the scaled tick of each.
struct Reg16Write {
    uint16_t reg;
    uint16_t value;
    uint64_t tickUs = 0;
};

inline std::vector<Reg16Write> Writes16(const std::vector<emu::LoggedRequest>& log) {
    std::vector<Reg16Write> out;
    for (const emu::LoggedRequest& r : log) {
        if (r.request == 0xA6)
            out.push_back({r.value, r.index, r.tickUs});
    }
    return out;
}

// The last value written to a 16-bit sensor register, -1 if it was never written.
inline int64_t LastSensor16(const std::vector<Reg16Write>& w, uint16_t reg) {
    int64_t v = -1;
    for (const Reg16Write& x : w) {
        if (x.reg == reg)
            v = x.value;
    }
    return v;
}

// The last value written to a register group (low byte first), -1 if a byte was never written.
inline int64_t LastGroup(const std::vector<RegWrite>& w, bool fpga, uint16_t reg, int bytes) {
    int64_t v = 0;
    for (int b = 0; b < bytes; ++b) {
        int found = -1;
        for (const RegWrite& x : w) {
            if (x.fpga == fpga && x.reg == reg + b)
                found = x.value;
        }
        if (found < 0)
            return -1;
        v |= static_cast<int64_t>(found) << (8 * b);
    }
    return v;
}
inline int64_t LastSensor(const std::vector<RegWrite>& w, uint16_t reg, int bytes = 1) {
    return LastGroup(w, false, reg, bytes);
}
inline int64_t LastFpga(const std::vector<RegWrite>& w, uint16_t reg, int bytes = 1) {
    return LastGroup(w, true, reg, bytes);
}

// The writes of one register, in order.
inline std::vector<RegWrite> WritesTo(const std::vector<RegWrite>& w, bool fpga, uint16_t reg) {
    std::vector<RegWrite> out;
    for (const RegWrite& x : w) {
        if (x.fpga == fpga && x.reg == reg)
            out.push_back(x);
    }
    return out;
}

// A timeline of register writes: the writes of the given registers (FPGA or sensor), times in ms
// from the first of them. By default FPGA registers 11 and 25, the long exposure's.
struct Mark {
    uint16_t reg;
    uint8_t value;
    int64_t ms;
    bool fpga = true;
};
struct RegName {
    bool fpga;
    uint16_t reg;
};
inline std::vector<Mark> Timeline(const std::vector<RegWrite>& w,
                                  std::initializer_list<RegName> regs = {{true, 11}, {true, 25}}) {
    std::vector<Mark> out;
    uint64_t first = 0;
    for (const RegWrite& x : w) {
        bool wanted = false;
        for (const RegName& r : regs)
            wanted = wanted || (r.fpga == x.fpga && r.reg == x.reg);
        if (!wanted)
            continue;
        if (out.empty())
            first = x.tickUs;
        out.push_back({x.reg, x.value, static_cast<int64_t>((x.tickUs - first) / 1000), x.fpga});
    }
    return out;
}

// The first long exposure of a log as a Timeline of the given registers, ms after the exposure
// gate opened (FPGA register 11 bit 0 set), up to the write that closed it.
inline std::vector<Mark> GateTimeline(const std::vector<RegWrite>& w,
                                      std::initializer_list<RegName> regs) {
    std::vector<Mark> t = Timeline(w, regs);
    const auto gate = [](const Mark& m) { return m.fpga && m.reg == 11; };
    const auto open = std::find_if(t.begin(), t.end(),
                                   [&](const Mark& m) { return gate(m) && (m.value & 1) != 0; });
    t.erase(t.begin(), open);
    const auto close = std::find_if(t.begin(), t.end(),
                                    [&](const Mark& m) { return gate(m) && (m.value & 1) == 0; });
    if (close != t.end())
        t.erase(close + 1, t.end());
    const int64_t t0 = t.empty() ? 0 : t.front().ms;
    for (Mark& m : t)
        m.ms -= t0;
    return t;
}

// The camera was opened again (the open asks for the host's generation) and its stream started
// after that: a reconnection, as the request log shows it.
inline bool ReopenedAndRestarted(const std::vector<emu::LoggedRequest>& log) {
    bool open = false;
    for (const emu::LoggedRequest& r : log) {
        open = open || r.request == REQ_IS_USB3_HOST;
        if (open && r.request == REQ_START_STREAM)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// What a camera describes

// The model classes of the product table, all 88, in its order (a table over every class).
inline std::vector<std::string> AllClasses() {
    std::vector<std::string> out;
    for (const plat::identity::CameraProduct& p : plat::identity::kCameras)
        out.emplace_back(p.className);
    return out;
}

// The image types of a camera record, sorted.
inline std::vector<int> ImageTypes(const KYR_CAMERA_INFO& info) {
    std::vector<int> types;
    for (KYR_IMG_TYPE t : info.SupportedImageTypes) {
        if (t == KYR_IMG_END)
            break;
        types.push_back(t);
    }
    std::sort(types.begin(), types.end());
    return types;
}

// The controls an open camera lists, in its order.
inline std::vector<KYR_CONTROL_CAPS> Controls(int id) {
    int n = 0;
    std::vector<KYR_CONTROL_CAPS> out;
    if (KYRGetNumOfControls(id, &n) != KYR_SUCCESS)
        return out;
    for (int i = 0; i < n; ++i) {
        KYR_CONTROL_CAPS caps{};
        if (KYRGetControlCaps(id, i, &caps) == KYR_SUCCESS)
            out.push_back(caps);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Registers of the emulated camera now

// A register group's value: 8-bit registers low byte first (of a sensor with 16-bit registers,
// the low byte of each).
inline int64_t SensorNow(const emu::Camera& c, uint16_t reg, int bytes = 1) {
    int64_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v |= static_cast<int64_t>(c.SensorReg(static_cast<uint16_t>(reg + b)) & 0xFF) << (8 * b);
    return v;
}
inline int64_t FpgaNow(const emu::Camera& c, int reg, int bytes = 1) {
    int64_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v |= static_cast<int64_t>(c.FpgaReg(reg + b)) << (8 * b);
    return v;
}

// An expected register group: FPGA or 8-bit sensor registers, or one 16-bit sensor register.
struct Reg {
    enum Kind { Fpga, Sensor8, Sensor16 } kind;
    uint16_t reg;
    int bytes;
    int64_t value;
};
inline Reg F(uint16_t reg, int bytes, int64_t value) {
    return {Reg::Fpga, reg, bytes, value};
}
inline Reg S(uint16_t reg, int bytes, int64_t value) {
    return {Reg::Sensor8, reg, bytes, value};
}
inline Reg W(uint16_t reg, int64_t value) {
    return {Reg::Sensor16, reg, 1, value};
}

inline void ExpectRegs(const emu::Camera& c, const std::vector<Reg>& regs) {
    for (const Reg& r : regs) {
        const int64_t now = r.kind == Reg::Fpga      ? FpgaNow(c, r.reg, r.bytes)
                            : r.kind == Reg::Sensor8 ? SensorNow(c, r.reg, r.bytes)
                                                     : c.SensorReg(r.reg);
        EXPECT_EQ(now, r.value) << (r.kind == Reg::Fpga ? "FPGA " : "sensor ") << std::hex << r.reg;
    }
}

// A readout mode through the exports: high speed and hardware bin through their controls, then
// the format; FPGA register 10 bits 0 and 4, the mode's shortest line, registers, and the frame the
// camera sends (0: not checked).
struct ModeCase {
    const char* name;
    const char* cls;
    int w, h, bin;
    KYR_IMG_TYPE type;
    bool highSpeed, hardwareBin;
    int reg10;
    int minPkg;
    std::vector<Reg> regs;
    int frameW = 0, frameH = 0;
};

// ---------------------------------------------------------------------------------------------
// Images against the emulator's pattern (at the brightness the camera shows it, emu::Camera::
// Brightness: 1 without a light model)

// Finds the frame number whose pattern an 8-bit image of the sensor window at (x0, y0), bin 1,
// shows (the image may be flipped); -1 when no frame up to maxFrame matches the probes.
inline int64_t MatchFrame(const uint8_t* img, int w, int h, int x0, int y0, bool flipRow,
                          bool flipColumn, uint32_t maxFrame, bool colour,
                          double brightness = 1.0) {
    auto at = [&](int c, int r) {
        const int sc = flipRow ? w - 1 - c : c;
        const int sr = flipColumn ? h - 1 - r : r;
        return img[static_cast<size_t>(sr) * w + sc];
    };
    for (uint32_t f = 0; f <= maxFrame; ++f) {
        bool all = true;
        for (int k = 0; k < 16 && all; ++k) {
            const int c = 4 + (k * 37) % (w - 8), r = 2 + (k * 53) % (h - 4);
            all =
                at(c, r) == emu::PatternPixel(f, static_cast<uint32_t>(x0 + c),
                                              static_cast<uint32_t>(y0 + r), 8, colour, brightness);
        }
        if (all)
            return f;
    }
    return -1;
}

// Pixels of an 8-bit image that differ from the frame's pattern (the four painted bytes at each
// end of the sensor frame not counted).
inline int64_t PatternMismatches(const uint8_t* img, int w, int h, int x0, int y0, bool flipRow,
                                 bool flipColumn, uint32_t frame, bool colour,
                                 double brightness = 1.0) {
    int64_t bad = 0;
    const int64_t n = static_cast<int64_t>(w) * h;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const int sc = flipRow ? w - 1 - c : c;
            const int sr = flipColumn ? h - 1 - r : r;
            const int64_t at = static_cast<int64_t>(r) * w + c;  // position in the sensor frame
            if (at < 4 || at >= n - 4)
                continue;
            if (img[static_cast<size_t>(sr) * w + sc] !=
                emu::PatternPixel(frame, static_cast<uint32_t>(x0 + c),
                                  static_cast<uint32_t>(y0 + r), 8, colour, brightness)) {
                ++bad;
            }
        }
    }
    return bad;
}

// How a camera's image road shows the sensor frame beyond what the FPGA lines do: the emulated
// mosaic, the marker bytes painted over, the 16-bit values delivered.
struct ImageLook {
    int bayer = 0;                   // the emulated mosaic (emu::ModelInfo::bayer)
    emu::ColourResponse response{};  // its colour response (emu::ModelInfo::response)
    int headBytes = 4;      // bytes painted over at the start ...
    int headFromBytes = 0;  // ... from this far on (0: two sensor rows on a colour sensor, one on
                            // a mono one)
    bool tail = true;       // the last four bytes painted too (the FPGA's tail markers)
    int firstRowFrom = 0;   // row 0 replaced whole by this row before the head is painted (0: none)
    enum class Values : uint8_t {
        Word,    // the 16-bit pixel value
        Shift6,  // its top 10 bits
        High12,  // its top 12 bits, left-aligned
    } values = Values::Word;

    // The emulated camera's sensor: its mosaic and colour response.
    void TakeSensor(const emu::ModelInfo& m) {
        bayer = m.bayer;
        response = m.response;
    }
};

// The RAW8 or RAW16 image (bytes as the export delivers them) of a window at sensor (x0, y0)
// that the camera sends unbinned and the image road bins in software: the sensor frame with the
// marker words painted over from the pixels of the same colour (two rows away on a colour sensor,
// one on a mono one, or as `look` says), binned as the road bins (the mosaic kept on colour
// sensors). sensorBin: the part of bin the sensor does itself (it sends every sensorBin-th pixel
// of the scene, the Bayer phase kept on a colour sensor); the road bins the rest.
inline std::vector<uint8_t> ExpectedImage(uint32_t frame, int x0, int y0, int w, int h, int bin,
                                          bool sixteen, bool colour, double brightness = 1.0,
                                          int sensorBin = 1, const ImageLook& look = {}) {
    const int soft = bin / std::max(sensorBin, 1);
    const int sw = w * soft, sh = h * soft, bpp = sixteen ? 2 : 1;
    auto map = [&](int i) {
        if (sensorBin <= 1)
            return i;
        return colour ? (i & ~1) * sensorBin + (i & 1) : i * sensorBin;
    };
    std::vector<uint8_t> f(static_cast<size_t>(sw) * sh * bpp);
    for (int r = 0; r < sh; ++r) {
        for (int c = 0; c < sw; ++c) {
            uint16_t v = emu::PatternPixel(frame, static_cast<uint32_t>(x0 + map(c)),
                                           static_cast<uint32_t>(y0 + map(r)), sixteen ? 16 : 8,
                                           colour, brightness, look.bayer, look.response);
            if (sixteen && look.values == ImageLook::Values::Shift6)
                v = static_cast<uint16_t>(v >> 6);
            if (sixteen && look.values == ImageLook::Values::High12)
                v = static_cast<uint16_t>(v & 0xFFF0);
            const size_t at = (static_cast<size_t>(r) * sw + c) * bpp;
            f[at] = static_cast<uint8_t>(v & 0xFF);
            if (sixteen)
                f[at + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    const size_t row = static_cast<size_t>(sw) * bpp;
    if (look.firstRowFrom > 0 && look.firstRowFrom < sh)
        std::memcpy(f.data(), f.data() + look.firstRowFrom * row, row);
    const size_t step = look.headFromBytes > 0 ? static_cast<size_t>(look.headFromBytes)
                                               : static_cast<size_t>(sw) * bpp * (colour ? 2 : 1);
    const size_t head = static_cast<size_t>(look.headBytes);
    std::memcpy(f.data(), f.data() + step, head);
    if (look.tail)
        std::memcpy(f.data() + f.size() - 4, f.data() + f.size() - 4 - step, 4);
    if (soft > 1) {
        if (colour) {
            ImgProc::SoftBinBayer(f.data(), f.size(), w, h, soft, sixteen);
        } else {
            ImgProc::SoftBin(f.data(), f.size(), w, h, soft, sixteen);
        }
        f.resize(static_cast<size_t>(w) * h * bpp);
    }
    return f;
}

// The frames FindFrame looks back over: a reader on a loaded machine may fall hundreds of frames
// behind a small window's stream.
inline constexpr uint32_t kFramesLookedBack = 600;

// The frame number (from the last kFramesLookedBack up to next, newest first) whose ExpectedImage
// img is; -1 if none.
inline int64_t FindFrame(const std::vector<uint8_t>& img, uint32_t next, int x0, int y0, int w,
                         int h, int bin, bool sixteen, bool colour, double brightness = 1.0,
                         int sensorBin = 1, const ImageLook& look = {}) {
    for (uint32_t f = next; f + kFramesLookedBack > next; --f) {
        if (ExpectedImage(f, x0, y0, w, h, bin, sixteen, colour, brightness, sensorBin, look) ==
            img)
            return f;
        if (f == 0)
            break;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Waits for what must come

// The end of a wait for something that must come (a frame, a state), which returns as soon as it
// does: `ms` of the scaled clock, and never less than `ms` of real time, so that a fast clock on a
// loaded machine does not turn a generous bound into a tight one.
inline std::chrono::steady_clock::time_point MustComeBy(int ms) {
    return std::max(plat::Deadline(static_cast<uint32_t>(std::max(ms, 0))),
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

// Waits until pred holds; false once MustComeBy(ms) passed.
template <class P>
bool WaitUntil(P pred, int ms) {
    const auto end = MustComeBy(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        plat::Sleep(2);
    }
    return true;
}

// The time-out of a read of a frame that must come: 5 s, of real time too (see MustComeBy).
inline int MustComeMs() {
    return static_cast<int>(5000 * std::max(1.0, plat::TimeScale()));
}

// ---------------------------------------------------------------------------------------------
// A host reading video

// Reads video images on a thread of its own for its life, as a host's sequence does, so that the
// ring never refuses a frame for want of room; counts the images.
class BackgroundReader {
public:
    BackgroundReader(int id, int w, int h, int bpp)
        : thread_([this, id, n = static_cast<size_t>(w) * h * bpp] {
              std::vector<uint8_t> img(n);
              while (!done_.load()) {
                  if (KYRGetVideoData(id, img.data(), static_cast<int32_t>(n), 100) == KYR_SUCCESS)
                      ++images_;
              }
          }) {}
    ~BackgroundReader() {
        done_ = true;
        thread_.join();
    }
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;

    int Images() const { return images_.load(); }
    // Waits until n more images than now have come; false after ms (see MustComeBy).
    bool WaitMore(int n, int ms) const {
        const int target = images_.load() + n;
        return WaitUntil([&] { return images_.load() >= target; }, ms);
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> images_{0};
    std::thread thread_;  // last: starts once the counters exist
};

// ---------------------------------------------------------------------------------------------
// End to end: one case

// One case of the end-to-end run: a class on a host, a region, and what to exercise.
struct EndToEndCase {
    const char* cls;
    bool usb2Host = false;
    int width = 320, height = 240, bin = 1;  // software-binned regions
    KYR_IMG_TYPE type = KYR_IMG_RAW8;        // RAW8 or RAW16
    int sensorBin = 1;  // with hardware binning: the part of bin the sensor bins itself
    int exposureUs = 20000;
    int longExposureUs = 1200000;   // 0: no long exposure
    uint8_t firmware = 0;           // the camera's firmware version (0: the one it comes with)
    ImageLook look = {};            // its mosaic from the emulated camera
    bool firstRowRepaired = false;  // the image road replaces row 0 by the next of its colour
};
inline void PrintTo(const EndToEndCase& c, std::ostream* os) {
    *os << c.cls << (c.usb2Host ? " usb2" : "") << " " << c.width << "x" << c.height << " bin "
        << c.bin << (c.sensorBin > 1 ? " hw" : "")
        << (c.type == KYR_IMG_RAW16 ? " raw16" : " raw8");
    if (c.firmware != 0)
        *os << " fw " << static_cast<int>(c.firmware);
}

// ---------------------------------------------------------------------------------------------
// The fixture

// The timing members of an open camera.
struct Timing {
    int clk = 0, pkg = 0, frameUs = 0, xferUs = 0, minPkg = 0, usbRate = 0, fpsPerc = 0;
    bool longExp = false;
};

class LineTest : public ::testing::Test {
protected:
    void SetUp() override { Attach(); }

    void TearDown() override {
        for (int id = 0; id < kyr::kMaxCameras; ++id)
            KYRCloseCamera(id);
        Detach();
        KYRGetNumOfConnectedCameras();
    }

    // How the bus reaches the library: as its backend here; a fixture that puts the bus behind
    // another backend overrides these.
    virtual void Attach() { emu::Install(bus); }
    virtual void Detach() { emu::Uninstall(); }
    // After a plug on the bus, before the library looks.
    virtual void Plugged() {}
    // The path discovery gives the camera (its location, which names the port).
    virtual std::string PathOf(const emu::Camera& c) const { return c.Location(); }

    // Plugs a camera (with the firmware version `firmware` unless 0), runs discovery and opens
    // its ID.
    int Open(const char* cls, bool usb2Host = false, uint8_t firmware = 0) {
        emu::CameraOptions o;
        o.usb2Host = usb2Host;
        if (firmware != 0)
            o.firmwareVersion = firmware;
        cam = bus->PlugCamera(cls, o);
        EXPECT_TRUE(cam.Valid()) << cls;
        Plugged();
        KYRGetNumOfConnectedCameras();
        const int id = IdOf(PathOf(cam));
        EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS) << cls;
        return id;
    }
    int OpenInit(const char* cls, bool usb2Host = false, uint8_t firmware = 0) {
        const int id = Open(cls, usb2Host, firmware);
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS) << cls;
        return id;
    }
    // Plugs a camera whose FPGA offers both trigger families, opens and initialises it.
    int OpenInitTriggerFpga(const char* cls) {
        cam = bus->PlugCamera(cls);
        EXPECT_TRUE(cam.Valid()) << cls;
        cam.PokeFpgaReg(28, 0xC2);
        KYRGetNumOfConnectedCameras();
        const int id = IdOf(cam.Location());
        EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS) << cls;
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS) << cls;
        return id;
    }
    // Closes the camera and takes it off the bus.
    void CloseUnplug(int id) {
        KYRCloseCamera(id);
        cam.Unplug();
    }

    static int IdOf(const std::string& path) {
        kyr::CameraTable& t = kyr::Table();
        plat::LockGuard g(t.csTable);
        for (int id = 0; id < kyr::kMaxCameras; ++id) {
            if (t.CameraIdPaths[id] == path)
                return id;
        }
        return -1;
    }

    static CCameraBase* Obj(int id) { return kyr::Table().OpenCameras[id].load(); }

    static Timing TimingOf(int id) {
        Timing t;
        CCameraBase* c = Obj(id);
        t.clk = c->iCMOSClk.load();
        t.pkg = c->usPkg.load();
        t.frameUs = c->iFrameTimeUs.load();
        t.xferUs = c->iXferTimeUs.load();
        t.fpsPerc = c->iFPSPerc.load();
        t.longExp = c->bLongExpMode.load();
        t.minPkg = c->iMinPkg.load();
        t.usbRate = c->iUSBBandwidth.load();
        return t;
    }

    // Each case on a camera of its own (see ModeCase).
    void CheckModes(std::initializer_list<ModeCase> cases) {
        for (const ModeCase& c : cases) {
            SCOPED_TRACE(c.name);
            const int id = OpenInit(c.cls);
            // A class that does not offer the control still runs the mode from a stored flag:
            // the slot itself then.
            if (c.highSpeed) {
                const int s = KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE);
                if (s == KYR_ERROR_INVALID_CONTROL_TYPE)
                    ASSERT_TRUE(Obj(id)->SetHighSpeedMode(true));
                else
                    ASSERT_EQ(s, KYR_SUCCESS);
            }
            if (c.hardwareBin) {
                const int s = KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE);
                if (s == KYR_ERROR_INVALID_CONTROL_TYPE)
                    ASSERT_TRUE(Obj(id)->SetHardwareBin(true));
                else
                    ASSERT_EQ(s, KYR_SUCCESS);
            }
            ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, c.bin, c.type), KYR_SUCCESS);
            EXPECT_EQ(cam.FpgaReg(10) & 0x11, c.reg10);
            EXPECT_EQ(TimingOf(id).minPkg, c.minPkg);
            ExpectRegs(cam, c.regs);
            if (c.frameW != 0) {
                EXPECT_EQ(cam.FrameWidth(), c.frameW);
                EXPECT_EQ(cam.FrameHeight(), c.frameH);
            }
            CloseUnplug(id);
        }
    }

    // Waits until pred holds; false after ms (see MustComeBy).
    template <class P>
    static bool WaitFor(P pred, int ms) {
        return WaitUntil(pred, ms);
    }

    // Corrupts frames until pred holds; false after ms. None is armed afterwards. A count of
    // corrupted frames is not relied on: when a drop resets the endpoint, the frame after the bad
    // one can meet the reads being cancelled and go unseen (a drop handling slower than a frame
    // time, on a loaded machine). One frame is armed at a time, and armed again once `apart`
    // frames have been made since: at the default 2 bad frames do not come in a run, so a step
    // that has come is not followed by a second before pred sees it; 1 corrupts every frame, for
    // a road that counts lost frames in a row only.
    template <class P>
    bool CorruptUntil(emu::Corruption what, P pred, int ms, uint32_t apart = 2) {
        uint32_t armedAt = cam.FramesProduced();
        cam.CorruptFrames(what, 1);
        const bool ok = WaitUntil(
            [&] {
                if (pred())
                    return true;
                const uint32_t now = cam.FramesProduced();
                if (now - armedAt >= apart) {
                    armedAt = now;
                    cam.CorruptFrames(what, 1);
                }
                return false;
            },
            ms);
        cam.CorruptFrames(what, 0);
        return ok;
    }

    // Waits for a single exposure to end; its final status.
    static KYR_EXPOSURE_STATUS WaitExposure(int id, int ms) {
        KYR_EXPOSURE_STATUS s = KYR_EXP_WORKING;
        WaitFor([&] { return KYRGetExpStatus(id, &s) == KYR_SUCCESS && s != KYR_EXP_WORKING; }, ms);
        return s;
    }

    // The end of a single exposure on a camera whose device has gone: the status export says the
    // camera is closed, as every call on it does; the camera's own status once its run has ended
    // (working if it has not ended after ms).
    static KYR_EXPOSURE_STATUS GoneExposure(int id, int ms) {
        KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
        EXPECT_EQ(KYRGetExpStatus(id, &s), KYR_ERROR_CAMERA_CLOSED);
        CCameraBase* c = Obj(id);
        int end = KYR_EXP_WORKING;
        WaitFor([&] { return (end = c->ReportExpStatus()) != KYR_EXP_WORKING; }, ms);
        return static_cast<KYR_EXPOSURE_STATUS>(end);
    }

    // Sets bandwidth and exposure through the exports; the register writes they caused.
    std::vector<RegWrite> ApplyTiming(int id, int perc, bool autoBw, int exposureUs) {
        cam.ClearRequests();
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, perc, autoBw ? KYR_TRUE : KYR_FALSE),
                  KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        return Writes(cam.Requests());
    }

    // Video of an 8-bit w x h window read by a host: afterMs into it, `bad` frames with a corrupted
    // tail, then good frames again; the bandwidth percentage in force then (the capture runs on).
    int BandwidthAfterBadFrames(int id, int w, int h, int afterMs, int bad) {
        EXPECT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const uint64_t start = plat::GetTickCount64();
        BackgroundReader reader(id, w, h, 1);
        EXPECT_TRUE(
            WaitFor([&] { return plat::GetTickCount64() - start > static_cast<uint64_t>(afterMs); },
                    60000));
        const uint32_t before = cam.FramesProduced();
        cam.CorruptFrames(emu::Corruption::Tail, bad);
        EXPECT_TRUE(WaitFor([&] { return cam.FramesProduced() > before + bad; }, 60000));
        EXPECT_TRUE(reader.WaitMore(2, 60000));  // good frames after the last bad one
        return TimingOf(id).fpsPerc;
    }

    // The next video frame's image (RAW8 / RAW16 bytes of the current format); empty on a
    // time-out.
    static std::vector<uint8_t> NextImage(int id, int w, int h, int bpp,
                                          int waitMs = MustComeMs()) {
        std::vector<uint8_t> img(static_cast<size_t>(w) * h * bpp);
        if (KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), waitMs) !=
            KYR_SUCCESS) {
            img.clear();
        }
        return img;
    }

    // A video frame the camera sent just now: what the ring still holds from before (a slow
    // reader leaves it frames of any age) is read first and dropped. Empty on a time-out.
    static std::vector<uint8_t> FreshImage(int id, int w, int h, int bpp,
                                           int waitMs = MustComeMs()) {
        for (int i = 0; i < 2; ++i) {
            if (NextImage(id, w, h, bpp, waitMs).empty())
                return {};
        }
        return NextImage(id, w, h, bpp, waitMs);
    }

    // Open, init, region, video frames of the window's pattern, a single exposure, a long exposure,
    // the soft trigger where the camera offers trigger modes (else modes 1 to 6 refused), close.
    void RunEndToEnd(const EndToEndCase& c) {
        const int id = OpenInit(c.cls, c.usb2Host, c.firmware);
        SCOPED_TRACE(c.cls);
        const bool sixteen = c.type == KYR_IMG_RAW16;
        const int bpp = sixteen ? 2 : 1;
        const bool colour = cam.Model().colour;
        if (c.sensorBin > 1) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        }
        ASSERT_EQ(KYRSetROIFormat(id, c.width, c.height, c.bin, c.type), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        // The window's origin on the sensor.
        const int sx = Obj(id)->iStartX.load(), sy = Obj(id)->iStartY.load();
        const int sent = c.bin / c.sensorBin;  // the frame the camera sends, per output pixel
        EXPECT_EQ(cam.FrameWidth(), c.width * sent);
        EXPECT_EQ(cam.FrameHeight(), c.height * sent);
        EXPECT_EQ(cam.BytesPerPixel(), bpp);
        ImageLook look = c.look;
        look.TakeSensor(cam.Model());
        if (c.firstRowRepaired)
            look.firstRowFrom = colour ? 2 : 1;
        auto matches = [&](const std::vector<uint8_t>& img) {
            return FindFrame(img, cam.NextFrameNumber(), sx, sy, c.width, c.height, c.bin, sixteen,
                             colour, cam.Brightness(), c.sensorBin, look);
        };

        // Video: successive frames of the window.
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        int64_t last = -1;
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t> img = FreshImage(id, c.width, c.height, bpp);
            ASSERT_FALSE(img.empty()) << "video frame " << i;
            const int64_t f = matches(img);
            ASSERT_GE(f, 0) << "video frame " << i << " does not show the window";
            EXPECT_GT(f, last);
            last = f;
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_FALSE(cam.Streaming());

        // Single exposures: a short one and a long one.
        std::vector<int> exposures{c.exposureUs};
        if (c.longExposureUs > 0)
            exposures.push_back(c.longExposureUs);
        for (int e : exposures) {
            SCOPED_TRACE(e);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, e, KYR_FALSE), KYR_SUCCESS);
            const uint64_t start = plat::GetTickCount64();
            ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(WaitExposure(id, e / 1000 + 10000), KYR_EXP_SUCCESS);
            EXPECT_GE(plat::GetTickCount64() - start, static_cast<uint64_t>(e / 1000));
            std::vector<uint8_t> img(static_cast<size_t>(c.width) * c.height * bpp);
            ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                      KYR_SUCCESS);
            EXPECT_GE(matches(img), 0);
            EXPECT_FALSE(cam.Streaming());
        }
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);

        // Trigger: one frame per soft trigger where the camera offers the modes.
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        if (info.IsTriggerCamera == KYR_TRUE) {
            ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            // The trigger counts once the camera sends (stream on, FPGA output running).
            ASSERT_TRUE(
                WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
            ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
            ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
            const std::vector<uint8_t> img = NextImage(id, c.width, c.height, bpp);
            ASSERT_FALSE(img.empty()) << "no frame for the trigger";
            EXPECT_GE(matches(img), 0);
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_NORMAL), KYR_SUCCESS);
        } else {
            for (int m = KYR_MODE_TRIG_SOFT_EDGE; m <= KYR_MODE_TRIG_LEVEL_INV; ++m) {
                EXPECT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(m)),
                          KYR_ERROR_INVALID_MODE);
            }
        }
        EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
        cam.Unplug();
    }

    kyrtest::TempSettingsDir settings;
    // Fast enough for long exposures, slow enough for the first waits of a pass (2 x frame time
    // + 50 ms) on a loaded machine.
    kyrtest::ScopedTimeScale scale{5.0};
    std::shared_ptr<emu::Bus> bus = std::make_shared<emu::Bus>();
    emu::Camera cam;
};

// The name of a case of a table over classes: the class name without "CCameraS".
inline std::string ClassCaseName(const ::testing::TestParamInfo<const char*>& i) {
    return std::string(i.param).substr(8);
}

// A video image that must come, into img (its whole size); the status.
inline int ReadVideo(int id, std::vector<uint8_t>& img) {
    return KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), MustComeMs());
}

// The same with the camera library's log on and captured, for the tests that look for its lines.
class LoggedLineTest : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        g_bDebugPrint.store(true);
    }
    void TearDown() override {
        LineTest::TearDown();
        g_bDebugPrint.store(false);
    }
    kyrtest::LogCapture log;
};

}  // namespace linekit
