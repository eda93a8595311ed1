// Register file, long-exposure gate, trigger modes and the DDR frame buffer.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "raw_camera.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

using emutest::RawCamera;
using emutest::Read;
using emutest::Word;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr uint32_t kN = kW * kH;

class EmuModes : public kyrtest::EmuTest {
protected:
    kyrtest::ScopedTimeScale scale_{20};
    // A few frame periods of the free-running camera, in scaled ms.
    static int64_t Periods(const emu::Camera& cam, int n) {
        return static_cast<int64_t>(n * cam.FramePeriodUs() / 1000 + 5);
    }
};

TEST_F(EmuModes, RegisterFilesReadBackAndTheLatchTakesGroupsWhole) {
    emu::Camera cam = bus->PlugCamera("FluvVyr");
    RawCamera rc(cam);
    // Sensor registers: 8-bit values at 16-bit addresses, 16-bit values high byte first.
    ASSERT_TRUE(rc.Sensor8(0x3014, 0x5A));
    EXPECT_EQ(rc.In(0xB7, 0x3014, 0, 1), std::vector<uint8_t>{0x5A});
    ASSERT_TRUE(rc.Sensor16(0x0B, 0x1234));
    EXPECT_EQ(rc.In(0xA7, 0x0B, 0, 2), (std::vector<uint8_t>{0x12, 0x34}));

    // The FPGA takes a multi-byte group when the latch is released.
    rc.Fpga(1, 1);
    rc.Fpga(4, 0x40);
    rc.Fpga(5, 0x01);
    EXPECT_EQ(rc.FpgaRead(4), 0);
    rc.Fpga(1, 0);
    EXPECT_EQ(rc.FpgaRead(4), 0x40);
    EXPECT_EQ(rc.FpgaRead(5), 0x01);

    // The version block is read-only.
    const int v28 = rc.FpgaRead(28);
    EXPECT_GE(v28, 0xC0);  // both trigger families
    rc.Fpga(28, 0);
    EXPECT_EQ(rc.FpgaRead(28), v28);
    cam.PokeFpgaReg(28, 0x9F);  // a camera with another FPGA design
    EXPECT_EQ(rc.FpgaRead(28), 0x9F);

    // No FPGA on the USB 2.0 cameras without one.
    emu::Camera hirn = bus->PlugCamera("HirnUlb");
    RawCamera rh(hirn);
    EXPECT_EQ(rh.FpgaRead(0), -1);
    EXPECT_FALSE(rh.Fpga(0, 1));
}

TEST_F(EmuModes, LongExposureGateGivesOneFrameWhenBit0Falls) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera rc(cam);
    rc.StartFluvWindow(kW, kH, false);
    rc.Fpga(0, 0xE0);  // long-exposure mode, running
    auto* ep = rc.Dev().BulkIn();
    Read a(kN), b(kN);
    ASSERT_TRUE(a.Begin(ep));
    ASSERT_TRUE(b.Begin(ep));
    EXPECT_EQ(a.Finish(ep, static_cast<uint32_t>(Periods(cam, 3))), -1);  // no free running
    rc.Fpga(11, 0x01);                                                    // the exposure starts
    EXPECT_EQ(a.Finish(ep, static_cast<uint32_t>(Periods(cam, 3))), -1);
    rc.Fpga(11, 0x00);  // ... and ends: the frame follows
    EXPECT_EQ(a.Finish(ep, emutest::kArriveMs), static_cast<int>(kN));
    EXPECT_EQ(Word(a.buf, 0), 0x5A7E);
    EXPECT_EQ(b.Finish(ep, static_cast<uint32_t>(Periods(cam, 4))), -1);  // only one
}

TEST_F(EmuModes, SoftTriggerGivesOneFrame) {
    emu::Camera cam = bus->PlugCamera("FluvVyr");
    RawCamera rc(cam);
    rc.StartFluvWindow(kW, kH, false);
    rc.Fpga(40, 0x04);  // trigger enabled, software source, edge
    rc.Fpga(0, 0xA0);   // trigger mode, running
    auto* ep = rc.Dev().BulkIn();
    Read a(kN), b(kN);
    ASSERT_TRUE(a.Begin(ep));
    ASSERT_TRUE(b.Begin(ep));
    EXPECT_EQ(a.Finish(ep, static_cast<uint32_t>(Periods(cam, 3))), -1);
    rc.Fpga(11, 0x01);
    rc.Fpga(11, 0x00);
    EXPECT_EQ(a.Finish(ep, emutest::kArriveMs), static_cast<int>(kN));
    EXPECT_EQ(b.Finish(ep, static_cast<uint32_t>(Periods(cam, 4))), -1);
    // An edge on the input wire is not the selected source.
    cam.SetTriggerInput(true);
    cam.SetTriggerInput(false);
    EXPECT_EQ(b.Finish(ep, static_cast<uint32_t>(Periods(cam, 4))), -1);
}

