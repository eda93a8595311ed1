// Fixture of the Fluv tests: an emulated bus, a temporary settings store, a scaled clock, the
// real model classes through the exported functions, and helpers that read the request log and
// check images against the emulator's pixel pattern.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "camera/core/CameraTable.h"
#include "camera/core/ImgProc.h"
#include "camera/models/a/FluvLine.h"
#include "emulator/emulator.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"

namespace fluvtest {

inline constexpr const char* kFluvClasses[] = {
    "CCameraSFluvUlb", "CCameraSFluvUlb_Mini", "CCameraSFluvUlb_C",   "CCameraSFluvUlb_Pro",
    "CCameraSFluvVyr", "CCameraSFluvVyr_C",    "CCameraSFluvVyr_Pro",
};

// The timing members of an open Fluv camera, whatever its base.
struct Timing {
    int clk = 0, pkg = 0, frameUs = 0, xferUs = 0, minPkg = 0, usbRate = 0, fpsPerc = 0;
    bool longExp = false;
};

// Sensor register writes (request 0xB6) and FPGA register writes (0xBD) of a request log.
struct RegWrite {
    bool fpga;
    uint16_t reg;
    uint8_t value;
};

inline std::vector<RegWrite> Writes(const std::vector<emu::LoggedRequest>& log) {
    std::vector<RegWrite> out;
    for (const emu::LoggedRequest& r : log) {
        if (r.request == 0xB6)
            out.push_back({false, r.value, static_cast<uint8_t>(r.index & 0xFF)});
        if (r.request == 0xBD)
            out.push_back({true, r.value, static_cast<uint8_t>(r.index & 0xFF)});
    }
    return out;
}

// The last value written to a sensor register (or a little-endian group of them), -1 if none.
inline int64_t LastSensor(const std::vector<RegWrite>& w, uint16_t reg, int bytes = 1) {
    int64_t v = 0;
    for (int b = 0; b < bytes; ++b) {
        int found = -1;
        for (const RegWrite& x : w) {
            if (!x.fpga && x.reg == reg + b)
                found = x.value;
        }
        if (found < 0)
            return -1;
        v |= static_cast<int64_t>(found) << (8 * b);
    }
    return v;
}

// The last value written to an FPGA register group (low byte first), -1 if none.
inline int64_t LastFpga(const std::vector<RegWrite>& w, uint16_t reg, int bytes = 1) {
    int64_t v = 0;
    for (int b = 0; b < bytes; ++b) {
        int found = -1;
        for (const RegWrite& x : w) {
            if (x.fpga && x.reg == reg + b)
                found = x.value;
        }
        if (found < 0)
            return -1;
        v |= static_cast<int64_t>(found) << (8 * b);
    }
    return v;
}

// Finds the frame number whose pattern an 8-bit image of the sensor window at (x0, y0), bin 1,
// shows (the image may be flipped); -1 when no frame up to maxFrame matches the probes.
inline int64_t MatchFrame(const uint8_t* img, int w, int h, int x0, int y0, bool flipRow,
                          bool flipColumn, uint32_t maxFrame, bool colour) {
    auto at = [&](int c, int r) {
        const int sc = flipRow ? w - 1 - c : c;
        const int sr = flipColumn ? h - 1 - r : r;
        return img[static_cast<size_t>(sr) * w + sc];
    };
    for (uint32_t f = 0; f <= maxFrame; ++f) {
        bool all = true;
        for (int k = 0; k < 16 && all; ++k) {
            const int c = 4 + (k * 37) % (w - 8), r = 2 + (k * 53) % (h - 4);
            all = at(c, r) == emu::PatternPixel(f, static_cast<uint32_t>(x0 + c),
                                                static_cast<uint32_t>(y0 + r), 8, colour);
        }
        if (all)
            return f;
    }
    return -1;
}

// Pixels of an 8-bit image that differ from the frame's pattern (the four painted bytes at each
// end of the sensor frame not counted).
inline int64_t PatternMismatches(const uint8_t* img, int w, int h, int x0, int y0, bool flipRow,
                                 bool flipColumn, uint32_t frame, bool colour) {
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
                                  static_cast<uint32_t>(y0 + r), 8, colour)) {
                ++bad;
            }
        }
    }
    return bad;
}

class FluvTest : public ::testing::Test {
protected:
    void SetUp() override { emu::Install(bus); }

    void TearDown() override {
        for (int id = 0; id < kyr::kMaxCameras; ++id)
            KYRCloseCamera(id);
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();
    }

    // Plugs a camera, runs discovery and opens its ID.
    int Open(const char* cls, bool usb2Host = false) {
        emu::CameraOptions o;
        o.usb2Host = usb2Host;
        cam = bus->PlugCamera(cls, o);
        EXPECT_TRUE(cam.Valid()) << cls;
        KYRGetNumOfConnectedCameras();
        const int id = IdOf(cam.Location());
        EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS) << cls;
        return id;
    }
    int OpenInit(const char* cls, bool usb2Host = false) {
        const int id = Open(cls, usb2Host);
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS) << cls;
        return id;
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

    // Waits (scaled) until pred holds or ms pass.
    template <class P>
    static bool WaitFor(P pred, int ms) {
        const uint64_t end = plat::GetTickCount64() + static_cast<uint64_t>(ms);
        while (!pred()) {
            if (plat::GetTickCount64() > end)
                return false;
            plat::Sleep(2);
        }
        return true;
    }

    // Waits for a single exposure to end; its final status.
    static KYR_EXPOSURE_STATUS WaitExposure(int id, int ms) {
        KYR_EXPOSURE_STATUS s = KYR_EXP_WORKING;
        WaitFor([&] { return KYRGetExpStatus(id, &s) == KYR_SUCCESS && s != KYR_EXP_WORKING; }, ms);
        return s;
    }

    kyrtest::TempSettingsDir settings;
    // Fast enough for long exposures, slow enough for the first waits of a pass (2 x frame time
    // + 50 ms) on a loaded machine.
    kyrtest::ScopedTimeScale scale{5.0};
    std::shared_ptr<emu::Bus> bus = std::make_shared<emu::Bus>();
    emu::Camera cam;
};

}  // namespace fluvtest
