// The capture engine's traits and hooks that lines beyond the reference use, on the emulated
// Fluv camera with a test line: the stepped long-exposure wait (register timeline on the scaled
// clock), a long exposure that ends the run, the automatic-bandwidth flag kept across runs,
// incomplete frames only logged, reconnection at an empty pass, reads queued again during a long
// exposure, the end of a read still pending when a pass gives up on it, and the read size, the
// room for reads and reads queued before the stream starts.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "kit_cams.h"
#include "line_kit.h"

namespace {

using kittest::kClass;
using kittest::ScopedEngineLine;
using linekit::LineTest;
using linekit::Mark;
using linekit::RegWrite;
using linekit::Timeline;
using linekit::Writes;
using linekit::WritesTo;

class KitEngine : public LineTest {};

// ---------------------------------------------------------------------------------------------
// The stepped long-exposure wait

// A line timing its long exposures as the model-class frame does: up to 1 s one pause of the
// exposure less 200 ms; beyond, 200-ms steps while r < ms / 200 - 1, register 25 bit 0 at step 3
// and register 11 bit 4 at step 4; then the closing writes with a pause between them.
class SteppedLine : public kyr::CaptureLine {
public:
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) const override {
        const uint64_t e = c.cam.lExposure.load();
        c.SetFPGABit(11, 0x01);
        std::vector<int64_t> steps;
        const kyr::WaitEnd end = c.SteppedWait(
            e, {.shortMaxMs = 1000, .shortLessMs = 200, .stepsLess = 1}, [&](int64_t r) {
                steps.push_back(r);
                if (r == 3)
                    c.SetFPGABit(25, 0x01);
                if (r == 4)
                    c.SetFPGABit(11, 0x10);
            });
        c.ClearFPGABit(25, 0x01);
        c.Pause(100);
        c.ClearFPGABit(11, 0x10);
        c.ClearFPGABit(11, 0x01);
        std::lock_guard<std::mutex> g(m);
        waits.push_back({steps, end});
        return 1000;
    }
    struct Wait {
        std::vector<int64_t> steps;
        kyr::WaitEnd end;
    };
    std::vector<Wait> Waits() const {
        std::lock_guard<std::mutex> g(m);
        return waits;
    }
    mutable std::mutex m;
    mutable std::vector<Wait> waits;
};

TEST_F(KitEngine, SteppedWaitTimeline) {
    SteppedLine line;
    ScopedEngineLine install(line);
    const int id = OpenInit(kClass);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);

    struct Case {
        int exposureUs;
        std::vector<int64_t> steps;
        int64_t closeAtLeastMs;  // the gate closes no earlier
    };
    // 1 s: one pause of 800 ms. 1.6 s: 1600 / 200 - 1 = 7 steps, the actions at 600 and 800 ms.
    const Case cases[] = {{1000000, {}, 800 + 100}, {1600000, {0, 1, 2, 3, 4, 5, 6}, 1400 + 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureUs);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        line.waits.clear();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        ASSERT_EQ(line.Waits().size(), 1u);
        EXPECT_EQ(line.Waits()[0].steps, c.steps);
        EXPECT_EQ(line.Waits()[0].end, kyr::WaitEnd::Done);

        const std::vector<Mark> t = Timeline(Writes(cam.Requests()));
        std::vector<std::pair<uint16_t, uint8_t>> order;
        for (const Mark& m : t)
            order.push_back({m.reg, m.value});
        if (c.steps.empty()) {
            EXPECT_EQ(order, (std::vector<std::pair<uint16_t, uint8_t>>{
                                 {11, 0x01}, {25, 0x00}, {11, 0x01}, {11, 0x00}}));
        } else {
            EXPECT_EQ(order,
                      (std::vector<std::pair<uint16_t, uint8_t>>{
                          {11, 0x01}, {25, 0x01}, {11, 0x11}, {25, 0x00}, {11, 0x01}, {11, 0x00}}));
            ASSERT_EQ(t.size(), 6u);
            EXPECT_GE(t[1].ms, 600);  // register 25 at the fourth step
            EXPECT_GE(t[2].ms, 800);  // bit 4 at the fifth
        }
        EXPECT_GE(t.back().ms, c.closeAtLeastMs);
    }
}

