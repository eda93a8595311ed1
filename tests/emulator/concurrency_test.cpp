// The emulator under concurrent use: streaming reads, control requests, aborts and unplugs from
// several threads at once (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "raw_camera.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

using emutest::RawCamera;
using emutest::Read;

class EmuConcurrency : public kyrtest::EmuTest {
protected:
    kyrtest::ScopedTimeScale scale_{50};
};

// An abort on one connection ends only its own reads.
TEST_F(EmuConcurrency, AbortEndsOnlyTheReadsOfItsConnection) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera capture(cam);
    RawCamera other(cam);
    auto* ep = capture.Dev().BulkIn();
    Read r(64 * 32);
    ASSERT_TRUE(r.Begin(ep));
    Read o(64 * 32);
    ASSERT_TRUE(o.Begin(other.Dev().BulkIn()));
    other.Dev().Close();  // aborts its own read
    EXPECT_EQ(o.Finish(other.Dev().BulkIn(), 100), -1);
    capture.StartFluvWindow(64, 32, false);
    EXPECT_EQ(r.Finish(ep, emutest::kArriveMs), 64 * 32);
}

TEST_F(EmuConcurrency, StreamingControlAbortAndUnplugTogether) {
    emu::Camera cam = bus->PlugCamera("FluvVyr_Pro");
    std::atomic<bool> stop{false};

    std::thread reader([&] {
        while (!stop.load()) {
            RawCamera rc(cam);
            if (!rc.Opened()) {
                plat::Sleep(1);
                continue;
            }
            rc.StartFluvWindow(256, 128, false);
            auto* ep = rc.Dev().BulkIn();
            for (int i = 0; i < 5 && !stop.load(); ++i) {
                Read a(256 * 128), b(100000);
                a.Begin(ep);
                b.Begin(ep);
                int gotA = a.Finish(ep, 20);
                if (i % 3 == 0)
                    ep->Abort();
                int gotB = b.Finish(ep, 20);
                // A read that did not end in time still owns its buffer: end it before the
                // buffers go out of scope, or the camera writes into freed memory.
                if (gotA < 0 || gotB < 0)
                    ep->Abort();
            }
        }
    });
    std::thread controller([&] {
        while (!stop.load()) {
            RawCamera rc(cam);
            for (int i = 0; i < 50 && rc.Opened(); ++i) {
                rc.Fpga(11, static_cast<uint8_t>(i & 1));
                rc.FpgaRead(35);
                rc.Sensor8(0x3014, static_cast<uint8_t>(i));
                rc.In(0xB3, 0, 0, 2);
            }
            cam.Requests();
            cam.ClearRequests();
        }
    });
    for (int i = 0; i < 40; ++i) {
        plat::Sleep(25);
        if (i % 4 == 1) {
            cam.UnplugMidFrame();
        } else if (i % 4 == 3) {
            cam.Unplug();
        }
        if (!cam.Plugged()) {
            cam.Replug();
        }
        cam.CorruptFrames(emu::Corruption::Counter, 1);
    }
    stop.store(true);
    reader.join();
    controller.join();

    // Afterwards the camera is as good as new.
    cam.ClearFaults();
    if (!cam.Plugged()) {
        cam.Replug();
    }
    RawCamera rc(cam);
    Read f(256 * 128);
    ASSERT_TRUE(f.Begin(rc.Dev().BulkIn()));
    rc.StartFluvWindow(256, 128, false);
    ASSERT_EQ(f.Finish(rc.Dev().BulkIn(), emutest::kArriveMs), 256 * 128)
        << "error " << rc.Dev().BulkIn()->LastError() << " plugged " << cam.Plugged();
    EXPECT_EQ(emutest::Word(f.buf, 0), 0x5A7E);
}

}  // namespace
