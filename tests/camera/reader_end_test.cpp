// A reader that waits for a frame without a time-out (-1) when no run can fill the frame ring, on
// one class of each capture road (the FPGA line, the model-class frame, the USB 2.0 frame, Ruvo,
// and a line in its trigger mode):
//  - a reader arriving when no capture runs (never started, stopped, a single exposure that ended
//    by itself) gets the "no frame" status at once rather than waiting for ever;
//  - when the camera is unplugged, a reader in the ring's wait is woken, and a reader that starts
//    its wait afterwards (one that passed the export's look at the device before it went) does
//    not sleep;
//  - the fetch of a single exposure's frame that is gone from the ring fails at once.
// Every wait of the test is bounded in real time: a reader that hangs fails the case, and is
// then released so that the case ends. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <vector>

#include "line_kit.h"

namespace {

struct Road {
    const char* name;
    const char* cls;
    bool trigger;  // video runs in the soft-edge trigger mode
};

constexpr int kW = 320, kH = 240;

// A call on a thread of its own, so that a call that hangs fails the case rather than the program.
class OwnThread {
public:
    explicit OwnThread(std::function<int()> call)
        : thread_([this, call = std::move(call)] { status_ = call(); }) {}
    ~OwnThread() { thread_.join(); }
    OwnThread(const OwnThread&) = delete;
    OwnThread& operator=(const OwnThread&) = delete;

    // Whether the call returned within ms (scaled, and never less in real time).
    bool Returned(int ms) const {
        return linekit::WaitUntil([&] { return status_.load() != kRunning; }, ms);
    }
    int Status() const { return status_.load(); }

private:
    static constexpr int kRunning = INT_MIN;
    std::atomic<int> status_{kRunning};
    std::thread thread_;  // last: starts once the rest exists
};

class ReaderEndConcurrency : public linekit::LineTest, public ::testing::WithParamInterface<Road> {
protected:
    kyrtest::ScopedTimeScale fast{20.0};
    // Far beyond what a reader that returns at once takes on a loaded machine.
    static constexpr int kPromptMs = 20000;

    int Prepare() {
        const int id = OpenInit(GetParam().cls);
        EXPECT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        if (GetParam().trigger) {
            EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
        }
        return id;
    }
    void Trigger(int id) const {
        if (GetParam().trigger) {
            KYRSendSoftTrigger(id, KYR_TRUE);
            KYRSendSoftTrigger(id, KYR_FALSE);
        }
    }
    // A single exposure (triggered where the camera is in the trigger mode); its status once it
    // has ended (working if it has not ended when it must have).
    KYR_EXPOSURE_STATUS Expose(int id) const {
        if (KYRStartExposure(id, KYR_FALSE) != KYR_SUCCESS)
            return KYR_EXP_FAILED;
        KYR_EXPOSURE_STATUS s = KYR_EXP_WORKING;
        linekit::WaitUntil(
            [&] {
                Trigger(id);
                return KYRGetExpStatus(id, &s) == KYR_SUCCESS && s != KYR_EXP_WORKING;
            },
            linekit::MustComeMs());
        return s;
    }
    // One video frame of a running capture (triggered where it runs in the trigger mode).
    bool VideoFrame(int id) const {
        std::vector<uint8_t> img(kW * kH);
        return linekit::WaitUntil(
            [&] {
                Trigger(id);
                return KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 500) ==
                       KYR_SUCCESS;
            },
            linekit::MustComeMs());
    }
    // A host's reads without a time-out, on a thread of their own: each returns at once, the
    // frames still in the ring first (a trigger sent again while a slow machine read late leaves
    // one there), then KYR_ERROR_TIMEOUT. One that waits is released by the close (the camera is
    // opened again for what follows).
    int ReadAtOnce(int id, const char* when) {
        std::vector<uint8_t> img(kW * kH);
        OwnThread reader([&] {
            int s = KYR_SUCCESS;
            for (int i = 0; i < 4 && s == KYR_SUCCESS; ++i)
                s = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), -1);
            return s;
        });
        if (reader.Returned(kPromptMs)) {
            EXPECT_EQ(reader.Status(), KYR_ERROR_TIMEOUT) << when;
            return id;
        }
        ADD_FAILURE() << "a reader waits for ever " << when;
        KYRCloseCamera(id);
        EXPECT_TRUE(reader.Returned(kPromptMs));
        return OpenInitAgain(id);
    }
    // A reader straight on the camera object, as a call that passed the export's look at the
    // device just before it went, reads until a read finds no frame (the frames still in the
    // ring and those the camera had sent or queued before it stopped making them come first: on
    // a loaded machine a line that queues frames can have several on their way); `meanwhile`
    // runs once it has begun. It must end within the bound; one that hangs is released by
    // shutting the readers out.
    void ExpectDirectReadEnds(CCameraBase* obj, const char* what,
                              const std::function<void()>& meanwhile = {}) {
        OwnThread reader([obj] {
            std::vector<uint8_t> img(kW * kH);
            for (int i = 0; i < 64; ++i) {
                if (!obj->GetImage(img.data(), static_cast<int>(img.size()), -1))
                    return KYR_ERROR_TIMEOUT;
            }
            return KYR_SUCCESS;
        });
        if (meanwhile)
            meanwhile();
        const bool returned = reader.Returned(kPromptMs);
        EXPECT_TRUE(returned) << what;
        if (!returned)
            obj->WakeReaders(true);
        EXPECT_TRUE(reader.Returned(kPromptMs));
        EXPECT_EQ(reader.Status(), KYR_ERROR_TIMEOUT) << what;
    }
    // Through the export the camera is gone; then it is closed.
    void ExpectGoneThenClose(int id) {
        std::vector<uint8_t> img(kW * kH);
        EXPECT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), -1),
                  KYR_ERROR_CAMERA_CLOSED);
        KYRCloseCamera(id);
    }
    int OpenInitAgain(int id) {
        EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        EXPECT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        if (GetParam().trigger) {
            EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
        }
        return id;
    }
};