// An exposure change ends the wait at the next step; a stop ends it at once. Either way the
// closing writes run, in their order.
TEST_F(KitEngine, SteppedWaitEndsOnChangeOrStopAndStillCloses) {
    SteppedLine line;
    ScopedEngineLine install(line);
    const int id = OpenInit(kClass);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000000, KYR_FALSE), KYR_SUCCESS);
        line.waits.clear();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 0x10) != 0; }, 5000));  // step 4
        cam.ClearRequests();
        const uint64_t t0 = plat::GetTickCount64();
        if (stop) {
            ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
        } else {
            // A long exposure still (the gate stays in use), but another one.
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
        }
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) == 0; }, 4000)) << "never closed";
        EXPECT_LT(plat::GetTickCount64() - t0, 4000u);  // not the 30 s, whatever the load
        ASSERT_TRUE(WaitFor([&] { return !line.Waits().empty(); }, 2000));
        EXPECT_EQ(line.Waits()[0].end,
                  stop ? kyr::WaitEnd::Stopped : kyr::WaitEnd::ExposureChanged);
        std::vector<std::pair<uint16_t, uint8_t>> order;
        for (const Mark& m : Timeline(Writes(cam.Requests())))
            order.push_back({m.reg, m.value});
        const std::vector<std::pair<uint16_t, uint8_t>> closing{{25, 0x00}, {11, 0x01}, {11, 0x00}};
        ASSERT_GE(order.size(), closing.size());
        EXPECT_EQ(std::vector(order.begin(), order.begin() + 3), closing);
        // A stopped exposure fails; a changed one ends with its frame read out (or not).
        const KYR_EXPOSURE_STATUS s = WaitExposure(id, 5000);
        if (stop) {
            EXPECT_EQ(s, KYR_EXP_FAILED);
        } else {
            EXPECT_NE(s, KYR_EXP_WORKING);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A long exposure that ends the run

class EndingLine : public kyr::CaptureLine {
public:
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) const override {
        c.SetFPGABit(11, 0x01);
        c.ClearFPGABit(11, 0x01);
        return std::nullopt;
    }
};

TEST_F(KitEngine, LongExposureHookEndsTheRun) {
    EndingLine line;
    ScopedEngineLine install(line);
    const int id = OpenInit(kClass);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000000, KYR_FALSE), KYR_SUCCESS);
    CCameraBase* c = Obj(id);
    for (const bool snap : {true, false}) {
        SCOPED_TRACE(snap);
        if (snap) {
            ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        } else {
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        }
        // Ended long before the exposure's 5 s.
        EXPECT_TRUE(WaitFor([&] { return !c->IsCaptureRunning(); }, 2000));
        EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
        EXPECT_FALSE(cam.Streaming());
    }
}

// ---------------------------------------------------------------------------------------------
// The automatic-bandwidth flag of the previous run

// Automatic bandwidth off in one run and on before the next: where the flag is kept, the window
// of the bandwidth step opens at the first lost frame of the second run, so frames lost more
// than 20 s after its start still lower the bandwidth; the reference opens the window at the
// start and lowers nothing then.
TEST_F(KitEngine, AutoBandwidthFlagKeptAcrossRuns) {
    // Slow enough that the 5 s between two bandwidth decisions hold on a loaded machine.
    kyrtest::ScopedTimeScale fast(10.0);
    const kyr::CaptureLine& reference = kyr::ReferenceCaptureLine();
    const kyr::CaptureLine keep(kyr::CaptureTraits{.keepAutoFPSAcrossRuns = true});
    for (const kyr::CaptureLine* line : {&reference, static_cast<const kyr::CaptureLine*>(&keep)}) {
        const bool kept = line == &keep;
        SCOPED_TRACE(kept);
        ScopedEngineLine install(*line);
        const int id = OpenInit(kClass);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        // Frames 50 ms of real time apart: on a loaded machine too the reads are queued again
        // after a corrupted frame before the next one comes (a frame that finds no read is lost
        // unseen), and no frame early in the run is lost (that would lower the bandwidth in the
        // reference's window).
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 500000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        // (Waits here are long in scaled time: the clock runs 10 times fast.)
        ASSERT_FALSE(NextImage(id, 320, 240, 1, 60000).empty());
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const uint64_t start = plat::GetTickCount64();
        {
            linekit::BackgroundReader reader(id, 320, 240, 1);
            ASSERT_TRUE(WaitFor([&] { return plat::GetTickCount64() - start > 21000; }, 60000));
            const uint32_t before = cam.FramesProduced();
            cam.CorruptFrames(emu::Corruption::Tail, 6);
            ASSERT_TRUE(WaitFor([&] { return cam.FramesProduced() > before + 6; }, 60000));
            // Good frames that come after the last drop's bandwidth step.
            ASSERT_TRUE(reader.WaitMore(3, 60000));
        }
        int32_t bw = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &bw, &a), KYR_SUCCESS);
        EXPECT_EQ(bw, kept ? 96 : 100);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Incomplete frames only logged

