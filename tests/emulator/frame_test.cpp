// Frames on the bulk endpoint: size from the programmed window, markers and counters, pixels from
// the documented pattern, queued reads in order, FIFO loss, and the frame faults.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "platform/os/clock.h"
#include "platform/os/thread.h"
#include "raw_camera.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

using emutest::RawCamera;
using emutest::Read;
using emutest::Word;

class EmuFrames : public kyrtest::EmuTest {
protected:
    kyrtest::ScopedTimeScale scale_{20};
};

struct WindowCase {
    const char* model;
    int width;
    int height;
    bool b16;
    bool hwBin;
    int sensorX;
    int sensorY;
};

// Expected value of output pixel (c, r) of a frame.
uint16_t Expected(const WindowCase& wc, bool colour, uint32_t frame, int c, int r) {
    auto map = [&](int i) {
        if (!wc.hwBin)
            return i;
        return colour ? (i & ~1) * 2 + (i & 1) : i * 2;
    };
    return emu::PatternPixel(frame, static_cast<uint32_t>(wc.sensorX + map(c)),
                             static_cast<uint32_t>(wc.sensorY + map(r)), wc.b16 ? 16 : 8, colour);
}

TEST_F(EmuFrames, ProgrammedWindowStreamsFramesOfThatSize) {
    const WindowCase cases[] = {
        {"FluvVyr", 640, 480, false, false, 100, 50},
        {"FluvUlb", 320, 200, true, false, 8, 2},
        {"FluvVyr", 200, 100, false, true, 40, 20},
        {"FluvUlb_Pro", 1936, 1096, false, false, 0, 0},
    };
    for (const WindowCase& wc : cases) {
        SCOPED_TRACE(wc.model);
        emu::Camera cam = bus->PlugCamera(wc.model);
        ASSERT_TRUE(cam.Valid());
        RawCamera rc(cam);
        ASSERT_TRUE(rc.Opened());
        if (wc.hwBin) {
            rc.Sensor8(0x3006, 0x22);
        }
        const uint32_t n = static_cast<uint32_t>(wc.width * wc.height * (wc.b16 ? 2 : 1));
        auto* ep = rc.Dev().BulkIn();
        Read a(n), b(n);
        ASSERT_TRUE(a.Begin(ep));
        ASSERT_TRUE(b.Begin(ep));
        rc.StartFluvWindow(wc.width, wc.height, wc.b16, wc.sensorX, wc.sensorY);
        EXPECT_EQ(cam.FrameBytes(), static_cast<int>(n));
        ASSERT_EQ(a.Finish(ep, emutest::kArriveMs), static_cast<int>(n));
        ASSERT_EQ(b.Finish(ep, emutest::kArriveMs), static_cast<int>(n));

        const size_t w = n / 2;
        for (const Read* f : {&a, &b}) {
            EXPECT_EQ(Word(f->buf, 0), 0x5A7E);
            EXPECT_EQ(Word(f->buf, w - 1), 0x3CF0);
            EXPECT_EQ(Word(f->buf, 1), Word(f->buf, w - 2));
        }
        EXPECT_EQ(static_cast<uint16_t>(Word(a.buf, 1) + 1), Word(b.buf, 1));

        // Every pixel but the marker words follows the pattern of its frame number.
        const uint32_t frame = Word(b.buf, 1);
        const bool colour = cam.Model().colour;
        int bad = 0;
        for (int r = 0; r < wc.height; ++r) {
            for (int c = 0; c < wc.width; ++c) {
                const size_t px = static_cast<size_t>(r) * wc.width + c;
                const size_t byte = px * (wc.b16 ? 2 : 1);
                if (byte < 4 || byte >= n - 4)
                    continue;
                const uint16_t got = wc.b16 ? Word(b.buf, px) : b.buf[px];
                bad += got != Expected(wc, colour, frame, c, r);
            }
        }
        EXPECT_EQ(bad, 0);
        cam.Unplug();
    }
}

TEST_F(EmuFrames, ReadsCompleteInOrderAndEndAtTheFrameEnd) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera rc(cam);
    const uint32_t n = 640 * 480;
    auto* ep = rc.Dev().BulkIn();
    Read r1(200000), r2(200000), r3(200000);
    ASSERT_TRUE(r1.Begin(ep));
    ASSERT_TRUE(r2.Begin(ep));
    ASSERT_TRUE(r3.Begin(ep));
    rc.StartFluvWindow(640, 480, false);
    EXPECT_EQ(r1.Finish(ep, emutest::kArriveMs), 200000);
    EXPECT_EQ(r2.Finish(ep, emutest::kArriveMs),
              static_cast<int>(n - 200000));  // short: the frame ended
    EXPECT_EQ(r3.Finish(ep, emutest::kArriveMs), 200000);
    EXPECT_EQ(Word(r1.buf, 0), 0x5A7E);
    EXPECT_EQ(Word(r2.buf, (n - 200000) / 2 - 1), 0x3CF0);
    EXPECT_EQ(Word(r3.buf, 0), 0x5A7E);
    EXPECT_EQ(static_cast<uint16_t>(Word(r1.buf, 1) + 1), Word(r3.buf, 1));
}