TEST_P(ReaderEndConcurrency, ReaderWithoutRunGetsNoFrameAtOnce) {
    int id = Prepare();
    ASSERT_GE(id, 0);
    id = ReadAtOnce(id, "before any capture");

    // A healthy run delivers; once it is stopped nothing fills the ring.
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_TRUE(VideoFrame(id)) << "no frame while video runs";
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    id = ReadAtOnce(id, "after the stop");

    // A single exposure's run ends by itself once it has its frame; the frame is read, and a
    // reader after it finds nothing that can come.
    ASSERT_EQ(Expose(id), KYR_EXP_SUCCESS);
    std::vector<uint8_t> img(kW * kH);
    EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
    EXPECT_FALSE(Obj(id)->IsCaptureRunning());
    ReadAtOnce(id, "after a single exposure ended by itself");
    CloseUnplug(id);
}

TEST_P(ReaderEndConcurrency, UnplugWakesTheReaderAndLaterOnesDoNotSleep) {
    const int id = Prepare();
    ASSERT_GE(id, 0);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(VideoFrame(id)) << "no frame while video runs";
    CCameraBase* obj = Obj(id);
    ASSERT_NE(obj, nullptr);
    cam.DropFrames(INT_MAX);  // no frame comes any more: the reader waits
    ExpectDirectReadEnds(obj, "a reader waiting when the camera went was not woken",
                         [&] { cam.Unplug(); });
    // The capture has seen the device go: its run is over or it has shut the readers out.
    EXPECT_TRUE(linekit::WaitUntil(
        [&] { return !obj->IsCaptureLive() || obj->bReadersShut.load(); }, kPromptMs));
    ExpectDirectReadEnds(obj, "a reader after the camera went sleeps");
    ExpectGoneThenClose(id);
}

TEST_P(ReaderEndConcurrency, UnplugAfterTheRunLeavesNoReaderAsleep) {
    const int id = Prepare();
    ASSERT_GE(id, 0);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(VideoFrame(id)) << "no frame while video runs";
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CCameraBase* obj = Obj(id);
    ASSERT_NE(obj, nullptr);
    cam.Unplug();
    ExpectDirectReadEnds(obj, "a reader of a camera gone with no run sleeps");
    ExpectGoneThenClose(id);
}

// The frame of a single exposure that succeeded is gone before it is fetched (a video reader took
// it, or a format changed since dropped it): nothing can bring it any more, so the fetch fails at
// once rather than holding its caller for the whole of its 10-s wait. On the real clock, where
// that wait is far longer than a call's work on a loaded machine.
TEST_P(ReaderEndConcurrency, AnExposureFrameGoneFailsItsFetchAtOnce) {
    kyrtest::ScopedTimeScale realTime{1.0};
    const int id = Prepare();
    ASSERT_GE(id, 0);
    std::vector<uint8_t> img(kW * kH);
    const auto size = static_cast<int32_t>(img.size());
    for (const bool formatChange : {false, true}) {
        SCOPED_TRACE(formatChange ? "a format change dropped it" : "a video reader took it");
        ASSERT_EQ(KYRSetROIFormat(id, kW, kH, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(Expose(id), KYR_EXP_SUCCESS);
        if (formatChange)
            ASSERT_EQ(KYRSetROIFormat(id, kW / 2, kH / 2, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        else
            ASSERT_EQ(KYRGetVideoData(id, img.data(), size, linekit::MustComeMs()), KYR_SUCCESS);
        const uint64_t start = plat::GetTickCount64();
        EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), size), KYR_ERROR_TIMEOUT);
        EXPECT_LT(plat::GetTickCount64() - start, 5000u) << "the fetch waited for a frame gone";
        KYR_EXPOSURE_STATUS s = KYR_EXP_WORKING;
        ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
        EXPECT_EQ(s, KYR_EXP_IDLE);
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ReaderEndConcurrency,
    ::testing::Values(Road{"FpgaLine", "CCameraSFluvVyr", false},
                      Road{"ModelFrame", "CCameraSPruvVyr_Pro", false},
                      Road{"Usb2Frame", "CCameraSHirnVyr", false},
                      Road{"Ruvo", "CCameraSRuvoVyr_Pro", false},
                      Road{"TriggerLine", "CCameraSSeltVyr", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