TEST_F(KitEngine, IncompleteFramesOnlyLogged) {
    const kyr::CaptureLine onlyLogged(kyr::CaptureTraits{.incompleteOnlyLogged = true});
    for (const kyr::CaptureLine* line :
         {&kyr::ReferenceCaptureLine(), static_cast<const kyr::CaptureLine*>(&onlyLogged)}) {
        const bool logged = line == &onlyLogged;
        SCOPED_TRACE(logged);
        ScopedEngineLine install(*line);
        const int id = OpenInit(kClass);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
        {
            linekit::BackgroundReader reader(id, 320, 240, 1);
            const uint32_t before = cam.FramesProduced();
            cam.ShortFrames(3);
            EXPECT_TRUE(WaitFor([&] { return cam.FramesProduced() > before + 6; }, 5000));
            // Frames come again either way.
            EXPECT_TRUE(reader.WaitMore(1, 5000));
        }
        // The reference counts the short frames as dropped, and three of them soon after the start
        // lower the automatic bandwidth. (A frame the ring's busy copy thread refused counts as
        // dropped in both.)
        int dropped = -1;
        ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
        int32_t bw = 0;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &bw, &a), KYR_SUCCESS);
        if (logged) {
            EXPECT_EQ(bw, 100);
        } else {
            EXPECT_GE(dropped, 3);
            EXPECT_EQ(bw, 96);
        }
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Reconnection at an empty pass

// Asks for a reconnection at an empty pass when the camera no longer answers the firmware
// request.
class ReconnectLine : public kyr::CaptureLine {
public:
    kyr::EmptyPass OnEmptyPass(kyr::CaptureContext& c) const override {
        uint8_t v = 0;
        return c.cam.GetFirmwareVer(&v) ? kyr::EmptyPass::Count : kyr::EmptyPass::Reconnect;
    }
};

// A camera that stops answering: reconnected, it streams again; gone for good, the reconnection
// fails and the run ends as any run ends (the automatic exposure thread stopped, nothing dropped,
// the exposure status failed), and closing is clean.
TEST_F(KitEngine, EmptyPassReconnection) {
    ReconnectLine line;
    ScopedEngineLine install(line);
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "unplugged" : "not answering");
        const int id = OpenInit(kClass);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
        CCameraBase* c = Obj(id);
        if (gone) {
            cam.Unplug();
            ASSERT_TRUE(WaitFor([&] { return !c->IsCaptureRunning(); }, 10000));
            EXPECT_FALSE(c->thrSetGainExp.IsActive());
            int dropped = -1;
            ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
            EXPECT_EQ(dropped, 0);
            EXPECT_EQ(GoneExposure(id, 100), KYR_EXP_FAILED);
            EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
            continue;
        }
        cam.ClearRequests();
        cam.RefuseControl(1, REQ_GET_FW_VERSION);  // the probe of the first empty pass
        cam.Stall(true);                           // nothing comes until the device is reset
        // Opened again (the open asks for the host's generation), then the stream restarted.
        EXPECT_TRUE(WaitFor([&] { return linekit::ReopenedAndRestarted(cam.Requests()); }, 5000))
            << "not opened again and restarted";
        const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                      cam.NextFrameNumber(), true),
                  0);
        EXPECT_TRUE(c->IsCaptureRunning());
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Reads queued again during long-exposure timing