// The input wire rests at its idle level (high when inverted); an edge trigger exposes once on
// the change to the active level, a level trigger exposes while the input stays active.
TEST_F(EmuModes, ExternalTriggerEdgesAndLevels) {
    struct Case {
        const char* name;
        uint8_t reg40;
        bool edge;
    };
    const Case cases[] = {
        {"edge", 0x05, true},
        {"edge inverted", 0x25, true},
        {"level", 0x15, false},
        {"level inverted", 0x35, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        emu::Camera cam = bus->PlugCamera("FluvUlb");
        RawCamera rc(cam);
        rc.StartFluvWindow(kW, kH, false);
        const bool inverted = (tc.reg40 & 0x20) != 0;
        cam.SetTriggerInput(inverted);  // idle
        rc.Fpga(40, tc.reg40);
        rc.Fpga(0, 0xA0);
        auto* ep = rc.Dev().BulkIn();
        Read a(kN), b(kN);
        ASSERT_TRUE(a.Begin(ep));
        ASSERT_TRUE(b.Begin(ep));
        cam.SetTriggerInput(!inverted);  // active
        if (tc.edge) {
            EXPECT_EQ(a.Finish(ep, emutest::kArriveMs), static_cast<int>(kN));
            cam.SetTriggerInput(inverted);  // back to idle: nothing more
        } else {
            EXPECT_EQ(a.Finish(ep, static_cast<uint32_t>(Periods(cam, 4))), -1);
            cam.SetTriggerInput(inverted);  // the level ends: the frame follows
            EXPECT_EQ(a.Finish(ep, emutest::kArriveMs), static_cast<int>(kN));
        }
        EXPECT_EQ(b.Finish(ep, static_cast<uint32_t>(Periods(cam, 4))), -1);
        cam.Unplug();
    }
}

TEST_F(EmuModes, DdrBufferHoldsAndResendsTheLastFrame) {
    emu::Camera cam = bus->PlugCamera("FluvUlb_Pro");
    RawCamera rc(cam);
    EXPECT_EQ(rc.FpgaRead(35) & 0x01, 0x01);  // frame memory ready
    rc.StartFluvWindow(kW, kH, false);
    rc.Fpga(0, 0xE0);  // long exposure: one frame per gate
    auto* ep = rc.Dev().BulkIn();
    Read a(kN);
    ASSERT_TRUE(a.Begin(ep));
    rc.Fpga(11, 0x01);
    rc.Fpga(11, 0x00);
    ASSERT_EQ(a.Finish(ep, emutest::kArriveMs), static_cast<int>(kN));
    EXPECT_EQ(rc.FpgaRead(35) & 0x04, 0x04);  // held for a re-send

    Read again(kN);
    ASSERT_TRUE(again.Begin(ep));
    rc.Fpga(24, 0x01);
    ASSERT_EQ(again.Finish(ep, emutest::kArriveMs), static_cast<int>(kN));
    EXPECT_EQ(again.buf, a.buf);           // the same frame, counter and all
    EXPECT_EQ(rc.FpgaRead(24) & 0x01, 0);  // bit 0 is a pulse

    rc.Fpga(24, 0x80);  // memory reset drops the held frame
    EXPECT_EQ(rc.FpgaRead(35) & 0x05, 0x01);
}

TEST_F(EmuModes, DdrNeverReadyFault) {
    emu::Camera cam = bus->PlugCamera("FluvVyr_Pro");
    RawCamera rc(cam);
    cam.SetDdrNeverReady(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rc.FpgaRead(35) & 0x01, 0);
        rc.Fpga(24, 0x80);
    }
    cam.ClearFaults();
    EXPECT_EQ(rc.FpgaRead(35) & 0x01, 0x01);
    // Cameras without a frame memory never report it ready.
    cam.Unplug();
    emu::Camera plain = bus->PlugCamera("FluvVyr");
    RawCamera rp(plain);
    EXPECT_EQ(rp.FpgaRead(35) & 0x01, 0);
}

