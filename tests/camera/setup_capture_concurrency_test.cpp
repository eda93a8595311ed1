// The set-up (KYRInitCamera) and a capture, one class of every capture road: the set-up loads the
// sensor's modes and window again from the start (on some lines the column origin is back at 0
// until the set-up's full-sensor window is written), so no capture may run through it. A set-up
// asked for while a capture runs is refused and leaves the capture as it was; a start from another
// call group during the set-up waits until the set-up and its window are done. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "line_kit.h"

namespace {

class SetUpCaptureConcurrency : public linekit::LineTest,
                                public ::testing::WithParamInterface<const char*> {};

// Refused with 12 at once while a video or a single exposure runs: the video goes on with its
// window, the exposure goes on working. Once the capture has stopped, the set-up runs and leaves
// the full sensor. While the set-up is asked for, the test holds the timing lock: a run decides to
// end by itself under it, so a capture found running under the lock still runs then, however
// short the exposure and however loaded the machine.
TEST_P(SetUpCaptureConcurrency, SetUpRefusedWhileACaptureRuns) {
    const int id = OpenInit(GetParam());
    CCameraBase* obj = Obj(id);
    ASSERT_NE(obj, nullptr);
    // The set-up on a thread of its own while this thread holds the timing lock and the capture
    // runs: its status, or -1 when it did not return in time (it waited for the capture); -2 when
    // the capture had ended before the lock was taken.
    auto setUpWhileHeld = [&] {
        std::unique_lock<plat::RecursiveLock> timing(obj->csTiming);
        if (!obj->IsCaptureLive())
            return -2;
        std::atomic<int> status{-1};
        std::thread setUp([&] { status = KYRInitCamera(id); });
        const bool returned = linekit::WaitUntil([&] { return status.load() != -1; }, 5000);
        // (From the camera: an export would take its call lock under the timing lock, an order
        // the library never takes them in.)
        EXPECT_EQ(obj->ReportExpStatus(), KYR_EXP_WORKING);
        timing.unlock();
        setUp.join();
        return returned ? status.load() : -1;
    };

    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    EXPECT_EQ(setUpWhileHeld(), KYR_ERROR_CAPTURE_RUNNING);
    int w = 0, h = 0, bin = 0;
    KYR_IMG_TYPE type{};
    ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &type), KYR_SUCCESS);
    EXPECT_EQ(std::make_tuple(w, h, bin, type), std::make_tuple(320, 240, 1, KYR_IMG_RAW8));
    // Frames made after the refusal come (what the ring held from before is read first).
    EXPECT_FALSE(FreshImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    // An exposure may be over before the lock is taken (the Fesh line's longest is 64 ms): the
    // next one then.
    int refused = -2;
    for (int i = 0; i < 20 && refused == -2; ++i) {
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        refused = setUpWhileHeld();
        ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
    }
    EXPECT_EQ(refused, KYR_ERROR_CAPTURE_RUNNING);

    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &type), KYR_SUCCESS);
    EXPECT_EQ(w, cam.Model().maxWidth);
    EXPECT_EQ(h, cam.Model().maxHeight);
}

TEST_P(SetUpCaptureConcurrency, AStartDuringTheSetUpWaitsForItsWindow) {
    const int id = OpenInit(GetParam());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    CCameraBase* obj = Obj(id);
    ASSERT_NE(obj, nullptr);

    // The set-up is held half-way (its timing steps wait for the lock this thread holds) while
    // another thread starts video: the start does not return while the set-up is held.
    std::atomic<int> initStatus{-1}, startStatus{-1};
    std::atomic<bool> started{false};
    bool startedMidway = false;
    std::thread init, start;
    {
        std::unique_lock<plat::RecursiveLock> timing(obj->csTiming);
        init = std::thread([&] { initStatus = KYRInitCamera(id); });
        // The set-up is under way once it holds off captures (their lock is taken).
        auto setUpHoldsCapture = [&] {
            if (!obj->csCapture.try_lock())
                return true;
            obj->csCapture.unlock();
            return false;
        };
        EXPECT_TRUE(linekit::WaitUntil(setUpHoldsCapture, 5000))
            << "the set-up lets captures start";
        start = std::thread([&] {
            startStatus = KYRStartVideoCapture(id);
            started = true;
        });
        // A start that does not wait returns at once; give it the time to.
        startedMidway = linekit::WaitUntil([&] { return started.load(); }, 500);
    }
    init.join();
    start.join();
    EXPECT_FALSE(startedMidway) << "video started in the middle of the set-up";
    EXPECT_EQ(initStatus.load(), KYR_SUCCESS);
    EXPECT_EQ(startStatus.load(), KYR_SUCCESS);

    // The video started after the set-up runs, with its full-sensor window.
    int w = 0, h = 0, bin = 0;
    KYR_IMG_TYPE type{};
    ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &type), KYR_SUCCESS);
    EXPECT_EQ(w, cam.Model().maxWidth);
    std::vector<uint8_t> full(static_cast<size_t>(w) * h);
    EXPECT_EQ(linekit::ReadVideo(id, full), KYR_SUCCESS);
    KYRStopVideoCapture(id);
}

// One class of every capture road: the FPGA lines, the model-class frame, the USB 2.0 frame,
// the Lurp lines (USB 2.0 and the S marker road) and Fesh.
INSTANTIATE_TEST_SUITE_P(Roads, SetUpCaptureConcurrency,
                         testing::Values("CCameraSFluvVyr", "CCameraSRilmVyr",
                                         "CCameraSGorbVyr", "CCameraSLurpVyr",
                                         "CCameraSLurpVyr_S", "CCameraSFeshVyr"),
                         linekit::ClassCaseName);

}  // namespace