// Opens and closes the gate once early (the camera sends a frame, cut short), then queues the
// reads again before the real exposure: the real frame gets a whole set of reads.
class RequeueLine : public kyr::CaptureLine {
public:
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) const override {
        const uint32_t produced = camera->FramesProduced();
        c.SetFPGABit(11, 0x01);
        c.ClearFPGABit(11, 0x01);
        // The cut frame has come (the camera writes a frame into the reads as it sends it).
        for (int ms = 0; ms < 2000 && camera->FramesProduced() == produced && c.Pause(1); ++ms) {
        }
        if (requeue)
            c.RequeueReads();
        return CaptureLine::LongExposure(c);
    }
    emu::Camera* camera = nullptr;
    bool requeue = true;
};

TEST_F(KitEngine, RequeueDuringLongExposureGivesTheFrameWholeReads) {
    for (const bool requeue : {true, false}) {
        SCOPED_TRACE(requeue);
        RequeueLine line;
        line.requeue = requeue;
        line.camera = &cam;
        ScopedEngineLine install(line);
        const int id = OpenInit(kClass);
        // More than one chunk, so that a cut frame leaves the reads out of step.
        ASSERT_EQ(KYRSetROIFormat(id, 1936, 1096, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000000, KYR_FALSE), KYR_SUCCESS);
        cam.ShortFrames(1);  // the early frame
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 20000), requeue ? KYR_EXP_SUCCESS : KYR_EXP_FAILED);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// A read still pending when a pass gives up on it

// Frames lost for longer than a pass waits make an empty pass. The read it gave up on ends
// then, so the next frame the camera sends is the next one delivered: exactly the lost frames
// are missing. (A read left queued would take that frame into a buffer nobody reads.)
TEST_F(KitEngine, PendingReadEndsWhenThePassGivesUp) {
    // A clock slow enough that the reader takes every frame (a frame the ring refused would be a
    // gap too).
    kyrtest::ScopedTimeScale slower(2.0);
    // A line that polls the rest of a pass after a failed wait, without aborting the read.
    const kyr::CaptureLine line(
        kyr::CaptureTraits{.abortPendingOnFailedWait = false, .failedWaitNextMs = 0});
    ScopedEngineLine install(line);
    const int id = OpenInit(kClass);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    // Frames every 100 ms (the exposure sets the frame): a pass waits 100 + 1000 ms.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 100000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    auto frameNo = [&] {
        const std::vector<uint8_t> img = NextImage(id, 320, 240, 1);
        return img.empty() ? -1
                           : linekit::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                                 cam.NextFrameNumber(), true);
    };
    int64_t last = frameNo();
    ASSERT_GE(last, 0);
    cam.DropFrames(14);  // 1.4 s without a frame
    int64_t gap = 0;
    for (int i = 0; i < 12 && gap == 0; ++i) {
        const int64_t f = frameNo();
        ASSERT_GE(f, 0) << "frame " << i;
        gap = f - last - 1;
        last = f;
    }
    EXPECT_EQ(gap, 14);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// A line's read size and room: a 320 x 240 frame of 64-KiB reads takes two; a table of one read
// cannot hold it, and the run ends at once (the single exposure fails). Reads may be queued before
// the stream starts.
TEST_F(KitEngine, ReadSizeRoomAndReadsBeforeTheStream) {
    struct Case {
        int room;
        bool readsFirst;
        KYR_EXPOSURE_STATUS status;
    };
    const Case cases[] = {
        {1, false, KYR_EXP_FAILED}, {2, false, KYR_EXP_SUCCESS}, {2, true, KYR_EXP_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.room << (c.readsFirst ? " reads first" : ""));
        kyr::CaptureTraits t;
        t.chunkBytes = 64 * 1024;
        t.maxChunks = c.room;
        t.readsBeforeStream = c.readsFirst;
        const kyr::CaptureLine line(t);
        ScopedEngineLine install(line);
        const int id = OpenInit(kClass);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 5000), c.status);
        if (c.status == KYR_EXP_SUCCESS) {
            std::vector<uint8_t> img(320 * 240);
            ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                      KYR_SUCCESS);
            int x = 0, y = 0;
            ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
            EXPECT_GE(linekit::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                          cam.NextFrameNumber(), true),
                      0);
        }
        CloseUnplug(id);
    }
}

}  // namespace