// Without a frame memory the rest of a frame that finds no read is lost; with the DDR buffer in
// use it waits for the next read.
TEST_F(EmuFrames, UnreadRestOfAFrameIsLostUnlessTheFrameMemoryHoldsIt) {
    for (const char* model : {"FluvUlb", "FluvUlb_Pro"}) {
        SCOPED_TRACE(model);
        emu::Camera cam = bus->PlugCamera(model);
        RawCamera rc(cam);
        rc.StartFluvWindow(640, 480, false);
        const uint32_t n = 640 * 480;
        auto* ep = rc.Dev().BulkIn();
        Read first(100000);
        ASSERT_TRUE(first.Begin(ep));
        ASSERT_EQ(first.Finish(ep, emutest::kArriveMs), 100000);
        plat::Sleep(static_cast<int64_t>(3 * cam.FramePeriodUs() / 1000 + 5));
        Read next(n);
        ASSERT_TRUE(next.Begin(ep));
        const int got = next.Finish(ep, emutest::kArriveMs);
        if (cam.Model().ddr) {
            EXPECT_EQ(got, static_cast<int>(n - 100000));  // the same frame goes on
            EXPECT_EQ(Word(next.buf, (n - 100000) / 2 - 1), 0x3CF0);
        } else {
            EXPECT_EQ(got, static_cast<int>(n));  // a later frame, from its head
            EXPECT_EQ(Word(next.buf, 0), 0x5A7E);
        }
        cam.Unplug();
    }
}

TEST_F(EmuFrames, FrameFaultsShowOnTheWire) {
    struct Case {
        const char* name;
        void (*inject)(emu::Camera&);
        void (*check)(const std::vector<uint8_t>& f0, int len0, const std::vector<uint8_t>& f1);
    };
    constexpr uint32_t n = 320 * 240;
    const Case cases[] = {
        {"short", [](emu::Camera& c) { c.ShortFrames(1); },
         [](const std::vector<uint8_t>&, int len0, const std::vector<uint8_t>&) {
             EXPECT_EQ(len0, static_cast<int>(n / 2));
         }},
        {"head", [](emu::Camera& c) { c.CorruptFrames(emu::Corruption::Head, 1); },
         [](const std::vector<uint8_t>& f0, int, const std::vector<uint8_t>& f1) {
             EXPECT_NE(Word(f0, 0), 0x5A7E);
             EXPECT_EQ(Word(f1, 0), 0x5A7E);
         }},
        {"tail", [](emu::Camera& c) { c.CorruptFrames(emu::Corruption::Tail, 1); },
         [](const std::vector<uint8_t>& f0, int, const std::vector<uint8_t>&) {
             EXPECT_NE(Word(f0, n / 2 - 1), 0x3CF0);
         }},
        {"counter", [](emu::Camera& c) { c.CorruptFrames(emu::Corruption::Counter, 1); },
         [](const std::vector<uint8_t>& f0, int, const std::vector<uint8_t>& f1) {
             EXPECT_NE(Word(f0, 1), Word(f0, n / 2 - 2));
             EXPECT_EQ(Word(f1, 1), Word(f1, n / 2 - 2));
         }},
        {"drop", [](emu::Camera& c) { c.DropFrames(2); },
         [](const std::vector<uint8_t>& f0, int, const std::vector<uint8_t>& f1) {
             EXPECT_EQ(Word(f0, 1), 2);  // frames 0 and 1 never left the camera
             EXPECT_EQ(Word(f1, 1), 3);
         }},
    };
    // Reads queued before the stream starts, or only after a frame went by unread (a host behind):
    // a fault that changes what the host reads is taken by the first frame it reads; a dropped
    // frame is the camera's own loss.
    for (const bool late : {false, true}) {
        for (const Case& tc : cases) {
            if (late && std::string(tc.name) == "drop")
                continue;
            SCOPED_TRACE(std::string(tc.name) + (late ? " after an unread frame" : ""));
            emu::Camera cam = bus->PlugCamera("FluvUlb");
            RawCamera rc(cam);
            tc.inject(cam);
            auto* ep = rc.Dev().BulkIn();
            Read f0(n), f1(n);
            if (late) {
                rc.StartFluvWindow(320, 240, false);
                const uint64_t end = plat::GetTickCount64() + emutest::kArriveMs;
                while (cam.FramesProduced() < 1 && plat::GetTickCount64() < end)
                    plat::Sleep(1);
                ASSERT_GE(cam.FramesProduced(), 1u);
            }
            ASSERT_TRUE(f0.Begin(ep));
            ASSERT_TRUE(f1.Begin(ep));
            if (!late)
                rc.StartFluvWindow(320, 240, false);
            const int len0 = f0.Finish(ep, emutest::kArriveMs);
            ASSERT_GT(len0, 0);
            ASSERT_EQ(f1.Finish(ep, emutest::kArriveMs), static_cast<int>(n));
            tc.check(f0.buf, len0, f1.buf);
            cam.Unplug();
        }
    }
}