// USB 2.0 cameras without an FPGA: free-running frames with the 32-bit header; the long-exposure
// line holds the sensor exposing and its end reads one frame out.
TEST_F(EmuModes, Usb2LongExposureLine) {
    emu::Camera cam = bus->PlugCamera("HirnVyr");
    ASSERT_EQ(cam.Model().markers, emu::MarkerStyle::Header32);
    RawCamera rc(cam);
    // The whole sensor: rows, columns, first row + 4, first column counted from the right edge,
    // blanking, 100 lines of exposure.
    for (const auto& [reg, value] : std::initializer_list<std::pair<uint16_t, uint16_t>>{
             {0x03, 480}, {0x04, 752}, {0x02, 4}, {0x01, 1}, {0x05, 61}, {0x0B, 100}}) {
        ASSERT_TRUE(rc.Sensor16(reg, value));
    }
    const uint32_t n = static_cast<uint32_t>(cam.Model().maxWidth * cam.Model().maxHeight);
    auto* ep = rc.Dev().BulkIn();
    ASSERT_TRUE(rc.Out(0xAB));
    ASSERT_TRUE(rc.Out(0xA9));
    Read f(n);
    ASSERT_TRUE(f.Begin(ep));
    ASSERT_EQ(f.Finish(ep, emutest::kArriveMs), static_cast<int>(n));
    EXPECT_EQ(std::vector<uint8_t>(f.buf.begin(), f.buf.begin() + 4),
              (std::vector<uint8_t>{0x11, 0xAA, 0x00, 0xBB}));

    ASSERT_TRUE(rc.Out(0xAE));
    EXPECT_TRUE(cam.LongExpLine());
    plat::Sleep(Periods(cam, 2));  // a frame under way may still come
    Read g(n);
    ASSERT_TRUE(g.Begin(ep));
    EXPECT_EQ(g.Finish(ep, static_cast<uint32_t>(Periods(cam, 3))), -1);
    ASSERT_TRUE(rc.Out(0xAF));
    EXPECT_EQ(g.Finish(ep, emutest::kArriveMs), static_cast<int>(n));
}

}  // namespace

namespace {

// Frame timing of the Fluv line: line time from the FPGA's line length at the sensor clock the
// sensor registers select, frame length VMAX; the DDR editions are also bound by the output
// throttle.
TEST_F(EmuModes, FluvFramePeriodFollowsLineLengthVmaxAndThrottle) {
    struct Case {
        const char* model;
        uint8_t reg3009;
        uint32_t pkg;
        uint32_t vmax;
        uint32_t throttle;  // registers 36/37 (0: not written)
        uint64_t periodUs;
    };
    const Case cases[] = {
        {"FluvUlb", 0x01, 203, 1114, 0, 12183},        // 18.562 MHz: 1114 lines of 10.936 us
        {"FluvUlb", 0x00, 203, 1114, 0, 6091},         // 37.124 MHz
        {"FluvUlb", 0x01, 203, 9145, 0, 100012},       // exposure beyond the frame: long VMAX
        {"FluvUlb_Pro", 0x01, 218, 1114, 256, 12142},  // 20 MHz; throttle 50 % not binding
        {"FluvUlb_Pro", 0x01, 218, 1114, 768, 21218},  // throttle 25 %: the output binds
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.model << " pkg " << tc.pkg << " vmax " << tc.vmax);
        emu::Camera cam = bus->PlugCamera(tc.model);
        RawCamera rc(cam);
        rc.StartFluvWindow(1936, 1096, false);
        rc.Sensor8(0x3009, tc.reg3009);
        rc.FpgaGroup(19, tc.pkg, 2);
        rc.FpgaGroup(16, tc.vmax, 3);
        if (tc.throttle != 0) {
            rc.FpgaGroup(36, tc.throttle, 2);
        }
        EXPECT_NEAR(static_cast<double>(cam.FramePeriodUs()), static_cast<double>(tc.periodUs),
                    2.0);
        cam.Unplug();
    }
}

// KYR_EMULATE sets up the process's one bus once.
TEST(EmuEnvironment, InstallFromEnvPlugsTheListedDevicesOnce) {
    ASSERT_EQ(setenv("KYR_EMULATE", "FluvVyr_Pro:usb2,wheel:5,Bogus", 1), 0);
    kyr_emulator_install_from_env();
    std::shared_ptr<emu::Bus> bus = emu::InstalledBus();
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->Cameras().size(), 1u);
    EXPECT_EQ(bus->Wheels().size(), 1u);
    const auto list = plat::usb::GetBackend()->List(plat::identity::DefaultDriverInterface());
    ASSERT_EQ(list.size(), 1u);
    kyr_emulator_install_from_env();  // a second call changes nothing
    EXPECT_EQ(emu::InstalledBus(), bus);
    unsetenv("KYR_EMULATE");
    emu::Uninstall();
}

}  // namespace