// Also when a frame went by unread first (a host behind): the unplug comes with a frame the host
// reads.
TEST_F(EmuFrames, UnplugMidFrameFailsTheReadAndEveryLaterCall) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "after an unread frame" : "read queued first");
        emu::Camera cam = bus->PlugCamera("FluvVyr");
        RawCamera rc(cam);
        cam.UnplugMidFrame();
        auto* ep = rc.Dev().BulkIn();
        Read r(640 * 480);
        if (late) {
            rc.StartFluvWindow(640, 480, false);
            const uint64_t end = plat::GetTickCount64() + emutest::kArriveMs;
            while (cam.FramesProduced() < 1 && plat::GetTickCount64() < end)
                plat::Sleep(1);
            ASSERT_GE(cam.FramesProduced(), 1u);
        }
        ASSERT_TRUE(r.Begin(ep));
        if (!late)
            rc.StartFluvWindow(640, 480, false);
        EXPECT_EQ(r.Finish(ep, emutest::kArriveMs), -1);
        EXPECT_EQ(ep->LastError(), plat::usb::kErrorDeviceGone);
        EXPECT_FALSE(cam.Plugged());
        EXPECT_FALSE(rc.Out(0xAA));
        EXPECT_EQ(plat::usb::Device(plat::identity::DefaultDriverInterface()).DeviceCount(), 0);
    }
}

TEST_F(EmuFrames, StallFailsReadsUntilThePipeIsReset) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera rc(cam);
    rc.StartFluvWindow(320, 240, false);
    auto* ep = rc.Dev().BulkIn();
    cam.Stall(true);
    Read r(320 * 240);
    ASSERT_TRUE(r.Begin(ep));
    EXPECT_EQ(r.Finish(ep, emutest::kArriveMs), -1);
    ASSERT_TRUE(ep->Reset());
    Read again(320 * 240);
    ASSERT_TRUE(again.Begin(ep));
    EXPECT_EQ(again.Finish(ep, emutest::kArriveMs), 320 * 240);
}

// Frames stop with the stream request, the FPGA run bit and the sensor standby alike.
TEST_F(EmuFrames, NoFramesWhileAnyStopHolds) {
    struct Stop {
        const char* name;
        bool (*apply)(RawCamera&);
    };
    const Stop stops[] = {
        {"stream off", [](RawCamera& r) { return r.Out(0xAA); }},
        {"fpga stop bit", [](RawCamera& r) { return r.Fpga(0, 0x30); }},
        {"sensor standby", [](RawCamera& r) { return r.Sensor8(0x3000, 1); }},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.name);
        emu::Camera cam = bus->PlugCamera("FluvUlb");
        RawCamera rc(cam);
        rc.StartFluvWindow(64, 32, false);
        EXPECT_TRUE(cam.Running());
        ASSERT_TRUE(s.apply(rc));
        EXPECT_FALSE(cam.Running());
        const uint32_t before = cam.FramesProduced();
        plat::Sleep(static_cast<int64_t>(4 * cam.FramePeriodUs() / 1000 + 5));
        EXPECT_EQ(cam.FramesProduced(), before);
        cam.Unplug();
    }
}

// The threads of this process.
std::set<int> Tasks() {
    std::set<int> out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                out.insert(std::atoi(e->d_name));
        }
        closedir(d);
    }
    return out;
}

int NiceOf(int tid) {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? n : 1000;
}

// The frame engine is the camera's own hardware: it runs at the priority the driver's
// time-critical threads get, from its start on, so that they cannot hold it off on a loaded machine
// (its frames would then miss the driver's waits for them).
TEST_F(EmuFrames, FrameEngineRunsAtTheTimeCriticalPriority) {
    int critical = 1000;
    plat::Thread probe;
    ASSERT_TRUE(probe.Start(
        [](void* p) { *static_cast<int*>(p) = NiceOf(static_cast<int>(syscall(SYS_gettid))); },
        &critical, /*timeCritical*/ true));
    ASSERT_TRUE(probe.Join());

    const std::set<int> before = Tasks();
    emu::Camera cam = bus->PlugCamera("FluvVyr");
    ASSERT_TRUE(cam.Valid());
    std::set<int> engine;
    for (int tid : Tasks()) {
        if (before.count(tid) == 0)
            engine.insert(tid);
    }
    ASSERT_FALSE(engine.empty());
    for (int tid : engine)
        EXPECT_EQ(NiceOf(tid), critical) << tid;
}

}  // namespace
